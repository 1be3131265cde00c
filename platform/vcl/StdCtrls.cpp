#include "vcl/StdCtrls.h"

#include "win32/Unicode.h"

namespace {
size_t CodePoints(const std::string& s) {
  size_t n = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}
}  // namespace

TEdit::TEdit(TComponent* owner) : TCustomControl(owner) {
  SetBounds(0, 0, 121, 21);
  SetTabStop(true);
  SetColor(clWindow);
}

void TEdit::Published(TPropertyTable<TEdit>& t) {
  t.Integer("MaxLength", &TEdit::GetMaxLength, &TEdit::SetMaxLength, 0);
  t.Bool("ReadOnly", &TEdit::GetReadOnly, &TEdit::SetReadOnly, false);
  t.String("Text", &TEdit::GetText, &TEdit::SetText);
  t.Event("OnChange", &TEdit::OnChange);
}

void TEdit::SetText(const std::string& text) {
  if (text == text_) return;
  text_ = text;
  Invalidate();
  Change();
}

void TEdit::Change() {
  if (OnChange) OnChange(this);
}

void TEdit::Type(char32_t c) {
  if (readOnly_) return;
  if (c == VK_BACK) {
    if (text_.empty()) return;
    size_t end = text_.size() - 1;
    while (end > 0 && (static_cast<unsigned char>(text_[end]) & 0xC0) == 0x80) --end;
    SetText(text_.substr(0, end));
    return;
  }
  if (c < 0x20 || c == 0x7F) return;  // other control characters are not text
  if (maxLength_ > 0 && CodePoints(text_) >= static_cast<size_t>(maxLength_)) return;
  std::u16string unit;
  if (c > 0xFFFF) {
    unit.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
    unit.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
  } else {
    unit.push_back(static_cast<char16_t>(c));
  }
  SetText(text_ + kinetra::Utf16ToUtf8(unit));
}

void TEdit::WndProc(TMessage& m) {
  if (m.Msg != WM_CHAR) {
    TCustomControl::WndProc(m);
    return;
  }
  // OnKeyPress sees ASCII keys first and may swallow them (set them to 0).
  const char16_t unit = static_cast<char16_t>(m.WParam);
  char32_t c = unit;
  if (unit < 0x80) {
    char key = static_cast<char>(unit);
    KeyPress(key);
    if (!key) return;
    c = static_cast<unsigned char>(key);
  }
  if (unit >= 0xD800 && unit < 0xDC00) {
    pendingHigh_ = unit;
    return;
  }
  if (unit >= 0xDC00 && unit < 0xE000) {
    if (!pendingHigh_) return;
    c = 0x10000 + ((static_cast<char32_t>(pendingHigh_) - 0xD800) << 10) + (unit - 0xDC00);
  }
  pendingHigh_ = 0;
  Type(c);
  m.Result = 0;
}

void TEdit::Paint() {
  TCanvas* canvas = GetCanvas();
  canvas->BrushColor = GetEnabled() ? GetColor() : clBtnFace;
  canvas->PenColor = clGray;
  canvas->Rectangle(0, 0, GetWidth(), GetHeight());
  canvas->FontColor = GetEnabled() ? clWindowText : clGray;
  canvas->TextOut(3, (GetHeight() - 14) / 2, text_);
}
