// Qt events on the widgets that show windows arrive as messages, and the procedure's
// result decides what happens.
#include <gtest/gtest.h>

#include <QApplication>
#include <QContextMenuEvent>
#include <QTest>
#include <QWheelEvent>
#include <QWidget>

#include "WindowTestSupport.h"
#include "win32/QtBridge.h"

using namespace kinetra::test;
using kinetra::WidgetOf;

namespace {

// Runs Qt events into the widgets behind windows and reads the resulting messages from the shared
// log, and in the other direction calls window functions and reads the widgets. The fixture gives
// its tests a visible popup with one visible child and clears the log last, so counts and first
// entries belong to the test body. A handler that returns a value answers the message itself;
// nullopt leaves it to default processing. Direct sends are checked at once, while effects that
// may arrive later are awaited with PumpUntil.
class QtEvents : public ::testing::Test {
 protected:
  void SetUp() override {
    parent = MakeWindow(WS_POPUP | WS_VISIBLE, {40, 30, 340, 230});
    // Rectangles are edges, the child's relative to the parent's client area: {10, 20, 110, 80} is
    // 100 wide and 60 high.
    child = MakeWindow(WS_CHILD | WS_VISIBLE, {10, 20, 110, 80}, parent);
    ASSERT_TRUE(parent && child);
    // The tests use the child's widget without a null check of their own, so a missing one has to
    // stop them here.
    ASSERT_TRUE(WidgetOf(child));
    Log().Clear();
  }
  void TearDown() override {
    // Some tests destroy the parent themselves. Destroying it also takes the child, which
    // therefore needs no cleanup of its own.
    if (IsWindow(parent)) DestroyWindow(parent);
  }
  HWND parent = nullptr;
  HWND child = nullptr;
};

TEST_F(QtEvents, ShownWindowsAreWidgetsWithTheirGeometry) {
  QWidget* p = WidgetOf(parent);
  QWidget* c = WidgetOf(child);
  ASSERT_TRUE(p && c);
  EXPECT_TRUE(p->isWindow());
  EXPECT_EQ(c->parentWidget(), p);
  EXPECT_TRUE(c->isVisible());
  EXPECT_EQ(c->geometry(), QRect(10, 20, 100, 60));
  EXPECT_EQ(p->geometry(), QRect(40, 30, 300, 200));
  // SetWindowPos takes a width and a height, not edges, so 70 and 40 reach the QRect unchanged.
  SetWindowPos(child, nullptr, 5, 6, 70, 40, SWP_NOZORDER);
  EXPECT_EQ(c->geometry(), QRect(5, 6, 70, 40));
  ShowWindow(child, SW_HIDE);
  EXPECT_FALSE(c->isVisible());
  // Reparenting moves the widget.
  HWND other = MakeWindow(WS_POPUP | WS_VISIBLE, {0, 0, 100, 100});
  // The child is hidden at this point; its widget has to change parents all the same.
  SetParent(child, other);
  EXPECT_EQ(c->parentWidget(), WidgetOf(other));
  // Moving a top-level window keeps its widget (no re-creation of the native window).
  const WId before = p->winId();
  // Kept to compare identity: a replacement widget could have the right geometry and still lose
  // the native window.
  QWidget* same = p;
  SetWindowPos(parent, nullptr, 41, 31, 300, 200, SWP_NOZORDER);
  EXPECT_EQ(WidgetOf(parent), same);
  EXPECT_EQ(p->winId(), before);
  EXPECT_TRUE(p->isVisible());
  SetWindowText(parent, u"Caption");
  EXPECT_EQ(p->windowTitle(), QStringLiteral("Caption"));
  DestroyWindow(other);
  // The child now belongs to the other window and is destroyed with it, while the fixture's parent
  // lives on until TearDown.
  EXPECT_FALSE(IsWindow(child));
}

// Does without the fixture, whose windows are visible and so have widgets from the start.
TEST(QtWidgets, AHiddenWindowGetsAWidgetOnRequest) {
  HWND hidden = MakeWindow(WS_POPUP, {0, 0, 30, 30});
  HWND child = MakeWindow(WS_CHILD, {1, 2, 11, 12}, hidden);
  EXPECT_EQ(WidgetOf(hidden), nullptr);
  QWidget* w = kinetra::EnsureWidget(hidden);
  ASSERT_TRUE(w);
  EXPECT_TRUE(w->isHidden());
  EXPECT_EQ(WidgetOf(child), nullptr);  // hidden children get theirs when shown
  // Showing a child of a hidden window creates its widget but cannot make it visible yet; that
  // happens when the parent is shown below.
  ShowWindow(child, SW_SHOW);
  ASSERT_TRUE(WidgetOf(child));
  EXPECT_EQ(WidgetOf(child)->parentWidget(), w);
  EXPECT_EQ(WidgetOf(child)->geometry(), QRect(1, 2, 10, 10));
  ShowWindow(hidden, SW_SHOW);
  EXPECT_TRUE(w->isVisible());
  EXPECT_TRUE(WidgetOf(child)->isVisible());
  DestroyWindow(hidden);
  // The lookup is empty as soon as DestroyWindow returns, for the child as well, with no event
  // processing in between.
  EXPECT_EQ(WidgetOf(child), nullptr);
  // A visible child of a hidden window brings the window's widget, hidden, and one widget
  // for itself.
  HWND owner = MakeWindow(WS_POPUP, {0, 0, 30, 30});
  HWND shown = MakeWindow(WS_CHILD | WS_VISIBLE, {0, 0, 5, 5}, owner);
  ASSERT_TRUE(WidgetOf(owner));
  EXPECT_TRUE(WidgetOf(owner)->isHidden());
  // findChildren searches all levels, so a size of 1 also rules out a second widget nested in the
  // child's.
  EXPECT_EQ(WidgetOf(owner)->findChildren<QWidget*>().size(), 1);
  EXPECT_EQ(WidgetOf(shown)->parentWidget(), WidgetOf(owner));
  DestroyWindow(owner);
  // A message-only window has nothing to show, so even an explicit request yields no widget.
  HWND messageOnly = CreateWindowEx(0, u"KinetraTest", u"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  EXPECT_EQ(kinetra::EnsureWidget(messageOnly), nullptr);
  DestroyWindow(messageOnly);
}

TEST_F(QtEvents, MouseButtonsAndMovesCarryClientCoordinatesAndKeys) {
  QWidget* c = WidgetOf(child);
  QTest::mousePress(c, Qt::LeftButton, Qt::ShiftModifier, QPoint(7, 9));
  QTest::mouseRelease(c, Qt::LeftButton, Qt::ShiftModifier, QPoint(7, 9));
  QTest::mouseDClick(c, Qt::LeftButton, {}, QPoint(3, 4));
  QTest::mouseClick(c, Qt::RightButton, {}, QPoint(1, 2));
  QTest::mouseMove(c, QPoint(20, 30));
  // Of keeps the logged order and drops other kinds, so moves between the clicks do not shift the
  // indexes below.
  const std::vector<UINT> buttons =
      Log().Of(child, {WM_LBUTTONDOWN, WM_LBUTTONUP, WM_LBUTTONDBLCLK, WM_RBUTTONDOWN, WM_RBUTTONUP});
  // Two entries from the shifted press and release, at least one from the double click and two
  // from the right click. The checks index from both ends and search the middle, because the
  // double click may bring further presses and releases.
  ASSERT_GE(buttons.size(), 5u);
  EXPECT_EQ(buttons[0], WM_LBUTTONDOWN);
  EXPECT_EQ(buttons[1], WM_LBUTTONUP);
  // The class has CS_DBLCLKS: a double click gives WM_LBUTTONDBLCLK.
  EXPECT_NE(std::find(buttons.begin(), buttons.end(), WM_LBUTTONDBLCLK), buttons.end());
  EXPECT_EQ(buttons[buttons.size() - 2], WM_RBUTTONDOWN);
  EXPECT_EQ(buttons.back(), WM_RBUTTONUP);
  // Taken from the whole log, not the filtered list: the press has to be the very first message
  // since SetUp.
  const Recorded down = Log().Snapshot().front();
  EXPECT_EQ(down.message, WM_LBUTTONDOWN);
  EXPECT_EQ(GET_X_LPARAM(down.lParam), 7);
  EXPECT_EQ(GET_Y_LPARAM(down.lParam), 9);
  // Masked, so other state bits do not matter. The button being pressed counts as down in its own
  // message.
  EXPECT_EQ(down.wParam & (MK_LBUTTON | MK_SHIFT), MK_LBUTTON | MK_SHIFT);
  auto move = Log().Last(child, WM_MOUSEMOVE);
  ASSERT_TRUE(move);
  EXPECT_EQ(GET_X_LPARAM(move->lParam), 20);
  EXPECT_EQ(GET_Y_LPARAM(move->lParam), 30);
  // Messages reach the parent's widget only for its own area.
  EXPECT_EQ(Log().Count(parent, WM_LBUTTONDOWN), 0u);
}

TEST_F(QtEvents, WheelGoesToTheParentUnlessHandled) {
  QWidget* c = WidgetOf(child);
  // Wheel and context menu messages carry screen coordinates, unlike the button messages, so the
  // expected position is mapped first.
  const QPoint global = c->mapToGlobal(QPoint(5, 5));
  // The angle delta of 120 is one notch in Qt and in WM_MOUSEWHEEL alike, so it arrives unscaled.
  QWheelEvent wheel(QPointF(5, 5), QPointF(global), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::ControlModifier,
                    Qt::NoScrollPhase, false);
  QApplication::sendEvent(c, &wheel);
  auto got = Log().Last(child, WM_MOUSEWHEEL);
  ASSERT_TRUE(got);
  EXPECT_EQ(GET_WHEEL_DELTA_WPARAM(got->wParam), 120);
  EXPECT_EQ(GET_KEYSTATE_WPARAM(got->wParam) & MK_CONTROL, MK_CONTROL);
  EXPECT_EQ(GET_X_LPARAM(got->lParam), global.x());
  EXPECT_EQ(Log().Count(parent, WM_MOUSEWHEEL), 1u);  // DefWindowProc passed it up
}

TEST_F(QtEvents, ContextMenuResultDecidesWhetherTheParentHearsOfIt) {
  QWidget* c = WidgetOf(child);
  const QPoint global = c->mapToGlobal(QPoint(4, 4));
  {
    QContextMenuEvent menu(QContextMenuEvent::Mouse, QPoint(4, 4), global);
    QApplication::sendEvent(c, &menu);
  }
  auto got = Log().Last(child, WM_CONTEXTMENU);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->wParam, reinterpret_cast<WPARAM>(child));
  EXPECT_EQ(GET_X_LPARAM(got->lParam), global.x());
  EXPECT_EQ(GET_Y_LPARAM(got->lParam), global.y());
  // Passed on by DefWindowProc: the parent gets it with the child's handle.
  auto atParent = Log().Last(parent, WM_CONTEXTMENU);
  ASSERT_TRUE(atParent);
  EXPECT_EQ(atParent->wParam, reinterpret_cast<WPARAM>(child));

  // Handled (result 0 without DefWindowProc): the parent hears nothing.
  Log().Clear();
  // Only the child gets this handler; the parent would still log the message if it were passed up.
  SetHandler(child, [](HWND, UINT m, WPARAM, LPARAM) -> std::optional<LRESULT> {
    if (m == WM_CONTEXTMENU) return 0;
    return std::nullopt;
  });
  // A real position is supplied on purpose: for the keyboard reason lParam must be -1 all the
  // same.
  QContextMenuEvent keyboard(QContextMenuEvent::Keyboard, QPoint(0, 0), global);
  QApplication::sendEvent(c, &keyboard);
  got = Log().Last(child, WM_CONTEXTMENU);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->lParam, static_cast<LPARAM>(-1));  // from the keyboard
  EXPECT_EQ(Log().Count(parent, WM_CONTEXTMENU), 0u);
}

