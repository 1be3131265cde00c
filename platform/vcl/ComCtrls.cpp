#include "vcl/ComCtrls.h"

#include <algorithm>

namespace {
constexpr int kThumb = 10;  // thumb thickness along the bar
constexpr int kMargin = kThumb / 2 + 2;
}  // namespace

TTrackBar::TTrackBar(TComponent* owner) : TCustomControl(owner) {
  SetBounds(0, 0, 150, 45);
  SetTabStop(true);
  SetColor(clBtnFace);
}

void TTrackBar::Published(TPropertyTable<TTrackBar>& t) {
  t.Integer("Max", &TTrackBar::GetMax, &TTrackBar::SetMax, 10);
  t.Integer("Min", &TTrackBar::GetMin, &TTrackBar::SetMin, 0);
  t.Enum("Orientation", &TTrackBar::GetOrientation, &TTrackBar::SetOrientation, trHorizontal);
  t.Integer("Frequency", &TTrackBar::GetFrequency, &TTrackBar::SetFrequency, 1);
  t.Integer("LineSize", &TTrackBar::GetLineSize, &TTrackBar::SetLineSize, 1);
  t.Integer("PageSize", &TTrackBar::GetPageSize, &TTrackBar::SetPageSize, 2);
  t.Integer("Position", &TTrackBar::GetPosition, &TTrackBar::SetPosition, 0);
  t.Event("OnChange", &TTrackBar::OnChange);
}

void TTrackBar::Clamp() {
  int p = std::clamp(position_, min_, max_);
  if (p != position_) {
    position_ = p;
    Changed();
  }
  Invalidate();
}

void TTrackBar::SetMin(int value) {
  min_ = value;
  if (max_ < min_) max_ = min_;
  Clamp();
}

void TTrackBar::SetMax(int value) {
  max_ = value;
  if (min_ > max_) min_ = max_;
  Clamp();
}

void TTrackBar::SetPosition(int value) {
  value = std::clamp(value, min_, max_);
  if (value == position_) return;
  position_ = value;
  Invalidate();
  Changed();
}

void TTrackBar::SetFrequency(int value) {
  frequency_ = value;
  Invalidate();
}

void TTrackBar::SetOrientation(TTrackBarOrientation value) {
  orientation_ = value;
  Invalidate();
}

void TTrackBar::Changed() {
  if (OnChange) OnChange(this);
}

int TTrackBar::TrackStart() const { return kMargin; }

int TTrackBar::TrackLength() const {
  int along = orientation_ == trHorizontal ? GetWidth() : GetHeight();
  return std::max(along - 2 * kMargin, 1);
}

int TTrackBar::PositionAt(int x, int y) const {
  int along = (orientation_ == trHorizontal ? x : y) - TrackStart();
  int64_t range = static_cast<int64_t>(max_) - min_;
  int64_t p = min_ + (static_cast<int64_t>(std::clamp(along, 0, TrackLength())) * range + TrackLength() / 2) /
                         TrackLength();
  return static_cast<int>(std::clamp<int64_t>(p, min_, max_));
}

void TTrackBar::Paint() {
  TCanvas* c = GetCanvas();
  const bool horizontal = orientation_ == trHorizontal;
  const int across = horizontal ? GetHeight() : GetWidth();
  const int mid = across / 2;
  const int64_t range = std::max<int64_t>(static_cast<int64_t>(max_) - min_, 1);
  auto offset = [&](int64_t value) {
    return TrackStart() + static_cast<int>((value - min_) * TrackLength() / range);
  };
  auto rect = [&](int a0, int c0, int a1, int c1) {
    return horizontal ? RECT{a0, c0, a1, c1} : RECT{c0, a0, c1, a1};
  };
  // Channel.
  c->BrushColor = clBtnShadow;
  c->FillRect(rect(TrackStart(), mid - 2, TrackStart() + TrackLength(), mid + 2));
  // Tick marks every Frequency steps, and at both ends.
  c->BrushColor = clWindowText;
  if (frequency_ > 0 && (max_ - min_) / frequency_ <= TrackLength())
    for (int64_t v = min_; v <= max_; v += frequency_) {
      int a = offset(v);
      c->FillRect(rect(a, across - 6, a + 1, across - 2));
    }
  int end = offset(max_);
  c->FillRect(rect(end, across - 6, end + 1, across - 2));
  // Thumb.
  int t = offset(position_);
  c->BrushColor = GetEnabled() ? clHighlight : clBtnShadow;
  c->PenColor = clWindowText;
  RECT thumb = rect(t - kThumb / 2, mid - 8, t + kThumb / 2, mid + 8);
  c->Rectangle(thumb.left, thumb.top, thumb.right, thumb.bottom);
}

void TTrackBar::MouseDown(TMouseButton button, TShiftState shift, int x, int y) {
  TCustomControl::MouseDown(button, shift, x, y);
  if (button == mbLeft && GetEnabled()) {
    dragging_ = true;
    SetPosition(PositionAt(x, y));
  }
}

void TTrackBar::MouseMove(TShiftState shift, int x, int y) {
  TCustomControl::MouseMove(shift, x, y);
  if (dragging_) SetPosition(PositionAt(x, y));
}

void TTrackBar::MouseUp(TMouseButton button, TShiftState shift, int x, int y) {
  if (button == mbLeft && dragging_) {
    dragging_ = false;
    SetPosition(PositionAt(x, y));
  }
  TCustomControl::MouseUp(button, shift, x, y);
}

void TTrackBar::KeyDown(WORD& key, TShiftState shift) {
  TCustomControl::KeyDown(key, shift);
  switch (key) {
    case VK_LEFT: case VK_UP: SetPosition(position_ - lineSize_); break;
    case VK_RIGHT: case VK_DOWN: SetPosition(position_ + lineSize_); break;
    case VK_PRIOR: SetPosition(position_ - pageSize_); break;
    case VK_NEXT: SetPosition(position_ + pageSize_); break;
    case VK_HOME: SetPosition(min_); break;
    case VK_END: SetPosition(max_); break;
    default: return;
  }
  key = 0;
}
