// One sample's round trip through a pass-through filter on the framework:
// GetDeliveryBuffer -> Deliver -> the pass-through's Receive -> the sink's Receive ->
// Release; the time of one iteration is the time per sample; next to it the same work done by GStreamer's
// `fakesrc ! identity ! fakesink` in the same run (when gst-launch-1.0 is installed), and
// the ratio of the two.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "GStreamerPeer.h"
#include "module/PassThrough.h"

namespace {

using kinetra::test::TPassThroughFilter;

const GUID kSubtype = MakeGuid("{6B1E0C55-8E57-4D0A-9A7B-2C41D5F0B0B0}");

class TSourcePin final : public TBCBaseOutputPin {
 public:
  TSourcePin(TBCBaseFilter* filter, HRESULT* hr) : TBCBaseOutputPin("Source", filter, filter->Lock(), hr, u"Out") {}
  HRESULT CheckMediaType(const AM_MEDIA_TYPE* mt) override {
    return mt->subtype == kSubtype ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }
  HRESULT GetMediaType(int position, AM_MEDIA_TYPE* mt) override {
    if (position != 0) return VFW_S_NO_MORE_ITEMS;
    mt->majortype = MEDIATYPE_Video;
    mt->subtype = kSubtype;
    mt->formattype = FORMAT_None;
    return S_OK;
  }
  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES*) override {
    ALLOCATOR_PROPERTIES wanted{4, 4096, 1, 0};
    ALLOCATOR_PROPERTIES actual{};
    return allocator->SetProperties(&wanted, &actual);
  }
};

class TSinkPin final : public TBCBaseInputPin {
 public:
  TSinkPin(TBCBaseFilter* filter, HRESULT* hr) : TBCBaseInputPin("Sink", filter, filter->Lock(), hr, u"In") {}
  HRESULT CheckMediaType(const AM_MEDIA_TYPE* mt) override {
    return mt->subtype == kSubtype ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }
  HRESULT Receive(IMediaSample* sample) override {
    const HRESULT hr = TBCBaseInputPin::Receive(sample);
    if (hr == S_OK) bytes += FSampleProps.lActual;
    return hr;
  }
  int64_t bytes = 0;
};

// A filter with one pin of type P.
template <class P>
class TOnePin final : public TBCBaseFilter {
 public:
  TOnePin() : TBCBaseFilter("Bench", nullptr, new TBCCritSec, GUID_NULL) {
    HRESULT hr = S_OK;
    pin = new P(this, &hr);
  }
  ~TOnePin() override { delete pin; }
  int GetPinCount() override { return 1; }
  TBCBasePin* GetPin(int i) override { return i == 0 ? pin : nullptr; }
  P* pin;
};

void BM_PassThroughRoundTrip(benchmark::State& state) {
  ComPtr<TOnePin<TSourcePin>> source(new TOnePin<TSourcePin>);
  ComPtr<TPassThroughFilter> pass(new TPassThroughFilter(nullptr));
  ComPtr<TOnePin<TSinkPin>> sink(new TOnePin<TSinkPin>);
  if (source->pin->Connect(pass->Input(), nullptr) != S_OK ||
      pass->Output()->Connect(sink->pin, nullptr) != S_OK) {
    state.SkipWithError("connection failed");
    return;
  }
  sink->Run(0);
  pass->Run(0);
  source->Run(0);
  TSourcePin* out = source->pin;
  for (auto _ : state) {
    IMediaSample* sample = nullptr;
    out->GetDeliveryBuffer(&sample, nullptr, nullptr, 0);
    sample->SetActualDataLength(188);
    out->Deliver(sample);
    sample->Release();
  }
  source->Stop();
  pass->Stop();
  sink->Stop();
  source->pin->Disconnect();
  pass->Input()->Disconnect();
  pass->Output()->Disconnect();
  sink->pin->Disconnect();
  benchmark::DoNotOptimize(sink->pin->bytes);
}
BENCHMARK(BM_PassThroughRoundTrip)->Unit(benchmark::kNanosecond);

// GStreamer's pipeline pushing the same number of small buffers through an identity
// element, timed as a whole (start-up included, spread over the buffers).
void BM_GStreamerIdentity(benchmark::State& state) {
  if (!kinetra::bench::GStreamerAvailable()) {
    state.SkipWithError("gst-launch-1.0 is not installed");
    return;
  }
  const int64_t buffers = state.range(0);
  const std::string pipeline =
      "fakesrc num-buffers=" + std::to_string(buffers) + " sizetype=fixed sizemax=188 ! identity ! fakesink";
  for (auto _ : state) {
    kinetra::bench::Timing time;
    if (!kinetra::bench::RunGstLaunch(pipeline, &time)) {
      state.SkipWithError("gst-launch-1.0 failed");
      return;
    }
    state.SetIterationTime(time.wall / static_cast<double>(buffers));
  }
}
BENCHMARK(BM_GStreamerIdentity)->Arg(1000000)->UseManualTime()->Iterations(1)->Unit(benchmark::kNanosecond);

// Prints the framework's time per sample as a ratio of GStreamer's.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      const double perSample = run.GetAdjustedRealTime();  // in the run's time unit
      const double ns = perSample * (run.time_unit == benchmark::kNanosecond    ? 1.0
                                     : run.time_unit == benchmark::kMicrosecond ? 1e3
                                     : run.time_unit == benchmark::kMillisecond ? 1e6
                                                                                : 1e9);
      if (run.benchmark_name().rfind("BM_PassThroughRoundTrip", 0) == 0) ours_ = ns;
      if (run.benchmark_name().rfind("BM_GStreamerIdentity", 0) == 0) peer_ = ns;
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    if (ours_ > 0 && peer_ > 0)
      std::printf("pass-through round trip: %.1f ns/sample, GStreamer identity: %.1f ns/sample, ratio %.2f\n", ours_,
                  peer_, ours_ / peer_);
  }

 private:
  double ours_ = 0;
  double peer_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
