/*
 * Implements small controls that paint themselves: edit box, label, button, check box, list box,
 * combo box and memo. Setters store a value and call Invalidate, and Paint later draws from the
 * stored fields. Typed characters come through WndProc as WM_CHAR, while navigation keys come
 * through KeyDown, which runs the inherited handler first and sets the key to 0 once it has been
 * used. The list box, combo box and memo listen to their string list's OnChange to bring their
 * indexes back into range. The combo box also drives a separate drop-down window, which reports a
 * clicked row back to it.
 */
#include "vcl/StdCtrls.h"

#include <algorithm>

#include "win32/Unicode.h"

namespace {
// Counts characters in UTF-8 by skipping continuation bytes (10xxxxxx). "aé" is the bytes 61 C3 A9
// and gives 2.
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
  // Setting the same text again does nothing, so OnChange runs for real changes, whether they come
  // from typing or from code.
  if (text == text_) return;
  text_ = text;
  Invalidate();
  Change();
}

void TEdit::Change() {
  if (OnChange) OnChange(this);
}

// Edits at the end of the text: a character is appended and a backspace takes off the last one.
// Backspace is handled before the length test, so a full box can still be shortened.
void TEdit::Type(char32_t c) {
  if (readOnly_) return;
  if (c == VK_BACK) {
    if (text_.empty()) return;
    // Steps back over continuation bytes to the start of the last character, so that no partial
    // UTF-8 sequence is left. For 61 C3 A9, end goes from 2 to 1, and the text keeps just 61.
    size_t end = text_.size() - 1;
    while (end > 0 && (static_cast<unsigned char>(text_[end]) & 0xC0) == 0x80) --end;
    SetText(text_.substr(0, end));
    return;
  }
  if (c < 0x20 || c == 0x7F) return;  // other control characters are not text
  // The limit counts characters, not bytes; 0 means no limit. It applies to typing and not to
  // SetText.
  if (maxLength_ > 0 && CodePoints(text_) >= static_cast<size_t>(maxLength_)) return;
  std::u16string unit;
  // Characters above U+FFFF need a surrogate pair before conversion. U+1F600 less 0x10000 is
  // 0xF600: the upper ten bits give D83D and the lower ten DE00.
  if (c > 0xFFFF) {
    unit.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
    unit.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
  } else {
    unit.push_back(static_cast<char16_t>(c));
  }
  SetText(text_ + kinetra::Utf16ToUtf8(unit));
}

