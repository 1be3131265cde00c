// Audio/video sync of real-time playback: a 10 s clip made by the ffmpeg tool (a 640x360
// test picture with its frame counter at 25 frames a second, H.264, and a tone with a beep
// every second, AAC, in MP4) rendered with RenderFile and played with the audio
// renderer's clock (the null audio output, KINETRA_AUDIO=null). The video renderer is
// replaced by one on the same video renderer base that notes, for every frame it
// presents, the audio clock's stream time at that moment less the frame's presentation
// time (positive: the picture comes late). Its median and p99 of the absolute offset are
// printed with the goal (p99 <= one frame, 40 ms, and median <= 5 ms). GStreamer's playbin
// gives no per-frame figure that can be read from outside without changing it, so the
// goal stands alone. The clip's length is KINETRA_BENCH_SECONDS when that is a positive
// number.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include "GStreamerPeer.h"
#include "Kinetra/BaseClass/VideoRenderer.h"
#include "com/Com.h"
#include "dshow/Control.h"
#include "dshow/GraphPins.h"
#include "dshow/Uuids.h"
#include "win32/Unicode.h"

namespace {

const GUID CLSID_BenchSyncRenderer = MakeGuid("{6E2F0B41-8C37-4A59-B1D4-3F7C2A9E5D13}");

// Notes the sync offset of every frame presented. Streaming thread: RenderSampleData;
// the main thread reads the offsets once the graph has stopped.
class TSyncRenderer final : public TBCBaseVideoRenderer {
 public:
  TSyncRenderer() : TBCBaseVideoRenderer(CLSID_BenchSyncRenderer, "Bench sync renderer", nullptr, nullptr) {}

  HRESULT CheckMediaType(const AM_MEDIA_TYPE* mt) override {
    return mt->majortype == MEDIATYPE_Video && mt->formattype == FORMAT_VideoInfo ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }
  HRESULT RenderSampleData(IMediaSample* sample) override {
    REFERENCE_TIME now = 0, start = 0, stop = 0;
    if (!FClock || FAILED(FClock->GetTime(&now)) || FAILED(sample->GetTime(&start, &stop))) return S_OK;
    offsets.push_back(now - FStart - start);
    return S_OK;
  }

  std::vector<REFERENCE_TIME> offsets;  // 100 ns units
};

int Seconds() {
  const char* text = std::getenv("KINETRA_BENCH_SECONDS");
  const int n = text ? std::atoi(text) : 0;
  return n > 0 ? n : 10;
}

ComPtr<IBaseFilter> FilterOfClass(IGraphBuilder* graph, REFCLSID clsid) {
  ComPtr<IEnumFilters> filters;
  if (FAILED(graph->EnumFilters(&filters)) || !filters) return nullptr;
  ComPtr<IBaseFilter> filter;
  while (filters->Next(1, &filter, nullptr) == S_OK) {
    CLSID id{};
    if (SUCCEEDED(filter->GetClassID(&id)) && id == clsid) return filter;
  }
  return nullptr;
}

// Plays the clip through the sync renderer; an empty text on success, else what failed.
std::string Play(const std::string& clip, TSyncRenderer* renderer, int* dropped) {
  ComPtr<IGraphBuilder> graph;
  if (FAILED(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, graph.AsOut())))
    return "no graph";
  if (FAILED(graph->RenderFile(kinetra::Utf8ToUtf16(clip).c_str(), nullptr))) return "RenderFile failed";
  const ComPtr<IBaseFilter> video = FilterOfClass(graph.Get(), CLSID_VideoRenderer);
  const ComPtr<IBaseFilter> audio = FilterOfClass(graph.Get(), CLSID_DSoundRender);
  if (!video || !audio) return "the graph has no video or no audio renderer";
  const auto inputs = kinetra::PinsOf(video.Get(), PINDIR_INPUT);
  const ComPtr<IPin> upstream = inputs.empty() ? nullptr : kinetra::PeerOf(inputs[0].Get());
  IBaseFilter* ours = static_cast<IBaseFilter*>(renderer);
  if (!upstream || FAILED(graph->RemoveFilter(video.Get())) || FAILED(graph->AddFilter(ours, u"Sync Renderer")) ||
      graph->ConnectDirect(upstream.Get(), kinetra::PinsOf(ours).at(0).Get(), nullptr) != S_OK)
    return "the sync renderer could not take the video renderer's place";
  ComPtr<IMediaControl> control = graph.As<IMediaControl>();
  ComPtr<IMediaEventEx> events = graph.As<IMediaEventEx>();
  if (!control || !events) return "no control";
  LONG code = 0;
  const bool played = SUCCEEDED(control->Run()) && events->WaitForCompletion(120000, &code) == S_OK;
  ComPtr<IReferenceClock> clock, audioClock;
  graph.As<IMediaFilter>()->GetSyncSource(&clock);
  audio->QueryInterface(IID_IReferenceClock, audioClock.AsOut());
  control->Stop();
  renderer->get_FramesDroppedInRenderer(dropped);
  graph->RemoveFilter(ours);
  if (!played || code != EC_COMPLETE) return "the graph did not play to completion";
  if (!clock || clock.Get() != audioClock.Get()) return "the graph's clock is not the audio renderer's";
  return {};
}

}  // namespace

