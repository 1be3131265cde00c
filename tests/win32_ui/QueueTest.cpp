// Message queues of threads without a Qt event loop: posting, sending, filters, timers
// and message-pumping waits.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "WindowTestSupport.h"
#include "win32/LastError.h"
#include "win32/Synch.h"
#include "win32/Thread.h"

using namespace kinetra::test;

namespace {

// A worker that owns a message queue; Run() executes work on it.
class QueueThread {
 public:
  // Returns only once the worker has a queue and its id is known, so that a post right after
  // construction finds its target.
  QueueThread() {
    thread_ = std::thread([this] {
      MSG msg;
      PeekMessage(&msg, nullptr, 0, 0, PM_NOREMOVE);  // creates the queue
      id_.set_value(GetCurrentThreadId());
      // GetMessage returns 0 for WM_QUIT and -1 for an error; comparing with 0 ends the loop for
      // both.
      while (GetMessage(&msg, nullptr, 0, 0) > 0) {
        // Handled before dispatching, because a thread message has no window whose procedure could
        // receive it.
        if (msg.message == kRun) {
          auto* fn = reinterpret_cast<std::function<void()>*>(msg.lParam);
          (*fn)();
          // The worker owns the function object once it is posted. The closure holds only
          // references, so deleting it touches nothing in Run, which may have returned by now.
          delete fn;
          continue;
        }
        DispatchMessage(&msg);
      }
    });
    threadId = id_.get_future().get();
  }
  ~QueueThread() {
    // WM_QUIT ends the loop, and the join must follow: destroying a std::thread that is still
    // joinable terminates the program.
    PostThreadMessage(threadId, WM_QUIT, 0, 0);
    thread_.join();
  }
  // Posts f to the worker and blocks for its result, so f may refer to the caller's locals. Must
  // not be called on the worker itself, which would then wait for a message only its own loop can
  // take.
  template <class F>
  auto Run(F f) -> decltype(f()) {
    using R = decltype(f());
    std::promise<R> done;
    auto result = done.get_future();
    // Allocated on the heap so that a single pointer fits into lParam; the worker deletes it after
    // the call.
    auto* fn = new std::function<void()>([&] {
      // A promise of void takes no value, so a function without a result needs its own branch.
      if constexpr (std::is_void_v<R>) {
        f();
        done.set_value();
      } else {
        done.set_value(f());
      }
    });
    EXPECT_TRUE(PostThreadMessage(threadId, kRun, 0, reinterpret_cast<LPARAM>(fn)));
    return result.get();
  }

  // Lies in the WM_APP range, clear of the small WM_USER offsets the tests post.
  static constexpr UINT kRun = WM_APP + 100;
  // Written before the constructor returns and not changed afterwards, so the tests and the worker
  // read it without a lock.
  DWORD threadId = 0;

 private:
  std::promise<DWORD> id_;
  std::thread thread_;
};

TEST(MessageQueue, ThreadMessagesArriveInOrderAndQuitEndsTheLoop) {
  std::promise<DWORD> ready;
  std::vector<MSG> got;
  int quitCode = -1;
  std::thread worker([&] {
    MSG msg;
    PeekMessage(&msg, nullptr, 0, 0, PM_NOREMOVE);
    ready.set_value(GetCurrentThreadId());
    // Keeps the raw result, since the loop condition alone cannot tell the 0 of WM_QUIT from the
    // -1 of an error.
    BOOL r;
    while ((r = GetMessage(&msg, nullptr, 0, 0)) > 0) got.push_back(msg);
    EXPECT_EQ(r, 0);
    EXPECT_EQ(msg.message, WM_QUIT);
    quitCode = static_cast<int>(msg.wParam);
  });
  const DWORD id = ready.get_future().get();
  // The negative lParam values show that the sign survives the queue.
  for (UINT i = 0; i < 50; ++i) ASSERT_TRUE(PostThreadMessage(id, WM_USER + 1, i, -static_cast<LPARAM>(i)));
  // Posted last, so all 50 messages have to come out before it; its wParam of 7 becomes the quit
  // code.
  ASSERT_TRUE(PostThreadMessage(id, WM_QUIT, 7, 0));
  // After the join the vector and the quit code can be read here without a lock.
  worker.join();
  ASSERT_EQ(got.size(), 50u);
  for (UINT i = 0; i < 50; ++i) {
    EXPECT_EQ(got[i].hwnd, nullptr);
    EXPECT_EQ(got[i].message, WM_USER + 1);
    EXPECT_EQ(got[i].wParam, i);
    EXPECT_EQ(got[i].lParam, -static_cast<LPARAM>(i));
  }
  EXPECT_EQ(quitCode, 7);
  // The thread has ended: its queue is gone.
  SetLastError(0);
  EXPECT_FALSE(PostThreadMessage(id, WM_USER, 0, 0));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_THREAD_ID);
}

