// Streaming cost of the filter framework in a graph run without a clock: a push source
// delivering zeroed 4096-byte samples through in-place transforms (pass-through, data
// untouched) into a null renderer, next to GStreamer's `fakesrc filltype=zero ! identity
// ! fakesink enable-last-sample=false` pushing as many 4096-byte buffers, in the same run:
//  - framework overhead: one transform beside one identity, ns per sample;
//  - chain scaling: five transforms beside five identity elements, and the cost of each
//    extra transform beside that of each extra identity hop;
//  - large samples: the one-transform chain with 1 MiB samples beside 1 MiB buffers
//    (1/256 of the sample count);
//  - many graphs: sixteen one-transform graphs playing at once in this process, their CPU
//    time per sample beside that of the single graph.
// Both sides subtract a one-buffer run, which carries the start-up; five rounds, and each
// figure takes the quickest run of each kind. The sample count is 1,000,000, or KINETRA_BENCH_SAMPLES for a
// quicker run.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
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
constexpr LONG kLargeSampleSize = 1 << 20;
constexpr int kGraphs = 16;
constexpr REFERENCE_TIME kSampleDuration = 10000;  // 1 ms, for the time stamps

const GUID CLSID_BenchZeroSource = MakeGuid("{4C1B7A20-3E55-4F0B-9D3E-7A1E5B0000B1}");

// Zeroes each sample (as fakesrc's filltype=zero does) and stamps it; ends after FCount.
class TZeroStream final : public TBCSourceStream {
 public:
  TZeroStream(HRESULT* hr, TBCSource* source, LONG size)
      : TBCSourceStream("Zero stream", hr, source, u"Out"), FSize(size) {}

  HRESULT GetMediaType(AM_MEDIA_TYPE* mt) override {
    mt->majortype = MEDIATYPE_Stream;
    mt->subtype = MEDIASUBTYPE_None;
    mt->formattype = FORMAT_None;
    mt->bFixedSizeSamples = TRUE;
    mt->lSampleSize = static_cast<ULONG>(FSize);
    return S_OK;
  }
  using TBCSourceStream::GetMediaType;

  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override {
    return SetBuffersAtLeast(allocator, request, 2, FSize);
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
    std::memset(data, 0, static_cast<size_t>(FSize));
    sample->SetActualDataLength(FSize);
    REFERENCE_TIME start = FSent * kSampleDuration;
    REFERENCE_TIME stop = start + kSampleDuration;
    sample->SetTime(&start, &stop);
    ++FSent;
    return S_OK;
  }

  // Set on the main thread while the graph is stopped.
  int64_t FCount = 0;

 private:
  const LONG FSize;
  int64_t FSent = 0;
};

class TZeroSource final : public TBCSource {
 public:
  explicit TZeroSource(LONG size) : TBCSource("Bench zero source", nullptr, CLSID_BenchZeroSource) {
    HRESULT hr = S_OK;
    stream = new TZeroStream(&hr, this, size);  // owned by the source's stream list
  }
  TZeroStream* stream;
};

// source -> transforms x n -> null renderer, connected directly, without a clock.
class TChain {
 public:
  explicit TChain(int transforms, LONG size = kSampleSize) {
    if (FAILED(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                graph_.AsOut())))
      return;
    std::vector<IBaseFilter*> chain;
    source_ = new TZeroSource(size);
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

TSeries KinetraSeries(TChain& chain, int transforms, const std::string& suffix = "") {
  TSeries series;
  series.label = "kinetra, " + std::to_string(transforms) + " transform(s)" + suffix;
  series.play = [&chain](int64_t n, Timing* time) { return chain.Play(n, time); };
  if (!chain.ok()) {
    std::printf("%s: the graph could not be built\n", series.label.c_str());
    series.ok = false;
  }
  return series;
}

// Every graph of chains plays n samples at once, each from a thread of its own.
TSeries ManyGraphsSeries(std::vector<std::unique_ptr<TChain>>& chains) {
  TSeries series;
  series.label = "kinetra, " + std::to_string(chains.size()) + " graphs at once";
  series.play = [&chains](int64_t n, Timing* time) {
    std::vector<char> played(chains.size(), 0);
    std::vector<Timing> each(chains.size());
    std::vector<std::thread> threads;
    const kinetra::bench::Stopwatch watch;
    for (size_t i = 0; i < chains.size(); ++i)
      threads.emplace_back([&, i] { played[i] = chains[i]->Play(n, &each[i]); });
    for (std::thread& t : threads) t.join();
    const Timing all = watch.Elapsed();
    // Per sample of all the graphs together.
    *time = {all.wall / static_cast<double>(chains.size()), all.cpu / static_cast<double>(chains.size())};
    return std::all_of(played.begin(), played.end(), [](char ok) { return ok != 0; });
  };
  series.ok = std::all_of(chains.begin(), chains.end(), [](const auto& c) { return c->ok(); });
  if (!series.ok) std::printf("%s: the graphs could not be built\n", series.label.c_str());
  return series;
}

TSeries GStreamerSeries(int identities, bool available, LONG size = kSampleSize) {
  auto play = [identities, size](int64_t n, Timing* time) {
    std::string p = "fakesrc num-buffers=" + std::to_string(n) + " sizetype=fixed sizemax=" + std::to_string(size) +
                    " filltype=zero";
    for (int i = 0; i < identities; ++i) p += " ! identity";
    // Without the last-sample copy fakesink keeps by default: the same work as the null renderer.
    return kinetra::bench::RunGstLaunch(p + " ! fakesink enable-last-sample=false", time);
  };
  TSeries series;
  series.label = "gstreamer, " + std::to_string(identities) + " identity" +
                 (size != kSampleSize ? ", " + std::to_string(size) + "-byte buffers" : "");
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

  const int64_t large = std::max<int64_t>(samples / 256, 2);
  TChain chainLarge(1, kLargeSampleSize);
  TSeries oursLarge = KinetraSeries(chainLarge, 1, ", 1 MiB samples");
  TSeries peerLarge = GStreamerSeries(1, peer, kLargeSampleSize);
  std::vector<std::unique_ptr<TChain>> graphs;
  for (int i = 0; i < kGraphs; ++i) graphs.push_back(std::make_unique<TChain>(1));
  TSeries oursMany = ManyGraphsSeries(graphs);
  const int64_t perGraph = std::max<int64_t>(samples / kGraphs, 2);
  for (int round = 0; round < kRounds; ++round) {
    PlayRound(round % 2 == 0 ? oursLarge : peerLarge, large);
    PlayRound(round % 2 == 0 ? peerLarge : oursLarge, large);
    PlayRound(oursMany, perGraph);
  }
  for (const TSeries* series : {&oursLarge, &peerLarge}) PrintRounds(*series, large);
  PrintRounds(oursMany, perGraph);
  if (oursLarge.ok && peerLarge.ok)
    kinetra::bench::PrintRatio("1 MiB samples (source, 1 transform, renderer)", "sample", PerUnit(oursLarge, large),
                               PerUnit(peerLarge, large), 0);
  if (oursMany.ok && ours1.ok) {
    const Timing many = PerUnit(oursMany, perGraph), one = PerUnit(ours1, samples);
    std::printf("%d graphs at once (source, 1 transform, renderer each): kinetra %.1f ns CPU/sample, one graph %.1f ns "
                "CPU/sample in the same run, ratio X/Y = %.2f (goal: flat, about 1)\n",
                kGraphs, many.cpu, one.cpu, one.cpu > 0 ? many.cpu / one.cpu : 0.0);
  }
  return 0;
}
