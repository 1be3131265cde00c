// kinetra-widgets: a form with a track bar and a gradient painted by a custom control that
// shows the track bar's position. Drag the thumb (or use the arrow keys) to move the
// marker.
//
//   kinetra-widgets [--frames N] [--quit-after-ms MS]
//
// --frames N animates the track bar and quits once the gradient has been painted N times;
// --quit-after-ms MS quits after MS milliseconds. With QT_QPA_PLATFORM=offscreen the
// program runs without a display. Exit status 1 when the time ran out before N frames.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <QApplication>

#include "vcl/ComCtrls.h"
#include "vcl/Forms.h"

namespace {

// A horizontal gradient from blue to red with a marker at the track bar's position.
class TGradientBox : public TCustomControl {
  KINETRA_CLASS(TGradientBox, TCustomControl)

 public:
  explicit TGradientBox(TComponent* owner) : TCustomControl(owner) {}

  TTrackBar* TrackBar = nullptr;
  int Frames = 0;
  std::function<void()> OnPainted;

 protected:
  void Paint() override {
    TCanvas* canvas = GetCanvas();
    const int width = GetWidth(), height = GetHeight();
    constexpr int kStep = 4;
    for (int x = 0; x < width; x += kStep) {
      const int t = width > 1 ? x * 255 / (width - 1) : 0;
      canvas->BrushColor = static_cast<TColor>(RGB(t, 64, 255 - t));
      canvas->FillRect(RECT{x, 0, x + kStep, height});
    }
    if (TrackBar) {
      const int range = std::max(1, TrackBar->GetMax() - TrackBar->GetMin());
      const int at = (TrackBar->GetPosition() - TrackBar->GetMin()) * (width - 6) / range;
      canvas->BrushColor = clWhite;
      canvas->FillRect(RECT{at, 0, at + 6, height});
      canvas->FontColor = clWhite;
      canvas->TextOut(8, 8, "Position " + std::to_string(TrackBar->GetPosition()));
    }
    ++Frames;
    if (OnPainted) OnPainted();
  }
};

bool ReadOption(int& i, int argc, char** argv, const char* name, long* value) {
  if (std::strcmp(argv[i], name) != 0 || i + 1 >= argc) return false;
  char* end = nullptr;
  *value = std::strtol(argv[++i], &end, 10);
  return end && *end == '\0' && *value > 0;
}

}  // namespace

int main(int argc, char** argv) {
  long frames = 0, quitAfterMs = 0;
  for (int i = 1; i < argc; ++i) {
    if (!ReadOption(i, argc, argv, "--frames", &frames) && !ReadOption(i, argc, argv, "--quit-after-ms", &quitAfterMs)) {
      std::fprintf(stderr, "usage: %s [--frames N] [--quit-after-ms MS]\n", argv[0]);
      return 2;
    }
  }
  // The program's QApplication makes this thread the UI thread; it outlives every window.
  QApplication application(argc, argv);

  TForm form(nullptr);
  form.SetCaption("Kinetra widgets");
  form.SetBounds(100, 100, 480, 320);
  auto* track = new TTrackBar(&form);
  track->SetName("TrackBar");
  track->SetParent(&form);
  track->SetAlign(alBottom);
  track->SetMax(100);
  track->SetFrequency(10);
  track->SetPosition(30);
  auto* box = new TGradientBox(&form);
  box->SetName("Gradient");
  box->SetParent(&form);
  box->SetAlign(alClient);
  box->TrackBar = track;
  track->OnChange = [box](TObject*) { box->Invalidate(); };
  form.OnClose = [](TObject*, TForm::TCloseAction& action) {
    action = TForm::caHide;
    Application->Terminate();
  };

  bool timedOut = false;
  if (frames > 0) {
    box->OnPainted = [&] {
      if (box->Frames >= frames && !Application->GetTerminated()) Application->Terminate();
    };
  }
  // The animation moves the thumb a step every 30 ms; the quit timer ends the run.
  constexpr UINT_PTR kAnimate = 1, kQuit = 2;
  HWND timers = AllocateHWnd([&](TMessage& m) {
    if (m.Msg == WM_TIMER && m.WParam == kAnimate) {
      track->SetPosition(track->GetPosition() >= track->GetMax() ? track->GetMin() : track->GetPosition() + 1);
    } else if (m.Msg == WM_TIMER && m.WParam == kQuit) {
      timedOut = frames > 0 && box->Frames < frames;
      Application->Terminate();
    }
    m.Result = 0;
  });
  if (frames > 0) SetTimer(timers, kAnimate, 30, nullptr);
  if (quitAfterMs > 0) SetTimer(timers, kQuit, static_cast<UINT>(quitAfterMs), nullptr);

  form.Show();
  Application->Run();

  KillTimer(timers, kAnimate);
  KillTimer(timers, kQuit);
  DeallocateHWnd(timers);
  std::printf("painted %d frames\n", box->Frames);
  return timedOut ? 1 : 0;
}
