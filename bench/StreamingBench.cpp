// Streaming cost of the filter framework in a graph run without a clock: a push source
// delivering zeroed 4096-byte samples through in-place transforms (pass-through, data
// untouched) into a null renderer, next to GStreamer's `fakesrc filltype=zero ! identity
// ! fakesink` pushing as many 4096-byte buffers, in the same run:
//  - framework overhead: one transform beside one identity, ns per sample;
//  - chain scaling: five transforms beside five identity elements, and the cost of each
//    extra transform beside that of each extra identity hop.
// Both sides subtract a one-buffer run, which carries the start-up. The sample count is
// 1,000,000, or KINETRA_BENCH_SAMPLES for a quicker run.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "ExampleFilters.h"
#include "GStreamerPeer.h"
#include "Kinetra/BaseClass/Source.h"
#include "dshow/Control.h"
#include "dshow/GraphPins.h"
#include "dshow/Uuids.h"

namespace {

using kinetra::bench::Timing;

constexpr LONG kSampleSize = 4096;
constexpr REFERENCE_TIME kSampleDuration = 10000;  // 1 ms, for the time stamps

const GUID CLSID_BenchZeroSource = MakeGuid("{4C1B7A20-3E55-4F0B-9D3E-7A1E5B0000B1}");

class TZeroSource;

// Zeroes each sample (as fakesrc's filltype=zero does) and stamps it; ends after FCount.
class TZeroStream final : public TBCSourceStream {
 public:
  TZeroStream(HRESULT* hr, TBCSource* source) : TBCSourceStream("Zero stream", hr, source, u"Out") {}

  HRESULT GetMediaType(AM_MEDIA_TYPE* mt) override {
    mt->majortype = MEDIATYPE_Stream;
    mt->subtype = MEDIASUBTYPE_None;
    mt->formattype = FORMAT_None;
    mt->bFixedSizeSamples = TRUE;
    mt->lSampleSize = kSampleSize;
    return S_OK;
  }
  using TBCSourceStream::GetMediaType;

  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override {
    request->cBuffers = std::max<LONG>(request->cBuffers, 2);
    request->cbBuffer = std::max<LONG>(request->cbBuffer, kSampleSize);
    ALLOCATOR_PROPERTIES actual{};
    const HRESULT hr = allocator->SetProperties(request, &actual);
    if (FAILED(hr)) return hr;
    return actual.cbBuffer < kSampleSize ? E_FAIL : S_OK;
  }

  // Stream thread.
  HRESULT OnThreadCreate() override {
    FSent = 0;
    return S_OK;
  }
  HRESULT FillSampleData(IMediaSample* sample) override {
    if (FSent >= FCount) return S_FALSE;
    BYTE* data = nullptr;
    if (FAILED(sample->GetPointer(&data))) return E_FAIL;
    std::memset(data, 0, kSampleSize);
    sample->SetActualDataLength(kSampleSize);
    REFERENCE_TIME start = FSent * kSampleDuration;
    REFERENCE_TIME stop = start + kSampleDuration;
    sample->SetTime(&start, &stop);
    ++FSent;
    return S_OK;
  }

  // Set on the main thread while the graph is stopped.
  int64_t FCount = 0;

 private:
  int64_t FSent = 0;
};

class TZeroSource final : public TBCSource {
 public:
  TZeroSource() : TBCSource("Bench zero source", nullptr, CLSID_BenchZeroSource) {
    HRESULT hr = S_OK;
    stream = new TZeroStream(&hr, this);  // owned by the source's stream list
  }
  TZeroStream* stream;
};

// source -> transforms x n -> null renderer, connected directly, without a clock.
class TChain {
 public:
  explicit TChain(int transforms) {
    if (FAILED(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                graph_.AsOut())))
      return;
    std::vector<IBaseFilter*> chain;
    source_ = new TZeroSource;
    chain.push_back(source_.Get());
    for (int i = 0; i < transforms; ++i) {
      transforms_.emplace_back(new kinetra::examples::TInvertFilter(false));
      chain.push_back(transforms_.back().Get());
    }
    renderer_ = new kinetra::examples::TNullRenderer;
    chain.push_back(renderer_.Get());
    for (size_t i = 0; i < chain.size(); ++i)
      if (FAILED(graph_->AddFilter(chain[i], (u"Filter " + std::u16string(1, char16_t(u'0' + i))).c_str()))) return;
    for (size_t i = 0; i + 1 < chain.size(); ++i) {
      const auto out = kinetra::PinsOf(chain[i], PINDIR_OUTPUT);
      const auto in = kinetra::PinsOf(chain[i + 1], PINDIR_INPUT);
      if (out.empty() || in.empty() || graph_->ConnectDirect(out[0].Get(), in[0].Get(), nullptr) != S_OK) return;
    }
    ComPtr<IMediaFilter> filter = graph_.As<IMediaFilter>();
    if (!filter || FAILED(filter->SetSyncSource(nullptr))) return;
    control_ = graph_.As<IMediaControl>();
    events_ = graph_.As<IMediaEventEx>();
    ok_ = control_ && events_;
  }
  ~TChain() {
    if (control_) control_->Stop();
    // The graph stops and releases the filters when it goes.
    transforms_.clear();
    source_ = nullptr;
    renderer_ = nullptr;
    events_ = nullptr;
    control_ = nullptr;
    graph_ = nullptr;
  }

