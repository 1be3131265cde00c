// One sample's round trip through a pass-through filter on the framework:
// GetDeliveryBuffer -> Deliver -> the pass-through's Receive -> the sink's Receive ->
// Release; the time of one iteration is the time per sample. A synchronous loop on one
// thread, in-process: no peer does the same work (a gst-launch pipeline is threaded and
// a whole process), so no ratio is printed; bench_streaming compares whole graphs.
#include <benchmark/benchmark.h>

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

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
