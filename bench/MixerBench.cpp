// Presentation through the mixing renderer: 1080p RGB32 frames (one picture made once,
// copied into each sample by the test source, so that the source costs little) into the
// mixing renderer in windowless mode, painting into a 1920x1080 clipping
// window, with a 480x270 bitmap (red and white) blended at alpha 0.25, in a graph without a clock; frames
// a second = frames drawn / wall time of the run. Beside it, the same frames into the
// classic video renderer (its own window), and GStreamer's compositor laying a 480x270
// picture at alpha 0.25 over 1080p videotestsrc frames into fakesink, on the same frame
// count. Three rounds, interleaved; each figure is its quickest round.
#include <QApplication>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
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
constexpr LONG kWidth = 1920, kHeight = 1080;

// Plays the frames into a renderer of the class (the mixing renderer
// windowless into window with the logo, or the classic renderer) without a clock.
bool Play(REFCLSID rendererClass, HWND window, LONG frames, Timing* time, int* drawn) {
  ComPtr<IGraphBuilder> graph;
  ComPtr<IBaseFilter> renderer;
  if (FAILED(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, graph.AsOut())) ||
      FAILED(CoCreateInstance(rendererClass, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, renderer.AsOut())))
    return false;
  // Colour ramps, bottom-up.
  std::vector<BYTE> picture(static_cast<size_t>(kWidth) * kHeight * 4);
  for (size_t i = 0; i < picture.size(); i += 4) {
    const size_t x = (i / 4) % kWidth, y = (i / 4) / kWidth;
    picture[i] = static_cast<BYTE>(x);
    picture[i + 1] = static_cast<BYTE>(y);
    picture[i + 2] = static_cast<BYTE>((x + y) / 2);
  }
  ComPtr<kinetra::test::TRawFrameSource> source(new kinetra::test::TRawFrameSource(
      {MEDIASUBTYPE_RGB32, 32, BI_RGB, kWidth, kHeight}, std::move(picture), static_cast<int>(frames)));
  if (rendererClass == CLSID_VideoMixingRenderer9) {
    ComPtr<IVMRFilterConfig9> vmrConfig = renderer.As<IVMRFilterConfig9>();
    if (!vmrConfig || FAILED(vmrConfig->SetRenderingMode(VMR9Mode_Windowless))) return false;
    ComPtr<IVMRWindowlessControl9> control = renderer.As<IVMRWindowlessControl9>();
    const RECT dest{0, 0, kWidth, kHeight};
    if (!control || FAILED(control->SetVideoClippingWindow(window)) || FAILED(control->SetVideoPosition(nullptr, &dest)))
      return false;
    ComPtr<IVMRMixerBitmap9> mixer = renderer.As<IVMRMixerBitmap9>();
    const kinetra::test::TTestBitmap logo(480, 270, RGB(255, 0, 0), RGB(255, 255, 255));
    VMR9AlphaBitmap params{};
    params.dwFlags = VMR9AlphaBitmap_hDC;
    params.hdc = logo.dc;
    params.rDest = VMR9NormalizedRect{0.05f, 0.05f, 0.3f, 0.3f};
    params.fAlpha = 0.25f;
    if (!mixer || FAILED(mixer->SetAlphaBitmap(&params))) return false;
  }
  if (FAILED(graph->AddFilter(source.Get(), u"Pattern")) || FAILED(graph->AddFilter(renderer.Get(), u"Renderer")) ||
      graph->ConnectDirect(GetOutPin(source.Get(), 0).Get(), GetInPin(renderer.Get(), 0).Get(), nullptr) != S_OK)
    return false;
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
  const HWND window = kinetra::test::MakeWindow(WS_VISIBLE, RECT{0, 0, kWidth, kHeight});
  const std::string n = std::to_string(frames);
  const std::string peer = "videotestsrc num-buffers=" + n +
                           " ! video/x-raw,format=BGRA,width=1920,height=1080,framerate=30/1 ! c.sink_0 "
                           "videotestsrc pattern=red num-buffers=" + n +
                           " ! video/x-raw,format=BGRA,width=480,height=270,framerate=30/1 ! c.sink_1 "
                           "compositor name=c sink_1::alpha=0.25 sink_1::xpos=96 sink_1::ypos=54 "
                           "! video/x-raw,format=BGRA ! fakesink";
  std::vector<double> mixer, classic, gst;
  int drawnMixer = 0, drawnClassic = 0;
  for (int round = 0; round < kRounds; ++round) {
    Timing t;
    if (window && Play(CLSID_VideoMixingRenderer9, window, frames, &t, &drawnMixer))
      mixer.push_back(Fps(drawnMixer, t));
    else
      std::printf("mixer: the mixing renderer's run failed\n");
    if (Play(CLSID_VideoRenderer, nullptr, frames, &t, &drawnClassic)) classic.push_back(Fps(drawnClassic, t));
    if (kinetra::bench::GStreamerAvailable() && kinetra::bench::RunGstLaunch(peer, &t))
      gst.push_back(Fps(static_cast<int>(frames), t));
  }
  if (window) DestroyWindow(window);
  CoUninitialize();
  auto best = [](const std::vector<double>& v) { return v.empty() ? 0.0 : *std::max_element(v.begin(), v.end()); };
  auto ratio = [](double a, double b) { return b > 0 ? a / b : 0.0; };
  const long count = static_cast<long>(frames);
  std::printf(
      "mixer 1080p RGB32, %ld frames, windowless with a 480x270 bitmap at alpha 0.25, no clock: kinetra %.1f fps "
      "(%d drawn), gstreamer compositor %.1f fps, ratio X/Y = %.2f (goal >= 1)\n",
      count, best(mixer), drawnMixer, best(gst), ratio(best(mixer), best(gst)));
  std::printf(
      "mixer 1080p RGB32, %ld frames, beside the classic renderer (no blend): mixing renderer %.1f fps, classic "
      "renderer %.1f fps (%d drawn), ratio X/Y = %.2f\n",
      count, best(mixer), best(classic), drawnClassic, ratio(best(mixer), best(classic)));
  std::fflush(stdout);
  return 0;
}
