// Streaming cost of the filter framework in a graph run without a clock: a push source
// delivering zeroed 4096-byte samples through in-place transforms (pass-through, data
// untouched) into a null renderer, next to GStreamer's `fakesrc filltype=zero ! identity
// ! fakesink enable-last-sample=false` pushing as many 4096-byte buffers, in the same run:
//  - framework overhead: one transform beside one identity, ns per sample;
//  - chain scaling: five transforms beside five identity elements, and the cost of each
//    extra transform beside that of each extra identity hop.
// Both sides subtract a one-buffer run, which carries the start-up; five rounds, and each
// figure takes the quickest run of each kind. The sample count is 1,000,000, or KINETRA_BENCH_SAMPLES for a
// quicker run.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "ExampleFilters.h"
#include "GStreamerPeer.h"
#include "Kinetra/BaseClass/Source.h"
#include "Kinetra/DSUtil/GraphInspection.h"
#include "dshow/Control.h"
#include "dshow/Uuids.h"

namespace {

using kinetra::bench::Timing;

constexpr LONG kSampleSize = 4096;
constexpr REFERENCE_TIME kSampleDuration = 10000;  // 1 ms, for the time stamps

const GUID CLSID_BenchZeroSource = MakeGuid("{4C1B7A20-3E55-4F0B-9D3E-7A1E5B0000B1}");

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
    return SetBuffersAtLeast(allocator, request, 2, kSampleSize);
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
      const ComPtr<IPin> out = GetOutPin(chain[i], 0), in = GetInPin(chain[i + 1], 0);
      if (!out || !in || graph_->ConnectDirect(out.Get(), in.Get(), nullptr) != S_OK) return;
    }
    ComPtr<IMediaFilter> filter = graph_.As<IMediaFilter>();
    if (!filter || FAILED(filter->SetSyncSource(nullptr))) return;
    control_ = graph_.As<IMediaControl>();
    events_ = graph_.As<IMediaEventEx>();
    ok_ = control_ && events_;
  }
  // The graph, released last, releases the filters.
  ~TChain() {
    if (control_) control_->Stop();
  }

  bool ok() const { return ok_; }

  // Plays count samples to the renderer's completion; false on any failure.
  bool Play(int64_t count, Timing* time) {
    source_->stream->FCount = count;
    const int before = renderer_->rendered;
    kinetra::bench::Stopwatch watch;
    LONG code = 0;
    const bool completed = SUCCEEDED(control_->Run()) && events_->WaitForCompletion(600000, &code) == S_OK;
    *time = watch.Elapsed();
    control_->Stop();
    return completed && code == EC_COMPLETE && renderer_->rendered - before == count;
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

constexpr int kRounds = 5;

// One side of a comparison: plays n units (samples or buffers) and times it.
struct TSeries {
  std::string label;
  std::function<bool(int64_t, Timing*)> play;
  std::vector<Timing> ones, manys;  // each round's run of one unit and of n units
  bool ok = true;
};

// The least of the timings, wall and CPU time separately.
Timing Least(const std::vector<Timing>& timings) {
  Timing least = timings.front();
  for (const Timing& t : timings) {
    least.wall = std::min(least.wall, t.wall);
    least.cpu = std::min(least.cpu, t.cpu);
  }
  return least;
}

// One round: a run of one unit (the start-up) and a run of n units.
void PlayRound(TSeries& series, int64_t n) {
  Timing one, many;
  if (!series.ok || !series.play(1, &one) || !series.play(n, &many)) {
    if (series.ok) std::printf("%s: the run failed\n", series.label.c_str());
    series.ok = false;
    return;
  }
  series.ones.push_back(one);
  series.manys.push_back(many);
}

// Per unit: the quickest run of n units less the quickest run of one.
Timing PerUnit(const TSeries& series, int64_t n) {
  return kinetra::bench::PerUnit(Least(series.manys), Least(series.ones), n);
}

void PrintRounds(const TSeries& series, int64_t n) {
  if (!series.ok) return;
  const Timing per = PerUnit(series, n);
  std::printf("%s: %.1f ns per unit (CPU %.1f); runs of %lld in s:", series.label.c_str(), per.wall, per.cpu,
              static_cast<long long>(n));
  for (const Timing& t : series.manys) std::printf(" %.3f", t.wall);
  std::printf(", runs of 1 in ms:");
  for (const Timing& t : series.ones) std::printf(" %.1f", t.wall * 1e3);
  std::printf("\n");
}

TSeries KinetraSeries(TChain& chain, int transforms) {
  TSeries series;
  series.label = "kinetra, " + std::to_string(transforms) + " transform(s)";
  series.play = [&chain](int64_t n, Timing* time) { return chain.Play(n, time); };
  if (!chain.ok()) {
    std::printf("%s: the graph could not be built\n", series.label.c_str());
    series.ok = false;
  }
  return series;
}

TSeries GStreamerSeries(int identities, bool available) {
  auto play = [identities](int64_t n, Timing* time) {
    std::string p = "fakesrc num-buffers=" + std::to_string(n) + " sizetype=fixed sizemax=4096 filltype=zero";
    for (int i = 0; i < identities; ++i) p += " ! identity";
    // Without the last-sample copy fakesink keeps by default: the same work as the null renderer.
    return kinetra::bench::RunGstLaunch(p + " ! fakesink enable-last-sample=false", time);
  };
  TSeries series;
  series.label = "gstreamer, " + std::to_string(identities) + " identity";
  series.play = play;
  series.ok = available;
  return series;
}

}  // namespace

