// Decoding speed of the system filters: a 1080p H.264 clip (made by the ffmpeg tool)
// rendered with RenderFile, its video renderer replaced by a counting null renderer, run
// without a clock; frames a second = frames rendered / wall time from RenderFile to the
// completion. Beside it, in the same run, `ffmpeg -threads 0 -i clip.mp4 -f null -`
// timed as a whole process: thread count 0 is libavcodec's automatic count, the very
// setting of the system video decoder (a thread per core). The decoder hands the renderer
// converted frames (the connection's type is printed), which the plain ffmpeg command
// does not convert; a second peer figure converts to the same pixel format.
// Three rounds, interleaved; each figure is its quickest round.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ExampleFilters.h"
#include "GStreamerPeer.h"
#include "Kinetra/DSUtil/GraphInspection.h"
#include "Kinetra/DSUtil/MediaTypeUtil.h"
#include "TestClip.h"
#include "com/Com.h"
#include "dshow/Control.h"
#include "dshow/Uuids.h"
#include "win32/Unicode.h"

namespace {

using kinetra::bench::Timing;

constexpr int kRounds = 3;

// The ffmpeg pixel format of the decoder's output type, empty for one without a match.
std::string PixelFormatOf(const GUID& subtype) {
  if (subtype == MEDIASUBTYPE_RGB32) return "bgra";
  if (subtype == MEDIASUBTYPE_RGB24) return "bgr24";
  if (subtype == MEDIASUBTYPE_RGB565) return "rgb565le";
  if (subtype == MEDIASUBTYPE_RGB555) return "rgb555le";
  if (subtype == MEDIASUBTYPE_YUY2) return "yuyv422";
  return {};
}

// Renders the clip, puts the counting renderer in the video renderer's place and plays it
// to the end without a clock. false on any failure; frames and format are then unset.
bool PlayClip(const std::string& path, Timing* time, int* frames, std::string* format) {
  ComPtr<IGraphBuilder> graph;
  if (FAILED(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, graph.AsOut())))
    return false;
  ComPtr<kinetra::examples::TNullRenderer> counter = new kinetra::examples::TNullRenderer;
  const std::u16string file = kinetra::Utf8ToUtf16(path);
  kinetra::bench::Stopwatch watch;
  if (FAILED(graph->RenderFile(file.c_str(), nullptr))) return false;
  // The video renderer's place goes to the counting renderer.
  ComPtr<IBaseFilter> renderer;
  if (FindVideoRenderer(graph.Get(), &renderer) != S_OK || !renderer) return false;
  const ComPtr<IPin> input = GetInPin(renderer.Get(), 0), counterInput = GetInPin(counter.Get(), 0);
  ComPtr<IPin> upstream;
  if (!input || !counterInput || FAILED(input->ConnectedTo(&upstream)) || !upstream ||
      FAILED(graph->RemoveFilter(renderer.Get())) || FAILED(graph->AddFilter(counter.Get(), u"Counting Renderer")) ||
      graph->ConnectDirect(upstream.Get(), counterInput.Get(), nullptr) != S_OK)
    return false;
  AM_MEDIA_TYPE mt{};
  if (SUCCEEDED(upstream->ConnectionMediaType(&mt))) {
    *format = PixelFormatOf(mt.subtype);
    FreeMediaType(&mt);
  }
  ComPtr<IMediaFilter> mediaFilter = graph.As<IMediaFilter>();
  ComPtr<IMediaControl> control = graph.As<IMediaControl>();
  ComPtr<IMediaEventEx> events = graph.As<IMediaEventEx>();
  if (!mediaFilter || !control || !events || FAILED(mediaFilter->SetSyncSource(nullptr))) return false;
  LONG code = 0;
  const bool completed = SUCCEEDED(control->Run()) && events->WaitForCompletion(600000, &code) == S_OK;
  *time = watch.Elapsed();
  control->Stop();
  *frames = counter->rendered;
  return completed && code == EC_COMPLETE;
}

double Fps(int frames, const Timing& t) { return t.wall > 0 ? frames / t.wall : 0.0; }

}  // namespace

int main() {
  kinetra::bench::PrivateRegistry registry;
  setenv("KINETRA_FILTERS", KINETRA_FILTERS_PATH, 1);
  setenv("KINETRA_AUDIO", "null", 1);
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  kinetra::bench::TestClip clip;
  if (clip.path().empty()) {
    std::printf("decode: the ffmpeg tool could not make the clip: no figures\n");
    return 0;
  }
  CoInitialize(nullptr);
  const std::string peer = "ffmpeg -nostdin -v error -threads 0 -i '" + clip.path() + "'";
  std::vector<double> ours, plain, converting;
  int frames = 0;
  std::string format;
  for (int round = 0; round < kRounds; ++round) {
    Timing t;
    if (PlayClip(clip.path(), &t, &frames, &format))
      ours.push_back(Fps(frames, t));
    else
      std::printf("decode: kinetra's run failed (%d frames)\n", frames);
    if (kinetra::bench::RunCommand(peer + " -f null -", &t)) plain.push_back(Fps(clip.frames(), t));
    if (!format.empty() && kinetra::bench::RunCommand(peer + " -pix_fmt " + format + " -f null -", &t))
      converting.push_back(Fps(clip.frames(), t));
  }
  CoUninitialize();
  auto best = [](const std::vector<double>& v) { return v.empty() ? 0.0 : *std::max_element(v.begin(), v.end()); };
  auto ratio = [](double a, double b) { return b > 0 ? a / b : 0.0; };
  std::printf("decode 1080p H.264, %d s clip, %d frames rendered, decoder output %s\n", clip.seconds(), frames,
              format.empty() ? "(unknown)" : format.c_str());
  std::printf("decode: kinetra %.1f fps, ffmpeg %.1f fps, ratio X/Y = %.2f (goal >= 0.95)\n", best(ours), best(plain),
              ratio(best(ours), best(plain)));
  if (!converting.empty())
    std::printf("decode (peer converting to %s too): kinetra %.1f fps, ffmpeg %.1f fps, ratio X/Y = %.2f\n",
                format.c_str(), best(ours), best(converting), ratio(best(ours), best(converting)));
  std::fflush(stdout);
  return 0;
}
