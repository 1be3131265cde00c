// The UI thread's queue is pumped by the Qt event loop; other threads post, send and own
// windows that the UI thread shows.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <atomic>
#include <future>
#include <memory>
#include <stdexcept>
#include <thread>

#include "WindowTestSupport.h"
#include "win32/QtBridge.h"
#include "win32/Synch.h"
#include "win32/Thread.h"
#include "win32/WinGdi.h"

using namespace kinetra::test;
using kinetra::WidgetOf;

namespace {

// Each worker posts its own index as wParam and a rising counter as lParam, so the order can be
// checked per sender. Messages of different senders may interleave freely; the test asks nothing
// about that.
TEST(UiQueue, PostsFromWorkersArriveInOrderThroughTheQtLoop) {
  constexpr int kSenders = 4, kEach = 100;
  std::vector<std::pair<WPARAM, LPARAM>> got;
  const DWORD ui = GetCurrentThreadId();
  bool onUi = true;
  // The handler runs on the thread that created the window, which is this one, so got and onUi
  // need no lock.
  HWND hwnd = MakeWindow(0, {0, 0, 1, 1}, nullptr, [&](HWND, UINT m, WPARAM w, LPARAM l) -> std::optional<LRESULT> {
    if (m != WM_APP + 1) return std::nullopt;
    onUi = onUi && GetCurrentThreadId() == ui;
    got.emplace_back(w, l);
    return 0;
  });
  std::vector<std::thread> senders;
  // The lambda copies s and hwnd, so each sender keeps its own index when the loop moves on.
  for (int s = 0; s < kSenders; ++s)
    senders.emplace_back([=] {
      for (int i = 0; i < kEach; ++i) EXPECT_TRUE(PostMessage(hwnd, WM_APP + 1, s, i));
    });
  EXPECT_TRUE(PumpUntil([&] { return got.size() == kSenders * kEach; }));
  for (auto& t : senders) t.join();
  EXPECT_TRUE(onUi);
  // next[s] is the lParam expected next from sender s. After a mismatch it resumes from what
  // arrived: for 0, 1, 3, 4 the 3 fails against 2, next becomes 4, and the 4 passes, so one gap
  // gives one failure.
  std::vector<LPARAM> next(kSenders, 0);
  for (auto [s, i] : got) {
    EXPECT_EQ(i, next[s]);
    next[s] = i + 1;
  }
  DestroyWindow(hwnd);
}

// Functions queued from workers run on the UI thread in each worker's order; what they
// capture is made by the worker and used and freed by the UI thread without a race.
TEST(UiQueue, FunctionsQueuedFromWorkersRunOnTheUiThreadInOrder) {
  constexpr int kWorkers = 4, kEach = 200;
  const DWORD ui = GetCurrentThreadId();
  // One list per worker. Like onUi and ran, it is touched by the queued functions alone until the
  // workers are joined, so it has no lock; this holds as long as they all run on the UI thread.
  std::vector<std::vector<int>> got(kWorkers);
  bool onUi = true;
  int ran = 0;
  std::vector<std::thread> workers;
  for (int w = 0; w < kWorkers; ++w)
    workers.emplace_back([&, w] {
      for (int i = 0; i < kEach; ++i) {
        auto payload = std::make_shared<std::vector<int>>(64, i);
        // w and payload are copied because the worker's loop iteration may be over when the
        // function runs. The shared_ptr copy keeps the vector alive until then; the other captures
        // are locals of the test.
        kinetra::RunOnUi([&, w, payload] {
          onUi = onUi && GetCurrentThreadId() == ui;
          got[w].push_back(payload->back());
          ++ran;
        });
      }
    });
  EXPECT_TRUE(PumpUntil([&] { return ran == kWorkers * kEach; }));
  for (auto& t : workers) t.join();
  EXPECT_TRUE(onUi);
  for (const auto& values : got) {
    // An assertion, because the loop below indexes kEach elements.
    ASSERT_EQ(values.size(), size_t{kEach});
    for (int i = 0; i < kEach; ++i) EXPECT_EQ(values[i], i);
  }
}

TEST(UiQueue, SendMessageFromAWorkerRunsOnTheUiThread) {
  const DWORD ui = GetCurrentThreadId();
  HWND hwnd = MakeWindow(0, {0, 0, 1, 1}, nullptr, [&](HWND, UINT m, WPARAM w, LPARAM) -> std::optional<LRESULT> {
    if (m != WM_USER + 3) return std::nullopt;
    // The answer carries two facts: 21 * 2 = 42 shows that wParam arrived, and the added 1 shows
    // that the procedure ran on the UI thread.
    return static_cast<LRESULT>(w * 2 + (GetCurrentThreadId() == ui ? 1 : 0));
  });
  // done is atomic because the UI thread polls it while the worker writes it. result can stay
  // plain: it is read after the join.
  std::atomic<bool> done{false};
  LRESULT result = 0;
  std::thread worker([&] {
    result = SendMessage(hwnd, WM_USER + 3, 21, 0);
    done = true;
  });
  // Pump before joining. The worker is blocked in SendMessage until this thread handles the
  // message, so joining first would hang both.
  EXPECT_TRUE(PumpUntil([&] { return done.load(); }));
  worker.join();
  EXPECT_EQ(result, 43);
  DestroyWindow(hwnd);
}

// A nested round trip: the UI thread sends 3 to the worker, whose procedure sends 3 back to the UI
// window before it answers. The UI thread has to serve that inner message while it waits inside
// its own SendMessage.
TEST(UiQueue, UiAndWorkerSendToEachOtherWithoutDeadlock) {
  std::promise<HWND> created;
  HANDLE quit = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  // Assigned after the worker starts, but the worker reads it only while answering WM_USER + 1,
  // which is sent after the assignment.
  HWND uiWindow = nullptr;
  std::thread worker([&] {
    // Created on the worker, so its messages are handled by the worker's loop below.
    HWND mine = MakeWindow(0, {0, 0, 1, 1}, nullptr, [&](HWND, UINT m, WPARAM w, LPARAM) -> std::optional<LRESULT> {
      // While the UI thread waits for this answer, ask it something.
      if (m == WM_USER + 1) return SendMessage(uiWindow, WM_USER + 2, w, 0) + 1;
      return std::nullopt;
    });
    created.set_value(mine);
    // WAIT_OBJECT_0 stands for the quit event; with one handle, WAIT_OBJECT_0 + 1 means that
    // messages are waiting. The inner loop empties the queue, since one wake-up can stand for
    // several messages.
    while (MsgWaitForMultipleObjects(1, &quit, FALSE, INFINITE, QS_ALLINPUT) != WAIT_OBJECT_0) {
      MSG msg;
      while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessage(&msg);
    }
    // A window has to be destroyed by the thread that created it, so this comes after the loop and
    // not in the UI thread's cleanup.
    DestroyWindow(mine);
  });
  uiWindow = MakeWindow(0, {0, 0, 1, 1}, nullptr, [](HWND, UINT m, WPARAM w, LPARAM) -> std::optional<LRESULT> {
    if (m == WM_USER + 2) return static_cast<LRESULT>(w * 100);
    return std::nullopt;
  });
  HWND theirs = created.get_future().get();
  // The UI procedure turns 3 into 300 and the worker's adds 1, giving 301.
  EXPECT_EQ(SendMessage(theirs, WM_USER + 1, 3, 0), 301);
  SetEvent(quit);
  worker.join();
  CloseHandle(quit);
  DestroyWindow(uiWindow);
}

// At namespace scope because a timer procedure is a plain function pointer and cannot capture a
// local.
int procFires = 0;
void UiTimerProc(HWND, UINT, UINT_PTR, DWORD) { ++procFires; }

TEST(UiQueue, TimersFireThroughTheQtLoopAndStop) {
  HWND hwnd = MakeWindow(0, {0, 0, 1, 1});
  Log().Clear();
  ASSERT_EQ(SetTimer(hwnd, 1, 10, nullptr), 1u);
  EXPECT_TRUE(PumpUntil([&] { return Log().Count(hwnd, WM_TIMER) >= 3; }));
  EXPECT_EQ(Log().Last(hwnd, WM_TIMER)->wParam, 1u);
  EXPECT_TRUE(KillTimer(hwnd, 1));
  // Stopped: a marker timer of the same interval fires several times meanwhile.
  const size_t count = Log().Count(hwnd, WM_TIMER);
  procFires = 0;
  // Without a window the id argument is ignored and SetTimer returns a new one, which KillTimer
  // needs below.
  const UINT_PTR marker = SetTimer(nullptr, 0, 10, UiTimerProc);
  EXPECT_TRUE(PumpUntil([&] { return procFires >= 3; }));
  KillTimer(nullptr, marker);
  EXPECT_EQ(Log().Count(hwnd, WM_TIMER), count);
  // A due WM_TIMER that was not retrieved yet is dropped by KillTimer.
  SetTimer(hwnd, 2, 10, nullptr);
  // This event is not signalled, so the wait ends either with a due timer, WAIT_OBJECT_0 + 1, or
  // after 5 seconds. The wait leaves WM_TIMER unretrieved, which is the state KillTimer is tested
  // in.
  HANDLE never = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  ASSERT_EQ(MsgWaitForMultipleObjects(1, &never, FALSE, 5000, QS_TIMER), WAIT_OBJECT_0 + 1);
  KillTimer(hwnd, 2);
  MSG msg;
  EXPECT_FALSE(PeekMessage(&msg, hwnd, WM_TIMER, WM_TIMER, PM_REMOVE));
  CloseHandle(never);
  DestroyWindow(hwnd);
}

TEST(UiQueue, GetMessageOnTheUiThreadAlsoRunsQtEvents) {
  bool qtRan = false;
  // The message GetMessage waits for is posted from a Qt timer, so GetMessage can return only if
  // it runs Qt events while it blocks. A null window posts to the calling thread's own queue.
  QTimer::singleShot(0, [&] {
    qtRan = true;
    PostMessage(nullptr, WM_USER + 7, 1, 0);
  });
  MSG msg;
  ASSERT_TRUE(GetMessage(&msg, nullptr, WM_USER + 7, WM_USER + 7));
  EXPECT_TRUE(qtRan);
  EXPECT_EQ(msg.wParam, 1u);
  // A modal loop fed by another thread.
  std::thread([] { PostThreadMessage(kinetra::UiThreadId(), WM_USER + 8, 2, 0); }).join();
  ASSERT_TRUE(GetMessage(&msg, nullptr, WM_USER + 8, WM_USER + 8));
  EXPECT_EQ(msg.wParam, 2u);
}

// The first message throws and the second, posted behind it, sets the flag. The flag therefore
// turns true only if the pump survives the exception and goes on to the next message.
TEST(UiQueue, AnExceptionFromAProcedureStopsAtThePump) {
  bool after = false;
  HWND hwnd = MakeWindow(0, {0, 0, 1, 1}, nullptr, [&](HWND, UINT m, WPARAM, LPARAM) -> std::optional<LRESULT> {
    if (m == WM_USER + 20) throw std::runtime_error("from the application");
    if (m == WM_USER + 21) after = true;
    return std::nullopt;
  });
  PostMessage(hwnd, WM_USER + 20, 0, 0);
  PostMessage(hwnd, WM_USER + 21, 0, 0);
  EXPECT_TRUE(PumpUntil([&] { return after; }));
  DestroyWindow(hwnd);
}

TEST(UiQueue, WmQuitEndsTheQtLoop) {
  // The zero timer delays the quit until exec is running; its code, 5, becomes the return value of
  // exec.
  QTimer::singleShot(0, [] { PostQuitMessage(5); });
  EXPECT_EQ(QApplication::exec(), 5);
}

TEST(UiQueue, MsgWaitOnTheUiThreadWakesForAPostFromAWorker) {
  HANDLE never = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  MSG msg;
  // Empties the queue first, so that a message left by an earlier test cannot end the wait below.
  while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) {
  }
  std::thread poster([] { PostThreadMessage(kinetra::UiThreadId(), WM_USER + 9, 0, 0); });
  // The event stays unsignalled, so WAIT_OBJECT_0 + 1 can come only from the posted message; a
  // missed wake-up would show as a timeout after 10 seconds.
  EXPECT_EQ(MsgWaitForMultipleObjects(1, &never, FALSE, 10000, QS_POSTMESSAGE), WAIT_OBJECT_0 + 1);
  poster.join();
  EXPECT_TRUE(PeekMessage(&msg, nullptr, WM_USER + 9, WM_USER + 9, PM_REMOVE));
  CloseHandle(never);
}