TEST_F(QtEvents, KeysGiveKeyDownCharAndKeyUp) {
  QWidget* c = WidgetOf(child);
  QTest::keyClick(c, Qt::Key_A, {}, -1);
  QTest::keyClick(c, Qt::Key_Left);
  // The letter gives down, char, up; the arrow key stands for no character and gives only down and
  // up.
  EXPECT_EQ(Log().Of(child, {WM_KEYDOWN, WM_CHAR, WM_KEYUP}),
            (std::vector<UINT>{WM_KEYDOWN, WM_CHAR, WM_KEYUP, WM_KEYDOWN, WM_KEYUP}));
  // WM_CHAR carries the character, lower case without Shift, whereas the key messages carry
  // virtual-key codes.
  EXPECT_EQ(Log().Last(child, WM_CHAR)->wParam, static_cast<WPARAM>('a'));
  EXPECT_EQ(Log().Last(child, WM_KEYDOWN)->wParam, VK_LEFT);
  EXPECT_EQ(Log().Last(child, WM_KEYUP)->wParam, VK_LEFT);
}

TEST_F(QtEvents, WidgetResizeBecomesWmSize) {
  QWidget* p = WidgetOf(parent);
  p->resize(250, 150);
  auto size = Log().Last(parent, WM_SIZE);
  ASSERT_TRUE(size);
  // The width is in the low word and the height in the high word.
  EXPECT_EQ(size->lParam, MAKELPARAM(250, 150));
  RECT r;
  GetClientRect(parent, &r);
  EXPECT_EQ(r, (RECT{0, 0, 250, 150}));
  EXPECT_GE(Log().Count(parent, WM_WINDOWPOSCHANGED), 1u);
  // Our own geometry changes are not reported back a second time.
  Log().Clear();
  // This resizes the widget, whose own resize event must not come back as a second WM_SIZE; hence
  // exactly one.
  SetWindowPos(parent, nullptr, 0, 0, 260, 160, SWP_NOMOVE | SWP_NOZORDER);
  EXPECT_EQ(Log().Count(parent, WM_SIZE), 1u);
}

