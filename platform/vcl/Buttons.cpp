/*
 * Draws a button and keeps its momentary and lasting states apart. The mouse handlers set pressed_
 * for the time the left button is held, while Click changes down_ through SetDown, which raises
 * siblings of the same nonzero group under the same parent. Paint shows either state as sunken.
 */
#include "vcl/Buttons.h"

#include "vcl/StdCtrls.h"

TSpeedButton::TSpeedButton(TComponent* owner) : TCustomControl(owner) {
  SetBounds(0, 0, 23, 22);
  SetColor(clBtnFace);
}

void TSpeedButton::Published(TPropertyTable<TSpeedButton>& t) {
  t.Integer("Color", &TSpeedButton::GetColor, &TSpeedButton::SetColor, clBtnFace);
  t.Bool("AllowAllUp", &TSpeedButton::GetAllowAllUp, &TSpeedButton::SetAllowAllUp, false);
  t.Integer("GroupIndex", &TSpeedButton::GetGroupIndex, &TSpeedButton::SetGroupIndex, 0);
  t.Bool("Down", &TSpeedButton::GetDown, &TSpeedButton::SetDown, false);
  t.String("Caption", &TSpeedButton::GetCaption, &TSpeedButton::SetCaption);
  t.Bool("Flat", &TSpeedButton::GetFlat, &TSpeedButton::SetFlat, false);
}

void TSpeedButton::SetCaption(const std::string& caption) {
  caption_ = caption;
  Invalidate();
}

void TSpeedButton::SetFlat(bool value) {
  flat_ = value;
  Invalidate();
}

void TSpeedButton::RaiseOthers() {
  TWinControl* parent = GetParent();
  if (!parent || groupIndex_ == 0) return;
  for (int i = 0; i < parent->GetControlCount(); ++i) {
    auto* other = dynamic_cast<TSpeedButton*>(parent->GetControl(i));
    if (other && other != this && other->groupIndex_ == groupIndex_ && other->down_) {
      other->down_ = false;
      other->Invalidate();
    }
  }
}

void TSpeedButton::SetDown(bool value) {
  // Without a group a button can't stay down, so setting Down before GroupIndex has no lasting
  // effect.
  if (groupIndex_ == 0) value = false;
  if (value == down_) return;
  down_ = value;
  if (down_) RaiseOthers();
  Invalidate();
}

void TSpeedButton::SetGroupIndex(int value) {
  groupIndex_ = value;
  // The new index is already stored, so leaving a group clears down_, and a down button that joins
  // one raises the button that was down there.
  if (groupIndex_ == 0)
    SetDown(false);
  else if (down_)
    RaiseOthers();
}

void TSpeedButton::Click() {
  // With AllowAllUp false, clicking the down button of a group leaves it down. The state changes
  // first, so whatever the inherited Click runs sees the new one.
  if (groupIndex_ != 0) {
    if (!down_)
      SetDown(true);
    else if (allowAllUp_)
      SetDown(false);
  }
  TCustomControl::Click();
}

void TSpeedButton::MouseDown(TMouseButton button, TShiftState shift, int x, int y) {
  TCustomControl::MouseDown(button, shift, x, y);
  if (button == mbLeft && GetEnabled()) {
    pressed_ = true;
    Invalidate();
  }
}

void TSpeedButton::MouseUp(TMouseButton button, TShiftState shift, int x, int y) {
  // Enabled isn't tested here, so a button disabled while held still loses its pressed look.
  if (button == mbLeft && pressed_) {
    pressed_ = false;
    Invalidate();
  }
  TCustomControl::MouseUp(button, shift, x, y);
}

void TSpeedButton::Paint() {
  TCanvas* c = GetCanvas();
  RECT r = GetClientRect();
  const bool sunken = pressed_ || down_;
  if (sunken || !flat_) {
    c->BrushColor = sunken ? clWhite : clBtnShadow;
    c->FillRect(RECT{r.left, r.bottom - 1, r.right, r.bottom});
    c->FillRect(RECT{r.right - 1, r.top, r.right, r.bottom});
    c->BrushColor = sunken ? clBtnShadow : clWhite;
    c->FillRect(RECT{r.left, r.top, r.right, r.top + 1});
    c->FillRect(RECT{r.left, r.top, r.left + 1, r.bottom});
  }
  const int shift = sunken ? 1 : 0;
  int x = 4;
  if (!glyph_.Empty()) {
    // A glyph alone is centred: 16 pixels in a width of 23 start at 3. Beside a caption it starts
    // at 4, and the text follows at 24.
    x = caption_.empty() ? (GetWidth() - glyph_.GetWidth()) / 2 : 4;
    c->Draw(x + shift, (GetHeight() - glyph_.GetHeight()) / 2 + shift, &glyph_);
    x += glyph_.GetWidth() + 4;
  }
  if (caption_.empty()) return;
  c->FontColor = GetEnabled() ? clWindowText : clGray;
  c->TextOut(x + shift, (GetHeight() - 14) / 2 + shift, StripAccelerator(caption_));
}
