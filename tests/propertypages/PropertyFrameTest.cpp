// The modal property frame with real pages: shown, edited, applied, closed.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <QWidget>

#include "TestPages.h"
#include "com/Com.h"
#include "win32/QtBridge.h"

namespace {

// Runs the modal property frame against a test object and checks what reaches that object.
// OleCreatePropertyFrame does not return until the frame closes, so a test first sets up a
// TFrameScript whose lambda finds the frame, types and presses buttons while the call is running;
// the object is checked afterwards. The pages report through static state (TValuePage::Active,
// ConnectResult, RecordedPages), which SetUp resets where one test could affect the next. TearDown
// then checks that the window, the page objects and the references to the test object are gone.
class PropertyFrame : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterTestPages();
    RecordedPages().clear();
    TValuePage::ConnectResult = S_OK;
    TValuePage::ThrowOnApply = false;
    // object_ is a member, so it exists before SetUp and still lives in TearDown; whatever it adds
    // to the count is on both sides of the comparison.
    objectsBefore_ = TBCBaseObject::ObjectsActive();
  }
  void TearDown() override {
    EXPECT_EQ(FindWindow(u"KinetraPropertyFrame", nullptr), nullptr) << "the frame window is gone";
    EXPECT_EQ(TBCBaseObject::ObjectsActive(), objectsBefore_) << "every page object is released";
    EXPECT_EQ(object_->References(), 1u) << "only the test holds the object";
  }

  // Blocks until the frame closes, so the script that closes it must be constructed before this
  // call.
  HRESULT ShowFrame(HWND owner = nullptr) {
    IUnknown* objects[] = {object_->Unknown()};
    const CLSID pages[] = {CLSID_TestValuePage};
    return OleCreatePropertyFrame(owner, 0, 0, u"Value", 1, objects, 1, pages, 0, 0, nullptr);
  }
  // Looked up anew on each call, because the active page exists only while a frame is up; null
  // when there is none.
  HWND EditWindow() { return TValuePage::Active ? TValuePage::Active->Edit->GetHandle() : nullptr; }

  // Starts at "7", the value the tests' typed text is added to or replaces.
  ComPtr<TTestObject> object_ = kinetra::MakeComObject<TTestObject>("7", std::vector<CLSID>{CLSID_TestValuePage});
  LONG objectsBefore_ = 0;
};

TEST_F(PropertyFrame, ApplyThenOkWritesTheEditedValue) {
  TFrameScript script([&] {
    HWND frame = FindFrame(u"Value");
    ASSERT_NE(frame, nullptr);
    EXPECT_TRUE(IsWindowVisible(frame));
    HWND apply = FindButton(frame, u"Apply");
    ASSERT_NE(apply, nullptr);
    EXPECT_FALSE(IsWindowEnabled(apply)) << "nothing to apply yet";
    ASSERT_NE(TValuePage::Active, nullptr);
    HWND edit = EditWindow();
    EXPECT_TRUE(IsWindowVisible(edit));
    EXPECT_TRUE(IsChild(frame, edit)) << "the page's form is a child of the frame";
    EXPECT_EQ(TValuePage::Active->Edit->GetText(), "7");

    // The backspace deletes the initial 7, so the result is 42 and not 742.
    Type(edit, u"\b42");
    EXPECT_EQ(TValuePage::Active->Edit->GetText(), "42");
    EXPECT_TRUE(IsWindowEnabled(apply)) << "the page reported itself dirty";
    Press(frame, ID_APPLY_NOW);
    EXPECT_EQ(object_->Value(), "42");
    EXPECT_EQ(object_->Sets, 1);
    EXPECT_FALSE(IsWindowEnabled(apply));
    EXPECT_TRUE(IsWindow(frame)) << "Apply keeps the frame open";

    // Makes the page dirty again after Apply: 1 lands behind 42, and OK writes 421 as the second
    // set.
    Type(edit, u"1");
    Press(frame, IDOK);
  });
  EXPECT_EQ(ShowFrame(), S_OK);
  EXPECT_TRUE(script.Ran());
  EXPECT_EQ(object_->Value(), "421");
  EXPECT_EQ(object_->Sets, 2);
}

