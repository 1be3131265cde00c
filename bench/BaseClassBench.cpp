// One sample's round trip through a pass-through filter on the framework:
// GetDeliveryBuffer -> Deliver -> the pass-through's Receive -> the sink's Receive ->
// Release; the time of the loop over the samples is the time per sample. A synchronous
// loop on one thread, in-process: no peer does the same work (a gst-launch pipeline is
// threaded and a whole process), so the line has no ratio; bench_streaming compares
// whole graphs.
#include <algorithm>
#include <cstdio>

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

// The time per sample over n round trips; false when the filters could not be connected.
bool RoundTrips(int64_t n, kinetra::bench::Timing* perSample) {
  ComPtr<TOnePin<TSourcePin>> source(new TOnePin<TSourcePin>);
  ComPtr<TPassThroughFilter> pass(new TPassThroughFilter(nullptr));
  ComPtr<TOnePin<TSinkPin>> sink(new TOnePin<TSinkPin>);
  if (source->pin->Connect(pass->Input(), nullptr) != S_OK || pass->Output()->Connect(sink->pin, nullptr) != S_OK)
    return false;
  sink->Run(0);
  pass->Run(0);
  source->Run(0);
  TSourcePin* out = source->pin;
  const kinetra::bench::Stopwatch watch;
  for (int64_t i = 0; i < n; ++i) {
    ComPtr<IMediaSample> sample;
    if (FAILED(out->GetDeliveryBuffer(&sample, nullptr, nullptr, 0))) break;
    sample->SetActualDataLength(188);
    out->Deliver(sample.Get());
  }
  const kinetra::bench::Timing total = watch.Elapsed();
  source->Stop();
  pass->Stop();
  sink->Stop();
  source->pin->Disconnect();
  pass->Input()->Disconnect();
  pass->Output()->Disconnect();
  sink->pin->Disconnect();
  *perSample = {total.wall * 1e9 / static_cast<double>(n), total.cpu * 1e9 / static_cast<double>(n)};
  return sink->pin->bytes == 188 * n;
}

}  // namespace

int main() {
  const int64_t samples = std::max<int64_t>(kinetra::bench::BenchSamples(2000000), 1);
  kinetra::bench::Timing best{};
  for (int round = 0; round < 3; ++round) {
    kinetra::bench::Timing t;
    if (!RoundTrips(samples, &t)) {
      std::printf("baseclass round trip: the run failed\n");
      return 1;
    }
    if (round == 0 || t.wall < best.wall) best = t;
  }
  std::printf("baseclass round trip through a pass-through filter, in-process on one thread: kinetra %.1f ns/sample "
              "(CPU %.1f), no in-process peer: no ratio\n",
              best.wall, best.cpu);
  return 0;
}
