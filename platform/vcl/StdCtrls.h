// Standard dialog controls, each drawn by the control itself: TEdit, TLabel, TButton,
// TCheckBox, TListBox, TComboBox and TMemo.
//
// TEdit: a single-line text box drawn by the control itself. Typed characters (WM_CHAR)
// are added at the end of the text and Backspace removes the last character; a changed
// Text raises OnChange, whether the user or the program changed it. User-interface thread
// only.
#pragma once

#include <memory>
#include <string>

#include "vcl/Forms.h"
#include "vcl/Strings.h"

class TEdit : public TCustomControl {
  KINETRA_CLASS(TEdit, TCustomControl)

 public:
  explicit TEdit(TComponent* owner);

  static void Published(TPropertyTable<TEdit>& t);

  // UTF-8.
  const std::string& GetText() const { return text_; }
  void SetText(const std::string& text);
  // The most characters (UTF-8 code points) typing may add up to; 0: no limit. SetText is
  // not limited.
  int GetMaxLength() const { return maxLength_; }
  void SetMaxLength(int value) { maxLength_ = value; }
  bool GetReadOnly() const { return readOnly_; }
  void SetReadOnly(bool value) { readOnly_ = value; }

  TNotifyEvent OnChange;

  void WndProc(TMessage& message) override;

 protected:
  void Paint() override;
  virtual void Change();

 private:
  void Type(char32_t c);

  std::string text_;
  int maxLength_ = 0;
  bool readOnly_ = false;
  char16_t pendingHigh_ = 0;  // the first half of a surrogate pair typed as two WM_CHARs
};

// The caption as drawn: "&&" is an ampersand, a single "&" (marking the access key) is
// dropped.
std::string StripAccelerator(const std::string& caption);

// TLabel: a caption drawn on the parent's colour. Takes no focus. User-interface thread only.
class TLabel : public TCustomControl {
  KINETRA_CLASS(TLabel, TCustomControl)

 public:
  explicit TLabel(TComponent* owner);

  static void Published(TPropertyTable<TLabel>& t);

  const std::string& GetCaption() const { return caption_; }
  void SetCaption(const std::string& caption);

 protected:
  void Paint() override;

 private:
  std::string caption_;
};

// TButton: a push button. A left click inside it, or Enter or Space while it has the focus,
// presses it (Click): a button with a ModalResult first sets the ModalResult of the form it
// sits on (which ends that form's ShowModal), then OnClick runs, so a handler may still
// keep the form open by setting the form's ModalResult back to mrNone.
class TButton : public TCustomControl {
  KINETRA_CLASS(TButton, TCustomControl)

 public:
  explicit TButton(TComponent* owner);

  static void Published(TPropertyTable<TButton>& t);

  const std::string& GetCaption() const { return caption_; }
  void SetCaption(const std::string& caption);
  TModalResult GetModalResult() const { return modalResult_; }
  void SetModalResult(TModalResult value) { modalResult_ = value; }
  // The dialog's default button, drawn with a heavier frame.
  bool GetDefault() const { return default_; }
  void SetDefault(bool value);

  void Click() override;

 protected:
  void Paint() override;
  void MouseDown(TMouseButton button, TShiftState shift, int x, int y) override;
  void MouseUp(TMouseButton button, TShiftState shift, int x, int y) override;
  void KeyDown(WORD& key, TShiftState shift) override;

 private:
  std::string caption_;
  TModalResult modalResult_ = mrNone;
  bool default_ = false;
  bool pressed_ = false;  // the left button went down inside and is still held
};

// TCheckBox: a box with a tick and a caption. A click or Space toggles Checked; every change
// of Checked, by the user or the program, runs OnClick (setting the value it has is no
// change).
class TCheckBox : public TCustomControl {
  KINETRA_CLASS(TCheckBox, TCustomControl)

 public:
  explicit TCheckBox(TComponent* owner);

  static void Published(TPropertyTable<TCheckBox>& t);

