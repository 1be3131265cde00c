// The dialog controls on a form, offscreen: input changes their state and raises their
// events, they draw what they show, and forms stream them.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <QImage>
#include <QPixmap>
#include <QWidget>

#include "UiPump.h"
#include "vcl/Buttons.h"
#include "vcl/ComCtrls.h"
#include "vcl/FormStreaming.h"
#include "vcl/StdCtrls.h"
#include "win32/QtBridge.h"

namespace {

// Presses and releases the left button at one client position. Both messages are sent, so the
// events they raise have run when this returns.
void ClickAt(HWND wnd, int x, int y) {
  SendMessage(wnd, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(x, y));
  SendMessage(wnd, WM_LBUTTONUP, 0, MAKELPARAM(x, y));
}

// Sends the key press alone, with no WM_CHAR and no key-up, so the controls have to act on
// WM_KEYDOWN itself.
void Key(HWND wnd, WPARAM key) { SendMessage(wnd, WM_KEYDOWN, key, 0); }

// One notch of the mouse wheel: away from the user (up) for a positive count.
void Wheel(HWND wnd, int notches) {
  // The wheel distance is a signed 16-bit number in the high word. For -1 notch, -120 becomes
  // 0xFF88; going through uint16_t keeps the sign bits from spilling over the rest of wParam.
  SendMessage(wnd, WM_MOUSEWHEEL, static_cast<WPARAM>(static_cast<uint16_t>(notches * WHEEL_DELTA)) << 16, 0);
}

// Grabbing renders the widget there and then, so the drawing handlers run inside this call. A
// window without a widget gives a null image, which the callers check for.
QImage Grab(HWND wnd) {
  QWidget* w = kinetra::WidgetOf(wnd);
  return w ? w->grab().toImage() : QImage();
}

// Gives each test a named form of 400 x 300 that is not shown yet, so a test can set up its
// controls and handlers before any window exists.
class DialogControls : public ::testing::Test {
 protected:
  void SetUp() override {
    form = std::make_unique<TForm>(nullptr);
    form->SetName("Form1");
    form->SetBounds(10, 10, 400, 300);
  }
  // Creates a control that the form both owns and parents; the returned pointer is valid until the
  // form goes or the test deletes the control. T needs a constructor that takes the owner.
  template <class T>
  T* Add(const char* name, int left, int top, int width, int height) {
    auto* c = new T(form.get());
    c->SetName(name);
    c->SetBounds(left, top, width, height);
    c->SetParent(form.get());
    return c;
  }

  std::unique_ptr<TForm> form;
};

TEST(Strings, SortedListsUpdatesAndText) {
  TStrings s;
  int changes = 0;
  s.OnChange = [&](TObject*) { ++changes; };
  s.Add("b");
  s.Add("a");
  EXPECT_EQ(changes, 2);
  s.SetSorted(true);
  EXPECT_EQ(s.Get(0), "a");
  // Sorting ignores case: "B2" goes after "b" to index 2, and "A1" then goes between "a" and "b"
  // to index 1. "B2" thereby moves to 3, where the search for "b2" finds it.
  EXPECT_EQ(s.Add("B2"), 2);
  EXPECT_EQ(s.Add("A1"), 1);
  // A caller-chosen position could break the order, so Insert is refused while the list is sorted.
  EXPECT_THROW(s.Insert(0, "x"), EListError);
  EXPECT_THROW(s.Get(9), EListError);
  EXPECT_EQ(s.IndexOf("b2"), 3);
  TObject tag;
  // The list is now a, a0, A1, b, B2, with the object attached to index 1.
  EXPECT_EQ(s.AddObject("a0", &tag), 1);
  s.SetSorted(false);
  s.SetSorted(true);
  EXPECT_EQ(s.GetObject(1), &tag) << "objects move with their strings";
  EXPECT_EQ(s.GetObject(0), nullptr);
  changes = 0;
  // Until EndUpdate the changes are only noted. Both calls inside the pair then come out as a
  // single OnChange.
  s.BeginUpdate();
  s.SetSorted(false);
  // CR LF and a lone LF both end a line, and the empty line counts, which makes four. GetText
  // writes LF after each line, the last one included.
  s.SetText("one\r\ntwo\n\nthree");
  EXPECT_EQ(changes, 0);
  s.EndUpdate();
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(s.GetCount(), 4);
  EXPECT_EQ(s.GetText(), "one\ntwo\n\nthree\n");
}

TEST_F(DialogControls, ButtonClicksByMouseAndKeysAndSetsTheModalResult) {
  auto* ok = Add<TButton>("btOK", 10, 10, 75, 25);
  ok->SetCaption("&OK");
  ok->SetModalResult(mrOk);
  int clicks = 0;
  ok->OnClick = [&](TObject* sender) { clicks += sender == ok; };
  form->Show();
  HWND h = ok->GetHandle();
  ClickAt(h, 5, 5);
  EXPECT_EQ(clicks, 1);
  // The click stores the button's result in the form even though the form is not modal.
  EXPECT_EQ(form->GetModalResult(), mrOk);
  SendMessage(h, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 5));
  SendMessage(h, WM_LBUTTONUP, 0, MAKELPARAM(200, 5));  // released outside: no click
  EXPECT_EQ(clicks, 1);
  Key(h, VK_RETURN);
  Key(h, VK_SPACE);
  Key(h, 'A');
  // Return and Space each click the button and the letter does not, so the count goes from 1 to 3.
  EXPECT_EQ(clicks, 3);
  // A single & marks the accelerator and is dropped, while && stands for one literal &.
  EXPECT_EQ(StripAccelerator("&Save && go"), "Save & go");
}