int main() {
  kinetra::bench::PrivateRegistry registry;
  setenv("KINETRA_FILTERS", KINETRA_FILTERS_PATH, 1);
  setenv("KINETRA_AUDIO", "null", 1);
  const int seconds = Seconds();
  const std::string dir = (std::filesystem::temp_directory_path() / ("kinetra-av-sync-" + std::to_string(getpid()))).string();
  std::filesystem::create_directories(dir);
  const std::string clip = dir + "/sync.mp4";
  const std::string make = "ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=size=640x360:rate=25 -f lavfi -i "
                           "sine=frequency=1000:beep_factor=2:sample_rate=48000 -t " +
                           std::to_string(seconds) + " -c:v libx264 -pix_fmt yuv420p -c:a aac '" + clip + "'";
  if (std::system(make.c_str()) != 0) {
    std::printf("av sync: the ffmpeg tool could not make the clip: no figures\n");
    std::filesystem::remove_all(dir);
    return 0;
  }
  CoInitialize(nullptr);
  ComPtr<TSyncRenderer> renderer(new TSyncRenderer);
  int dropped = 0;
  const std::string failure = Play(clip, renderer.Get(), &dropped);
  std::vector<REFERENCE_TIME> offsets = renderer->offsets;
  renderer = nullptr;
  CoUninitialize();
  std::filesystem::remove_all(dir);
  if (!failure.empty() || offsets.empty()) {
    std::printf("av sync: %s: no figures\n", failure.empty() ? "no frame was presented" : failure.c_str());
    return 0;
  }
  double mean = 0;
  for (REFERENCE_TIME o : offsets) mean += static_cast<double>(o);
  mean /= static_cast<double>(offsets.size());
  for (REFERENCE_TIME& o : offsets) o = std::abs(o);
  std::sort(offsets.begin(), offsets.end());
  auto ms = [&](double q) {
    return static_cast<double>(offsets[std::min(offsets.size() - 1, static_cast<size_t>(q * offsets.size()))]) / 1e4;
  };
  std::printf(
      "av sync, %d s H.264/AAC clip at 25 fps, audio renderer clock: %zu frames presented, %d dropped; |video - audio "
      "clock| median %.1f ms, p99 %.1f ms, max %.1f ms, mean offset %+.1f ms (goal median <= 5 ms, p99 <= 40 ms; "
      "playbin: no per-frame figure observable)\n",
      seconds, offsets.size(), dropped, ms(0.5), ms(0.99), static_cast<double>(offsets.back()) / 1e4, mean / 1e4);
  std::fflush(stdout);
  return 0;
}