  const std::string& GetCaption() const { return caption_; }
  void SetCaption(const std::string& caption);
  bool GetChecked() const { return checked_; }
  void SetChecked(bool value);

 protected:
  void Paint() override;
  // The user's click: toggles Checked.
  void Click() override;
  void KeyDown(WORD& key, TShiftState shift) override;

 private:
  std::string caption_;
  bool checked_ = false;
};

// State of an item being drawn by its owner.
enum TOwnerDrawStateFlag { odSelected, odGrayed, odDisabled, odChecked, odFocused, odDefault };
KINETRA_ENUM_NAMES(TOwnerDrawStateFlag, "odSelected", "odGrayed", "odDisabled", "odChecked", "odFocused",
                   "odDefault");
using TOwnerDrawState = TSet<TOwnerDrawStateFlag>;

using TDrawItemEvent = std::function<void(TWinControl* Control, int Index, RECT Rect, TOwnerDrawState State)>;
using TMeasureItemEvent = std::function<void(TWinControl* Control, int Index, int& Height)>;

// lbStandard draws each item's text; lbOwnerDrawFixed items (ItemHeight high) and
// lbOwnerDrawVariable items (OnMeasureItem asks each height, starting from ItemHeight) are
// drawn by OnDrawItem.
enum TListBoxStyle { lbStandard, lbOwnerDrawFixed, lbOwnerDrawVariable };
KINETRA_ENUM_NAMES(TListBoxStyle, "lbStandard", "lbOwnerDrawFixed", "lbOwnerDrawVariable");

// TListBox: a scrolling list of Items with one selected item (ItemIndex, -1 for none). A
// left click selects the item under the mouse; Up, Down, Page Up, Page Down, Home and End
// move the selection; a selection made by the user runs OnClick. The list scrolls (TopIndex)
// to keep a selection made by the keyboard or the program in view, and three items for
// each notch of the mouse wheel. While an owner-drawn
// list paints, OnDrawItem runs for each visible item with the item's rectangle and draws on
// Canvas; without OnDrawItem the text is drawn.
class TListBox : public TCustomControl {
  KINETRA_CLASS(TListBox, TCustomControl)

 public:
  explicit TListBox(TComponent* owner);

  static void Published(TPropertyTable<TListBox>& t);

  TStrings* GetItems() { return &items_; }
  int GetItemIndex() const { return itemIndex_; }
  // Out of range selects nothing.
  void SetItemIndex(int index);
  TListBoxStyle GetStyle() const { return style_; }
  void SetStyle(TListBoxStyle style);
  int GetItemHeight() const { return itemHeight_; }
  void SetItemHeight(int height);
  bool GetSorted() const { return items_.GetSorted(); }
  void SetSorted(bool sorted) { items_.SetSorted(sorted); }
  int GetTopIndex() const { return topIndex_; }
  void SetTopIndex(int index);
  int GetCount() const { return items_.GetCount(); }
  // The item's rectangle in client coordinates (above or below the client area when it is
  // scrolled out of view); empty for an index out of range.
  RECT ItemRect(int index);
  // The item at a client point, or -1.
  int ItemAtPos(POINT p);

  TDrawItemEvent OnDrawItem;
  TMeasureItemEvent OnMeasureItem;

  void WndProc(TMessage& message) override;

 protected:
  void Paint() override;
  virtual void DrawItem(int index, const RECT& rect, TOwnerDrawState state);
  void MouseDown(TMouseButton button, TShiftState shift, int x, int y) override;
  void KeyDown(WORD& key, TShiftState shift) override;

 private:
  int HeightOf(int index);
  void MakeVisible(int index);
  void ItemsChanged();

  TStrings items_;
  int itemIndex_ = -1;
  int topIndex_ = 0;
  TListBoxStyle style_ = lbStandard;
  int itemHeight_ = 16;
};

enum TComboBoxStyle { csDropDown, csDropDownList };
KINETRA_ENUM_NAMES(TComboBoxStyle, "csDropDown", "csDropDownList");