TEST_F(QtEvents, MinimisingOrMaximisingTheWidgetIsSeenByTheWindow) {
  QWidget* p = WidgetOf(parent);
  // No events are pumped before the checks, so the window has to follow the state change within
  // the call.
  p->setWindowState(Qt::WindowMinimized);
  EXPECT_TRUE(IsIconic(parent));
  auto size = Log().Last(parent, WM_SIZE);
  ASSERT_TRUE(size);
  EXPECT_EQ(size->wParam, SIZE_MINIMIZED);
  p->setWindowState(Qt::WindowNoState);
  EXPECT_FALSE(IsIconic(parent));
  EXPECT_EQ(Log().Last(parent, WM_SIZE)->wParam, SIZE_RESTORED);
  // And the other way: ShowWindow changes the widget's state.
  ShowWindow(parent, SW_SHOWMAXIMIZED);
  EXPECT_TRUE(IsZoomed(parent));
  EXPECT_TRUE(p->windowState() & Qt::WindowMaximized);
  RECT r;
  GetWindowRect(parent, &r);
  // Compared with the widget rather than with fixed numbers, because the maximised size depends on
  // the screen.
  EXPECT_EQ(r.right - r.left, p->width());
  EXPECT_EQ(r.bottom - r.top, p->height());
  ShowWindow(parent, SW_RESTORE);
  EXPECT_FALSE(IsZoomed(parent));
  EXPECT_FALSE(p->windowState() & Qt::WindowMaximized);
  EXPECT_TRUE(p->isVisible());
}