int main() {
  kinetra::bench::PrivateRegistry registry;
  const int64_t samples = std::max<int64_t>(kinetra::bench::BenchSamples(1000000), 2);
  const bool peer = kinetra::bench::GStreamerAvailable();
  if (!peer) std::printf("gst-launch-1.0 is not installed: no peer figures\n");

  // Rounds interleave the four sides, in turn forwards and backwards, so that a slow
  // spell of a busy machine does not fall on one side only.
  TChain chain1(1), chain5(5);
  TSeries ours1 = KinetraSeries(chain1, 1), ours5 = KinetraSeries(chain5, 5);
  TSeries peer1 = GStreamerSeries(1, peer), peer5 = GStreamerSeries(5, peer);
  for (int round = 0; round < kRounds; ++round) {
    if (round % 2 == 0) {
      for (TSeries* series : {&ours1, &peer1, &ours5, &peer5}) PlayRound(*series, samples);
    } else {
      for (TSeries* series : {&peer5, &ours5, &peer1, &ours1}) PlayRound(*series, samples);
    }
  }
  for (const TSeries* series : {&ours1, &peer1, &ours5, &peer5}) PrintRounds(*series, samples);

  if (ours1.ok && peer1.ok)
    kinetra::bench::PrintRatio("framework overhead (source, 1 transform, renderer)", "sample", PerUnit(ours1, samples),
                               PerUnit(peer1, samples), 0.25);
  if (ours5.ok && peer5.ok)
    kinetra::bench::PrintRatio("chain of 5 (source, 5 transforms, renderer)", "sample", PerUnit(ours5, samples),
                               PerUnit(peer5, samples), 0.25);
  if (ours1.ok && ours5.ok && peer1.ok && peer5.ok) {
    auto hop = [&](const TSeries& five, const TSeries& one) {
      const Timing a = PerUnit(five, samples), b = PerUnit(one, samples);
      return Timing{(a.wall - b.wall) / 4, (a.cpu - b.cpu) / 4};
    };
    kinetra::bench::PrintRatio("each extra transform vs each extra identity hop", "transform", hop(ours5, ours1),
                               hop(peer5, peer1), 0.25);
  }
  return 0;
}
