// Presentation timing of the framework's renderers with the system clock: the example
// test-pattern source at 60 frames a second (a time stamp every 1/60 s) into a renderer
// on TBCBaseRenderer and one on TBCBaseVideoRenderer, each alone in a graph with the
// graph's default clock. For every sample the renderer's RenderSampleData notes the clock
// time less the sample's due time (its start time plus the time the graph started
// running); the p50 and p99 of that error are reported in microseconds (positive: late).
// 600 frames (10 s) per renderer, fewer when KINETRA_BENCH_SAMPLES is smaller.
#include <algorithm>
#include <cstdio>
#include <vector>

#include "ExampleSources.h"
#include "GStreamerPeer.h"
#include "Kinetra/BaseClass/VideoRenderer.h"
#include "Kinetra/DSUtil/GraphInspection.h"
#include "dshow/Control.h"

namespace {

const GUID CLSID_BenchTimingRenderer = MakeGuid("{4C1B7A20-3E55-4F0B-9D3E-7A1E5B0000B2}");

// Records how late each sample is when it is presented. Streaming thread: RenderSampleData
// (the clock is set while stopped). The main thread reads errors once the graph stopped.
template <class Base>
class TTimingRenderer final : public Base {
 public:
  explicit TTimingRenderer(size_t frames)
      : Base(CLSID_BenchTimingRenderer, "Bench timing renderer", nullptr, nullptr), frames_(frames) {
    errors.reserve(frames);
  }

  HRESULT CheckMediaType(const AM_MEDIA_TYPE* mt) override {
    return mt->majortype == MEDIATYPE_Video && mt->subtype == MEDIASUBTYPE_RGB32 ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }
  HRESULT RenderSampleData(IMediaSample* sample) override {
    REFERENCE_TIME now = 0;
    REFERENCE_TIME start = 0;
    REFERENCE_TIME stop = 0;
    if (!this->FClock || FAILED(this->FClock->GetTime(&now)) || FAILED(sample->GetTime(&start, &stop))) return S_OK;
    if (errors.size() < frames_) errors.push_back(now - (this->FStart + start));
    return S_OK;
  }

  std::vector<REFERENCE_TIME> errors;  // in 100 ns units

 private:
  const size_t frames_;
};

template <class Base>
void Measure(const char* name, LONG frames) {
  ComPtr<IGraphBuilder> graph;
  if (FAILED(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, graph.AsOut()))) {
    std::printf("%s: no graph\n", name);
    return;
  }
  ComPtr<kinetra::examples::TTestPatternSource> source(new kinetra::examples::TTestPatternSource(nullptr));
  ComPtr<TTimingRenderer<Base>> renderer(new TTimingRenderer<Base>(static_cast<size_t>(frames)));
  ComPtr<IKinetraVideoPatternConfig> config;
  IBaseFilter* src = static_cast<IBaseFilter*>(source.Get());
  IBaseFilter* rend = static_cast<IBaseFilter*>(renderer.Get());
  ComPtr<IMediaControl> control = graph.As<IMediaControl>();
  ComPtr<IMediaEventEx> events = graph.As<IMediaEventEx>();
  if (FAILED(source->QueryInterface(IID_IKinetraVideoPatternConfig, config.AsOut())) ||
      FAILED(config->SetVideoFormat(64, 48, 60, 1, frames)) || FAILED(graph->AddFilter(src, u"Pattern")) ||
      FAILED(graph->AddFilter(rend, u"Renderer")) ||
      graph->ConnectDirect(GetOutPin(src, 0).Get(), GetInPin(rend, 0).Get(), nullptr) != S_OK ||
      !control || !events) {
    std::printf("%s: the graph could not be built\n", name);
    return;
  }
  LONG code = 0;
  const bool played = SUCCEEDED(control->Run()) && events->WaitForCompletion(60000, &code) == S_OK;
  control->Stop();
  ComPtr<IReferenceClock> clock;
  graph.As<IMediaFilter>()->GetSyncSource(&clock);
  graph->RemoveFilter(src);
  graph->RemoveFilter(rend);
  std::vector<REFERENCE_TIME> errors = renderer->errors;
  if (!played || !clock || errors.empty()) {
    std::printf("%s: the graph did not play to completion with a clock\n", name);
    return;
  }
  const size_t worst = static_cast<size_t>(std::max_element(errors.begin(), errors.end()) - errors.begin());
  std::sort(errors.begin(), errors.end());
  auto at = [&](double q) {
    return static_cast<double>(errors[std::min(errors.size() - 1, static_cast<size_t>(q * errors.size()))]) / 10.0;
  };
  std::printf(
      "%s: %zu of %ld frames presented, error vs due time p50 %.0f us, p99 %.0f us, max %.0f us (frame %zu), "
      "min %.0f us (goal p99 < 2000 us)\n",
      name, errors.size(), static_cast<long>(frames), at(0.50), at(0.99), static_cast<double>(errors.back()) / 10.0,
      worst, static_cast<double>(errors.front()) / 10.0);
  std::fflush(stdout);
}

}  // namespace

int main() {
  kinetra::bench::PrivateRegistry registry;
  const auto frames = static_cast<LONG>(std::clamp<int64_t>(kinetra::bench::BenchSamples(600), 1, 600));
  Measure<TBCBaseRenderer>("renderer timing, TBCBaseRenderer, 60 fps, system clock", frames);
  Measure<TBCBaseVideoRenderer>("renderer timing, TBCBaseVideoRenderer, 60 fps, system clock", frames);
  return 0;
}