class TComboDropDown;

// TComboBox: a drop-down list of Items showing the selected one (ItemIndex, -1 for none;
// Text is its string). Only selection is offered (no typing). A click on the box or F4 drops the list down, a popup window below the box; a click on one of its items, or
// Enter on the highlighted one, selects it and closes it; Escape or the box losing the
// focus closes it. Up and Down in the closed box select the previous or next item. Every
// selection made by the user that changes ItemIndex runs OnChange; the program setting
// ItemIndex does not.
class TComboBox : public TCustomControl {
  KINETRA_CLASS(TComboBox, TCustomControl)

 public:
  explicit TComboBox(TComponent* owner);
  ~TComboBox() override;

  static void Published(TPropertyTable<TComboBox>& t);

  TStrings* GetItems() { return &items_; }
  int GetItemIndex() const { return itemIndex_; }
  void SetItemIndex(int index);
  std::string GetText() const { return itemIndex_ >= 0 ? items_.Get(itemIndex_) : std::string(); }
  TComboBoxStyle GetStyle() const { return style_; }
  void SetStyle(TComboBoxStyle style) { style_ = style; }
  // Items shown at once in the drop-down list.
  int GetDropDownCount() const { return dropDownCount_; }
  void SetDropDownCount(int count) { dropDownCount_ = count < 1 ? 1 : count; }
  bool GetDroppedDown() const;
  void SetDroppedDown(bool value);
  // The drop-down list's window while it is shown, else null.
  HWND GetListHandle() const;

  TNotifyEvent OnChange;
  TNotifyEvent OnDropDown;

  void WndProc(TMessage& message) override;

 protected:
  void Paint() override;
  void MouseDown(TMouseButton button, TShiftState shift, int x, int y) override;
  void KeyDown(WORD& key, TShiftState shift) override;
  virtual void Change();

 private:
  friend class TComboDropDown;
  // The user chose index: selects it and runs OnChange when it differs.
  void Choose(int index);

  TStrings items_;
  int itemIndex_ = -1;
  TComboBoxStyle style_ = csDropDownList;
  int dropDownCount_ = 8;
  std::unique_ptr<TComboDropDown> dropDown_;
};

enum TScrollStyle { ssNone, ssHorizontal, ssVertical, ssBoth };
KINETRA_ENUM_NAMES(TScrollStyle, "ssNone", "ssHorizontal", "ssVertical", "ssBoth");

// TMemo: multi-line text, one string of Lines per line. Typing (WM_CHAR) adds to the last
// line, Enter starts a new line and Backspace removes the last character (joining lines);
// not while ReadOnly. Up and Down scroll a line, Page Up and Page Down a page, the mouse
// wheel three lines a notch. A vertical
// scroll bar (ssVertical, ssBoth) shows which part of the text is in view. Every change of
// Lines runs OnChange.
class TMemo : public TCustomControl {
  KINETRA_CLASS(TMemo, TCustomControl)

 public:
  explicit TMemo(TComponent* owner);

  static void Published(TPropertyTable<TMemo>& t);

  TStrings* GetLines() { return &lines_; }
  // The lines joined with line breaks.
  std::string GetText() const { return lines_.GetText(); }
  void SetText(const std::string& text) { lines_.SetText(text); }
  bool GetReadOnly() const { return readOnly_; }
  void SetReadOnly(bool value) { readOnly_ = value; }
  TScrollStyle GetScrollBars() const { return scrollBars_; }
  void SetScrollBars(TScrollStyle value);
  int GetTopLine() const { return topLine_; }
  void SetTopLine(int line);

  TNotifyEvent OnChange;

  void WndProc(TMessage& message) override;

 protected:
  void Paint() override;
  void KeyDown(WORD& key, TShiftState shift) override;

 private:
  int VisibleLines() const;

  TStrings lines_;
  bool readOnly_ = false;
  TScrollStyle scrollBars_ = ssNone;
  int topLine_ = 0;
};
