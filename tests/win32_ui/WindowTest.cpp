// Window records: classes, creation and destruction, window longs, geometry, z order,
// parents and searching.
#include <gtest/gtest.h>

#include "WindowTestSupport.h"
#include "win32/LastError.h"

using namespace kinetra::test;

namespace {

// Reduces a window's log to its creation, size, move and destruction messages, in the order
// recorded, so that a test can compare the whole sequence without other messages getting in
// between.
std::vector<UINT> Lifecycle(HWND hwnd) {
  return Log().Of(hwnd, {WM_NCCREATE, WM_CREATE, WM_SIZE, WM_MOVE, WM_DESTROY, WM_NCDESTROY});
}

TEST(WindowClass, RegisterRefusesDuplicatesAndUnregisterWaitsForWindows) {
  // Makes sure KinetraTest exists, so the registration below meets a duplicate.
  RegisterTestClasses();
  WNDCLASS wc{};
  wc.lpfnWndProc = TestProc;
  wc.lpszClassName = u"kinetratest";  // names compare case-insensitively
  // Cleared first, so the code read afterwards must come from this call and not from an earlier
  // failure.
  SetLastError(0);
  EXPECT_EQ(RegisterClass(&wc), 0);
  EXPECT_EQ(GetLastError(), ERROR_CLASS_ALREADY_EXISTS);

  wc.lpszClassName = u"KinetraTemporary";
  ATOM atom = RegisterClass(&wc);
  EXPECT_NE(atom, 0);
  // Created under another spelling; GetClassName below still gives the name as it was registered.
  HWND hwnd = MakeWindow(0, {0, 0, 1, 1}, nullptr, {}, u"KINETRATEMPORARY");
  ASSERT_TRUE(hwnd);
  WCHAR name[64];
  // The length leaves out the terminating null: 7 letters of Kinetra plus 9 of Temporary make 16.
  EXPECT_EQ(GetClassName(hwnd, name, 64), 16);
  EXPECT_EQ(std::u16string(name), u"KinetraTemporary");
  // Refused while a window of the class exists; the same call succeeds once that window is
  // destroyed.
  EXPECT_FALSE(UnregisterClass(u"KinetraTemporary", nullptr));
  EXPECT_EQ(GetLastError(), ERROR_CLASS_HAS_WINDOWS);
  DestroyWindow(hwnd);
  EXPECT_TRUE(UnregisterClass(u"KinetraTemporary", nullptr));
  // The name is free again after unregistering, so creation fails for want of a class.
  EXPECT_EQ(CreateWindowEx(0, u"KinetraTemporary", u"", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_CANNOT_FIND_WND_CLASS);
}

TEST(WindowLifecycle, CreateSendsCreateMessagesWithTheCreateStruct) {
  int param = 0;
  HWND hwnd = nullptr;
  {
    RegisterTestClasses();
    HWND parent = MakeWindow(0, {0, 0, 300, 200});
    Log().Clear();
    SetHandler(parent, {});
    // For a WS_CHILD window the menu argument is the child's id, which is why 7 is read back
    // through GWLP_ID below.
    hwnd = CreateWindowEx(WS_EX_CLIENTEDGE, u"KinetraTest", u"Title", WS_CHILD, 10, 20, 30, 40, parent,
                          reinterpret_cast<HMENU>(7), nullptr, &param);
    ASSERT_TRUE(hwnd);
    EXPECT_EQ(Lifecycle(hwnd), (std::vector<UINT>{WM_NCCREATE, WM_CREATE, WM_SIZE, WM_MOVE}));
    auto size = Log().Last(hwnd, WM_SIZE);
    // The low word is the client width and the high word its height. They equal the full 30 by 40
    // asked for, so WS_EX_CLIENTEDGE takes no room from the client area here.
    EXPECT_EQ(size->lParam, MAKELPARAM(30, 40));
    auto move = Log().Last(hwnd, WM_MOVE);
    // The position is relative to the parent's client area, not to the screen.
    EXPECT_EQ(move->lParam, MAKELPARAM(10, 20));
    EXPECT_EQ(GetWindowLongPtr(hwnd, GWLP_ID), 7);
    EXPECT_EQ(GetParent(hwnd), parent);
    EXPECT_EQ(static_cast<DWORD>(GetWindowLong(hwnd, GWL_EXSTYLE)), static_cast<DWORD>(WS_EX_CLIENTEDGE));
    WCHAR title[16];
    EXPECT_EQ(GetWindowText(hwnd, title, 16), 5);
    EXPECT_EQ(std::u16string(title), u"Title");
    EXPECT_FALSE(IsWindowVisible(hwnd));
    // Destroying the parent takes the child with it, so the child needs no call of its own.
    DestroyWindow(parent);
    EXPECT_FALSE(IsWindow(hwnd));
  }
}

TEST(WindowLifecycle, CreateStructCarriesTheArguments) {
  CREATESTRUCT cs{};
  LPVOID ncParam = nullptr;
  bool checked = false;
  int param = 0;
  // MakeWindow takes left, top, right, bottom, while CREATESTRUCT carries a size: {5, 6, 25, 36}
  // becomes x 5, y 6, cx 25 - 5 = 20 and cy 36 - 6 = 30.
  HWND hwnd = MakeWindow(
      WS_POPUP, {5, 6, 25, 36}, nullptr,
      [&](HWND, UINT m, WPARAM, LPARAM l) -> std::optional<LRESULT> {
        if (m == WM_NCCREATE) ncParam = reinterpret_cast<CREATESTRUCT*>(l)->lpCreateParams;
        if (m == WM_CREATE) {
          // Copied, because the structure belongs to the sender and is valid only during the
          // message.
          cs = *reinterpret_cast<CREATESTRUCT*>(l);
          checked = true;
        }
        return std::nullopt;
      },
      u"KinetraTest", u"", 0, &param);
  ASSERT_TRUE(hwnd);
  ASSERT_TRUE(checked);
  EXPECT_EQ(ncParam, &param);
  EXPECT_EQ(cs.lpCreateParams, &param);
  EXPECT_EQ(cs.x, 5);
  EXPECT_EQ(cs.y, 6);
  EXPECT_EQ(cs.cx, 20);
  EXPECT_EQ(cs.cy, 30);
  EXPECT_EQ(static_cast<DWORD>(cs.style), WS_POPUP);
  EXPECT_EQ(std::u16string(cs.lpszClass), u"KinetraTest");
  DestroyWindow(hwnd);
}

// The two creation messages are refused in different ways: WM_NCCREATE by returning 0, WM_CREATE
// by returning -1. Both make the creation fail with a null handle.
TEST(WindowLifecycle, CreateIsAbortedByTheProcedure) {
  for (UINT refuse : {WM_NCCREATE, WM_CREATE}) {
    Log().Clear();
    HWND made = nullptr;
    HWND hwnd = MakeWindow(0, {0, 0, 10, 10}, nullptr, [&](HWND h, UINT m, WPARAM, LPARAM) -> std::optional<LRESULT> {
      // The failed creation returns null, so the handle is saved here for the checks on the log.
      made = h;
      if (m == refuse) return refuse == WM_NCCREATE ? 0 : -1;
      return std::nullopt;
    });
    EXPECT_EQ(hwnd, nullptr);
    ASSERT_TRUE(made);
    EXPECT_FALSE(IsWindow(made));
    EXPECT_EQ(Log().Count(made, WM_NCDESTROY), 1u) << refuse;
    // WM_NCDESTROY comes in both cases, but WM_DESTROY only when the window had got as far as
    // WM_CREATE.
    EXPECT_EQ(Log().Count(made, WM_DESTROY), refuse == WM_CREATE ? 1u : 0u);
  }
}

TEST(WindowLifecycle, DestroyGoesParentFirstThenChildrenAndInvalidatesHandles) {
  HWND parent = MakeWindow(WS_VISIBLE, {0, 0, 100, 100});
  HWND child = MakeWindow(WS_CHILD | WS_VISIBLE, {0, 0, 50, 50}, parent);
  HWND grandchild = MakeWindow(WS_CHILD, {0, 0, 5, 5}, child);
  // For a popup the parent argument names an owner. GetParent reports that owner too, as GW_OWNER
  // does.
  HWND owned = MakeWindow(WS_POPUP, {0, 0, 5, 5}, parent);
  ASSERT_TRUE(parent && child && grandchild && owned);
  EXPECT_EQ(GetParent(owned), parent);
  EXPECT_EQ(GetWindow(owned, GW_OWNER), parent);
  // Left running on purpose: KillTimer failing further down shows that the destruction removed the
  // timer.
  SetTimer(child, 1, 10, nullptr);
  Log().Clear();
  ASSERT_TRUE(DestroyWindow(parent));
  // Collected over all windows, since the order between them is what matters.
  std::vector<std::pair<HWND, UINT>> order;
  for (const Recorded& r : Log().Snapshot())
    if (r.message == WM_DESTROY || r.message == WM_NCDESTROY) order.emplace_back(r.hwnd, r.message);
  // Owned windows go completely before the owner starts. Then WM_DESTROY runs down from parent to
  // child to grandchild, and WM_NCDESTROY runs back up, so a parent gets its last message after
  // its descendants got theirs.
  const std::vector<std::pair<HWND, UINT>> expected{
      {owned, WM_DESTROY},      {owned, WM_NCDESTROY},      {parent, WM_DESTROY}, {child, WM_DESTROY},
      {grandchild, WM_DESTROY}, {grandchild, WM_NCDESTROY}, {child, WM_NCDESTROY}, {parent, WM_NCDESTROY}};
  EXPECT_EQ(order, expected);
  for (HWND h : {parent, child, grandchild, owned}) EXPECT_FALSE(IsWindow(h));
  EXPECT_FALSE(KillTimer(child, 1));
  // Handles are never reused.
  HWND again = MakeWindow(0, {0, 0, 1, 1});
  for (HWND h : {parent, child, grandchild, owned}) EXPECT_NE(again, h);
  DestroyWindow(again);
  SetLastError(0);
  // A stale handle is refused with an error code, so a second destroy does no harm to other
  // windows.
  EXPECT_FALSE(DestroyWindow(parent));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
}

TEST(WindowLong, StylesSubclassingUserDataAndExtraBytes) {
  HWND hwnd = MakeWindow(WS_POPUP, {0, 0, 10, 10}, nullptr, [](HWND, UINT m, WPARAM w, LPARAM l) -> std::optional<LRESULT> {
    // Keeps WS_EX_CONTROLPARENT in the extended style whatever is set.
    if (m == WM_STYLECHANGING && static_cast<int>(static_cast<intptr_t>(w)) == GWL_EXSTYLE) {
      // The change is made in the sender's structure before the style is stored, so the stored
      // value is the one edited here.
      reinterpret_cast<STYLESTRUCT*>(l)->styleNew |= WS_EX_CONTROLPARENT;
      return 0;
    }
    return std::nullopt;
  });
  ASSERT_TRUE(hwnd);
  // Returns the previous value, 0, and not the value stored after the procedure's edit.
  EXPECT_EQ(SetWindowLong(hwnd, GWL_EXSTYLE, static_cast<LONG>(WS_EX_TOPMOST)), 0);
  EXPECT_EQ(static_cast<DWORD>(GetWindowLong(hwnd, GWL_EXSTYLE)), WS_EX_TOPMOST | WS_EX_CONTROLPARENT);
  EXPECT_EQ(Log().Count(hwnd, WM_STYLECHANGED), 1u);
  const DWORD style = static_cast<DWORD>(GetWindowLongA(hwnd, GWL_STYLE));
  EXPECT_EQ(style, WS_POPUP);
  // Here too the old style comes back, while the GWL_STYLE read afterwards shows the added bit.
  EXPECT_EQ(static_cast<DWORD>(SetWindowLong(hwnd, GWL_STYLE, static_cast<LONG>(style | WS_CLIPSIBLINGS))), style);
  EXPECT_EQ(static_cast<DWORD>(GetWindowLong(hwnd, GWL_STYLE)), style | WS_CLIPSIBLINGS);

  // Pointer-sized values survive whole.
  const LONG_PTR big = static_cast<LONG_PTR>(0x123456789ABCDEF0ULL);
  EXPECT_EQ(SetWindowLongPtr(hwnd, GWLP_USERDATA, big), 0);
  EXPECT_EQ(GetWindowLongPtr(hwnd, GWLP_USERDATA), big);
  // The class has 16 extra bytes, so offset 8 is the last place for an 8-byte value: 8 + 8 = 16.
  // The 4-byte value written at offset 0 below does not overlap it.
  EXPECT_EQ(SetWindowLongPtr(hwnd, 8, big), 0);
  EXPECT_EQ(GetWindowLongPtr(hwnd, 8), big);
  EXPECT_EQ(SetWindowLong(hwnd, 0, -5), 0);
  EXPECT_EQ(GetWindowLong(hwnd, 0), -5);
  // Zero is also a valid stored value, so only the last error tells a failed read from a real 0,
  // and it has to be cleared first.
  SetLastError(0);
  EXPECT_EQ(GetWindowLongPtr(hwnd, 9), 0);  // 9 + 8 > 16 extra bytes
  EXPECT_EQ(GetLastError(), ERROR_INVALID_INDEX);
  SetLastError(0);
  EXPECT_EQ(GetWindowLong(hwnd, GWLP_WNDPROC), 0);  // a pointer does not fit
  EXPECT_EQ(GetLastError(), ERROR_INVALID_INDEX);

  // Subclassing: the new procedure sees messages first and chains to the old one.
  static WNDPROC previous;
  static int subclassed;
  // A static keeps its value if the test runs again in the same process, so it is reset here.
  subclassed = 0;
  previous = reinterpret_cast<WNDPROC>(GetWindowLongPtr(hwnd, GWLP_WNDPROC));
  EXPECT_EQ(previous, &TestProc);
  WNDPROC sub = [](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
    if (m == WM_USER) return 99;
    ++subclassed;
    // Goes through CallWindowProc rather than a direct call, as Win32 asks for a procedure
    // obtained from GWLP_WNDPROC.
    return CallWindowProc(previous, h, m, w, l);
  };
  EXPECT_EQ(SetWindowLongPtr(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(sub)), reinterpret_cast<LONG_PTR>(&TestProc));
  Log().Clear();
  // WM_USER is answered without chaining, so the old procedure logs nothing and the counter stays
  // at 0. WM_USER + 1 is passed on, which raises the counter to 1 and reaches the log.
  EXPECT_EQ(SendMessage(hwnd, WM_USER, 0, 0), 99);
  EXPECT_EQ(Log().Count(hwnd, WM_USER), 0u);
  SendMessage(hwnd, WM_USER + 1, 0, 0);
  EXPECT_EQ(subclassed, 1);
  EXPECT_EQ(Log().Count(hwnd, WM_USER + 1), 1u);
  DestroyWindow(hwnd);
}

TEST(WindowGeometry, ChildBoundsAreParentClientCoordinates) {
  HWND parent = MakeWindow(WS_POPUP, {100, 50, 500, 350});
  HWND child = MakeWindow(WS_CHILD, {10, 20, 110, 70}, parent);
  RECT r;
  ASSERT_TRUE(GetClientRect(child, &r));
  // The client rectangle starts at 0, 0, so its right and bottom are the size: 110 - 10 = 100 and
  // 70 - 20 = 50.
  EXPECT_EQ(r, (RECT{0, 0, 100, 50}));
  ASSERT_TRUE(GetWindowRect(child, &r));
  // Screen position is the parent's origin plus the child's offset: 100 + 10 = 110 and 50 + 20 =
  // 70.
  EXPECT_EQ(r, (RECT{110, 70, 210, 120}));
  POINT p{1, 2};
  ASSERT_TRUE(ClientToScreen(child, &p));
  // The child's screen origin (110, 70) plus (1, 2).
  EXPECT_EQ(p, (POINT{111, 72}));
  ASSERT_TRUE(ScreenToClient(parent, &p));
  // p now holds the screen point (111, 72); taking away the parent's origin (100, 50) leaves (11,
  // 22).
  EXPECT_EQ(p, (POINT{11, 22}));

  // Moving the parent moves the child on screen, not in its parent.
  Log().Clear();
  // SWP_NOSIZE makes the two zero sizes ignored, which is also why no WM_SIZE is expected.
  ASSERT_TRUE(SetWindowPos(parent, nullptr, 200, 60, 0, 0, SWP_NOSIZE | SWP_NOZORDER));
  EXPECT_EQ(Log().Of(parent, {WM_WINDOWPOSCHANGING, WM_WINDOWPOSCHANGED, WM_MOVE, WM_SIZE}),
            (std::vector<UINT>{WM_WINDOWPOSCHANGING, WM_WINDOWPOSCHANGED, WM_MOVE}));
  EXPECT_EQ(Log().Last(parent, WM_MOVE)->lParam, MAKELPARAM(200, 60));
  ASSERT_TRUE(GetWindowRect(child, &r));
  // The parent moved by (100, 10), and the child's screen rectangle moved by the same amount.
  EXPECT_EQ(r, (RECT{210, 80, 310, 130}));

  // Resizing sends WM_SIZE with the client size, and not WM_MOVE.
  Log().Clear();
  // The position repeats the present 10, 20, so only the size changes and WM_MOVE is not sent.
  ASSERT_TRUE(MoveWindow(child, 10, 20, 64, 48, TRUE));
  EXPECT_EQ(Log().Of(child, {WM_MOVE, WM_SIZE}), (std::vector<UINT>{WM_SIZE}));
  EXPECT_EQ(Log().Last(child, WM_SIZE)->lParam, MAKELPARAM(64, 48));

  // The procedure may change the position on WM_WINDOWPOSCHANGING.
  SetHandler(child, [](HWND, UINT m, WPARAM, LPARAM l) -> std::optional<LRESULT> {
    if (m == WM_WINDOWPOSCHANGING) reinterpret_cast<WINDOWPOS*>(l)->cx = 33;
    return std::nullopt;
  });
  // Asks for 80 by 80; the procedure replaces the width alone, so the result is 33 by 80.
  SetWindowPos(child, nullptr, 0, 0, 80, 80, SWP_NOMOVE | SWP_NOZORDER);
  GetClientRect(child, &r);
  EXPECT_EQ(r, (RECT{0, 0, 33, 80}));
  DestroyWindow(parent);
}

TEST(WindowGeometry, SetParentKeepsThePositionNumbersAndReportsThePreviousParent) {
  HWND a = MakeWindow(WS_POPUP, {100, 100, 300, 300});
  HWND b = MakeWindow(WS_POPUP, {400, 0, 600, 200});
  HWND top = MakeWindow(WS_POPUP, {5, 6, 45, 36});
  // The previous parent of a top-level window is reported as the desktop window, not as null. The
  // window keeps WS_POPUP, yet GetParent then names its new parent.
  EXPECT_EQ(SetParent(top, a), GetDesktopWindow());
  EXPECT_EQ(GetParent(top), a);
  EXPECT_TRUE(IsChild(a, top));
  RECT r;
  GetWindowRect(top, &r);
  // The numbers 5, 6 stay and are now counted from a's origin: 100 + 5 = 105 and 100 + 6 = 106.
  // Under b, at 400, 0, the same numbers give 405, 6.
  EXPECT_EQ(r, (RECT{105, 106, 145, 136}));
  EXPECT_EQ(SetParent(top, b), a);
  GetWindowRect(top, &r);
  EXPECT_EQ(r, (RECT{405, 6, 445, 36}));
  EXPECT_EQ(GetWindow(b, GW_CHILD), top);
  EXPECT_EQ(GetWindow(a, GW_CHILD), nullptr);
  EXPECT_EQ(GetAncestor(top, GA_ROOT), b);
  EXPECT_EQ(GetAncestor(top, GA_PARENT), b);
  EXPECT_EQ(GetAncestor(b, GA_PARENT), GetDesktopWindow());
  // A window cannot become its own descendant's child.
  SetLastError(0);
  // Here null means failure, and b keeps its place; without this refusal the parent chain would
  // form a loop.
  EXPECT_EQ(SetParent(b, top), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  // A null parent makes the window top-level again, and the call still returns the parent it
  // leaves.
  EXPECT_EQ(SetParent(top, nullptr), b);
  EXPECT_EQ(GetParent(top), nullptr);
  for (HWND h : {a, b, top}) DestroyWindow(h);
}

TEST(WindowGeometry, ZOrderFollowsSetWindowPos) {
  HWND parent = MakeWindow(WS_POPUP, {0, 0, 100, 100});
  HWND c1 = MakeWindow(WS_CHILD, {0, 0, 10, 10}, parent);
  HWND c2 = MakeWindow(WS_CHILD, {0, 0, 10, 10}, parent);
  HWND c3 = MakeWindow(WS_CHILD, {0, 0, 10, 10}, parent);
  // Lists the children from the top down: GW_CHILD gives the topmost one and GW_HWNDNEXT the one
  // below.
  auto order = [&] {
    std::vector<HWND> v;
    for (HWND h = GetWindow(parent, GW_CHILD); h; h = GetWindow(h, GW_HWNDNEXT)) v.push_back(h);
    return v;
  };
  // Newest on top.
  EXPECT_EQ(order(), (std::vector<HWND>{c3, c2, c1}));
  SetWindowPos(c3, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  EXPECT_EQ(order(), (std::vector<HWND>{c2, c1, c3}));
  SetWindowPos(c3, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  EXPECT_EQ(order(), (std::vector<HWND>{c3, c2, c1}));
  // Inserted after (below) a sibling.
  SetWindowPos(c3, c1, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  EXPECT_EQ(order(), (std::vector<HWND>{c2, c1, c3}));
  // SWP_NOZORDER makes the insert-after argument ignored, so c2 stays on top although c3 is named.
  SetWindowPos(c2, c3, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER);
  EXPECT_EQ(order(), (std::vector<HWND>{c2, c1, c3}));
  EXPECT_EQ(GetWindow(c1, GW_HWNDPREV), c2);
  EXPECT_EQ(GetWindow(c1, GW_HWNDLAST), c3);

  // Topmost top-level windows stay above the others.
  HWND t1 = MakeWindow(WS_POPUP, {0, 0, 1, 1});
  HWND t2 = MakeWindow(WS_POPUP, {0, 0, 1, 1});
  // HWND_TOPMOST both raises the window and sets WS_EX_TOPMOST; HWND_NOTOPMOST clears that bit
  // again.
  SetWindowPos(t1, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  EXPECT_TRUE(GetWindowLong(t1, GWL_EXSTYLE) & static_cast<LONG>(WS_EX_TOPMOST));
  // Raises t2 among the ordinary windows only, which puts it directly below the topmost t1.
  BringWindowToTop(t2);
  EXPECT_EQ(GetTopWindow(nullptr), t1);
  EXPECT_EQ(GetWindow(t1, GW_HWNDNEXT), t2);
  SetWindowPos(t1, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  EXPECT_FALSE(GetWindowLong(t1, GWL_EXSTYLE) & static_cast<LONG>(WS_EX_TOPMOST));
  // The children c1 to c3 are destroyed with their parent.
  for (HWND h : {parent, t1, t2}) DestroyWindow(h);
}

TEST(FindWindow, ByClassAndTitleUnderAParentThenAmongTopLevelWindows) {
  WNDCLASS wc{};
  wc.lpfnWndProc = DefWindowProc;
  wc.lpszClassName = u"VideoRenderer";
  RegisterClass(&wc);
  HWND parent = MakeWindow(WS_POPUP, {0, 0, 100, 100});
  // Same title as the next window but another class, and created first, so it lies below video in
  // z order. The searches by title alone depend on that order.
  HWND other = MakeWindow(WS_CHILD, {0, 0, 1, 1}, parent, {}, u"KinetraTest", u"VideoWindow1");
  HWND video = CreateWindowEx(0, u"VideoRenderer", u"VideoWindow1", WS_CHILD, 0, 0, 1, 1, parent, nullptr, nullptr,
                              nullptr);
  HWND topVideo = CreateWindowEx(0, u"VideoRenderer", u"VideoWindow2", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr,
                                 nullptr);
  ASSERT_TRUE(video && topVideo && other);
  // The narrow variant finds windows made with wide names, and the next line shows that class and
  // title match without regard to case.
  EXPECT_EQ(FindWindowExA(parent, nullptr, "VideoRenderer", "VideoWindow1"), video);
  EXPECT_EQ(FindWindowEx(parent, nullptr, u"videorenderer", u"videowindow1"), video);
  EXPECT_EQ(FindWindowExA(parent, nullptr, "VideoRenderer", "VideoWindow2"), nullptr);
  EXPECT_EQ(FindWindowExA(nullptr, nullptr, "VideoRenderer", "VideoWindow2"), topVideo);
  EXPECT_EQ(FindWindow(u"VideoRenderer", u"VideoWindow1"), nullptr);  // a child, not top-level
  // Any title; after a given child.
  EXPECT_EQ(FindWindowEx(parent, nullptr, nullptr, u"VideoWindow1"), video);
  // The search starts after video, so it goes on to the next child below with that title.
  EXPECT_EQ(FindWindowEx(parent, video, nullptr, u"VideoWindow1"), other);
  // Renaming is seen.
  SetWindowText(video, u"Renamed");
  EXPECT_EQ(FindWindowEx(parent, nullptr, u"VideoRenderer", u"Renamed"), video);
  EXPECT_EQ(GetWindowTextLength(video), 7);
  // Message-only windows are found only under HWND_MESSAGE.
  HWND hidden = CreateWindowEx(0, u"VideoRenderer", u"Msg", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  // A null parent searches top-level windows, and message-only windows are not among them.
  EXPECT_EQ(FindWindowEx(nullptr, nullptr, u"VideoRenderer", u"Msg"), nullptr);
  EXPECT_EQ(FindWindowEx(HWND_MESSAGE, nullptr, u"VideoRenderer", u"Msg"), hidden);
  for (HWND h : {parent, topVideo, hidden}) DestroyWindow(h);
}

TEST(WindowState, ShowEnableFocusAndDefaults) {
  HWND hwnd = MakeWindow(WS_POPUP, {0, 0, 50, 50});
  HWND child = MakeWindow(WS_CHILD | WS_VISIBLE, {0, 0, 5, 5}, hwnd);
  EXPECT_FALSE(IsWindowVisible(child));  // the parent is hidden
  Log().Clear();
  // ShowWindow returns whether the window was visible before, not whether the call worked: FALSE
  // here, TRUE when it is hidden again.
  EXPECT_FALSE(ShowWindow(hwnd, SW_SHOW));
  EXPECT_TRUE(IsWindowVisible(hwnd));
  EXPECT_TRUE(IsWindowVisible(child));
  EXPECT_EQ(Log().Count(hwnd, WM_SHOWWINDOW), 1u);
  EXPECT_TRUE(ShowWindow(hwnd, SW_HIDE));
  EXPECT_FALSE(IsWindowVisible(hwnd));

  // EnableWindow returns whether the window was disabled before, so disabling an enabled window
  // gives FALSE and enabling it again gives TRUE.
  EXPECT_FALSE(EnableWindow(hwnd, FALSE));
  EXPECT_FALSE(IsWindowEnabled(hwnd));
  EXPECT_TRUE(EnableWindow(hwnd, TRUE));
  EXPECT_EQ(Log().Count(hwnd, WM_ENABLE), 2u);

  Log().Clear();
  SetFocus(hwnd);
  EXPECT_EQ(GetFocus(), hwnd);
  // SetFocus returns the window that had the focus. Each focus message names the other side:
  // WM_KILLFOCUS the window gaining it, WM_SETFOCUS the one losing it.
  EXPECT_EQ(SetFocus(child), hwnd);
  EXPECT_EQ(Log().Last(hwnd, WM_KILLFOCUS)->wParam, reinterpret_cast<WPARAM>(child));
  EXPECT_EQ(Log().Last(child, WM_SETFOCUS)->wParam, reinterpret_cast<WPARAM>(hwnd));

  // DefWindowProc: text messages, hit test, WM_CLOSE destroys.
  WCHAR buffer[8];
  SetWindowText(hwnd, u"Hello, world");
  EXPECT_EQ(SendMessage(hwnd, WM_GETTEXTLENGTH, 0, 0), 12);
  // The size of 8 counts the terminating null, so 7 characters of the 12 are copied.
  EXPECT_EQ(SendMessage(hwnd, WM_GETTEXT, 8, reinterpret_cast<LPARAM>(buffer)), 7);
  EXPECT_EQ(std::u16string(buffer), u"Hello, ");
  // The window covers 0, 0 to 50, 50 of the screen, so x = 10 is inside and x = 100 is past its
  // right edge.
  EXPECT_EQ(SendMessage(hwnd, WM_NCHITTEST, 0, MAKELPARAM(10, 10)), HTCLIENT);
  EXPECT_EQ(SendMessage(hwnd, WM_NCHITTEST, 0, MAKELPARAM(100, 10)), HTNOWHERE);
  SendMessage(hwnd, WM_CLOSE, 0, 0);
  EXPECT_FALSE(IsWindow(hwnd));
  // The focus was on the child, which went with its parent, so no window holds it now.
  EXPECT_EQ(GetFocus(), nullptr);
}

TEST(Screen, MetricsMonitorsAndCursor) {
  EXPECT_GT(GetSystemMetrics(SM_CXSCREEN), 0);
  EXPECT_GT(GetSystemMetrics(SM_CYSCREEN), 0);
  EXPECT_GE(GetSystemMetrics(SM_CMONITORS), 1);
  RECT desk;
  GetClientRect(GetDesktopWindow(), &desk);
  // The desktop's client area starts at 0, 0, so its right and bottom equal the screen size.
  EXPECT_EQ(desk.right, GetSystemMetrics(SM_CXSCREEN));
  EXPECT_EQ(desk.bottom, GetSystemMetrics(SM_CYSCREEN));

  HWND hwnd = MakeWindow(WS_POPUP, {10, 10, 50, 50});
  HMONITOR m = MonitorFromWindow(hwnd, MONITOR_DEFAULTTONEAREST);
  ASSERT_TRUE(m);
  MONITORINFOEX info{};
  // cbSize tells GetMonitorInfo which of the two structures it gets. The larger one is needed for
  // szDevice.
  info.cbSize = sizeof(MONITORINFOEX);
  ASSERT_TRUE(GetMonitorInfo(m, &info));
  EXPECT_EQ(info.rcMonitor, (RECT{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)}));
  EXPECT_EQ(info.dwFlags, MONITORINFOF_PRIMARY);
  EXPECT_EQ(info.szDevice[0], u'\\');
  MONITORINFO small{};
  // 4 fits neither structure, so the call has to refuse it.
  small.cbSize = 4;
  EXPECT_FALSE(GetMonitorInfo(m, &small));
  // Far off screen: nearest gives the screen, null gives none.
  SetWindowPos(hwnd, nullptr, -100000, -100000, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
  EXPECT_EQ(MonitorFromWindow(hwnd, MONITOR_DEFAULTTONEAREST), m);
  EXPECT_EQ(MonitorFromWindow(hwnd, MONITOR_DEFAULTTONULL), nullptr);
  DestroyWindow(hwnd);

  // ShowCursor returns a display count that starts at 0 here. Two hides take it to -2, and the two
  // matching shows bring it back to 0, so later tests find the cursor as it was.
  EXPECT_EQ(ShowCursor(FALSE), -1);
  EXPECT_EQ(ShowCursor(FALSE), -2);
  EXPECT_EQ(ShowCursor(TRUE), -1);
  EXPECT_EQ(ShowCursor(TRUE), 0);
  ASSERT_TRUE(SetCursorPos(12, 34));
  POINT p;
  ASSERT_TRUE(GetCursorPos(&p));
  EXPECT_EQ(p, (POINT{12, 34}));
}

}  // namespace