TEST(MessageQueue, PostQuitMessageComesAfterEarlierPosts) {
  // With a null window the message goes to the calling thread's own queue.
  PostMessage(nullptr, WM_USER + 5, 1, 0);
  PostQuitMessage(3);
  PostMessage(nullptr, WM_USER + 5, 2, 0);
  MSG msg;
  ASSERT_TRUE(GetMessage(&msg, nullptr, 0, 0));
  EXPECT_EQ(msg.wParam, 1u);
  ASSERT_TRUE(GetMessage(&msg, nullptr, 0, 0));
  // The quit also waits for messages posted after it: the order is 1, 2, then the quit with code
  // 3.
  EXPECT_EQ(msg.wParam, 2u);
  EXPECT_EQ(GetMessage(&msg, nullptr, 0, 0), 0);
  EXPECT_EQ(msg.wParam, 3u);
  // The quit is reported once; afterwards the queue is empty and usable again for later tests on
  // this thread.
  EXPECT_FALSE(PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE));
}

TEST(MessageQueue, AQueueHoldsAtMostTenThousandPostedMessages) {
  MSG msg;
  // Leftovers would count towards the limit, so the count has to start from an empty queue.
  while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) {
  }
  for (int i = 0; i < 10000; ++i) ASSERT_TRUE(PostMessage(nullptr, WM_USER, i, 0));
  SetLastError(0);
  EXPECT_FALSE(PostMessage(nullptr, WM_USER, 0, 0));
  EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_QUOTA);
  // Both ways of posting share one quota.
  EXPECT_FALSE(PostThreadMessage(GetCurrentThreadId(), WM_USER, 0, 0));
  EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_QUOTA);
  // The oldest message, with wParam 0, leaves and frees a single place, which the next post takes.
  ASSERT_TRUE(PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.wParam, 0u);
  EXPECT_TRUE(PostMessage(nullptr, WM_USER, 1, 0));
  // Empties the queue again, because later tests run on the same thread.
  while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) {
  }
}

TEST(MessageQueue, PeekFiltersByRangeAndWindowAndHonoursNoRemove) {
  HWND a = MakeWindow(0, {0, 0, 10, 10});
  HWND b = MakeWindow(0, {0, 0, 10, 10});
  ASSERT_TRUE(a && b);
  PostMessage(a, WM_USER + 1, 1, 0);
  PostMessage(b, WM_USER + 2, 2, 0);
  PostMessage(nullptr, WM_USER + 3, 3, 0);
  PostMessage(a, WM_USER + 4, 4, 0);
  MSG msg;
  // Range filter picks the first message in range, leaving earlier ones.
  ASSERT_TRUE(PeekMessage(&msg, nullptr, WM_USER + 3, WM_USER + 4, PM_NOREMOVE));
  EXPECT_EQ(msg.wParam, 3u);
  // The PM_NOREMOVE peek left message 3 in place, so the same filter finds it again and now takes
  // it out.
  ASSERT_TRUE(PeekMessage(&msg, nullptr, WM_USER + 3, WM_USER + 4, PM_REMOVE));
  EXPECT_EQ(msg.wParam, 3u);
  // Window filter.
  ASSERT_TRUE(PeekMessage(&msg, b, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.hwnd, b);
  EXPECT_EQ(msg.wParam, 2u);
  EXPECT_FALSE(PeekMessage(&msg, b, 0, 0, PM_REMOVE));
  // Thread messages only.
  EXPECT_FALSE(PeekMessage(&msg, reinterpret_cast<HWND>(-1), 0, 0, PM_REMOVE));
  // Destroying a window drops what was posted to it.
  DestroyWindow(a);
  // Of the four posts, 3 and 2 have been removed and 1 and 4 were for the destroyed window, so
  // nothing is left even though the other window still lives.
  EXPECT_FALSE(PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE));
  DestroyWindow(b);
  // A dead window is refused.
  SetLastError(0);
  EXPECT_FALSE(PostMessage(a, WM_USER, 0, 0));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
  // A dead window gives -1, which is non-zero: a loop testing only for truth would go on.
  EXPECT_EQ(GetMessage(&msg, a, 0, 0), -1);
}

