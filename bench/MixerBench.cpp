// Presentation through the mixing renderer, in graphs without a clock; frames a second =
// frames drawn / wall time from Run to the end of the stream. The sources copy one picture
// made once into each sample, so that they cost little.
//  - 1080p RGB32 into the mixing renderer in windowless mode, painting into a 1920x1080
//    clipping window, with a 480x270 bitmap (red and white) blended at alpha 0.25. Beside
//    it, the same frames into the classic video renderer (its own window), and GStreamer's
//    compositor laying a 480x270 picture at alpha 0.25 over 1080p videotestsrc frames into
//    fakesink.
//  - Four 720p RGB32 streams mixed by the mixing renderer (the first opaque, the other
//    three over the whole picture at alpha 0.5), painted windowless; beside it the
//    compositor with four 720p inputs, the same three at alpha 0.5.
// GStreamer runs as a whole process: its start-up (a run of one frame) is subtracted, so
// that both figures are of the frames alone. Same frame count on both sides; three rounds,
// interleaved; each figure is its quickest round.
#include <QApplication>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "GStreamerPeer.h"
#include "RawFrameSource.h"
#include "TestBitmap.h"
#include "Kinetra/DSUtil/GraphInspection.h"
#include "WindowTestSupport.h"
#include "com/Com.h"
#include "dshow/Control.h"
#include "dshow/Uuids.h"
#include "dshow/Vmr9.h"
#include "win32/WinGdi.h"

namespace {

using kinetra::bench::Timing;

constexpr int kRounds = 3;

// A picture of colour ramps (bottom-up RGB32), different for each stream.
std::vector<BYTE> Ramps(LONG width, LONG height, int stream) {
  std::vector<BYTE> picture(static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
  for (size_t i = 0; i < picture.size(); i += 4) {
    const size_t x = (i / 4) % static_cast<size_t>(width), y = (i / 4) / static_cast<size_t>(width);
    picture[i] = static_cast<BYTE>(x + static_cast<size_t>(stream) * 64);
    picture[i + 1] = static_cast<BYTE>(y);
    picture[i + 2] = static_cast<BYTE>((x + y) / 2);
  }
  return picture;
}

// A run: streams pictures of width x height into a renderer of the class (the mixing
// renderer windowless into window, with the logo when it has one stream; or the classic
// renderer), frames of each.
struct Run {
  CLSID renderer;
  LONG width, height;
  int streams;
};

bool Play(const Run& run, HWND window, LONG frames, Timing* time, int* drawn) {
  ComPtr<IGraphBuilder> graph;
  ComPtr<IBaseFilter> renderer;
  if (FAILED(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, graph.AsOut())) ||
      FAILED(CoCreateInstance(run.renderer, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, renderer.AsOut())))
    return false;
  const kinetra::test::TTestBitmap logo(480, 270, RGB(255, 0, 0), RGB(255, 255, 255));
  if (run.renderer == CLSID_VideoMixingRenderer9) {
    ComPtr<IVMRFilterConfig9> vmrConfig = renderer.As<IVMRFilterConfig9>();
    if (!vmrConfig || FAILED(vmrConfig->SetRenderingMode(VMR9Mode_Windowless))) return false;
    if (run.streams > 1 && FAILED(vmrConfig->SetNumberOfStreams(static_cast<DWORD>(run.streams)))) return false;
    ComPtr<IVMRWindowlessControl9> control = renderer.As<IVMRWindowlessControl9>();
    const RECT dest{0, 0, run.width, run.height};
    if (!control || FAILED(control->SetVideoClippingWindow(window)) || FAILED(control->SetVideoPosition(nullptr, &dest)))
      return false;
    if (run.streams == 1) {
      ComPtr<IVMRMixerBitmap9> mixer = renderer.As<IVMRMixerBitmap9>();
      VMR9AlphaBitmap params{};
      params.dwFlags = VMR9AlphaBitmap_hDC;
      params.hdc = logo.dc;
      params.rDest = VMR9NormalizedRect{0.05f, 0.05f, 0.3f, 0.3f};
      params.fAlpha = 0.25f;
      if (!mixer || FAILED(mixer->SetAlphaBitmap(&params))) return false;
    }
  }
  if (FAILED(graph->AddFilter(renderer.Get(), u"Renderer"))) return false;
  for (int k = 0; k < run.streams; ++k) {
    ComPtr<kinetra::test::TRawFrameSource> source(new kinetra::test::TRawFrameSource(
        {MEDIASUBTYPE_RGB32, 32, BI_RGB, run.width, run.height}, Ramps(run.width, run.height, k),
        static_cast<int>(frames)));
    if (FAILED(graph->AddFilter(source.Get(), nullptr)) ||
        graph->ConnectDirect(GetOutPin(source.Get(), 0).Get(), GetInPin(renderer.Get(), k).Get(), nullptr) != S_OK)
      return false;
  }
  if (run.streams > 1) {
    ComPtr<IVMRMixerControl9> mixing = renderer.As<IVMRMixerControl9>();
    for (int k = 1; k < run.streams; ++k)
      if (!mixing || FAILED(mixing->SetAlpha(static_cast<DWORD>(k), 0.5f))) return false;
  }
  ComPtr<IMediaFilter> mediaFilter = graph.As<IMediaFilter>();
  ComPtr<IMediaControl> control = graph.As<IMediaControl>();
  ComPtr<IMediaEvent> events = graph.As<IMediaEvent>();
  if (!mediaFilter || !control || !events || FAILED(mediaFilter->SetSyncSource(nullptr))) return false;
  kinetra::bench::Stopwatch watch;
  LONG code = 0;
  const bool completed =
      SUCCEEDED(control->Run()) &&
      kinetra::test::PumpUntil([&] { return events->WaitForCompletion(0, &code) == S_OK; }, 600000);
  *time = watch.Elapsed();
  control->Stop();
  ComPtr<IQualProp> quality = renderer.As<IQualProp>();
  if (quality) quality->get_FramesDrawn(drawn);
  return completed && code == EC_COMPLETE;
}

// Frames a second of a gst-launch pipeline of n frames (made by pipeline(n)), its
// start-up taken out by a run of one frame; 0 when it failed.
double GstFps(const std::function<std::string(LONG)>& pipeline, LONG n) {
  Timing many, one;
  if (!kinetra::bench::RunGstLaunch(pipeline(n), &many) || !kinetra::bench::RunGstLaunch(pipeline(1), &one)) return 0;
  const Timing perFrame = kinetra::bench::PerUnit(many, one, n);
  return perFrame.wall > 0 ? 1e9 / perFrame.wall : 0.0;
}

double Fps(int frames, const Timing& t) { return t.wall > 0 ? frames / t.wall : 0.0; }

}  // namespace