TEST_F(QtEvents, CloseAsksTheProcedure) {
  QWidget* p = WidgetOf(parent);
  // Refused: WM_CLOSE answered without DefWindowProc.
  SetHandler(parent, [](HWND, UINT m, WPARAM, LPARAM) -> std::optional<LRESULT> {
    if (m == WM_CLOSE) return 0;
    return std::nullopt;
  });
  // QWidget::close returns false when the close event is ignored, which is how the procedure's
  // refusal reaches Qt.
  EXPECT_FALSE(p->close());
  EXPECT_TRUE(IsWindow(parent));
  // WM_DESTROY is in the filter to show its absence; the close request has to pass through
  // WM_SYSCOMMAND first.
  EXPECT_EQ(Log().Of(parent, {WM_SYSCOMMAND, WM_CLOSE, WM_DESTROY}), (std::vector<UINT>{WM_SYSCOMMAND, WM_CLOSE}));
  EXPECT_EQ(Log().Last(parent, WM_SYSCOMMAND)->wParam, SC_CLOSE);
  // Accepted: DefWindowProc destroys the window, and the widget goes with it.
  SetHandler(parent, {});
  EXPECT_TRUE(p->close());
  EXPECT_FALSE(IsWindow(parent));
  EXPECT_TRUE(PumpUntil([&] { return WidgetOf(parent) == nullptr; }));
  // The log still holds the refused attempt, so a count of 1 covers both closes.
  EXPECT_EQ(Log().Count(parent, WM_DESTROY), 1u);
}

TEST_F(QtEvents, AProcedureMayDestroyItsParentFromAnInputEvent) {
  SetHandler(child, [this](HWND, UINT m, WPARAM, LPARAM) -> std::optional<LRESULT> {
    if (m == WM_LBUTTONDOWN) DestroyWindow(parent);
    return std::nullopt;
  });
  // The widget is in the middle of delivering this press when its window is destroyed, so it has
  // to outlive the handler.
  QTest::mousePress(WidgetOf(child), Qt::LeftButton, {}, QPoint(2, 2));
  EXPECT_FALSE(IsWindow(parent));
  EXPECT_FALSE(IsWindow(child));
  EXPECT_EQ(WidgetOf(parent), nullptr);
  // The widgets go once the handler has returned.
  int alive = 0;
  // Looks at the widgets of the whole application, so a visible one left over from an earlier test
  // would fail here too.
  for (QWidget* w : QApplication::allWidgets())
    if (w->isVisible()) ++alive;
  EXPECT_EQ(alive, 0);
  // Runs pending deferred deletions now, so that they do not fall into a later test.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

TEST_F(QtEvents, FocusFollowsTheWidget) {
  QWidget* c = WidgetOf(child);
  // Qt gives keyboard focus only within the active window, so the parent is activated first.
  QApplication::setActiveWindow(WidgetOf(parent));
  c->setFocus(Qt::MouseFocusReason);
  EXPECT_TRUE(PumpUntil([&] { return GetFocus() == child; }));
  EXPECT_GE(Log().Count(child, WM_SETFOCUS), 1u);
}

}  // namespace