TEST_F(PropertyFrame, CancelLeavesTheObjectUnchanged) {
  TFrameScript script([&] {
    HWND frame = FindFrame(u"Value");
    ASSERT_NE(frame, nullptr);
    Type(EditWindow(), u"99");
    Press(frame, IDCANCEL);
  });
  EXPECT_EQ(ShowFrame(), S_OK);
  EXPECT_TRUE(script.Ran());
  EXPECT_EQ(object_->Value(), "7");
  EXPECT_EQ(object_->Sets, 0);
}

TEST_F(PropertyFrame, ApplyWhileDisabledAndOkWithNothingChangedWriteNothing) {
  TFrameScript script([&] {
    HWND frame = FindFrame(u"Value");
    ASSERT_NE(frame, nullptr);
    // Sends the Apply command although its button is disabled; the page must not see it.
    Press(frame, ID_APPLY_NOW);
    EXPECT_EQ(TValuePage::Active->Applies, 0);
    Press(frame, IDOK);
  });
  EXPECT_EQ(ShowFrame(), S_OK);
  EXPECT_EQ(object_->Sets, 0);
}

TEST_F(PropertyFrame, OkKeepsTheFrameOpenWhenThePageCannotApply) {
  TFrameScript script([&] {
    HWND frame = FindFrame(u"Value");
    ASSERT_NE(frame, nullptr);
    // Leaves "bad" in the edit, a value the page refuses to apply, so OK must neither close the
    // frame nor drop the edit.
    Type(EditWindow(), u"\bbad");
    Press(frame, IDOK);
    EXPECT_TRUE(IsWindowVisible(frame));
    EXPECT_TRUE(IsWindowEnabled(FindButton(frame, u"Apply"))) << "the changes are still there to apply";
    // Three backspaces remove "bad" before the accepted value is typed; without them the text
    // would be "badfine".
    Type(EditWindow(), u"\b\b\bfine");
    Press(frame, IDOK);
  });
  EXPECT_EQ(ShowFrame(), S_OK);
  EXPECT_EQ(object_->Value(), "fine");
}

