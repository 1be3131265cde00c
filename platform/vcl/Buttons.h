// TSpeedButton: a tool button that takes no focus, drawn by the control itself. Flat
// buttons show a frame only while pressed or down. A button with a GroupIndex other than 0
// stays down when clicked and, when it goes down, the other buttons of its group (same
// parent, same GroupIndex) go up; AllowAllUp lets a click raise the down button of a
// group. A left click inside runs OnClick (after Down changed). User-interface thread only.
#pragma once

#include <string>

#include "vcl/Controls.h"

class TSpeedButton : public TCustomControl {
  KINETRA_CLASS(TSpeedButton, TCustomControl)

 public:
  explicit TSpeedButton(TComponent* owner);

  static void Published(TPropertyTable<TSpeedButton>& t);

  const std::string& GetCaption() const { return caption_; }
  void SetCaption(const std::string& caption);
  bool GetFlat() const { return flat_; }
  void SetFlat(bool value);
  // Ignored for GroupIndex 0 (such a button is never down).
  bool GetDown() const { return down_; }
  void SetDown(bool value);
  int GetGroupIndex() const { return groupIndex_; }
  void SetGroupIndex(int value);
  bool GetAllowAllUp() const { return allowAllUp_; }
  void SetAllowAllUp(bool value) { allowAllUp_ = value; }
  // Drawn centred (or left of the caption); owned by the button. Changing its pixels does
  // not repaint the button: call Invalidate.
  TBitmap* GetGlyph() { return &glyph_; }

  void Click() override;

 protected:
  void Paint() override;
  void MouseDown(TMouseButton button, TShiftState shift, int x, int y) override;
  void MouseUp(TMouseButton button, TShiftState shift, int x, int y) override;

 private:
  void RaiseOthers();

  std::string caption_;
  bool flat_ = false, down_ = false, allowAllUp_ = false;
  int groupIndex_ = 0;
  bool pressed_ = false;
  TBitmap glyph_;
};