TEST(WorkerWindow, ARenderersWindowEmbeddedInAControl) {
  // The renderer's thread owns its window and pumps it; the UI thread shows it inside a
  // control's window.
  HWND control = MakeWindow(WS_POPUP | WS_VISIBLE, {0, 0, 200, 150});
  ASSERT_TRUE(WidgetOf(control));
  std::promise<HWND> created;
  HANDLE quit = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  // Atomic because the renderer's thread writes them while the UI thread polls. rendererThread
  // needs no such care: it is set before the promise is fulfilled and read after the future
  // returns.
  std::atomic<DWORD> paintThread{0}, clickThread{0};
  DWORD rendererThread = 0;
  std::thread renderer([&] {
    rendererThread = GetCurrentThreadId();
    HWND video = MakeWindow(WS_POPUP, {0, 0, 80, 60}, nullptr,
                            [&](HWND h, UINT m, WPARAM, LPARAM) -> std::optional<LRESULT> {
                              if (m == WM_LBUTTONDOWN) clickThread = GetCurrentThreadId();
                              if (m != WM_PAINT) return std::nullopt;
                              PAINTSTRUCT ps;
                              // BeginPaint and EndPaint validate the window; without them WM_PAINT
                              // would keep coming back.
                              HDC dc = BeginPaint(h, &ps);
                              RECT rc;
                              GetClientRect(h, &rc);
                              HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
                              FillRect(dc, &rc, red);
                              DeleteObject(red);
                              EndPaint(h, &ps);
                              // Stored after EndPaint, so the UI thread sees the id only once a
                              // whole paint is done.
                              paintThread = GetCurrentThreadId();
                              return 0;
                            },
                            u"KinetraTest", u"VideoRenderer1");
    created.set_value(video);
    while (MsgWaitForMultipleObjects(1, &quit, FALSE, INFINITE, QS_ALLINPUT) != WAIT_OBJECT_0) {
      MSG msg;
      while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessage(&msg);
    }
    DestroyWindow(video);
  });
  HWND video = created.get_future().get();
  // What an owner change does: style, parent, position, show.
  SetWindowLong(video, GWL_STYLE, static_cast<LONG>(WS_CHILD | WS_CLIPSIBLINGS));
  ASSERT_EQ(SetParent(video, control), GetDesktopWindow());
  SetWindowPos(video, HWND_TOP, 10, 10, 120, 90, SWP_SHOWWINDOW);
  // The window belongs to another thread, so its widget may appear only after the UI thread has
  // pumped some events.
  ASSERT_TRUE(PumpUntil([&] { return WidgetOf(video) != nullptr; }));
  QWidget* widget = WidgetOf(video);
  EXPECT_EQ(widget->parentWidget(), WidgetOf(control));
  EXPECT_EQ(widget->geometry(), QRect(10, 10, 120, 90));
  EXPECT_EQ(FindWindowEx(control, nullptr, u"KinetraTest", u"VideoRenderer1"), video);
  // Painted by its own thread, shown by the UI thread.
  ASSERT_TRUE(PumpUntil([&] {
    // The video covers x 10 to 130 and y 10 to 100 of the control, so (60, 50) lies inside it. The
    // mask drops the alpha byte, leaving Qt's 0xRRGGBB value for red.
    return paintThread.load() == rendererThread && (WidgetOf(control)->grab().toImage().pixel(60, 50) & 0xFFFFFF) == 0xFF0000u;
  }));
  // Input reaches the procedure on the window's thread.
  QTest::mouseClick(widget, Qt::LeftButton, {}, QPoint(5, 5));
  EXPECT_TRUE(PumpUntil([&] { return clickThread.load() == rendererThread; }));
  // Destroying the control leaves the renderer's window to its own thread.
  DestroyWindow(control);
  // The window survives its parent, but detached and hidden, and is still valid for the renderer's
  // thread to destroy.
  EXPECT_TRUE(IsWindow(video));
  EXPECT_EQ(GetParent(video), nullptr);
  EXPECT_FALSE(IsWindowVisible(video));
  SetEvent(quit);
  renderer.join();
  EXPECT_FALSE(IsWindow(video));
  // The handle is invalid as soon as the renderer has ended, while the widget goes when the UI
  // thread next pumps.
  EXPECT_TRUE(PumpUntil([&] { return WidgetOf(video) == nullptr; }));
  CloseHandle(quit);
}

}  // namespace