TEST(MessageQueue, PostsFromSeveralThreadsKeepEachSendersOrder) {
  QueueThread receiver;
  std::vector<std::pair<WPARAM, LPARAM>> got;
  std::promise<void> all;
  constexpr int kSenders = 4, kEach = 200;
  // Created on the receiver so that the handler runs there, one message at a time; the vector then
  // needs no lock while it grows.
  HWND hwnd = receiver.Run([&] {
    return MakeWindow(0, {0, 0, 1, 1}, nullptr, [&](HWND, UINT m, WPARAM w, LPARAM l) -> std::optional<LRESULT> {
      if (m != WM_USER + 9) return std::nullopt;
      got.emplace_back(w, l);
      // Fires at exactly 4 * 200 = 800 messages, since a promise can be set only once.
      if (got.size() == kSenders * kEach) all.set_value();
      return 0;
    });
  });
  std::vector<std::thread> senders;
  for (int s = 0; s < kSenders; ++s)
    senders.emplace_back([=] {
      for (int i = 0; i < kEach; ++i) EXPECT_TRUE(PostMessage(hwnd, WM_USER + 9, s, i));
    });
  for (auto& t : senders) t.join();
  // Joining the senders shows only that everything was posted; this waits until it has been
  // handled.
  all.get_future().wait();
  // Holds the next lParam expected from each sender. Senders may interleave freely: (0, 0), (2,
  // 0), (0, 1) passes, but (0, 1) before (0, 0) does not.
  std::vector<LPARAM> next(kSenders, 0);
  for (auto [s, i] : got) {
    EXPECT_EQ(i, next[s]) << "sender " << s;
    next[s] = i + 1;
  }
  // The handler refers to locals declared after the receiver, which are destroyed before it, so
  // the window has to go first.
  receiver.Run([&] { DestroyWindow(hwnd); });
}

TEST(MessageQueue, SendMessageRunsOnTheOwnerAndAnswersNestedSends) {
  QueueThread owner;
  const DWORD self = GetCurrentThreadId();
  HWND mine = MakeWindow(0, {0, 0, 1, 1}, nullptr, [&](HWND, UINT m, WPARAM w, LPARAM) -> std::optional<LRESULT> {
    // The added 1 marks that the procedure ran on the test's own thread.
    if (m == WM_USER + 2) return static_cast<LRESULT>(w * 10 + (GetCurrentThreadId() == self ? 1 : 0));
    return std::nullopt;
  });
  HWND theirs = owner.Run([&] {
    return MakeWindow(0, {0, 0, 1, 1}, nullptr, [&](HWND, UINT m, WPARAM w, LPARAM) -> std::optional<LRESULT> {
      if (m == WM_USER + 1) {
        EXPECT_EQ(GetCurrentThreadId(), owner.threadId);
        EXPECT_TRUE(InSendMessage());
        // Sending back to the waiting sender must not deadlock.
        return SendMessage(mine, WM_USER + 2, w + 1, 0) + 1000;
      }
      return std::nullopt;
    });
  });
  // The 4 goes out, comes back as 5, and is answered on this thread with 5 * 10 + 1 = 51; the
  // owner adds 1000.
  EXPECT_EQ(SendMessage(theirs, WM_USER + 1, 4, 0), 1000 + 51);
  EXPECT_FALSE(InSendMessage());
  // Same thread: the procedure is called directly.
  EXPECT_EQ(SendMessage(mine, WM_USER + 2, 1, 0), 11);
  owner.Run([&] { DestroyWindow(theirs); });
  // A send to a destroyed window returns 0 at once instead of waiting for an answer.
  EXPECT_EQ(SendMessage(theirs, WM_USER + 1, 4, 0), 0);
  DestroyWindow(mine);
}