// WM_CHAR brings one UTF-16 unit at a time, so a character above U+FFFF arrives as two messages.
// The high half waits in pendingHigh_ until the low half comes.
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
    // The handler may have put another character in key, and that one is typed. The cast through
    // unsigned char keeps values above 0x7F from becoming negative.
    c = static_cast<unsigned char>(key);
  }
  if (unit >= 0xD800 && unit < 0xDC00) {
    pendingHigh_ = unit;
    return;
  }
  if (unit >= 0xDC00 && unit < 0xE000) {
    // A low half with nothing waiting is dropped.
    if (!pendingHigh_) return;
    // The reverse of the split in Type: D83D and DE00 give 0x10000 + (0x3D << 10) + 0x200 =
    // 0x1F600.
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

// Gives the caption as shown: a single & is removed and && becomes one &. "Save && E&xit" becomes
// "Save & Exit", and an & at the very end disappears.
std::string StripAccelerator(const std::string& caption) {
  std::string out;
  for (size_t i = 0; i < caption.size(); ++i) {
    if (caption[i] == '&') {
      // ++i steps over the second &, which would otherwise be read as a new mark.
      if (i + 1 < caption.size() && caption[i + 1] == '&') out += caption[++i];
      continue;
    }
    out += caption[i];
  }
  return out;
}

namespace {
constexpr int kTextHeight = 14;  // the height of a line of text in the canvas font
constexpr int kLineHeight = 16;

// A raised or sunken 3-D frame.
void Frame3D(TCanvas* c, RECT r, bool sunken) {
  // The light seems to come from the top left: a raised frame has white top and left edges and
  // dark ones opposite, and a sunken frame swaps them. The bottom and right edges are drawn last
  // and so own the shared corners.
  c->BrushColor = sunken ? clBtnShadow : clWhite;
  c->FillRect(RECT{r.left, r.top, r.right, r.top + 1});
  c->FillRect(RECT{r.left, r.top, r.left + 1, r.bottom});
  c->BrushColor = sunken ? clWhite : clBtnShadow;
  c->FillRect(RECT{r.left, r.bottom - 1, r.right, r.bottom});
  c->FillRect(RECT{r.right - 1, r.top, r.right, r.bottom});
}
}  // namespace

// --- TLabel -----------------------------------------------------------------------

TLabel::TLabel(TComponent* owner) : TCustomControl(owner) {
  SetBounds(0, 0, 65, 17);
  SetColor(clBtnFace);
}

// The defaults given here repeat what the constructor sets, so the two should change together.
void TLabel::Published(TPropertyTable<TLabel>& t) {
  t.String("Caption", &TLabel::GetCaption, &TLabel::SetCaption);
  t.Integer("Color", &TLabel::GetColor, &TLabel::SetColor, clBtnFace);
}

void TLabel::SetCaption(const std::string& caption) {
  caption_ = caption;
  Invalidate();
}

void TLabel::Paint() {
  TCanvas* c = GetCanvas();
  c->FontColor = GetEnabled() ? clWindowText : clGray;
  c->TextOut(0, (GetHeight() - kTextHeight) / 2, StripAccelerator(caption_));
}

// --- TButton ----------------------------------------------------------------------

TButton::TButton(TComponent* owner) : TCustomControl(owner) {
  SetBounds(0, 0, 75, 25);
  SetTabStop(true);
  SetColor(clBtnFace);
}

void TButton::Published(TPropertyTable<TButton>& t) {
  t.String("Caption", &TButton::GetCaption, &TButton::SetCaption);
  t.Integer("Color", &TButton::GetColor, &TButton::SetColor, clBtnFace);
  t.Bool("TabStop", &TButton::GetTabStop, &TButton::SetTabStop, true);
  t.Bool("Default", &TButton::GetDefault, &TButton::SetDefault, false);
  t.Integer("ModalResult", &TButton::GetModalResult, &TButton::SetModalResult, mrNone);
}

void TButton::SetCaption(const std::string& caption) {
  caption_ = caption;
  Invalidate();
}

void TButton::SetDefault(bool value) {
  default_ = value;
  Invalidate();
}

void TButton::Click() {
  // The form's result is set before the inherited Click runs, so code run from there finds it in
  // place and can still change it. mrNone leaves the form alone.
  if (modalResult_ != mrNone)
    if (TForm* form = GetParentForm(this)) form->SetModalResult(modalResult_);
  TCustomControl::Click();
}

void TButton::MouseDown(TMouseButton button, TShiftState shift, int x, int y) {
  TCustomControl::MouseDown(button, shift, x, y);
  if (button == mbLeft && GetEnabled()) {
    pressed_ = true;
    Invalidate();
  }
}

void TButton::MouseUp(TMouseButton button, TShiftState shift, int x, int y) {
  // pressed_ is tested rather than the enabled state, so a button disabled while held down still
  // comes up again.
  if (button == mbLeft && pressed_) {
    pressed_ = false;
    Invalidate();
  }
  TCustomControl::MouseUp(button, shift, x, y);
}

void TButton::KeyDown(WORD& key, TShiftState shift) {
  TCustomControl::KeyDown(key, shift);
  // The inherited call receives key by reference; if it changed the key to 0, the button does not
  // click.
  if ((key == VK_RETURN || key == VK_SPACE) && GetEnabled()) {
    key = 0;
    Click();
  }
}

void TButton::Paint() {
  TCanvas* c = GetCanvas();
  RECT r = GetClientRect();
  // A default or focused button gets a dark outline, and the 3-D frame moves in by one pixel to
  // make room for it.
  if (default_ || Focused()) {
    c->BrushColor = clWindowText;
    c->FrameRect(r);
    r = RECT{r.left + 1, r.top + 1, r.right - 1, r.bottom - 1};
  }
  Frame3D(c, r, pressed_);
  c->FontColor = GetEnabled() ? clWindowText : clGray;
  // A pressed button's text moves one pixel right and down along with the sunken frame.
  int shift = pressed_ ? 1 : 0;
  c->TextOut(8 + shift, (GetHeight() - kTextHeight) / 2 + shift, StripAccelerator(caption_));
}

// --- TCheckBox --------------------------------------------------------------------

namespace {
constexpr int kBox = 13;  // the tick box's side
}  // namespace

TCheckBox::TCheckBox(TComponent* owner) : TCustomControl(owner) {
  SetBounds(0, 0, 97, 17);
  SetTabStop(true);
  SetColor(clBtnFace);
}

void TCheckBox::Published(TPropertyTable<TCheckBox>& t) {
  t.String("Caption", &TCheckBox::GetCaption, &TCheckBox::SetCaption);
  t.Integer("Color", &TCheckBox::GetColor, &TCheckBox::SetColor, clBtnFace);
  t.Bool("TabStop", &TCheckBox::GetTabStop, &TCheckBox::SetTabStop, true);
  t.Bool("Checked", &TCheckBox::GetChecked, &TCheckBox::SetChecked, false);
}

void TCheckBox::SetCaption(const std::string& caption) {
  caption_ = caption;
  Invalidate();
}

// Calls the inherited Click for a change made by code as well as by the user, but not while the
// component is being loaded. It must not call the check box's own Click, which would toggle the
// value straight back.
void TCheckBox::SetChecked(bool value) {
  if (value == checked_) return;
  checked_ = value;
  Invalidate();
  if (!GetComponentState().Contains(csLoading)) TCustomControl::Click();
}

void TCheckBox::Click() {
  if (GetEnabled()) SetChecked(!checked_);
}

void TCheckBox::KeyDown(WORD& key, TShiftState shift) {
  TCustomControl::KeyDown(key, shift);
  if (key == VK_SPACE) {
    key = 0;
    Click();
  }
}

void TCheckBox::Paint() {
  TCanvas* c = GetCanvas();
  // Centres the box vertically: at a height of 17 it covers rows 2 to 14, and the 7-pixel mark
  // inside covers rows 5 to 11.
  const int top = (GetHeight() - kBox) / 2;
  c->BrushColor = GetEnabled() ? clWindow : clBtnFace;
  c->PenColor = clBtnShadow;
  c->Rectangle(0, top, kBox, top + kBox);
  if (checked_) {
    c->BrushColor = clWindowText;
    c->FillRect(RECT{3, top + 3, kBox - 3, top + kBox - 3});
  }
  c->FontColor = GetEnabled() ? clWindowText : clGray;
  c->TextOut(kBox + 4, (GetHeight() - kTextHeight) / 2, StripAccelerator(caption_));
  if (Focused()) {
    c->BrushColor = clGray;
    c->FrameRect(RECT{kBox + 2, 0, GetWidth(), GetHeight()});
  }
}

// --- TListBox ---------------------------------------------------------------------

TListBox::TListBox(TComponent* owner) : TCustomControl(owner) {
  SetBounds(0, 0, 121, 97);
  SetTabStop(true);
  SetColor(clWindow);
  // Changes made directly to the string list also come through here, so the indexes stay valid
  // without the list box's own methods being used.
  items_.OnChange = [this](TObject*) { ItemsChanged(); };
}

void TListBox::Published(TPropertyTable<TListBox>& t) {
  t.Bool("TabStop", &TListBox::GetTabStop, &TListBox::SetTabStop, true);
  t.Enum("Style", &TListBox::GetStyle, &TListBox::SetStyle, lbStandard);
  t.Integer("ItemHeight", &TListBox::GetItemHeight, &TListBox::SetItemHeight, 16);
  t.Bool("Sorted", &TListBox::GetSorted, &TListBox::SetSorted, false);
  t.Object("Items", &TListBox::GetItems);
  t.Event("OnDrawItem", &TListBox::OnDrawItem);
  t.Event("OnMeasureItem", &TListBox::OnMeasureItem);
}

void TListBox::ItemsChanged() {
  // The selection is a position, not a string: it stays on the same index when items move, and is
  // cleared when that index no longer exists.
  if (itemIndex_ >= items_.GetCount()) itemIndex_ = -1;
  // The inner max keeps the upper bound at 0 for an empty list, as clamp needs a bound that is not
  // below the lower one.
  topIndex_ = std::clamp(topIndex_, 0, std::max(items_.GetCount() - 1, 0));
  Invalidate();
}

// An index out of range clears the selection. This does not call Click; the user's key presses do
// that in KeyDown.
void TListBox::SetItemIndex(int index) {
  if (index < 0 || index >= items_.GetCount()) index = -1;
  if (index == itemIndex_) return;
  itemIndex_ = index;
  MakeVisible(index);
  Invalidate();
}

void TListBox::SetStyle(TListBoxStyle style) {
  style_ = style;
  Invalidate();
}

void TListBox::SetItemHeight(int height) {
  if (height < 1) return;
  itemHeight_ = height;
  Invalidate();
}

void TListBox::SetTopIndex(int index) {
  index = std::clamp(index, 0, std::max(items_.GetCount() - 1, 0));
  if (index == topIndex_) return;
  topIndex_ = index;
  Invalidate();
}

// In the variable style the handler starts from itemHeight_ and may change it. The result is at
// least 1, so an answer of 0 or less still gives a row with some height.
int TListBox::HeightOf(int index) {
  int h = itemHeight_;
  if (style_ == lbOwnerDrawVariable && OnMeasureItem) OnMeasureItem(this, index, h);
  return std::max(h, 1);
}

// Heights can differ from item to item, so the position is summed from the top item. With 16-pixel
// items and topIndex_ 2, item 4 lies at 32 to 48 and item 1, scrolled out above, at -16 to 0. A
// bad index gives an empty rectangle.
RECT TListBox::ItemRect(int index) {
  if (index < 0 || index >= items_.GetCount()) return RECT{};
  int y = 0;
  if (index >= topIndex_)
    for (int i = topIndex_; i < index; ++i) y += HeightOf(i);
  else
    for (int i = index; i < topIndex_; ++i) y -= HeightOf(i);
  return RECT{0, y, GetWidth(), y + HeightOf(index)};
}

// Walks the rows as Paint does, so a click finds the item drawn there. The space below the last
// item gives -1.
int TListBox::ItemAtPos(POINT p) {
  if (p.x < 0 || p.x >= GetWidth() || p.y < 0) return -1;
  int y = 0;
  for (int i = topIndex_; i < items_.GetCount() && y < GetHeight(); ++i) {
    y += HeightOf(i);
    if (p.y < y) return i;
  }
  return -1;
}

// An item above the view becomes the top one; for an item below it, the list scrolls no further
// than needed. At a height of 97 with 16-pixel items, item 6 ends at 112 with top 0, and top 1
// brings it to 96. The caller repaints.
void TListBox::MakeVisible(int index) {
  if (index < 0) return;
  if (index < topIndex_) {
    topIndex_ = index;
    return;
  }
  // Scroll down until the item's bottom is inside (or it is the top item).
  while (topIndex_ < index && ItemRect(index).bottom > GetHeight()) ++topIndex_;
}

void TListBox::DrawItem(int index, const RECT& rect, TOwnerDrawState state) {
  // Without a handler, the owner-drawn styles fall back to the standard drawing.
  if (style_ != lbStandard && OnDrawItem) {
    OnDrawItem(this, index, rect, state);
    return;
  }
  TCanvas* c = GetCanvas();
  const bool selected = state.Contains(odSelected);
  c->BrushColor = selected ? clHighlight : GetColor();
  c->FillRect(rect);
  c->FontColor = selected ? clWhite : GetEnabled() ? clWindowText : clGray;
  c->TextOut(rect.left + 2, rect.top + (rect.bottom - rect.top - kTextHeight) / 2, items_.Get(index));
}

void TListBox::Paint() {
  TCanvas* c = GetCanvas();
  const bool focused = Focused();
  int y = 0;
  for (int i = topIndex_; i < items_.GetCount() && y < GetHeight(); ++i) {
    RECT r{0, y, GetWidth(), y + HeightOf(i)};
    y = r.bottom;
    TOwnerDrawState state;
    if (i == itemIndex_) {
      state.Include(odSelected);
      if (focused) state.Include(odFocused);
    }
    if (!GetEnabled()) state.Include(odDisabled);
    // Owner drawing starts from the list's colours, as the handler expects.
    c->BrushColor = GetColor();
    c->PenColor = clBlack;
    c->FontColor = clWindowText;
    DrawItem(i, r, state);
  }
  // The frame comes last, over the edges of the rows.
  c->BrushColor = clBtnShadow;
  c->FrameRect(GetClientRect());
}

void TListBox::WndProc(TMessage& m) {
  if (m.Msg != WM_MOUSEWHEEL) {
    TCustomControl::WndProc(m);
    return;
  }
  // One wheel notch is WHEEL_DELTA and scrolls three items; turning away from the user gives a
  // positive delta and a lower top index. Multiplying before dividing lets a third of a notch
  // still move one item.
  SetTopIndex(topIndex_ - GET_WHEEL_DELTA_WPARAM(m.WParam) * 3 / WHEEL_DELTA);
  m.Result = 0;
}

void TListBox::MouseDown(TMouseButton button, TShiftState shift, int x, int y) {
  if (button == mbLeft) {
    // The selection changes before the inherited handler runs, so code called from there sees the
    // new item.
    int index = ItemAtPos(POINT{x, y});
    if (index >= 0) SetItemIndex(index);
  }
  TCustomControl::MouseDown(button, shift, x, y);
}

void TListBox::KeyDown(WORD& key, TShiftState shift) {
  TCustomControl::KeyDown(key, shift);
  const int count = items_.GetCount();
  if (count == 0) return;
  // A page is the number of whole items that fit, counted from the selected one, less one so that
  // an item stays in view as context. Six items of 16 pixels fit in 97, which gives a step of 5;
  // the step is never below 1.
  int page = 0;
  for (int i = std::max(itemIndex_, 0), h = 0; i < count && h + HeightOf(i) <= GetHeight(); ++i) {
    h += HeightOf(i);
    ++page;
  }
  page = std::max(page - 1, 1);
  // With no selection index is -1, so both Up and Down lead to item 0.
  int index = itemIndex_;
  switch (key) {
    case VK_UP: index = std::max(index - 1, 0); break;
    case VK_DOWN: index = std::min(index + 1, count - 1); break;
    case VK_PRIOR: index = std::max(index - page, 0); break;
    case VK_NEXT: index = std::min(index + page, count - 1); break;
    case VK_HOME: index = 0; break;
    case VK_END: index = count - 1; break;
    default: return;
  }
  key = 0;
  // A key that leads nowhere, such as Down on the last item, is used up without a Click.
  if (index == itemIndex_) return;
  SetItemIndex(index);
  Click();
}

// --- TComboBox --------------------------------------------------------------------

// The drop-down list of a combo box: a popup window below the box that never takes the
// focus; the box keeps it and forwards its keys.
class TComboDropDown : public TCustomControl {
  KINETRA_CLASS(TComboDropDown, TCustomControl)

 public:
  // Has no owner component because the combo box holds it in a unique_ptr and frees it.
  explicit TComboDropDown(TComboBox* combo) : TCustomControl(nullptr), combo_(combo) { SetColor(clWindow); }

  int Highlight = -1;
  int Top = 0;

  int Rows() const { return std::min(combo_->GetDropDownCount(), combo_->items_.GetCount()); }
  // Highlights an item and scrolls just far enough to show it. Callers may pass any index, as it
  // is clamped first. With 8 rows and Top 0, moving to item 8 sets Top to 1.
  void Move(int index) {
    Highlight = std::clamp(index, 0, std::max(combo_->items_.GetCount() - 1, 0));
    if (Highlight < Top) Top = Highlight;
    if (Highlight >= Top + Rows()) Top = Highlight - Rows() + 1;
    Invalidate();
  }

 protected:
  void CreateParams(TCreateParams& p) override {
    TCustomControl::CreateParams(p);
    p.Style = WS_POPUP | WS_BORDER;
    // WS_EX_NOACTIVATE keeps a click from activating this window. That matters because the combo
    // box closes the list when it loses the focus.
    p.ExStyle = WS_EX_TOOLWINDOW | WS_EX_TOPMOST | WS_EX_NOACTIVATE;
  }
  void Paint() override {
    TCanvas* c = GetCanvas();
    for (int row = 0; row < Rows(); ++row) {
      int i = Top + row;
      if (i >= combo_->items_.GetCount()) break;
      RECT r{0, row * kLineHeight, GetWidth(), (row + 1) * kLineHeight};
      c->BrushColor = i == Highlight ? clHighlight : clWindow;
      c->FillRect(r);
      c->FontColor = i == Highlight ? clWhite : clWindowText;
      c->TextOut(2, r.top + (kLineHeight - kTextHeight) / 2, combo_->items_.Get(i));
    }
    c->BrushColor = clWindowText;
    c->FrameRect(GetClientRect());
  }
  void MouseMove(TShiftState shift, int x, int y) override {
    TCustomControl::MouseMove(shift, x, y);
    if (y >= 0 && y < GetHeight()) Move(Top + y / kLineHeight);
  }
  void MouseUp(TMouseButton button, TShiftState shift, int x, int y) override {
    TCustomControl::MouseUp(button, shift, x, y);
    // A release outside the list chooses nothing and leaves it open.
    if (button != mbLeft || x < 0 || y < 0 || x >= GetWidth() || y >= GetHeight()) return;
    // The row is worked out before closing, and the choice is made after it, so an OnChange
    // handler finds the list already closed.
    int index = Top + y / kLineHeight;
    TComboBox* combo = combo_;
    combo->SetDroppedDown(false);  // frees this window once the message is done
    if (index < combo->items_.GetCount()) combo->Choose(index);
  }

 private:
  TComboBox* combo_;
};

TComboBox::TComboBox(TComponent* owner) : TCustomControl(owner) {
  SetBounds(0, 0, 145, 21);
  SetTabStop(true);
  SetColor(clWindow);
  // The rows on screen no longer match the changed items, so an open list is closed. When none is
  // open, SetDroppedDown returns at once.
  items_.OnChange = [this](TObject*) {
    if (itemIndex_ >= items_.GetCount()) itemIndex_ = -1;
    SetDroppedDown(false);
    Invalidate();
  };
}

// Defined here because the unique_ptr's deleter needs the complete TComboDropDown, which exists in
// this source file alone.
TComboBox::~TComboBox() = default;

void TComboBox::Published(TPropertyTable<TComboBox>& t) {
  t.Bool("TabStop", &TComboBox::GetTabStop, &TComboBox::SetTabStop, true);
  t.Enum("Style", &TComboBox::GetStyle, &TComboBox::SetStyle, csDropDownList);
  t.Integer("DropDownCount", &TComboBox::GetDropDownCount, &TComboBox::SetDropDownCount, 8);
  t.Object("Items", &TComboBox::GetItems);
  t.Integer("ItemIndex", &TComboBox::GetItemIndex, &TComboBox::SetItemIndex, -1);
  t.Event("OnChange", &TComboBox::OnChange);
  t.Event("OnDropDown", &TComboBox::OnDropDown);
}

// Sets the selection without OnChange; Choose is the path for the user's choices and does run it.
// The items must be in place first, since an index beyond them becomes -1.
void TComboBox::SetItemIndex(int index) {
  if (index < -1 || index >= items_.GetCount()) index = -1;
  if (index == itemIndex_) return;
  itemIndex_ = index;
  Invalidate();
}

void TComboBox::Change() {
  if (OnChange) OnChange(this);
}

void TComboBox::Choose(int index) {
  if (index == itemIndex_) return;
  SetItemIndex(index);
  Change();
}

bool TComboBox::GetDroppedDown() const { return dropDown_ && dropDown_->GetVisible(); }

HWND TComboBox::GetListHandle() const { return dropDown_ && dropDown_->HandleAllocated() ? dropDown_->GetHandle() : nullptr; }

void TComboBox::SetDroppedDown(bool value) {
  // Also protects the branch below: when false gets past this test, dropDown_ exists and is
  // visible.
  if (value == GetDroppedDown()) return;
  if (!value) {
    // Hidden, not freed: the list may be handling the click that closed it.
    dropDown_->SetVisible(false);
    return;
  }
  // Nothing opens for an empty list, and OnDropDown is not run for one either.
  if (items_.GetCount() == 0 || !HandleAllocated()) return;
  // Runs before the list is measured, so a handler can still change the items.
  if (OnDropDown) OnDropDown(this);
  if (!dropDown_) dropDown_ = std::make_unique<TComboDropDown>(this);
  // The box's lower left corner in screen coordinates, because the list is a popup window and not
  // a child.
  POINT corner{0, GetHeight()};
  ClientToScreen(GetHandle(), &corner);
  dropDown_->SetVisible(false);
  // Sized for whole rows plus 2 pixels: 20 items with a DropDownCount of 8 give 8 * 16 + 2 = 130.
  // Placing it while hidden keeps it from showing at its old position.
  dropDown_->SetBounds(corner.x, corner.y, GetWidth(), dropDown_->Rows() * kLineHeight + 2);
  dropDown_->SetParentWindow(GetHandle());
  dropDown_->Top = 0;
  // Needs Top at 0 first; it then scrolls just far enough to show the selected item, or highlights
  // the first one when nothing is selected.
  dropDown_->Move(std::max(itemIndex_, 0));
  dropDown_->HandleNeeded();
  dropDown_->SetVisible(true);
}

void TComboBox::WndProc(TMessage& m) {
  if (m.Msg == WM_KILLFOCUS) SetDroppedDown(false);
  TCustomControl::WndProc(m);
}

void TComboBox::MouseDown(TMouseButton button, TShiftState shift, int x, int y) {
  TCustomControl::MouseDown(button, shift, x, y);
  if (button == mbLeft && GetEnabled()) SetDroppedDown(!GetDroppedDown());
}

void TComboBox::KeyDown(WORD& key, TShiftState shift) {
  TCustomControl::KeyDown(key, shift);
  // While the list is open, the arrow and page keys move the highlight and leave the selection
  // alone. Enter takes the highlighted item, and Escape or F4 closes the list without choosing.
  if (GetDroppedDown()) {
    switch (key) {
      case VK_UP: dropDown_->Move(dropDown_->Highlight - 1); break;
      case VK_DOWN: dropDown_->Move(dropDown_->Highlight + 1); break;
      case VK_PRIOR: dropDown_->Move(dropDown_->Highlight - dropDown_->Rows()); break;
      case VK_NEXT: dropDown_->Move(dropDown_->Highlight + dropDown_->Rows()); break;
      case VK_RETURN: {
        int index = dropDown_->Highlight;
        SetDroppedDown(false);
        Choose(index);
        break;
      }
      case VK_ESCAPE: case VK_F1 + 3: SetDroppedDown(false); break;
      // Other keys keep their value, so they remain unhandled for the caller.
      default: return;
    }
    key = 0;
    return;
  }
  const int count = items_.GetCount();
  switch (key) {
    // With the list closed, the keys choose at once and run OnChange on a real change. From no
    // selection (-1), Down and Up both give item 0.
    case VK_DOWN: if (count) Choose(std::min(itemIndex_ + 1, count - 1)); break;
    case VK_F1 + 3: SetDroppedDown(true); break;
    case VK_UP: if (count) Choose(std::max(itemIndex_ - 1, 0)); break;
    case VK_HOME: if (count) Choose(0); break;
    case VK_END: if (count) Choose(count - 1); break;
    default: return;
  }
  key = 0;
}

void TComboBox::Paint() {
  TCanvas* c = GetCanvas();
  const int button = GetHeight();  // the arrow button is square
  c->BrushColor = GetEnabled() ? clWindow : clBtnFace;
  c->PenColor = clGray;
  c->Rectangle(0, 0, GetWidth(), GetHeight());
  if (Focused() && itemIndex_ >= 0) {
    c->BrushColor = clHighlight;
    c->FillRect(RECT{2, 2, GetWidth() - button, GetHeight() - 2});
  }
  c->FontColor = Focused() && itemIndex_ >= 0 ? clWhite : GetEnabled() ? clWindowText : clGray;
  c->TextOut(3, (GetHeight() - kTextHeight) / 2, GetText());
  RECT b{GetWidth() - button, 1, GetWidth() - 1, GetHeight() - 1};
  c->BrushColor = clBtnFace;
  c->FillRect(b);
  Frame3D(c, b, GetDroppedDown());
  // The arrow: a small downward triangle of rows.
  c->BrushColor = clWindowText;
  // The four rows are 8, 6, 4 and 2 pixels wide, each one pixel narrower on both sides, centred on
  // the button.
  const int cx = (b.left + b.right) / 2, cy = GetHeight() / 2 - 2;
  for (int row = 0; row < 4; ++row) c->FillRect(RECT{cx - 4 + row, cy + row, cx + 4 - row, cy + row + 1});
}

// --- TMemo ------------------------------------------------------------------------

namespace {
constexpr int kScrollBar = 16;
}  // namespace

TMemo::TMemo(TComponent* owner) : TCustomControl(owner) {
  SetBounds(0, 0, 185, 89);
  SetTabStop(true);
  SetColor(clWindow);
  // Edits from the keyboard and from code both change lines_, so this one handler repaints and
  // reports for both.
  lines_.OnChange = [this](TObject*) {
    topLine_ = std::clamp(topLine_, 0, std::max(lines_.GetCount() - 1, 0));
    Invalidate();
    if (OnChange) OnChange(this);
  };
}

void TMemo::Published(TPropertyTable<TMemo>& t) {
  t.Bool("TabStop", &TMemo::GetTabStop, &TMemo::SetTabStop, true);
  t.Object("Lines", &TMemo::GetLines);
  t.Bool("ReadOnly", &TMemo::GetReadOnly, &TMemo::SetReadOnly, false);
  t.Enum("ScrollBars", &TMemo::GetScrollBars, &TMemo::SetScrollBars, ssNone);
  t.Event("OnChange", &TMemo::OnChange);
}

void TMemo::SetScrollBars(TScrollStyle value) {
  scrollBars_ = value;
  Invalidate();
}

// Whole lines between the 2-pixel margins, less a horizontal bar if there is one: a height of 89
// gives 85 / 16 = 5 lines, or 4 with the bar. It is at least 1, so paging always moves.
int TMemo::VisibleLines() const {
  int h = GetHeight() - 4 - (scrollBars_ == ssHorizontal || scrollBars_ == ssBoth ? kScrollBar : 0);
  return std::max(h / kLineHeight, 1);
}

void TMemo::SetTopLine(int line) {
  // The last page stays full: 12 lines with 5 visible allow a top line of at most 7. A text that
  // fits entirely stays at 0.
  line = std::clamp(line, 0, std::max(lines_.GetCount() - VisibleLines(), 0));
  if (line == topLine_) return;
  topLine_ = line;
  Invalidate();
}

// Typing works on the end of the text: there is no insertion point, so characters, line breaks and
// backspaces apply to the last line.
void TMemo::WndProc(TMessage& m) {
  if (m.Msg == WM_MOUSEWHEEL) {
    SetTopLine(topLine_ - GET_WHEEL_DELTA_WPARAM(m.WParam) * 3 / WHEEL_DELTA);
    m.Result = 0;
    return;
  }
  if (m.Msg != WM_CHAR) {
    TCustomControl::WndProc(m);
    return;
  }
  const char16_t unit = static_cast<char16_t>(m.WParam);
  m.Result = 0;
  if (unit < 0x80) {
    char key = static_cast<char>(unit);
    KeyPress(key);
    // OnKeyPress sees the key even in a read-only memo, but the text then stays as it is.
    if (!key || readOnly_) return;
    if (key == '\r') {
      // The bracket groups the additions, since an empty memo gets two lines here.
      lines_.BeginUpdate();
      if (lines_.GetCount() == 0) lines_.Add("");  // the break ends the empty first line
      lines_.Add("");
      lines_.EndUpdate();
      // The count lies past the allowed range, and SetTopLine clamps it to the last page, so the
      // new line is in view.
      SetTopLine(lines_.GetCount());
      return;
    }
    if (key == '\b') {
      if (lines_.GetCount() == 0) return;
      const int last = lines_.GetCount() - 1;
      std::string s = lines_.Get(last);
      // Backspace on an empty last line removes the line itself, which joins the end of the text
      // to the line before.
      if (s.empty()) {
        lines_.Delete(last);
        return;
      }
      // Finds the start of the last UTF-8 character, as TEdit::Type does.
      size_t end = s.size() - 1;
      while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
      lines_.Put(last, s.substr(0, end));
      return;
    }
    if (static_cast<unsigned char>(key) < 0x20 || key == 0x7F) return;
  }
  if (readOnly_ || (unit >= 0xD800 && unit < 0xE000)) return;  // the edit box takes pairs; lines take the BMP
  std::string add = kinetra::Utf16ToUtf8(std::u16string(1, unit));
  if (lines_.GetCount() == 0)
    lines_.Add(add);
  else
    lines_.Put(lines_.GetCount() - 1, lines_.Get(lines_.GetCount() - 1) + add);
}

// The keys scroll the view and do not touch the text. SetTopLine clamps, so steps past either end
// are harmless.
void TMemo::KeyDown(WORD& key, TShiftState shift) {
  TCustomControl::KeyDown(key, shift);
  switch (key) {
    case VK_UP: SetTopLine(topLine_ - 1); break;
    case VK_DOWN: SetTopLine(topLine_ + 1); break;
    case VK_PRIOR: SetTopLine(topLine_ - VisibleLines()); break;
    case VK_NEXT: SetTopLine(topLine_ + VisibleLines()); break;
    default: return;
  }
  key = 0;
}

void TMemo::Paint() {
  TCanvas* c = GetCanvas();
  const bool vertical = scrollBars_ == ssVertical || scrollBars_ == ssBoth;
  const bool horizontal = scrollBars_ == ssHorizontal || scrollBars_ == ssBoth;
  const int textRight = GetWidth() - (vertical ? kScrollBar : 0);
  const int textBottom = GetHeight() - (horizontal ? kScrollBar : 0);
  c->FontColor = GetEnabled() ? clWindowText : clGray;
  for (int row = 0; row < VisibleLines() && topLine_ + row < lines_.GetCount(); ++row)
    c->TextOut(3, 2 + row * kLineHeight, lines_.Get(topLine_ + row));
  c->BrushColor = clBtnFace;
  if (vertical) {
    RECT track{textRight, 0, GetWidth(), textBottom};
    c->FillRect(track);
    // Counting at least one line avoids a division by zero in an empty memo.
    const int count = std::max(lines_.GetCount(), 1), shown = std::min(VisibleLines(), count);
    const int length = track.bottom - track.top;
    RECT thumb{track.left + 1, length * topLine_ / count, track.right - 1, length * (topLine_ + shown) / count};
    c->BrushColor = clBtnShadow;
    c->FillRect(thumb);
  }
  if (horizontal) {
    c->BrushColor = clBtnFace;
    c->FillRect(RECT{0, textBottom, GetWidth(), GetHeight()});
  }
  c->BrushColor = clGray;
  c->FrameRect(GetClientRect());
}