int main(int argc, char** argv) {
  kinetra::bench::PrivateRegistry registry;
  setenv("KINETRA_FILTERS", KINETRA_FILTERS_PATH, 1);
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  CoInitialize(nullptr);
  const LONG frames = static_cast<LONG>(kinetra::bench::BenchSamples(300));
  kinetra::test::RegisterTestClasses();
  const HWND window = kinetra::test::MakeWindow(WS_VISIBLE, RECT{0, 0, 1920, 1080});
  const auto logoPeer = [](LONG n) {
    const std::string count = std::to_string(n);
    return "videotestsrc num-buffers=" + count +
           " ! video/x-raw,format=BGRA,width=1920,height=1080,framerate=30/1 ! c.sink_0 "
           "videotestsrc pattern=red num-buffers=" + count +
           " ! video/x-raw,format=BGRA,width=480,height=270,framerate=30/1 ! c.sink_1 "
           "compositor name=c sink_1::alpha=0.25 sink_1::xpos=96 sink_1::ypos=54 ! video/x-raw,format=BGRA ! fakesink";
  };
  const auto fourPeer = [](LONG n) {
    std::string p = "compositor name=c sink_1::alpha=0.5 sink_2::alpha=0.5 sink_3::alpha=0.5 "
                    "! video/x-raw,format=BGRA ! fakesink";
    const char* const patterns[4] = {"smpte", "red", "green", "blue"};
    for (int k = 0; k < 4; ++k)
      p += " videotestsrc pattern=" + std::string(patterns[k]) + " num-buffers=" + std::to_string(n) +
           " ! video/x-raw,format=BGRA,width=1280,height=720,framerate=30/1 ! c.sink_" + std::to_string(k);
    return p;
  };
  const Run logoRun{CLSID_VideoMixingRenderer9, 1920, 1080, 1}, classicRun{CLSID_VideoRenderer, 1920, 1080, 1},
      fourRun{CLSID_VideoMixingRenderer9, 1280, 720, 4};
  const bool gstreamer = kinetra::bench::GStreamerAvailable();
  std::vector<double> mixer, classic, four, gstLogo, gstFour;
  int drawnMixer = 0, drawnClassic = 0, drawnFour = 0;
  for (int round = 0; round < kRounds; ++round) {
    Timing t;
    if (window && Play(logoRun, window, frames, &t, &drawnMixer))
      mixer.push_back(Fps(drawnMixer, t));
    else
      std::printf("mixer: the mixing renderer's run failed\n");
    if (Play(classicRun, nullptr, frames, &t, &drawnClassic)) classic.push_back(Fps(drawnClassic, t));
    if (window && Play(fourRun, window, frames, &t, &drawnFour))
      four.push_back(Fps(drawnFour, t));
    else
      std::printf("mixer: the four-stream run failed\n");
    if (gstreamer) {
      gstLogo.push_back(GstFps(logoPeer, frames));
      gstFour.push_back(GstFps(fourPeer, frames));
    }
  }
  if (window) DestroyWindow(window);
  CoUninitialize();
  auto best = [](const std::vector<double>& v) { return v.empty() ? 0.0 : *std::max_element(v.begin(), v.end()); };
  auto ratio = [](double a, double b) { return b > 0 ? a / b : 0.0; };
  const long count = static_cast<long>(frames);
  std::printf(
      "mixer 1080p RGB32, %ld frames, windowless with a 480x270 bitmap at alpha 0.25, no clock: kinetra %.1f fps "
      "(%d drawn), gstreamer compositor %.1f fps, ratio X/Y = %.2f (goal >= 1)\n",
      count, best(mixer), drawnMixer, best(gstLogo), ratio(best(mixer), best(gstLogo)));
  std::printf(
      "mixer 1080p RGB32, %ld frames, beside the classic renderer (no blend): mixing renderer %.1f fps, classic "
      "renderer %.1f fps (%d drawn), ratio X/Y = %.2f\n",
      count, best(mixer), best(classic), drawnClassic, ratio(best(mixer), best(classic)));
  std::printf(
      "mixer 4 x 720p RGB32, %ld frames, three streams at alpha 0.5 over the first, windowless, no clock: kinetra "
      "%.1f fps (%d drawn), gstreamer compositor with 4 inputs %.1f fps, ratio X/Y = %.2f (goal >= 1)\n",
      count, best(four), drawnFour, best(gstFour), ratio(best(four), best(gstFour)));
  std::fflush(stdout);
  return 0;
}