TEST(MessageQueue, SendNotifyMessageDoesNotWaitForTheOwner) {
  std::promise<HWND> created;
  // Manual reset and initially unset: it holds the owner in a wait that serves no messages.
  HANDLE go = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  // Atomic, because this thread reads it while the owner may be writing.
  std::atomic<WPARAM> got{0};
  std::thread owner([&] {
    created.set_value(MakeWindow(0, {0, 0, 1, 1}, nullptr, [&](HWND, UINT m, WPARAM w, LPARAM) -> std::optional<LRESULT> {
      if (m == WM_USER) got = w;
      return std::nullopt;
    }));
    WaitForSingleObject(go, INFINITE);  // not pumping while the notification is sent
    MSG msg;
    PeekMessage(&msg, nullptr, 0, 0, PM_NOREMOVE);  // runs it
  });
  HWND hwnd = created.get_future().get();
  EXPECT_TRUE(SendNotifyMessage(hwnd, WM_USER, 5, 0));
  // The owner is still blocked, so a 0 here shows that the call returned before the message was
  // handled.
  EXPECT_EQ(got.load(), 0u);
  SetEvent(go);
  owner.join();
  EXPECT_EQ(got.load(), 5u);
  CloseHandle(go);
}

TEST(MessageQueue, PendingSendToAThreadThatEndsReturnsZero) {
  std::promise<HWND> created;
  std::thread owner([&] {
    created.set_value(MakeWindow(0, {0, 0, 1, 1}));
    // Ends, without serving it, once a message sent to it waits.
    MsgWaitForMultipleObjects(0, nullptr, FALSE, INFINITE, QS_SENDMESSAGE);
  });
  HWND hwnd = created.get_future().get();
  // The owner ends without answering, and that has to release the sender with 0 rather than leave
  // it waiting.
  EXPECT_EQ(SendMessage(hwnd, WM_USER, 0, 0), 0);
  owner.join();
  // No one called DestroyWindow: a thread's windows go when the thread ends.
  EXPECT_FALSE(IsWindow(hwnd));
}

TEST(MessageQueue, DestroyWindowIsRefusedFromAnotherThread) {
  QueueThread owner;
  HWND hwnd = owner.Run([] { return MakeWindow(0, {0, 0, 1, 1}); });
  SetLastError(0);
  EXPECT_FALSE(DestroyWindow(hwnd));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_TRUE(IsWindow(hwnd));
  // The same call succeeds on the owning thread, so the refusal depended on the caller alone.
  EXPECT_TRUE(owner.Run([&] { return DestroyWindow(hwnd); }));
  EXPECT_FALSE(IsWindow(hwnd));
}

TEST(MsgWait, WakesForAPostedMessageAndForAHandle) {
  // Auto-reset: the second wait consumes the signal, so the two waits after it cannot be satisfied
  // by the handle.
  HANDLE event = CreateEvent(nullptr, FALSE, FALSE, nullptr);
  std::promise<DWORD> ready;
  std::promise<void> posted;
  std::vector<DWORD> results;
  std::thread waiter([&] {
    MSG msg;
    PeekMessage(&msg, nullptr, 0, 0, PM_NOREMOVE);
    ready.set_value(GetCurrentThreadId());
    // Input arrives.
    results.push_back(MsgWaitForMultipleObjects(1, &event, FALSE, INFINITE, QS_POSTMESSAGE));
    EXPECT_TRUE(PeekMessage(&msg, nullptr, 0, 0, PM_NOREMOVE));
    // Seen but not removed: no longer new, so the handle decides.
    posted.set_value();
    results.push_back(MsgWaitForMultipleObjects(1, &event, FALSE, INFINITE, QS_POSTMESSAGE));
    // With MWMO_INPUTAVAILABLE the waiting message counts.
    results.push_back(MsgWaitForMultipleObjectsEx(1, &event, 0, QS_POSTMESSAGE, MWMO_INPUTAVAILABLE));
    // A kind outside the mask does not wake: time-out.
    results.push_back(MsgWaitForMultipleObjects(1, &event, FALSE, 30, QS_SENDMESSAGE));
  });
  const DWORD id = ready.get_future().get();
  ASSERT_TRUE(PostThreadMessage(id, WM_USER, 0, 0));
  // The event is set only after the first wait has returned; set earlier, it could have ended that
  // wait in place of the message.
  posted.get_future().wait();
  SetEvent(event);
  waiter.join();
  ASSERT_EQ(results.size(), 4u);
  // With one handle, WAIT_OBJECT_0 + 1 means input, and WAIT_OBJECT_0 means the handle itself.
  EXPECT_EQ(results[0], WAIT_OBJECT_0 + 1);
  EXPECT_EQ(results[1], WAIT_OBJECT_0);
  EXPECT_EQ(results[2], WAIT_OBJECT_0 + 1);
  EXPECT_EQ(results[3], static_cast<DWORD>(WAIT_TIMEOUT));
  CloseHandle(event);
}