TEST_F(DialogControls, ButtonModalResultEndsShowModalUnlessTheCloseQueryRefuses) {
  auto* ok = Add<TButton>("btOK", 10, 10, 75, 25);
  ok->SetModalResult(mrOk);
  auto* cancel = Add<TButton>("btCancel", 100, 10, 75, 25);
  cancel->SetModalResult(mrCancel);
  int queries = 0;
  // The first call compares 1 > 1 and refuses; the second compares 2 > 1 and accepts, as do all
  // later ones.
  form->OnCloseQuery = [&](TObject*, bool& canClose) { canClose = ++queries > 1; };
  // Creates the windows while the form is still hidden, so that there are handles to post to
  // before ShowModal starts.
  form->HandleNeeded();
  // The first OK is refused by the close query, the second ends the loop.
  for (int i = 0; i < 2; ++i) {
    // ShowModal does not return until the form closes, so the input has to be waiting in the queue
    // beforehand.
    PostMessage(ok->GetHandle(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 5));
    PostMessage(ok->GetHandle(), WM_LBUTTONUP, 0, MAKELPARAM(5, 5));
  }
  EXPECT_EQ(form->ShowModal(), mrOk);
  EXPECT_EQ(queries, 2);
  EXPECT_FALSE(form->GetVisible());

  // A handler may keep the form open by clearing the result the button set.
  bool keep = true;
  // The button stores its result before it raises OnClick; the other way round, the mrNone set
  // here would be overwritten. The flag lets this happen once.
  ok->OnClick = [&](TObject*) {
    if (keep) form->SetModalResult(mrNone);
    keep = false;
  };
  // Return on OK has its result cleared and the loop goes on; Space on Cancel then ends it.
  PostMessage(ok->GetHandle(), WM_KEYDOWN, VK_RETURN, 0);
  PostMessage(cancel->GetHandle(), WM_KEYDOWN, VK_SPACE, 0);
  EXPECT_EQ(form->ShowModal(), mrCancel);
  // Closing the window ends it with mrCancel.
  PostMessage(form->GetHandle(), WM_CLOSE, 0, 0);
  EXPECT_EQ(form->ShowModal(), mrCancel);
  form->Show();
  // A form that is already visible cannot be made modal.
  EXPECT_THROW(form->ShowModal(), EInvalidOperation);
}

TEST_F(DialogControls, CheckBoxTogglesByClickAndSpaceAndReportsEveryChange) {
  auto* box = Add<TCheckBox>("chkFixedSize", 10, 10, 120, 17);
  box->SetCaption("Fixed Size Samples");
  std::vector<bool> seen;
  // The state is recorded as the handler sees it, so it must have changed before the event. The
  // click gives true, Space false and SetChecked(true) true, which shows that changes made by the
  // program are reported as well.
  box->OnClick = [&](TObject*) { seen.push_back(box->GetChecked()); };
  form->Show();
  HWND h = box->GetHandle();
  ClickAt(h, 3, 3);
  Key(h, VK_SPACE);
  box->SetChecked(true);
  box->SetChecked(true);  // no change
  EXPECT_EQ(seen, (std::vector<bool>{true, false, true}));
  box->SetEnabled(false);
  // A disabled box ignores the click, so it stays checked.
  ClickAt(h, 3, 3);
  EXPECT_TRUE(box->GetChecked());
}

TEST_F(DialogControls, ListBoxSelectsByMouseAndKeysAndScrollsToTheSelection) {
  auto* list = Add<TListBox>("Interfaces", 10, 10, 150, 80);  // five 16-pixel rows
  for (const char* s : {"IPin", "IBaseFilter", "IUnknown", "IMediaSeeking", "IAMStreamConfig", "IPersist",
                        "IMediaFilter", "IAMOpenProgress"})
    list->GetItems()->Add(s);
  list->SetSorted(true);
  // Sorted, the names run IAMOpenProgress, IAMStreamConfig, IBaseFilter, IMediaFilter,
  // IMediaSeeking, IPersist, IPin, IUnknown, at indexes 0 to 7.
  EXPECT_EQ(list->GetItems()->Get(0), "IAMOpenProgress");
  int clicks = 0, dbl = 0;
  list->OnClick = [&](TObject*) { ++clicks; };
  list->OnDblClick = [&](TObject*) { ++dbl; };
  form->Show();
  HWND h = list->GetHandle();
  // y = 35 divided by the row height of 16 falls in row 2.
  ClickAt(h, 20, 16 * 2 + 3);
  EXPECT_EQ(list->GetItemIndex(), 2);
  EXPECT_EQ(clicks, 1);
  SendMessage(h, WM_LBUTTONDBLCLK, MK_LBUTTON, MAKELPARAM(20, 35));
  EXPECT_EQ(dbl, 1);
  Key(h, VK_DOWN);
  EXPECT_EQ(list->GetItemIndex(), 3);
  Key(h, VK_END);
  EXPECT_EQ(list->GetItemIndex(), 7);
  // Eight items with five in view leave 8 - 5 = 3 as the highest top index.
  EXPECT_EQ(list->GetTopIndex(), 3) << "the last item is in view at the bottom";
  Key(h, VK_DOWN);  // at the end: no move, no click
  // The three clicks are the mouse click, Down and End. Moving the selection by key raises OnClick
  // too, while the double-click message raised only OnDblClick.
  EXPECT_EQ(clicks, 3);
  Key(h, VK_HOME);
  EXPECT_EQ(list->GetTopIndex(), 0);
  Wheel(h, -1);
  EXPECT_EQ(list->GetTopIndex(), 3);
  // Five notches up would go far past the start, so the top index stops at 0.
  Wheel(h, 5);
  EXPECT_EQ(list->GetTopIndex(), 0);
  // y = 79 is the last pixel line of the list: 79 / 16 gives row 4.
  ClickAt(h, 20, 79);
  EXPECT_EQ(list->GetItemIndex(), 4);
  // An index outside the list clears the selection instead of throwing.
  list->SetItemIndex(42);
  EXPECT_EQ(list->GetItemIndex(), -1);
  list->SetItemIndex(7);
  list->GetItems()->Delete(7);
  EXPECT_EQ(list->GetItemIndex(), -1) << "the selected item went";
  EXPECT_EQ(list->ItemAtPos(POINT{5, 200}), -1);
  EXPECT_EQ(list->ItemRect(99), (RECT{}));
}

