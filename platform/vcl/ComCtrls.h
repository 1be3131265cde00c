// TTrackBar: a slider over an integer range, drawn by the control itself. The thumb
// follows the left mouse button and the arrow, page, Home and End keys; Position changes
// raise OnChange. User-interface thread only.
#pragma once

#include "vcl/Controls.h"

enum TTrackBarOrientation { trHorizontal, trVertical };
KINETRA_ENUM_NAMES(TTrackBarOrientation, "trHorizontal", "trVertical");

class TTrackBar : public TCustomControl {
  KINETRA_CLASS(TTrackBar, TCustomControl)

 public:
  explicit TTrackBar(TComponent* owner);

  static void Published(TPropertyTable<TTrackBar>& t);

  int GetMin() const { return min_; }
  int GetMax() const { return max_; }
  int GetPosition() const { return position_; }
  // Min above Max moves Max up to it, Max below Min moves Min down; Position is kept
  // within the range.
  void SetMin(int value);
  void SetMax(int value);
  void SetPosition(int value);
  int GetFrequency() const { return frequency_; }
  void SetFrequency(int value);
  int GetLineSize() const { return lineSize_; }
  void SetLineSize(int value) { lineSize_ = value; }
  int GetPageSize() const { return pageSize_; }
  void SetPageSize(int value) { pageSize_ = value; }
  TTrackBarOrientation GetOrientation() const { return orientation_; }
  void SetOrientation(TTrackBarOrientation value);

  TNotifyEvent OnChange;

 protected:
  void Paint() override;
  void MouseDown(TMouseButton button, TShiftState shift, int x, int y) override;
  void MouseMove(TShiftState shift, int x, int y) override;
  void MouseUp(TMouseButton button, TShiftState shift, int x, int y) override;
  void KeyDown(WORD& key, TShiftState shift) override;
  virtual void Changed();

 private:
  // The channel's extent along the bar, in client coordinates.
  int TrackStart() const;
  int TrackLength() const;
  int PositionAt(int x, int y) const;
  void Clamp();

  int min_ = 0, max_ = 10, position_ = 0;
  int frequency_ = 1, lineSize_ = 1, pageSize_ = 2;
  TTrackBarOrientation orientation_ = trHorizontal;
  bool dragging_ = false;
};