TEST(MsgWait, SentMessagesWakeAndArePeekedThrough) {
  // The waiting pattern of a worker that must keep serving sent messages.
  std::promise<HWND> created;
  HANDLE done = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  std::thread worker([&] {
    created.set_value(MakeWindow(0, {0, 0, 1, 1}, nullptr, [](HWND, UINT m, WPARAM w, LPARAM) -> std::optional<LRESULT> {
      if (m == WM_USER) return static_cast<LRESULT>(w + 1);
      return std::nullopt;
    }));
    for (;;) {
      const DWORD r = MsgWaitForMultipleObjects(1, &done, FALSE, INFINITE, QS_SENDMESSAGE);
      if (r == WAIT_OBJECT_0) break;
      ASSERT_EQ(r, WAIT_OBJECT_0 + 1);
      MSG msg;
      // Nothing is posted, so the peek finds no message; it is called because sent messages run
      // inside it.
      PeekMessage(&msg, nullptr, 0, 0, PM_NOREMOVE);
    }
  });
  HWND hwnd = created.get_future().get();
  // Each send blocks until the worker has woken, peeked and answered, so the 20 rounds go strictly
  // one by one.
  for (WPARAM i = 0; i < 20; ++i) EXPECT_EQ(SendMessage(hwnd, WM_USER, i, 0), static_cast<LRESULT>(i + 1));
  SetEvent(done);
  worker.join();
  CloseHandle(done);
}

TEST(MsgWait, WaitAllNeedsHandlesAndInput) {
  // Signalled from the start and manual reset, so only the missing input can hold up the first
  // wait.
  HANDLE event = CreateEvent(nullptr, TRUE, TRUE, nullptr);
  MSG msg;
  // A message left from an earlier test could count as input and end the wait early.
  while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) {
  }
  // The handle alone is not enough.
  EXPECT_EQ(MsgWaitForMultipleObjects(1, &event, TRUE, 20, QS_POSTMESSAGE), static_cast<DWORD>(WAIT_TIMEOUT));
  PostMessage(nullptr, WM_USER, 0, 0);
  EXPECT_EQ(MsgWaitForMultipleObjects(1, &event, TRUE, 1000, QS_POSTMESSAGE), WAIT_OBJECT_0);
  EXPECT_TRUE(PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE));
  CloseHandle(event);
  // Too many handles.
  std::vector<HANDLE> many(MAXIMUM_WAIT_OBJECTS, event);
  SetLastError(0);
  // The queue takes up one place in the wait, so at most MAXIMUM_WAIT_OBJECTS - 1 handles are
  // allowed.
  EXPECT_EQ(MsgWaitForMultipleObjects(MAXIMUM_WAIT_OBJECTS, many.data(), FALSE, 0, QS_ALLINPUT), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(QueueStatus, ReportsPresentAndNewKinds) {
  MSG msg;
  while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) {
  }
  EXPECT_EQ(GetQueueStatus(QS_ALLINPUT), 0u);
  PostMessage(nullptr, WM_USER, 0, 0);
  // The high word tells which kinds are in the queue, the low word which are new since the last
  // look; the call itself ends their being new.
  DWORD s = GetQueueStatus(QS_POSTMESSAGE);
  EXPECT_EQ(HIWORD(s), QS_POSTMESSAGE);
  EXPECT_EQ(LOWORD(s), QS_POSTMESSAGE);
  // Still there, no longer new.
  s = GetQueueStatus(QS_POSTMESSAGE);
  EXPECT_EQ(HIWORD(s), QS_POSTMESSAGE);
  EXPECT_EQ(LOWORD(s), 0u);
  PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE);
  EXPECT_EQ(HIWORD(GetQueueStatus(QS_POSTMESSAGE)), 0u);
}

TEST(Timers, WindowTimerFiresWithItsIdAndStops) {
  HWND hwnd = MakeWindow(0, {0, 0, 1, 1});
  Log().Clear();
  ASSERT_EQ(SetTimer(hwnd, 42, 10, nullptr), 42u);
  MSG msg;
  int fired = 0;
  // Retrieves exactly three timer messages, which is the count the log is checked for afterwards.
  while (fired < 3 && GetMessage(&msg, nullptr, 0, 0) > 0) {
    if (msg.message == WM_TIMER) {
      EXPECT_EQ(msg.hwnd, hwnd);
      EXPECT_EQ(msg.wParam, 42u);
      ++fired;
    }
    DispatchMessage(&msg);
  }
  EXPECT_EQ(Log().Count(hwnd, WM_TIMER), 3u);
  EXPECT_TRUE(KillTimer(hwnd, 42));
  // The second kill fails because the first has already removed the timer.
  EXPECT_FALSE(KillTimer(hwnd, 42));
  // Nothing more comes: a marker posted after a wait longer than the interval is first.
  HANDLE never = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  // The event is never set, so only a timer could end the wait; 50 ms is enough for several
  // intervals of 10.
  EXPECT_EQ(MsgWaitForMultipleObjects(1, &never, FALSE, 50, QS_TIMER), static_cast<DWORD>(WAIT_TIMEOUT));
  CloseHandle(never);
  EXPECT_FALSE(PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE));
  DestroyWindow(hwnd);
}

