// The player's form: a video window on a graph component with a seek bar, buttons for
// open, play, pause, stop, full screen and snapshot, track bars for volume, balance and
// rate, a logo blended over the video and the graph's events in a status line. The video
// passes through a sample grabber on its way to the window, which keeps the last picture
// for the snapshot. Built from the library's components only; everything runs on the
// user-interface thread.
#pragma once

#include <memory>
#include <string>

#include "Kinetra/Kinetra/Kinetra.h"
#include "vcl/ComCtrls.h"
#include "vcl/Forms.h"
#include "vcl/StdCtrls.h"

class TPlayerForm : public TForm {
  KINETRA_CLASS(TPlayerForm, TForm)

 public:
  explicit TPlayerForm(TComponent* owner);
  ~TPlayerForm() override;

  // Renders the file into the video window and shows its first picture; false (with the
  // reason in the status line) when it cannot be played.
  bool Open(const std::string& fileName);
  // Writes the last picture of the video (without the logo) as a bitmap file; false when
  // there is none.
  bool Snapshot(const std::string& fileName);

  TFilterGraph* Graph;
  TVideoWindow* Video;
  TSampleGrabber* Grabber;
  TDSTrackBar* SeekBar;
  TButton *OpenButton, *PlayButton, *PauseButton, *StopButton, *FullScreenButton, *SnapshotButton;
  TTrackBar *Volume, *Balance, *Rate;
  TLabel* Status;
  // Where the snapshot button saves.
  std::string SnapshotFile = "snapshot.bmp";

 private:
  TButton* AddButton(const std::string& caption, int left, TNotifyEvent onClick);
  TTrackBar* AddSlider(int left, int min, int max, int position, TNotifyEvent onChange);
  void ShowStatus(const std::string& text);
  // Runs an action of a button; a failure goes to the status line.
  void Try(const std::function<void()>& action);

  std::unique_ptr<TVMRBitmap> logo_;
  std::string fileName_;
};
