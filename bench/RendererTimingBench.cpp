// Presentation timing of the framework's renderers with the system clock: the example
// test-pattern source at 60 frames a second (a time stamp every 1/60 s) into a renderer
// on TBCBaseRenderer and one on TBCBaseVideoRenderer, each alone in a graph with the
// graph's default clock. For every sample the renderer's RenderSampleData notes the clock
// time less the sample's due time (its start time plus the time the graph started
// running). Beside them, in the same run, the floor: a plain timed wait of the operating
// system (a condition variable waiting until each frame's instant at the same rate).
// One line per renderer: its p99 lateness, the floor's, their ratio, and the error
// percentiles (negative: presented early).
// 600 frames (10 s) per renderer, fewer when KINETRA_BENCH_SAMPLES is smaller.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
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
// The errors in microseconds, sorted; empty (with a line printed) when the run failed.
std::vector<double> Measure(const char* name, LONG frames) {
  ComPtr<IGraphBuilder> graph;
  if (FAILED(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, graph.AsOut()))) {
    std::printf("%s: no graph\n", name);
    return {};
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
    return {};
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
    return {};
  }
  std::vector<double> us;
  for (REFERENCE_TIME e : errors) us.push_back(static_cast<double>(e) / 10.0);
  std::sort(us.begin(), us.end());
  return us;
}

// The floor: timed waits until each frame's instant, one every 1/60 s.
std::vector<double> MeasureFloor(LONG frames) {
  using Steady = std::chrono::steady_clock;
  std::mutex mutex;
  std::condition_variable never;
  std::vector<double> us;
  const Steady::time_point start = Steady::now() + std::chrono::milliseconds(20);
  for (LONG i = 0; i < frames; ++i) {
    const Steady::time_point due = start + std::chrono::microseconds(1000000LL * i / 60);
    std::unique_lock lock(mutex);
    while (Steady::now() < due) never.wait_until(lock, due);
    us.push_back(std::chrono::duration<double, std::micro>(Steady::now() - due).count());
  }
  std::sort(us.begin(), us.end());
  return us;
}

double At(const std::vector<double>& us, double q) { return us[std::min(us.size() - 1, static_cast<size_t>(q * us.size()))]; }

void Report(const char* name, LONG frames, const std::vector<double>& us, const std::vector<double>& floor) {
  if (us.empty()) return;
  const double late = At(us, 0.99), floorLate = At(floor, 0.99);
  std::printf(
      "%s: p99 late %.0f us, OS timed wait p99 %.0f us, ratio X/Y = %.2f (goal <= 1.2); error min %.0f us "
      "(goal >= -1000), p1 %.0f us, p50 %.0f us (OS p50 %.0f us), max %.0f us; %zu of %ld frames presented\n",
      name, late, floorLate, floorLate > 0 ? late / floorLate : 0.0, us.front(), At(us, 0.01), At(us, 0.50),
      At(floor, 0.50), us.back(), us.size(), static_cast<long>(frames));
  std::fflush(stdout);
}

}  // namespace

int main() {
  kinetra::bench::PrivateRegistry registry;
  const auto frames = static_cast<LONG>(std::clamp<int64_t>(kinetra::bench::BenchSamples(600), 1, 600));
  const char* plain = "renderer timing, TBCBaseRenderer, 60 fps, system clock";
  const char* video = "renderer timing, TBCBaseVideoRenderer, 60 fps, system clock";
  const std::vector<double> ofPlain = Measure<TBCBaseRenderer>(plain, frames);
  const std::vector<double> ofVideo = Measure<TBCBaseVideoRenderer>(video, frames);
  const std::vector<double> floor = MeasureFloor(frames);
  Report(plain, frames, ofPlain, floor);
  Report(video, frames, ofVideo, floor);
  return 0;
}