// Global because a timer procedure is a plain function and cannot capture a local counter.
std::atomic<int> procCalls{0};
void CountingTimerProc(HWND, UINT message, UINT_PTR, DWORD) {
  if (message == WM_TIMER) ++procCalls;
}

TEST(Timers, ThreadTimerWithProcedureAndKillDropsTheDueTimer) {
  procCalls = 0;
  // Without a window the system picks the id, so the returned value is the one to compare and to
  // kill.
  const UINT_PTR id = SetTimer(nullptr, 0, 10, CountingTimerProc);
  ASSERT_NE(id, 0u);
  MSG msg;
  while (procCalls < 2 && GetMessage(&msg, nullptr, 0, 0) > 0) {
    if (msg.message == WM_TIMER) {
      EXPECT_EQ(msg.hwnd, nullptr);
      EXPECT_EQ(msg.wParam, id);
    }
    // The message has no window; dispatching it is what calls the timer procedure.
    DispatchMessage(&msg);
  }
  EXPECT_EQ(procCalls, 2);
  // Let it come due again, then kill it before retrieving.
  HANDLE never = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  ASSERT_EQ(MsgWaitForMultipleObjects(1, &never, FALSE, 5000, QS_TIMER), WAIT_OBJECT_0 + 1);
  EXPECT_EQ(HIWORD(GetQueueStatus(QS_TIMER)), QS_TIMER);
  EXPECT_TRUE(KillTimer(nullptr, id));
  // Killing the timer also withdraws the tick that was already due, so neither the status nor the
  // peek below sees one.
  EXPECT_EQ(HIWORD(GetQueueStatus(QS_TIMER)), 0u);
  EXPECT_FALSE(PeekMessage(&msg, nullptr, WM_TIMER, WM_TIMER, PM_REMOVE));
  CloseHandle(never);
}

TEST(Timers, ResettingATimerReplacesIt) {
  HWND hwnd = MakeWindow(0, {0, 0, 1, 1});
  EXPECT_EQ(SetTimer(hwnd, 1, 100000, nullptr), 1u);
  // The same window and id replace the first timer. Were its 100 seconds still in force, the
  // GetMessage below would block that long.
  EXPECT_EQ(SetTimer(hwnd, 1, 10, nullptr), 1u);
  MSG msg;
  ASSERT_TRUE(GetMessage(&msg, hwnd, WM_TIMER, WM_TIMER));
  EXPECT_EQ(msg.wParam, 1u);
  EXPECT_TRUE(KillTimer(hwnd, 1));
  DestroyWindow(hwnd);
  // A destroyed window can have no timer, which SetTimer reports as 0.
  EXPECT_EQ(SetTimer(hwnd, 1, 10, nullptr), 0u);
}

TEST(RegisterWindowMessage, SameNameSameIdIgnoringCase) {
  const UINT a = RegisterWindowMessage(u"AMUnblock");
  // Registered messages take ids from 0xC000 to 0xFFFF, above the WM_USER and WM_APP ranges.
  EXPECT_GE(a, 0xC000u);
  EXPECT_LE(a, 0xFFFFu);
  EXPECT_EQ(RegisterWindowMessage(u"amunblock"), a);
  EXPECT_EQ(RegisterWindowMessage(u"AMUNBLOCK"), a);
  const UINT b = RegisterWindowMessage(u"Kinetra.Other");
  EXPECT_NE(b, a);
  EXPECT_GE(b, 0xC000u);
  EXPECT_EQ(RegisterWindowMessage(u""), 0u);
  // Any thread sees the same ids.
  UINT fromThread = 0;
  // Joined within the statement, so the id is written before it is compared.
  std::thread([&] { fromThread = RegisterWindowMessage(u"AmUnBlock"); }).join();
  EXPECT_EQ(fromThread, a);
}

}  // namespace