TEST_F(PropertyFrame, ClickingTheButtonsWithTheMouseDrivesTheFrame) {
  TFrameScript script([&] {
    HWND frame = FindFrame(u"Value");
    ASSERT_NE(frame, nullptr);
    // No backspace here, so 5 is appended to 7 and OK stores 75.
    Type(EditWindow(), u"5");
    QWidget* ok = kinetra::WidgetOf(FindButton(frame, u"OK"));
    ASSERT_NE(ok, nullptr);
    // Goes through the Qt widget behind the button instead of Press, so the path from a mouse
    // click to the frame's command is covered too.
    QTest::mouseClick(ok, Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
  });
  EXPECT_EQ(ShowFrame(), S_OK);
  EXPECT_EQ(object_->Value(), "75");
}

TEST_F(PropertyFrame, TheCloseBoxAndEscapeCancel) {
  // Both rounds share one object; as cancelling writes nothing, the second also starts from 7.
  for (bool escape : {false, true}) {
    TFrameScript script([&] {
      HWND frame = FindFrame(u"Value");
      ASSERT_NE(frame, nullptr);
      Type(EditWindow(), u"3");
      // Both messages are posted, so they arrive through the message loop. Escape is addressed to
      // the edit inside the page, not to the frame, and must still cancel the frame.
      if (escape)
        PostMessage(EditWindow(), WM_KEYDOWN, VK_ESCAPE, 0);
      else
        PostMessage(frame, WM_CLOSE, 0, 0);
    });
    EXPECT_EQ(ShowFrame(), S_OK);
    EXPECT_EQ(object_->Value(), "7") << (escape ? "escape" : "close box");
  }
}

TEST_F(PropertyFrame, TheOwnerIsDisabledWhileTheFrameIsUp) {
  // A bare window is enough as owner; it has to outlive the frame, so it is freed only after the
  // enabled check.
  HWND owner = AllocateHWnd([](TMessage& m) { m.Result = 0; });
  TFrameScript script([&] {
    EXPECT_FALSE(IsWindowEnabled(owner));
    HWND frame = FindFrame(u"Value");
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(GetWindow(frame, GW_OWNER), owner);
    Press(frame, IDCANCEL);
  });
  EXPECT_EQ(ShowFrame(owner), S_OK);
  EXPECT_TRUE(script.Ran());
  EXPECT_TRUE(IsWindowEnabled(owner));
  DeallocateHWnd(owner);
}

TEST_F(PropertyFrame, QuitEndsTheFrameAndReachesTheEnclosingLoop) {
  TFrameScript script([&] {
    Type(EditWindow(), u"8");
    // Quitting must end the frame's modal loop without applying the typed 8.
    PostQuitMessage(3);
  });
  EXPECT_EQ(ShowFrame(), S_OK);
  EXPECT_EQ(object_->Value(), "7");
  MSG msg;
  // The quit message must still be there for the outer loop, with its exit code. PM_REMOVE also
  // takes it off the queue, so it cannot end the loop of a later test.
  ASSERT_TRUE(PeekMessage(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
  EXPECT_EQ(msg.wParam, 3u);
}

TEST_F(PropertyFrame, PagesOfSeveralObjectsAreTheClassesTheyShare) {
  // Page A is listed twice to show that duplicates collapse; only page B is shared with the second
  // object.
  auto a = kinetra::MakeComObject<TTestObject>(
      "a", std::vector<CLSID>{CLSID_TestRecordingPageA, CLSID_TestRecordingPageB, CLSID_TestRecordingPageA});
  auto b = kinetra::MakeComObject<TTestObject>("b", std::vector<CLSID>{CLSID_TestRecordingPageB});
  IUnknown* objects[] = {a->Unknown(), b->Unknown()};
  HWND seen = nullptr;
  TFrameScript script([&] {
    seen = FindFrame(u"Two");
    Press(seen, IDCANCEL);
  });
  // With no page list given, the pages come from the objects: {A, B, A} and {B} have only B in
  // common.
  EXPECT_EQ(OleCreatePropertyFrame(nullptr, 0, 0, u"Two", 2, objects, 0, nullptr, 0, 0, nullptr), S_OK);
  EXPECT_NE(seen, nullptr);
  ASSERT_EQ(RecordedPages().size(), 1u);
  EXPECT_EQ(RecordedPages()[0].clsid, CLSID_TestRecordingPageB);
  EXPECT_EQ(RecordedPages()[0].objects, 2u) << "every page gets every object";

  // The first object's pages, each once, when it is alone.
  RecordedPages().clear();
  // An object count of one hides b from the call, so A, B, A becomes A, B in order of first
  // appearance.
  TFrameScript again([] { Press(FindFrame(u"One"), IDCANCEL); });
  EXPECT_EQ(OleCreatePropertyFrame(nullptr, 0, 0, u"One", 1, objects, 0, nullptr, 0, 0, nullptr), S_OK);
  ASSERT_EQ(RecordedPages().size(), 2u);
  EXPECT_EQ(RecordedPages()[0].clsid, CLSID_TestRecordingPageA);
  EXPECT_EQ(RecordedPages()[1].clsid, CLSID_TestRecordingPageB);
  // TearDown checks only object_, so the references to these two are checked here.
  EXPECT_EQ(a->References(), 1u);
  EXPECT_EQ(b->References(), 1u);
}

TEST_F(PropertyFrame, TabsSwitchBetweenPages) {
  const CLSID pages[] = {CLSID_TestRecordingPageA, CLSID_TestValuePage, CLSID_TestMissingPage};
  IUnknown* objects[] = {object_->Unknown()};
  TFrameScript script([&] {
    HWND frame = FindFrame(u"Tabs");
    ASSERT_NE(frame, nullptr);
    EXPECT_FALSE(TValuePage::Active->HandleAllocated()) << "the second page waits for its tab";
    // A window made before the page has a parent is a pop-up; activation makes it a child.
    HWND form = TValuePage::Active->GetHandle();
    EXPECT_FALSE(IsChild(frame, form));
    Press(frame, ID_FIRST_PAGE_TAB + 1);
    // The same handle shows that the existing window was moved into the frame, not destroyed and
    // made again.
    EXPECT_EQ(TValuePage::Active->GetHandle(), form);
    EXPECT_TRUE(IsChild(frame, form));
    EXPECT_TRUE(GetWindowLong(form, GWL_STYLE) & WS_CHILD);
    EXPECT_TRUE(IsWindowVisible(form));
    Type(EditWindow(), u"0");
    // Leaving the tab hides the form but must keep its pending edit, 7 followed by 0, for OK to
    // apply.
    Press(frame, ID_FIRST_PAGE_TAB);
    EXPECT_FALSE(IsWindowVisible(form));
    Press(frame, ID_FIRST_PAGE_TAB + 2);  // no third page: the missing class was left out
    Press(frame, IDOK);
  });
  EXPECT_EQ(OleCreatePropertyFrame(nullptr, 0, 0, u"Tabs", 1, objects, 3, pages, 0, 0, nullptr), S_OK);
  EXPECT_EQ(object_->Value(), "70") << "OK applies pages that are not showing too";
}

TEST_F(PropertyFrame, ArgumentsAndPagesThatCannotBeShown) {
  IUnknown* objects[] = {object_->Unknown()};
  const CLSID missing[] = {CLSID_TestMissingPage};
  const CLSID value[] = {CLSID_TestValuePage};
  // A null array with a nonzero count is a pointer error, while a count of zero objects is an
  // invalid argument.
  EXPECT_EQ(OleCreatePropertyFrame(nullptr, 0, 0, u"x", 1, nullptr, 1, value, 0, 0, nullptr), E_POINTER);
  EXPECT_EQ(OleCreatePropertyFrame(nullptr, 0, 0, u"x", 1, objects, 1, nullptr, 0, 0, nullptr), E_POINTER);
  EXPECT_EQ(OleCreatePropertyFrame(nullptr, 0, 0, u"x", 0, objects, 1, value, 0, 0, nullptr), E_INVALIDARG);
  // When no page can be shown, the page's own error becomes the result; in the tab test the same
  // missing class is skipped because other pages remain.
  EXPECT_EQ(OleCreatePropertyFrame(nullptr, 0, 0, u"x", 1, objects, 1, missing, 0, 0, nullptr), REGDB_E_CLASSNOTREG);
  // An object without pages: nothing to show.
  auto plain = kinetra::MakeComObject<TTestObject>("p", std::vector<CLSID>{});
  IUnknown* plainObjects[] = {plain->Unknown()};
  EXPECT_EQ(OleCreatePropertyFrame(nullptr, 0, 0, u"x", 1, plainObjects, 0, nullptr, 0, 0, nullptr), S_OK);
  // The form page edits one object only: with two it refuses, and no frame is shown.
  IUnknown* two[] = {object_->Unknown(), object_->Unknown()};
  EXPECT_EQ(OleCreatePropertyFrame(nullptr, 0, 0, u"x", 2, two, 1, value, 0, 0, nullptr), E_UNEXPECTED);
  // A page that cannot connect is left out the same way.
  TValuePage::ConnectResult = E_ACCESSDENIED;
  // ConnectResult is static and keeps this error until the next SetUp resets it.
  EXPECT_EQ(OleCreatePropertyFrame(nullptr, 0, 0, u"x", 1, objects, 1, value, 0, 0, nullptr), E_ACCESSDENIED);
}

TEST_F(PropertyFrame, ThePageSiteReportsTheLocale) {
  ComPtr<IPropertyPageSite> site;
  TFrameScript script([&] {
    // Reach the site through the page object the frame made.
    auto* page = TValuePage::Active->GetPropertyPage();
    // Stored outside the script so the site can be questioned after the frame has closed.
    site = page->FPageSite;
    Press(FindFrame(u"Value"), IDCANCEL);
  });
  IUnknown* objects[] = {object_->Unknown()};
  const CLSID pages[] = {CLSID_TestValuePage};
  EXPECT_EQ(OleCreatePropertyFrame(nullptr, 0, 0, u"Value", 1, objects, 1, pages, 0x0407, 0, nullptr), S_OK);
  ASSERT_NE(site.Get(), nullptr);
  LCID lcid = 0;
  // The locale passed to the frame is still answered after it closes; only status changes are
  // refused.
  EXPECT_EQ(site->GetLocaleID(&lcid), S_OK);
  EXPECT_EQ(lcid, 0x0407u);
  EXPECT_EQ(site->OnStatusChange(PROPPAGESTATUS_DIRTY), E_UNEXPECTED) << "a site kept beyond its frame is inert";
}

}  // namespace