  bool ok() const { return ok_; }

  // Plays count samples to the renderer's completion; false on any failure.
  bool Play(int64_t count, Timing* time) {
    source_->stream->FCount = count;
    const int before = renderer_->rendered;
    kinetra::bench::Stopwatch watch;
    if (FAILED(control_->Run())) return false;
    LONG code = 0;
    const HRESULT hr = events_->WaitForCompletion(600000, &code);
    *time = watch.Elapsed();
    control_->Stop();
    return hr == S_OK && code == EC_COMPLETE && renderer_->rendered - before == count;
  }

 private:
  ComPtr<IGraphBuilder> graph_;
  ComPtr<TZeroSource> source_;
  std::vector<ComPtr<kinetra::examples::TInvertFilter>> transforms_;
  ComPtr<kinetra::examples::TNullRenderer> renderer_;
  ComPtr<IMediaControl> control_;
  ComPtr<IMediaEventEx> events_;
  bool ok_ = false;
};

// ns per sample through a chain of n transforms, start-up subtracted; false on failure.
bool MeasureKinetra(int transforms, int64_t samples, Timing* perSample) {
  TChain chain(transforms);
  if (!chain.ok()) {
    std::printf("kinetra chain of %d transform(s): the graph could not be built\n", transforms);
    return false;
  }
  Timing one, many;
  if (!chain.Play(1, &one) || !chain.Play(samples, &many)) {
    std::printf("kinetra chain of %d transform(s): the graph did not play to completion\n", transforms);
    return false;
  }
  *perSample = kinetra::bench::PerUnit(many, one, samples);
  std::printf("kinetra, %d transform(s): %lld samples in %.3f s (CPU %.3f s), 1 sample in %.4f s\n", transforms,
              static_cast<long long>(samples), many.wall, many.cpu, one.wall);
  return true;
}

// ns per buffer through n identity elements, start-up subtracted; false on failure.
bool MeasureGStreamer(int identities, int64_t buffers, Timing* perBuffer) {
  auto pipeline = [&](int64_t n) {
    std::string p = "fakesrc num-buffers=" + std::to_string(n) + " sizetype=fixed sizemax=4096 filltype=zero";
    for (int i = 0; i < identities; ++i) p += " ! identity";
    return p + " ! fakesink";
  };
  Timing one, many;
  if (!kinetra::bench::RunGstLaunch(pipeline(1), &one) || !kinetra::bench::RunGstLaunch(pipeline(buffers), &many)) {
    std::printf("gstreamer, %d identity: gst-launch-1.0 failed\n", identities);
    return false;
  }
  *perBuffer = kinetra::bench::PerUnit(many, one, buffers);
  std::printf("gstreamer, %d identity: %lld buffers in %.3f s (CPU %.3f s), 1 buffer in %.4f s\n", identities,
              static_cast<long long>(buffers), many.wall, many.cpu, one.wall);
  return true;
}

}  // namespace

int main() {
  kinetra::bench::PrivateRegistry registry;
  const int64_t samples = std::max<int64_t>(kinetra::bench::BenchSamples(1000000), 2);
  const bool peer = kinetra::bench::GStreamerAvailable();
  if (!peer) std::printf("gst-launch-1.0 is not installed: no peer figures\n");

  Timing ours1, ours5, peer1, peer5;
  const bool haveOurs1 = MeasureKinetra(1, samples, &ours1);
  const bool havePeer1 = peer && MeasureGStreamer(1, samples, &peer1);
  if (haveOurs1 && havePeer1)
    kinetra::bench::PrintRatio("framework overhead (source, 1 transform, renderer)", "sample", ours1, peer1, 0.5);

  const bool haveOurs5 = MeasureKinetra(5, samples, &ours5);
  const bool havePeer5 = peer && MeasureGStreamer(5, samples, &peer5);
  if (haveOurs5 && havePeer5)
    kinetra::bench::PrintRatio("chain of 5 (source, 5 transforms, renderer)", "sample", ours5, peer5, 0.5);
  if (haveOurs1 && haveOurs5 && havePeer1 && havePeer5) {
    auto hop = [](const Timing& five, const Timing& one) {
      return Timing{(five.wall - one.wall) / 4, (five.cpu - one.cpu) / 4};
    };
    kinetra::bench::PrintRatio("each extra transform vs each extra identity hop", "transform", hop(ours5, ours1),
                               hop(peer5, peer1), 0.5);
  }
  return 0;
}
