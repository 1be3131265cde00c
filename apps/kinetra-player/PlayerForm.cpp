/*
 * Builds a player window whose buttons, sliders and video parts all work on one graph component.
 * The constructor creates the parts, attaches them to the graph and activates it last; Open then
 * replaces the graph's content for each file. Failures of the graph arrive as exceptions, which
 * Open and Try turn into text in the status line.
 */
#include "PlayerForm.h"

#include "Kinetra/DSUtil/DescriptiveTables.h"
#include "Kinetra/DSUtil/ErrorCheck.h"
#include "dshow/Uuids.h"
#include "win32/Unicode.h"

namespace {
constexpr int kVideoWidth = 480, kVideoHeight = 270;
}

TPlayerForm::TPlayerForm(TComponent* owner) : TForm(owner) {
  SetCaption("Kinetra player");
  SetBounds(80, 80, kVideoWidth + 16, kVideoHeight + 150);

  Graph = new TFilterGraph(this);
  Video = new TVideoWindow(this);
  Video->SetName("Video");
  Video->SetParent(this);
  Video->SetBounds(8, 8, kVideoWidth, kVideoHeight);
  Video->SetVideoMode(vmVMR);
  Video->GetVMROptions()->SetMode(vmrWindowless);
  Video->SetFilterGraph(Graph);
  Grabber = new TSampleGrabber(this);
  Grabber->SetName("Grabber");
  Grabber->GetMediaType()->SetSubType(MEDIASUBTYPE_RGB32);  // what the mixing renderer shows
  Grabber->SetFilterGraph(Graph);

  SeekBar = new TDSTrackBar(this);
  SeekBar->SetParent(this);
  SeekBar->SetBounds(8, kVideoHeight + 12, kVideoWidth, 30);
  SeekBar->SetInterval(100);
  SeekBar->SetFilterGraph(Graph);

  // AddButton leaves the top at 0; the loop below moves the buttons to this row, 270 + 46 = 316.
  const int row = kVideoHeight + 46;
  // Opens the last file name given to Open again, with no file dialog. The argument is fileName_
  // itself, so Open assigns the string to itself, which std::string allows.
  OpenButton = AddButton("Open", 8, [this](TObject*) { Try([this] { Open(fileName_); }); });
  PlayButton = AddButton("Play", 76, [this](TObject*) { Try([this] { Graph->Play(); }); });
  PauseButton = AddButton("Pause", 144, [this](TObject*) { Try([this] { Graph->Pause(); }); });
  StopButton = AddButton("Stop", 212, [this](TObject*) { Try([this] { Graph->Stop(); }); });
  FullScreenButton = AddButton("Full screen", 280, [this](TObject*) { Video->SetFullScreen(!Video->GetFullScreen()); });
  SnapshotButton = AddButton("Snapshot", 380, [this](TObject*) {
    ShowStatus(Snapshot(SnapshotFile) ? "saved " + SnapshotFile : "no picture to save");
  });
  for (TButton* b : {OpenButton, PlayButton, PauseButton, StopButton, FullScreenButton, SnapshotButton})
    b->SetTop(row);

  Volume = AddSlider(8, 0, 10000, 10000, [this](TObject*) { Graph->SetVolume(Volume->GetPosition()); });
  Balance = AddSlider(168, -10000, 10000, 0, [this](TObject*) { Graph->SetBalance(Balance->GetPosition()); });
  // The slider counts in tenths: 5 to 20 means a rate of 0.5 to 2.0, and the start position 10 is
  // normal speed.
  Rate = AddSlider(328, 5, 20, 10, [this](TObject*) { Graph->SetRate(Rate->GetPosition() / 10.0); });

  Status = new TLabel(this);
  Status->SetParent(this);
  Status->SetBounds(8, row + 64, kVideoWidth, 20);

  // Every graph event, by name, in the status line.
  Graph->OnDSEvent = [this](TComponent*, LONG event, LONG_PTR, LONG_PTR) { ShowStatus(GetEventCodeDef(event)); };
  Graph->SetActive(true);
}

TPlayerForm::~TPlayerForm() {
  // The logo was built on Video, so it is released first, before the graph is deactivated.
  logo_.reset();
  Graph->SetActive(false);
}

TButton* TPlayerForm::AddButton(const std::string& caption, int left, TNotifyEvent onClick) {
  auto* button = new TButton(this);
  button->SetParent(this);
  button->SetCaption(caption);
  // Captions over six characters get the wide button. The callers' left positions rely on these
  // widths: "Stop" ends at 212 + 60 = 272, 8 before "Full screen" at 280.
  button->SetBounds(left, 0, caption.size() > 6 ? 92 : 60, 26);
  button->OnClick = std::move(onClick);
  return button;
}

TTrackBar* TPlayerForm::AddSlider(int left, int min, int max, int position, TNotifyEvent onChange) {
  auto* slider = new TTrackBar(this);
  slider->SetParent(this);
  slider->SetBounds(left, kVideoHeight + 78, 150, 30);
  slider->SetMin(min);
  slider->SetMax(max);
  slider->SetPosition(position);
  // Attached last, so that setting the range and position above cannot run it. The handlers read
  // Volume, Balance or Rate, which are assigned only when this method returns.
  slider->OnChange = std::move(onChange);
  return slider;
}

void TPlayerForm::ShowStatus(const std::string& text) { Status->SetCaption(text); }

// Only Exception and types derived from it are caught; others pass through to the caller.
void TPlayerForm::Try(const std::function<void()>& action) {
  try {
    action();
  } catch (const Exception& e) {
    ShowStatus(e.Message);
  }
}

bool TPlayerForm::Open(const std::string& fileName) {
  // Stored before anything can fail, so the Open button can retry a file that did not open.
  fileName_ = fileName;
  try {
    // The old graph is stopped and emptied before the new file is rendered into it. If a step
    // throws, the later ones are skipped and the logo is left alone.
    Graph->Stop();
    Graph->ClearGraph();
    Graph->RenderFile(kinetra::Utf8ToUtf16(fileName));
    Graph->Pause();
  } catch (const Exception& e) {
    ShowStatus(fileName + ": " + e.Message);
    return false;
  }
  if (!logo_) {
    // A translucent logo in the top-left corner of the video: a white frame on blue.
    logo_ = std::make_unique<TVMRBitmap>(Video);
    // The bitmap is made at the first successful open and reused; only DrawTo runs again for later
    // files.
    logo_->LoadEmptyBitmap(64, 24, pf32bit, clBlue);
    logo_->GetCanvas()->BrushColor = clWhite;
    logo_->GetCanvas()->FillRect(RECT{4, 4, 60, 20});
    logo_->GetCanvas()->BrushColor = clBlue;
    // The blue fill lies 4 pixels inside the white one on each side, which leaves a white frame 4
    // pixels thick.
    logo_->GetCanvas()->FillRect(RECT{8, 8, 56, 16});
  }
  logo_->DrawTo(0.02f, 0.03f, 0.22f, 0.13f, 0.6f);
  ShowStatus("opened " + fileName + " (" + std::to_string(Graph->GetDuration()) + " ms)");
  return true;
}

bool TPlayerForm::Snapshot(const std::string& fileName) {
  TBitmap picture;
  // Without a grabbed picture it returns before touching the file.
  if (!Grabber->GetBitmap(&picture)) return false;
  try {
    picture.SaveToFile(fileName);
  } catch (const Exception& e) {
    ShowStatus(e.Message);
    return false;
  }
  return true;
}