TEST_F(DialogControls, OwnerDrawnListBoxPaintsEachVisibleItemOnItsCanvas) {
  auto* list = Add<TListBox>("Pins", 0, 0, 100, 50);
  list->SetStyle(lbOwnerDrawFixed);
  list->SetItemHeight(20);
  for (int i = 0; i < 6; ++i) list->GetItems()->Add("Pin " + std::to_string(i));
  list->SetItemIndex(1);
  const TColor colours[] = {clRed, clLime, clBlue};
  std::vector<int> drawn;
  std::vector<RECT> rects;
  TOwnerDrawState selectedState;
  // The rectangle is in the list's client coordinates, and the handler draws through the list's
  // own canvas.
  list->OnDrawItem = [&](TWinControl* control, int index, RECT rect, TOwnerDrawState state) {
    EXPECT_EQ(control, list);
    drawn.push_back(index);
    rects.push_back(rect);
    if (index == 1) selectedState = state;
    TCanvas* c = list->GetCanvas();
    c->BrushColor = colours[index % 3];
    c->FillRect(rect);
  };
  form->Show();
  QImage image = Grab(list->GetHandle());
  ASSERT_FALSE(image.isNull());
  // Rows of 20 in a height of 50 show items 0 and 1 in full and the top half of item 2. The exact
  // match also requires that a single paint pass has run so far.
  EXPECT_EQ(drawn, (std::vector<int>{0, 1, 2})) << "only the rows in view";
  ASSERT_EQ(rects.size(), 3u);
  EXPECT_EQ(rects[1], (RECT{0, 20, 100, 40}));
  EXPECT_TRUE(selectedState.Contains(odSelected));
  EXPECT_EQ(image.pixelColor(50, 10), QColor(255, 0, 0));
  // Row 1 is selected, yet it shows the handler's colour, since what the handler fills is not
  // painted over.
  EXPECT_EQ(image.pixelColor(50, 30), QColor(0, 255, 0));
  EXPECT_EQ(image.pixelColor(50, 45), QColor(0, 0, 255));

  // Variable heights come from OnMeasureItem.
  list->SetStyle(lbOwnerDrawVariable);
  // The heights 30, 10 and 10 put the rows at 0 to 30, 30 to 40 and 40 to 50. So y = 25, which was
  // in row 1 with the fixed height, now belongs to row 0, and y = 45 to item 2.
  list->OnMeasureItem = [](TWinControl*, int index, int& height) { height = index == 0 ? 30 : 10; };
  drawn.clear();
  image = Grab(list->GetHandle());
  EXPECT_EQ(drawn, (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(image.pixelColor(50, 25), QColor(255, 0, 0));
  EXPECT_EQ(image.pixelColor(50, 35), QColor(0, 255, 0));
  EXPECT_EQ(list->ItemAtPos(POINT{5, 45}), 2);
}

TEST_F(DialogControls, ComboBoxDropsDownPicksAnItemAndReportsUserChanges) {
  auto* combo = Add<TComboBox>("cbMajorTypes", 10, 10, 150, 21);
  for (const char* s : {"[Automatic]", "Video", "Audio", "Text"}) combo->GetItems()->Add(s);
  int changes = 0;
  combo->OnChange = [&](TObject*) { ++changes; };
  combo->SetItemIndex(0);
  EXPECT_EQ(changes, 0) << "the program's selection is not reported";
  form->Show();
  HWND h = combo->GetHandle();
  // x = 140 is near the right edge of the 150-pixel box, at the drop-down arrow.
  ClickAt(h, 140, 10);
  ASSERT_TRUE(combo->GetDroppedDown());
  // The dropped list is a window of its own, so clicks on it take coordinates relative to that
  // window.
  HWND list = combo->GetListHandle();
  ASSERT_TRUE(IsWindowVisible(list));
  RECT r{}, box{};
  GetWindowRect(list, &r);
  GetWindowRect(h, &box);
  EXPECT_EQ(r.top, box.bottom) << "below the box";
  ClickAt(list, 10, 16 * 2 + 5);  // "Audio"
  EXPECT_FALSE(combo->GetDroppedDown());
  EXPECT_FALSE(IsWindowVisible(list));
  EXPECT_EQ(combo->GetItemIndex(), 2);
  EXPECT_EQ(combo->GetText(), "Audio");
  EXPECT_EQ(changes, 1);
  // Picking the selected item again is no change.
  ClickAt(h, 140, 10);
  ClickAt(combo->GetListHandle(), 10, 16 * 2 + 5);
  EXPECT_EQ(changes, 1);
  // Keys: Up/Down select in the closed box; F4 opens, Down moves the highlight, Enter picks.
  Key(h, VK_UP);
  EXPECT_EQ(combo->GetItemIndex(), 1);
  // The function keys have consecutive codes, so VK_F1 + 3 is F4.
  Key(h, VK_F1 + 3);
  EXPECT_TRUE(combo->GetDroppedDown());
  Key(h, VK_DOWN);
  Key(h, VK_DOWN);
  EXPECT_EQ(combo->GetItemIndex(), 1) << "moving the highlight selects nothing yet";
  Key(h, VK_RETURN);
  EXPECT_FALSE(combo->GetDroppedDown());
  // The highlight started at the selected item 1, and two Down presses took it to 3; Return makes
  // it the selection. With Audio and the Up key before it, this is the third change.
  EXPECT_EQ(combo->GetItemIndex(), 3);
  EXPECT_EQ(changes, 3);
  Key(h, VK_F1 + 3);
  Key(h, VK_UP);
  // Escape closes the list and drops the highlight that Up had moved, so the selection stays at 3.
  Key(h, VK_ESCAPE);
  EXPECT_FALSE(combo->GetDroppedDown());
  EXPECT_EQ(combo->GetItemIndex(), 3);
  combo->GetItems()->Clear();
  EXPECT_EQ(combo->GetItemIndex(), -1);
  EXPECT_EQ(combo->GetText(), "");
}

TEST_F(DialogControls, MemoTakesTypingUnlessReadOnlyAndScrolls) {
  auto* memo = Add<TMemo>("Memo1", 0, 0, 200, 52);  // three lines in view
  memo->SetScrollBars(ssVertical);
  int changes = 0;
  memo->OnChange = [&](TObject*) { ++changes; };
  form->Show();
  HWND h = memo->GetHandle();
  // Characters arrive as UTF-16 units and are stored as UTF-8, so U+00E4 becomes the bytes C3 A4.
  // The carriage return starts a new line.
  for (char16_t c : std::u16string(u"ab\rc\u00E4")) SendMessage(h, WM_CHAR, c, 0);
  EXPECT_EQ(memo->GetText(), "ab\nc\xC3\xA4\n");
  SendMessage(h, WM_CHAR, VK_BACK, 0);
  SendMessage(h, WM_CHAR, VK_BACK, 0);
  // The first backspace removes both bytes of the last character, the second removes the c, and
  // this one joins the empty second line to the first. Five characters and three backspaces make
  // the eight changes.
  SendMessage(h, WM_CHAR, VK_BACK, 0);
  EXPECT_EQ(memo->GetLines()->GetCount(), 1);
  EXPECT_EQ(memo->GetText(), "ab\n");
  EXPECT_EQ(changes, 8);
  memo->SetReadOnly(true);
  SendMessage(h, WM_CHAR, 'z', 0);
  EXPECT_EQ(memo->GetText(), "ab\n");
  // Read-only stops typing, not the program, which can still replace the lines.
  memo->GetLines()->SetText("1\n2\n3\n4\n5\n");
  Key(h, VK_DOWN);
  Key(h, VK_DOWN);
  Key(h, VK_DOWN);
  // Five lines with three in view allow a top line of at most 5 - 3 = 2, so the third Down has no
  // effect.
  EXPECT_EQ(memo->GetTopLine(), 2) << "the last line stops at the bottom";
  memo->GetLines()->Clear();
  EXPECT_EQ(memo->GetTopLine(), 0);
  memo->SetReadOnly(false);
  SendMessage(h, WM_CHAR, '\r', 0);
  SendMessage(h, WM_CHAR, 'x', 0);
  EXPECT_EQ(memo->GetText(), "\nx\n") << "Enter in an empty memo ends an empty first line";
}

TEST_F(DialogControls, LabelDrawsItsCaption) {
  auto* label = Add<TLabel>("Label1", 0, 0, 80, 17);
  label->SetCaption("&Filters:");
  form->Show();
  QImage image = Grab(label->GetHandle());
  ASSERT_FALSE(image.isNull());
  // Looks for a single dark pixel and stops at the first one. The text is dark on a light
  // background, so a lightness below 80 can only come from the caption.
  bool ink = false;
  for (int x = 0; x < 60 && !ink; ++x)
    for (int y = 0; y < 17 && !ink; ++y) ink = image.pixelColor(x, y).lightness() < 80;
  EXPECT_TRUE(ink) << "the caption shows";
}

TEST_F(DialogControls, FormsWithTheControlsStreamAndReadBack) {
  // The reader creates each control from the class name in the text, so every class on the form
  // has to be registered, the form's included.
  RegisterClasses({TForm::StaticClass(), TLabel::StaticClass(), TButton::StaticClass(),
                   TCheckBox::StaticClass(), TComboBox::StaticClass(), TListBox::StaticClass(),
                   TMemo::StaticClass()});
  auto* label = Add<TLabel>("Label1", 5, 5, 60, 17);
  label->SetCaption("Major Type");
  auto* ok = Add<TButton>("btOK", 5, 30, 75, 25);
  ok->SetCaption("&OK");
  ok->SetModalResult(mrOk);
  ok->SetDefault(true);
  auto* check = Add<TCheckBox>("chkTempCompress", 5, 60, 120, 17);
  check->SetCaption("Temporal Compression");
  check->SetChecked(true);
  auto* combo = Add<TComboBox>("cbFormatType", 5, 80, 150, 21);
  combo->GetItems()->SetText("[Automatic]\nNone\nVideoInfo\n");
  // The index is set after the items because one that has no item yet would clear the selection.
  // Reading the form back has to keep the same order.
  combo->SetItemIndex(2);
  auto* list = Add<TListBox>("Pins", 5, 110, 150, 60);
  list->SetStyle(lbOwnerDrawFixed);
  list->SetItemHeight(18);
  list->GetItems()->SetText("In\nOut\n");
  auto* memo = Add<TMemo>("Memo1", 5, 180, 150, 60);
  memo->SetReadOnly(true);
  memo->SetScrollBars(ssBoth);
  memo->GetLines()->SetText("it's\nfine\n");

  TStringStream text;
  WriteComponent(text, form.get(), sofText);
  const std::string& t = text.GetDataString();
  // A string list is written in parentheses with one quoted string to a line.
  EXPECT_NE(t.find("Items.Strings = (\n      '[Automatic]'\n      'None'\n      'VideoInfo')"), std::string::npos)
      << t;
  EXPECT_NE(t.find("ModalResult = 1"), std::string::npos) << t;
  // Controls that give Color and TabStop other defaults store them only when they differ.
  EXPECT_EQ(t.find("Color", t.find("object Label1")), std::string::npos) << t;
  EXPECT_EQ(t.find("TabStop"), std::string::npos) << t;
  text.SetPosition(0);
  std::unique_ptr<TComponent> back(ReadComponent(text));
  ASSERT_NE(back, nullptr);
  auto* l2 = dynamic_cast<TLabel*>(back->FindComponent("Label1"));
  auto* b2 = dynamic_cast<TButton*>(back->FindComponent("btOK"));
  auto* c2 = dynamic_cast<TCheckBox*>(back->FindComponent("chkTempCompress"));
  auto* cb2 = dynamic_cast<TComboBox*>(back->FindComponent("cbFormatType"));
  auto* lb2 = dynamic_cast<TListBox*>(back->FindComponent("Pins"));
  auto* m2 = dynamic_cast<TMemo*>(back->FindComponent("Memo1"));
  ASSERT_TRUE(l2 && b2 && c2 && cb2 && lb2 && m2);
  EXPECT_EQ(l2->GetCaption(), "Major Type");
  EXPECT_EQ(b2->GetCaption(), "&OK");
  EXPECT_EQ(b2->GetModalResult(), mrOk);
  EXPECT_TRUE(b2->GetDefault());
  EXPECT_TRUE(c2->GetChecked());
  EXPECT_EQ(cb2->GetItems()->GetCount(), 3);
  EXPECT_EQ(cb2->GetItemIndex(), 2) << "the selection is read after the items";
  EXPECT_EQ(lb2->GetStyle(), lbOwnerDrawFixed);
  EXPECT_EQ(lb2->GetItemHeight(), 18);
  EXPECT_EQ(lb2->GetItems()->Get(1), "Out");
  EXPECT_TRUE(lb2->GetTabStop());
  EXPECT_EQ(l2->GetColor(), clBtnFace);
  EXPECT_TRUE(m2->GetReadOnly());
  EXPECT_EQ(m2->GetScrollBars(), ssBoth);
  // The apostrophe has to survive quoting in the text form, and the line breaks the split into
  // separate strings.
  EXPECT_EQ(m2->GetText(), "it's\nfine\n");
  EXPECT_EQ(m2->GetParent(), back.get());
  TStringStream again;
  WriteComponent(again, back.get(), sofText);
  EXPECT_EQ(again.GetDataString(), t);
}

TEST_F(DialogControls, SpeedButtonsInAGroupStayDownOneAtATime) {
  auto* a = Add<TSpeedButton>("A", 0, 0, 23, 22);
  auto* b = Add<TSpeedButton>("B", 30, 0, 23, 22);
  auto* plain = Add<TSpeedButton>("InfoBtn", 60, 0, 23, 22);
  plain->SetFlat(true);
  // Buttons with the same non-zero group index release one another; plain keeps no group and works
  // as an ordinary push button.
  a->SetGroupIndex(1);
  b->SetGroupIndex(1);
  int clicks = 0;
  std::vector<bool> downAtClick;
  a->OnClick = [&](TObject*) {
    ++clicks;
    // Records the state during the event. Two entries of true show that Down is already set when
    // OnClick runs, and stays set on the second click.
    downAtClick.push_back(a->GetDown());
  };
  plain->OnClick = [&](TObject*) { ++clicks; };
  form->Show();
  ClickAt(a->GetHandle(), 5, 5);
  EXPECT_TRUE(a->GetDown());
  ClickAt(a->GetHandle(), 5, 5);
  EXPECT_TRUE(a->GetDown()) << "a group needs AllowAllUp to go all up";
  ClickAt(b->GetHandle(), 5, 5);
  EXPECT_TRUE(b->GetDown());
  EXPECT_FALSE(a->GetDown());
  b->SetAllowAllUp(true);
  ClickAt(b->GetHandle(), 5, 5);
  EXPECT_FALSE(b->GetDown());
  a->SetDown(true);
  // The group rule holds for the program as well: setting b down releases a.
  b->SetDown(true);
  EXPECT_FALSE(a->GetDown());
  ClickAt(plain->GetHandle(), 5, 5);
  EXPECT_FALSE(plain->GetDown());
  plain->SetDown(true);
  EXPECT_FALSE(plain->GetDown()) << "no group, never down";
  // Two clicks on a and one on plain. b has no handler, and SetDown raises no click.
  EXPECT_EQ(clicks, 3);
  EXPECT_EQ(downAtClick, (std::vector<bool>{true, true}));
  // A flat button shows no frame until pressed.
  QImage image = Grab(plain->GetHandle());
  ASSERT_FALSE(image.isNull());
  // Without a frame the corner has the same colour as the middle. Button a is not flat, so there
  // the two differ.
  EXPECT_EQ(image.pixelColor(0, 0), image.pixelColor(10, 10));
  image = Grab(a->GetHandle());
  EXPECT_NE(image.pixelColor(0, 0), image.pixelColor(10, 10));
  // The glyph is drawn centred when there is no caption.
  plain->GetGlyph()->SetSize(8, 8);
  // An 8 x 8 glyph centred on the 23 x 22 button starts near (7, 7) and ends near (15, 15), so it
  // covers (11, 11) but not (3, 3).
  plain->GetGlyph()->GetCanvas()->BrushColor = clRed;
  plain->GetGlyph()->GetCanvas()->FillRect(RECT{0, 0, 8, 8});
  image = Grab(plain->GetHandle());
  EXPECT_EQ(image.pixelColor(11, 11), QColor(255, 0, 0));
  EXPECT_NE(image.pixelColor(3, 3), QColor(255, 0, 0));
}

// Adds a tree with Camera under Video and with Tone and ALSA under Audio, both parents collapsed
// and nothing selected. Every selection change is logged in changes in the order it was reported,
// with null for none. The tree owns the nodes, so the pointers are valid until their node is
// deleted.
class TreeViewTest : public DialogControls {
 protected:
  void SetUp() override {
    DialogControls::SetUp();
    tree = Add<TTreeView>("Filters", 0, 0, 200, 90);  // five rows
    tree->OnChange = [this](TObject* sender, TTreeNode* node) {
      EXPECT_EQ(sender, tree);
      changes.push_back(node);
    };
    TTreeNodes* items = tree->GetItems();
    items->BeginUpdate();
    // The number 7 is carried as a pointer value, to be compared later and never dereferenced.
    video = items->AddChildObject(nullptr, "Video Capture Sources", reinterpret_cast<void*>(intptr_t{7}));
    audio = items->AddChild(nullptr, "Audio Renderers");
    tone = items->AddChild(audio, "Tone");
    alsa = items->AddChild(audio, "ALSA");
    camera = items->AddChild(video, "Camera");
    items->EndUpdate();
    form->Show();
  }

  TTreeView* tree;
  TTreeNode *video, *audio, *tone, *alsa, *camera;
  std::vector<TTreeNode*> changes;
};

TEST_F(TreeViewTest, NodesHoldTextDataAndChildren) {
  EXPECT_EQ(tree->GetItems()->GetCount(), 5);
  EXPECT_EQ(video->GetData(), reinterpret_cast<void*>(intptr_t{7}));
  EXPECT_EQ(tone->GetLevel(), 1);
  EXPECT_EQ(tone->GetParent(), audio);
  EXPECT_EQ(audio->GetItem(1), alsa);
  EXPECT_EQ(tone->GetNextSibling(), alsa);
  // Indexes run depth first and count collapsed nodes: Video 0, Camera 1, Audio 2, Tone 3, ALSA 4.
  // Camera was added last but follows its parent.
  EXPECT_EQ(tree->GetItems()->GetItem(1), camera) << "tree order";
  EXPECT_EQ(tree->GetItems()->GetItem(3), tone);
  EXPECT_THROW(tree->GetItems()->GetItem(5), EListError);
  // Sorts the siblings on each level: Audio comes before Video, and ALSA before Tone. The node
  // objects move rather than being rebuilt, so the pointers stay good.
  tree->AlphaSort();
  EXPECT_EQ(tree->GetItems()->GetFirstNode(), audio);
  EXPECT_EQ(audio->GetFirstChild(), alsa);
  EXPECT_EQ(video->GetData(), reinterpret_cast<void*>(intptr_t{7})) << "data follows its node";
  EXPECT_EQ(alsa->GetIndex(), 0);
}

TEST_F(TreeViewTest, ClicksAndKeysExpandCollapseAndSelect) {
  HWND h = tree->GetHandle();
  // Rows: Video, Audio (both collapsed).
  EXPECT_EQ(tree->GetNodeAt(50, 5), video);
  EXPECT_EQ(tree->GetNodeAt(50, 20), audio);
  ClickAt(h, 50, 20);
  EXPECT_EQ(tree->GetSelected(), audio);
  ClickAt(h, 5, 20);  // the box expands without selecting
  EXPECT_TRUE(audio->GetExpanded());
  // With Audio open its first child takes the third row, where y = 40 falls.
  EXPECT_EQ(tree->GetNodeAt(50, 40), tone);
  Key(h, VK_DOWN);
  EXPECT_EQ(tree->GetSelected(), tone);
  EXPECT_TRUE(tone->GetSelected());
  Key(h, VK_LEFT);  // a leaf goes to its parent
  EXPECT_EQ(tree->GetSelected(), audio);
  Key(h, VK_LEFT);  // collapses
  EXPECT_FALSE(audio->GetExpanded());
  // Right opens a closed node first, and the next press goes to its first child.
  Key(h, VK_RIGHT);
  EXPECT_TRUE(audio->GetExpanded());
  Key(h, VK_RIGHT);
  EXPECT_EQ(tree->GetSelected(), tone);
  Key(h, VK_END);
  EXPECT_EQ(tree->GetSelected(), alsa);
  // Collapsing the parent of the selection moves it to the parent.
  audio->Collapse(false);
  EXPECT_EQ(tree->GetSelected(), audio);
  int dbl = 0;
  tree->OnDblClick = [&](TObject*) { ++dbl; };
  SendMessage(h, WM_LBUTTONDBLCLK, MK_LBUTTON, MAKELPARAM(50, 20));
  EXPECT_EQ(dbl, 1);
  EXPECT_TRUE(audio->GetExpanded());
  // One entry for each move of the selection: the click, Down, Left, Right, End and the collapse.
  // Opening or closing a node adds nothing, and neither does the double click, as Audio was
  // selected already.
  EXPECT_EQ(changes, (std::vector<TTreeNode*>{audio, tone, audio, tone, alsa, audio}));
  // Selecting a hidden node expands its ancestors; deleting the selection reports none.
  audio->Collapse(true);
  camera->SetSelected(true);
  EXPECT_TRUE(video->GetExpanded());
  changes.clear();
  // Camera, the selected node, goes with its parent. That is reported once, with null, and three
  // of the five nodes remain.
  video->Delete();
  EXPECT_EQ(tree->GetSelected(), nullptr);
  EXPECT_EQ(changes, (std::vector<TTreeNode*>{nullptr}));
  EXPECT_EQ(tree->GetItems()->GetCount(), 3);
  audio->Expand(true);
  Wheel(h, -1);
  // The rows are now Audio, Tone and ALSA. The wheel scrolls until the last row is at the top,
  // even though all three would fit; the list box stops earlier, once its last page is in view.
  EXPECT_EQ(tree->GetTopRow(), 2);
  EXPECT_EQ(tree->GetNodeAt(50, 5), alsa);
  Wheel(h, 1);
  EXPECT_EQ(tree->GetTopRow(), 0);
  tree->GetItems()->Clear();
  EXPECT_EQ(tree->GetNodeAt(50, 5), nullptr);
  // A key press in an empty tree has nothing to select and must pass without harm.
  Key(h, VK_DOWN);
}

TEST_F(TreeViewTest, CustomDrawColoursEachRowsText) {
  audio->Expand(false);
  std::vector<std::string> drawn;
  tree->OnCustomDrawItem = [&](TTreeView* sender, TTreeNode* node, TCustomDrawState, bool& defaultDraw) {
    drawn.push_back(node->GetText());
    sender->GetCanvas()->FontColor = node->GetLevel() == 1 ? clRed : clBlack;
    defaultDraw = true;
  };
  QImage image = Grab(tree->GetHandle());
  ASSERT_FALSE(image.isNull());
  // Video is still collapsed, so Camera has no row and the handler is not called for it.
  EXPECT_EQ(drawn, (std::vector<std::string>{"Video Capture Sources", "Audio Renderers", "Tone", "ALSA"}));
  // Searches the pixels of one row for red text. The limits are loose because smoothing blends the
  // edges of the letters with the background.
  auto hasRed = [&](int top) {
    for (int y = top; y < top + TTreeView::RowHeight; ++y)
      for (int x = 0; x < image.width(); ++x) {
        QColor c = image.pixelColor(x, y);
        if (c.red() > 150 && c.green() < 100 && c.blue() < 100) return true;
      }
    return false;
  };
  EXPECT_FALSE(hasRed(0));
  EXPECT_TRUE(hasRed(2 * TTreeView::RowHeight)) << "Tone in red";

  // The handler sees which row is under the mouse when the view tracks it.
  tree->SetHotTrack(true);
  std::vector<TTreeNode*> hot;
  // Replaces the first handler, so drawn and the red text play no part from here on.
  tree->OnCustomDrawItem = [&](TTreeView*, TTreeNode* node, TCustomDrawState state, bool&) {
    if (state.Contains(cdsHot)) hot.push_back(node);
  };
  SendMessage(tree->GetHandle(), WM_MOUSEMOVE, 0, MAKELPARAM(60, TTreeView::RowHeight + 3));
  Grab(tree->GetHandle());
  EXPECT_EQ(hot, (std::vector<TTreeNode*>{audio}));
  // The mouse has not moved, so the tree still remembers Audio as the hot row and has to forget it
  // when the node is deleted.
  audio->Delete();
  hot.clear();
  Grab(tree->GetHandle());
  EXPECT_TRUE(hot.empty()) << "a deleted node is not hot";
}

TEST_F(DialogControls, PageControlShowsOnlyTheActiveSheet) {
  auto* pages = Add<TPageControl>("PageControl1", 0, 0, 300, 200);
  const char* captions[] = {"Selector", "Pins Details", "Info"};
  const char* names[] = {"SelectorSheet", "PinsSheet", "InfoSheet"};
  TTabSheet* sheets[3];
  for (int i = 0; i < 3; ++i) {
    sheets[i] = new TTabSheet(form.get());
    sheets[i]->SetName(names[i]);
    sheets[i]->SetCaption(captions[i]);
    // Makes the sheet a page of the control; the form stays its owner.
    sheets[i]->SetPageControl(pages);
  }
  sheets[2]->SetTabVisible(false);
  int changes = 0, shows = 0;
  pages->OnChange = [&](TObject*) { ++changes; };
  sheets[1]->OnShow = [&](TObject*) { ++shows; };
  form->Show();
  // A sheet with a hidden tab still counts as a page.
  EXPECT_EQ(pages->GetPageCount(), 3);
  EXPECT_EQ(pages->GetActivePage(), sheets[0]) << "the first sheet";
  EXPECT_EQ(sheets[1]->GetPageIndex(), 1);
  EXPECT_EQ(sheets[0]->GetBoundsRect(), pages->DisplayRect());
  // Asks the windows themselves, so it checks what is on screen and not just the properties.
  auto visible = [&] {
    std::vector<bool> v;
    for (TTabSheet* s : sheets) v.push_back(IsWindowVisible(s->GetHandle()) != 0);
    return v;
  };
  EXPECT_EQ(visible(), (std::vector<bool>{true, false, false}));
  RECT tab = pages->TabRect(1);
  ClickAt(pages->GetHandle(), tab.left + 3, tab.top + 5);
  EXPECT_EQ(pages->GetActivePage(), sheets[1]);
  EXPECT_EQ(visible(), (std::vector<bool>{false, true, false}));
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(shows, 1);
  Key(pages->GetHandle(), VK_RIGHT);  // the Info tab is hidden
  // The only tab to the right is hidden, so Right finds nowhere to go and reports no change.
  EXPECT_EQ(pages->GetActivePage(), sheets[1]);
  Key(pages->GetHandle(), VK_LEFT);
  EXPECT_EQ(pages->GetActivePageIndex(), 0);
  EXPECT_EQ(changes, 2);
  pages->OnChanging = [](TObject*, bool& allow) { allow = false; };
  ClickAt(pages->GetHandle(), tab.left + 3, tab.top + 5);
  // The refusal in OnChanging keeps the old page, and OnChange is not raised.
  EXPECT_EQ(pages->GetActivePageIndex(), 0);
  EXPECT_EQ(pages->TabRect(2), (RECT{}));
  // The refusing OnChanging handler is still installed, yet this succeeds: a page set by the
  // program bypasses it and raises no OnChange either.
  pages->SetActivePage(sheets[2]);  // the program may show a hidden tab's sheet
  EXPECT_EQ(visible(), (std::vector<bool>{false, false, true}));
  EXPECT_EQ(changes, 2);
  // A child control shows only with its sheet.
  auto* memo = new TMemo(form.get());
  memo->SetParent(sheets[2]);
  EXPECT_TRUE(IsWindowVisible(memo->GetHandle()));
  pages->SetActivePageIndex(0);
  EXPECT_FALSE(IsWindowVisible(memo->GetHandle()));
  pages->SetBounds(0, 0, 360, 240);
  // Sheets that are not showing are resized as well, so they fit when their turn comes.
  EXPECT_EQ(sheets[1]->GetBoundsRect(), pages->DisplayRect());
  // The deleted sheet is the active one, so the control has to choose another and must not keep
  // the old pointer.
  delete sheets[0];
  EXPECT_EQ(pages->GetPageCount(), 2);
  EXPECT_EQ(pages->GetActivePage(), sheets[1]) << "the next sheet takes the place";
}

TEST_F(DialogControls, PageControlsAndButtonsStreamAndReadBack) {
  RegisterClasses({TForm::StaticClass(), TPageControl::StaticClass(), TTabSheet::StaticClass(),
                   TTreeView::StaticClass(), TSpeedButton::StaticClass(), TListBox::StaticClass()});
  auto* pages = Add<TPageControl>("PageControl1", 0, 0, 300, 200);
  TTabSheet* sheets[2];
  for (int i = 0; i < 2; ++i) {
    sheets[i] = new TTabSheet(form.get());
    sheets[i]->SetName(i ? "InfoSheet" : "SelectorSheet");
    sheets[i]->SetCaption(i ? "Info" : "Selector");
    // Giving the sheet the page control as its parent is enough to make it a page, and the reader
    // relies on parents in the same way.
    sheets[i]->SetParent(pages);
  }
  sheets[1]->SetTabVisible(false);
  pages->SetActivePage(sheets[1]);
  auto* tree = new TTreeView(form.get());
  tree->SetName("Filters");
  tree->SetParent(sheets[0]);
  tree->SetReadOnly(true);
  tree->SetHotTrack(true);
  tree->SetHideSelection(false);
  auto* list = new TListBox(form.get());
  list->SetName("Interfaces");
  list->SetParent(sheets[0]);
  // Sorted is set first, so each added string goes to its place: IPin ends up before IUnknown.
  list->SetSorted(true);
  list->GetItems()->Add("IUnknown");
  list->GetItems()->Add("IPin");
  auto* info = Add<TSpeedButton>("InfoBtn", 310, 5, 23, 22);
  info->SetFlat(true);
  info->SetShowHint(true);
  info->SetHint("Show Base Filter Editor info");
  info->SetGroupIndex(3);
  // The group index has to be set before this, because a button without a group never stays down.
  // The same order matters when the form is read back.
  info->SetDown(true);

  TStringStream text;
  WriteComponent(text, form.get(), sofText);
  const std::string& t = text.GetDataString();
  // The active page is stored as a name. The sheets are nested inside the page control, so the
  // reader can resolve the name only after it has created them.
  EXPECT_NE(t.find("ActivePage = InfoSheet"), std::string::npos) << t;
  text.SetPosition(0);
  std::unique_ptr<TComponent> back(ReadComponent(text));
  ASSERT_NE(back, nullptr);
  auto* p2 = dynamic_cast<TPageControl*>(back->FindComponent("PageControl1"));
  auto* s0 = dynamic_cast<TTabSheet*>(back->FindComponent("SelectorSheet"));
  auto* s1 = dynamic_cast<TTabSheet*>(back->FindComponent("InfoSheet"));
  auto* t2 = dynamic_cast<TTreeView*>(back->FindComponent("Filters"));
  auto* l2 = dynamic_cast<TListBox*>(back->FindComponent("Interfaces"));
  auto* i2 = dynamic_cast<TSpeedButton*>(back->FindComponent("InfoBtn"));
  ASSERT_TRUE(p2 && s0 && s1 && t2 && l2 && i2);
  EXPECT_EQ(p2->GetPageCount(), 2);
  EXPECT_EQ(p2->GetPage(1), s1);
  EXPECT_EQ(p2->GetActivePage(), s1);
  // The active sheet shows although its tab is hidden: the visibility of the page and that of the
  // tab are stored and restored separately.
  EXPECT_TRUE(s1->GetVisible());
  EXPECT_FALSE(s0->GetVisible());
  EXPECT_FALSE(s1->GetTabVisible());
  EXPECT_EQ(s0->GetCaption(), "Selector");
  EXPECT_EQ(t2->GetParent(), s0);
  EXPECT_TRUE(t2->GetReadOnly());
  EXPECT_TRUE(t2->GetHotTrack());
  EXPECT_FALSE(t2->GetHideSelection());
  EXPECT_TRUE(l2->GetSorted());
  EXPECT_EQ(l2->GetItems()->Get(0), "IPin");
  EXPECT_TRUE(i2->GetFlat());
  EXPECT_TRUE(i2->GetDown());
  EXPECT_EQ(i2->GetGroupIndex(), 3);
  EXPECT_EQ(i2->GetHint(), "Show Base Filter Editor info");
  TStringStream again;
  WriteComponent(again, back.get(), sofText);
  // Writing the copy must give the same text, so a property lost or changed in reading shows up
  // even if it has no check above.
  EXPECT_EQ(again.GetDataString(), t);
}

}  // namespace
