// Events, semaphores, mutexes, threads as handles, and the waits on them, across threads.
// Threads that must be blocked in a wait before the test goes on enter it through
// SignalObjectAndWait, which signals "ready" only once the wait has begun.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "win32/LastError.h"
#include "win32/Synch.h"
#include "win32/Thread.h"

namespace {

// Runs kernel objects through their state changes and blocks real threads on them to see who
// wakes, what a wait takes and which error a refused call leaves. A typical test creates its
// objects through Handles, starts TestThreads that announce themselves on a semaphore, signals the
// object under test and compares the exit codes, which carry the wait results. Handles is declared
// before the threads, so destruction joins the threads first and closes the objects afterwards.
// Waits with a zero time-out serve as probes, but a successful probe also takes an auto-reset
// signal, a semaphore count or a mutex level.
constexpr DWORD kGenerous = 30000;  // ms; a wait that should succeed long before this

// A thread running a std::function through CreateThread; the handle is closed on destruction.
class TestThread {
 public:
  explicit TestThread(std::function<DWORD()> body, DWORD flags = 0) : body_(std::move(body)) {
    // The new thread may run before CreateThread returns, so body_ has to be ready by now, which
    // the initializer list ensures. The thread keeps this pointer, so the object must not move.
    handle_ = CreateThread(nullptr, 0, &Run, this, flags, &id_);
  }
  ~TestThread() {
    if (handle_) {
      // Waits without a limit because the running body uses body_ and the test's locals, which
      // must not disappear beneath it.
      WaitForSingleObject(handle_, INFINITE);
      CloseHandle(handle_);
    }
  }
  HANDLE handle() const { return handle_; }
  DWORD id() const { return id_; }
  DWORD Join() {
    // Does not close the handle, so the destructor still can. The exit code is what the body
    // returned, which lets a test judge a thread's wait result from the main thread.
    EXPECT_EQ(WaitForSingleObject(handle_, kGenerous), WAIT_OBJECT_0);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeThread(handle_, &code));
    return code;
  }

 private:
  // Static because CreateThread takes a plain function; the object comes back through the
  // parameter.
  static DWORD Run(LPVOID self) { return static_cast<TestThread*>(self)->body_(); }
  std::function<DWORD()> body_;
  HANDLE handle_ = nullptr;
  DWORD id_ = 0;
};

// Waits for `count` signals of the ready semaphore.
void AwaitReady(HANDLE ready, int count) {
  for (int i = 0; i < count; ++i) ASSERT_EQ(WaitForSingleObject(ready, kGenerous), WAIT_OBJECT_0);
}

// Owns the handles given to it and closes them when the scope ends. Handles that a test closes
// itself must stay out of it, or they would be closed twice.
struct Handles {
  std::vector<HANDLE> list;
  ~Handles() {
    for (HANDLE h : list) CloseHandle(h);
  }
  HANDLE Add(HANDLE h) {
    EXPECT_NE(h, nullptr);
    list.push_back(h);
    return h;
  }
};

}  // namespace

TEST(Event, ManualAndAutoResetStates) {
  Handles h;
  HANDLE manual = h.Add(CreateEvent(nullptr, TRUE, TRUE, nullptr));
  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0) << "manual reset stays signalled";
  EXPECT_TRUE(ResetEvent(manual));
  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_TIMEOUT);

  HANDLE automatic = h.Add(CreateEvent(nullptr, FALSE, FALSE, nullptr));
  EXPECT_EQ(WaitForSingleObject(automatic, 0), WAIT_TIMEOUT);
  EXPECT_TRUE(SetEvent(automatic));
  EXPECT_TRUE(SetEvent(automatic));  // no count: still one signal
  EXPECT_EQ(WaitForSingleObject(automatic, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(automatic, 0), WAIT_TIMEOUT) << "a wait takes the signal";

  // A pulse without waiters leaves either kind clear.
  EXPECT_TRUE(PulseEvent(manual));
  // Both events were left clear by the waits above, so a timeout below means the pulse stored
  // nothing.
  EXPECT_TRUE(PulseEvent(automatic));
  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_TIMEOUT);
  EXPECT_EQ(WaitForSingleObject(automatic, 0), WAIT_TIMEOUT);
}

TEST(Event, AutoResetReleasesExactlyOneWaiterPerSignal) {
  constexpr int kWaiters = 4;
  Handles h;
  HANDLE event = h.Add(CreateEvent(nullptr, FALSE, FALSE, nullptr));
  HANDLE ready = h.Add(CreateSemaphore(nullptr, 0, kWaiters, nullptr));
  HANDLE woken = h.Add(CreateSemaphore(nullptr, 0, kWaiters, nullptr));
  std::vector<std::unique_ptr<TestThread>> threads;
  for (int i = 0; i < kWaiters; ++i)
    threads.push_back(std::make_unique<TestThread>([&] {
      // Announces the thread and begins the wait as one step. Once four announcements are in, a
      // SetEvent goes to a blocked waiter and does not linger in the event.
      DWORD r = SignalObjectAndWait(ready, event, INFINITE, FALSE);
      ReleaseSemaphore(woken, 1, nullptr);
      return r;
    }));
  AwaitReady(ready, kWaiters);
  for (int round = 1; round <= kWaiters; ++round) {
    ASSERT_TRUE(SetEvent(event));
    // The signal went to a waiter at once: the event is clear again.
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT) << "round " << round;
    ASSERT_EQ(WaitForSingleObject(woken, kGenerous), WAIT_OBJECT_0);
    // The woken count should be 0 after the wait above. Adding one reports the count before it, so
    // a second waiter released in this round would give 1; the wait that follows takes the added
    // count out again.
    LONG previous = -1;
    // Exactly one waiter per signal: no further wake-up was counted.
    ASSERT_TRUE(ReleaseSemaphore(woken, 1, &previous));
    EXPECT_EQ(previous, 0) << "round " << round;
    ASSERT_EQ(WaitForSingleObject(woken, 0), WAIT_OBJECT_0);
  }
  // Four rounds with one signal each have freed the four waiters.
  for (auto& t : threads) EXPECT_EQ(t->Join(), WAIT_OBJECT_0);
}

TEST(Event, ManualResetReleasesAllWaiters) {
  constexpr int kWaiters = 5;
  Handles h;
  HANDLE event = h.Add(CreateEvent(nullptr, TRUE, FALSE, nullptr));
  HANDLE ready = h.Add(CreateSemaphore(nullptr, 0, kWaiters, nullptr));
  std::vector<std::unique_ptr<TestThread>> threads;
  for (int i = 0; i < kWaiters; ++i)
    threads.push_back(
        std::make_unique<TestThread>([&] { return SignalObjectAndWait(ready, event, INFINITE, FALSE); }));
  AwaitReady(ready, kWaiters);
  ASSERT_TRUE(SetEvent(event));
  // A single SetEvent has to satisfy all five waits, since a wait does not clear a manual-reset
  // event.
  for (auto& t : threads) EXPECT_EQ(t->Join(), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0) << "still signalled";
}

TEST(Event, PulseReleasesCurrentWaitersOnly) {
  constexpr int kWaiters = 3;
  // The same steps run for both kinds: one pulse frees all three waiters of a manual-reset event,
  // but one waiter of an auto-reset event.
  for (BOOL manual : {TRUE, FALSE}) {
    Handles h;
    HANDLE event = h.Add(CreateEvent(nullptr, manual, FALSE, nullptr));
    HANDLE ready = h.Add(CreateSemaphore(nullptr, 0, kWaiters, nullptr));
    std::atomic<int> released{0};
    std::vector<std::unique_ptr<TestThread>> threads;
    for (int i = 0; i < kWaiters; ++i)
      threads.push_back(std::make_unique<TestThread>([&] {
        DWORD r = SignalObjectAndWait(ready, event, kGenerous, FALSE);
        ++released;
        return r;
      }));
    AwaitReady(ready, kWaiters);
    ASSERT_TRUE(PulseEvent(event));
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT) << "a pulse leaves the event clear";
    if (manual) {
      for (auto& t : threads) EXPECT_EQ(t->Join(), WAIT_OBJECT_0);
      EXPECT_EQ(released.load(), kWaiters);
    } else {
      // One waiter per pulse; the rest stay blocked until pulsed themselves.
      for (int i = 1; i < kWaiters; ++i) ASSERT_TRUE(PulseEvent(event));
      // One pulse before the branch and two in the loop make three for three waiters. No pause is
      // needed between them, because the waiters were already blocked and a pulse finds one
      // directly.
      for (auto& t : threads) EXPECT_EQ(t->Join(), WAIT_OBJECT_0);
      EXPECT_EQ(released.load(), kWaiters);
    }
  }
}

TEST(Semaphore, CountsAndMaximum) {
  Handles h;
  // Starts at 2 of at most 3, so two waits succeed and the third finds nothing.
  HANDLE s = h.Add(CreateSemaphore(nullptr, 2, 3, nullptr));
  EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_TIMEOUT);
  LONG previous = -1;
  EXPECT_TRUE(ReleaseSemaphore(s, 2, &previous));
  EXPECT_EQ(previous, 0);
  SetLastError(0);
  previous = -1;
  EXPECT_FALSE(ReleaseSemaphore(s, 2, &previous)) << "2 + 2 passes the maximum of 3";
  EXPECT_EQ(GetLastError(), ERROR_TOO_MANY_POSTS);
  // The count is still 2 here, since a release that would pass the maximum adds nothing at all,
  // not even the part that would fit. This one brings it to 3, which the loop below drains.
  EXPECT_TRUE(ReleaseSemaphore(s, 1, &previous));
  EXPECT_EQ(previous, 2) << "the refused release changed nothing";
  EXPECT_FALSE(ReleaseSemaphore(s, 0, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_TIMEOUT);

  struct Bad {
    LONG initial, maximum;
  };
  // In turn: a start above the maximum, a maximum of zero, a negative start and a negative
  // maximum.
  for (Bad bad : {Bad{2, 1}, Bad{0, 0}, Bad{-1, 5}, Bad{0, -1}}) {
    SetLastError(0);
    EXPECT_EQ(CreateSemaphore(nullptr, bad.initial, bad.maximum, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  }
}

TEST(Semaphore, EachCountReleasesOneWaiter) {
  constexpr int kConsumers = 4;
  constexpr int kItemsEach = 200;
  Handles h;
  // The maximum equals the total of 4 * 200 = 800, so the releases fit even if no consumer has run
  // yet.
  HANDLE items = h.Add(CreateSemaphore(nullptr, 0, kConsumers * kItemsEach, nullptr));
  std::atomic<int> taken{0};
  std::vector<std::unique_ptr<TestThread>> threads;
  for (int i = 0; i < kConsumers; ++i)
    threads.push_back(std::make_unique<TestThread>([&] {
      for (int k = 0; k < kItemsEach; ++k) {
        if (WaitForSingleObject(items, kGenerous) != WAIT_OBJECT_0) return DWORD{1};
        ++taken;
      }
      return DWORD{0};
    }));
  // 400 releases of 2 each give 800 counts, so one release may have to wake two consumers.
  for (int k = 0; k < kConsumers * kItemsEach; k += 2) ASSERT_TRUE(ReleaseSemaphore(items, 2, nullptr));
  for (auto& t : threads) EXPECT_EQ(t->Join(), 0u);
  EXPECT_EQ(taken.load(), kConsumers * kItemsEach);
  EXPECT_EQ(WaitForSingleObject(items, 0), WAIT_TIMEOUT) << "no count left over";
}

TEST(Mutex, RecursiveOwnershipAndNotOwner) {
  Handles h;
  HANDLE m = h.Add(CreateMutex(nullptr, TRUE, nullptr));
  // Created as owned, the mutex stands at one level and this wait makes it two. Two releases are
  // therefore needed further down.
  EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0) << "the owner enters again";
  TestThread other([&] {
    DWORD r = WaitForSingleObject(m, 0);
    SetLastError(0);
    BOOL released = ReleaseMutex(m);
    // The last error belongs to the calling thread, so it is judged here and passed out as an exit
    // code. It was set to 0 beforehand so that the code must stem from the failed release.
    return (r == WAIT_TIMEOUT && !released && GetLastError() == ERROR_NOT_OWNER) ? DWORD{0} : DWORD{1};
  });
  EXPECT_EQ(other.Join(), 0u);
  EXPECT_TRUE(ReleaseMutex(m));
  EXPECT_TRUE(ReleaseMutex(m));
  EXPECT_FALSE(ReleaseMutex(m)) << "released as often as taken";
  EXPECT_EQ(GetLastError(), ERROR_NOT_OWNER);
  // A fresh thread can take the mutex only if the last level was really given back.
  TestThread taker([&] {
    DWORD r = WaitForSingleObject(m, 0);
    ReleaseMutex(m);
    return r;
  });
  EXPECT_EQ(taker.Join(), WAIT_OBJECT_0);
}

TEST(Mutex, OwnerEndingAbandonsIt) {
  Handles h;
  HANDLE m = h.Add(CreateMutex(nullptr, FALSE, nullptr));
  HANDLE other = h.Add(CreateEvent(nullptr, TRUE, FALSE, nullptr));
  HANDLE ready = h.Add(CreateSemaphore(nullptr, 0, 1, nullptr));
  {
    TestThread owner([&] { return WaitForSingleObject(m, 0); });  // ends owning m
    EXPECT_EQ(owner.Join(), WAIT_OBJECT_0);
  }
  HANDLE pair[] = {other, m};
  // The event at index 0 is clear, so the abandoned mutex is reported with its index 1. Despite
  // the special result, this thread now owns it.
  EXPECT_EQ(WaitForMultipleObjects(2, pair, FALSE, 0), WAIT_ABANDONED_0 + 1);
  EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0) << "abandonment is reported once";
  // Two releases, one for the abandoned wait and one for the second wait by the same owner.
  ASSERT_TRUE(ReleaseMutex(m));
  ASSERT_TRUE(ReleaseMutex(m));

  // A wait-all reports the index of the abandoned mutex and still takes everything.
  {
    TestThread owner([&] { return WaitForSingleObject(m, 0); });
    EXPECT_EQ(owner.Join(), WAIT_OBJECT_0);
  }
  HANDLE once = h.Add(CreateEvent(nullptr, FALSE, TRUE, nullptr));
  // The three are ready in different ways: an auto-reset event, a manual-reset event and an
  // abandoned mutex. The index 2 in the result points at the mutex.
  HANDLE trio[] = {once, other, m};
  SetEvent(other);
  EXPECT_EQ(WaitForMultipleObjects(3, trio, TRUE, 0), WAIT_ABANDONED_0 + 2);
  EXPECT_EQ(WaitForSingleObject(once, 0), WAIT_TIMEOUT) << "the auto-reset event was taken too";
  ASSERT_TRUE(ReleaseMutex(m));
  // Clears the manual-reset event, which the wait-all left signalled.
  ResetEvent(other);

  // A waiter blocked on the mutex learns of the abandonment when the owner ends.
  HANDLE owned = h.Add(CreateEvent(nullptr, TRUE, FALSE, nullptr));
  HANDLE go = h.Add(CreateEvent(nullptr, TRUE, FALSE, nullptr));
  TestThread owner([&] {
    DWORD r = WaitForSingleObject(m, 0);
    // Signals while holding the mutex and then sleeps on go, so the mutex stays taken until the
    // test lets this thread end.
    return r == WAIT_OBJECT_0 ? SignalObjectAndWait(owned, go, kGenerous, FALSE) : r;
  });
  // The owner must have the mutex before the waiter starts; otherwise the waiter could take it
  // first and would see no abandonment.
  ASSERT_EQ(WaitForSingleObject(owned, kGenerous), WAIT_OBJECT_0);
  TestThread waiter([&] {
    DWORD r = SignalObjectAndWait(ready, m, kGenerous, FALSE);
    ReleaseMutex(m);
    return r;
  });
  AwaitReady(ready, 1);
  // The owner now returns without releasing, while the waiter is known to be blocked on the mutex.
  ASSERT_TRUE(SetEvent(go));
  EXPECT_EQ(owner.Join(), WAIT_OBJECT_0);
  EXPECT_EQ(waiter.Join(), WAIT_ABANDONED_0);
  EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0) << "released by the waiter, not abandoned again";
  EXPECT_TRUE(ReleaseMutex(m));
}

TEST(WaitAll, TakesAllOrNothing) {
  Handles h;
  HANDLE a = h.Add(CreateEvent(nullptr, FALSE, FALSE, nullptr));
  HANDLE b = h.Add(CreateEvent(nullptr, FALSE, FALSE, nullptr));
  HANDLE s = h.Add(CreateSemaphore(nullptr, 0, 5, nullptr));
  HANDLE all[] = {a, b, s};
  TestThread waiter([&] { return WaitForMultipleObjects(3, all, TRUE, kGenerous); });

  // Whether or not the waiter has begun, it cannot finish and must take nothing.
  ASSERT_TRUE(SetEvent(a));
  ASSERT_TRUE(ReleaseSemaphore(s, 1, nullptr));
  // Takes the signal of a back. The waiter still lacks b, so it must not have claimed a or the
  // semaphore count in the meantime.
  EXPECT_EQ(WaitForSingleObject(a, 0), WAIT_OBJECT_0) << "a was left for others";
  LONG previous = -1;
  // The count goes 1, 2 and back to 1 with the wait below. Had the waiter taken the first count,
  // the previous value would be 0.
  ASSERT_TRUE(ReleaseSemaphore(s, 1, &previous));
  EXPECT_EQ(previous, 1) << "the semaphore count was left alone";
  EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_OBJECT_0);
  // A thread's handle is signalled when it ends, so a timeout here shows that the waiter is still
  // waiting.
  EXPECT_EQ(WaitForSingleObject(waiter.handle(), 0), WAIT_TIMEOUT);

  // One semaphore count is left from before, so setting b completes the set and the waiter takes
  // all three together.
  ASSERT_TRUE(SetEvent(a));
  ASSERT_TRUE(SetEvent(b));
  EXPECT_EQ(waiter.Join(), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(a, 0), WAIT_TIMEOUT) << "taken by the wait-all";
  EXPECT_EQ(WaitForSingleObject(b, 0), WAIT_TIMEOUT);
  EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_TIMEOUT);
}

TEST(WaitAll, WithMutexHeldElsewhere) {
  Handles h;
  HANDLE m = h.Add(CreateMutex(nullptr, TRUE, nullptr));
  HANDLE e = h.Add(CreateEvent(nullptr, TRUE, TRUE, nullptr));
  HANDLE both[] = {e, m};
  TestThread waiter([&] {
    DWORD r = WaitForMultipleObjects(2, both, TRUE, kGenerous);
    // Released before the thread ends, so the mutex is not left abandoned.
    ReleaseMutex(m);
    return r;
  });
  EXPECT_EQ(WaitForSingleObject(waiter.handle(), 0), WAIT_TIMEOUT);
  // The mutex counts as available to its owner, so the wait-all succeeds and raises the ownership
  // to two levels. Both must be released before the waiter can finish.
  EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 0), WAIT_OBJECT_0) << "the owner itself may take both";
  ASSERT_TRUE(ReleaseMutex(m));
  ASSERT_TRUE(ReleaseMutex(m));
  EXPECT_EQ(waiter.Join(), WAIT_OBJECT_0);
}

// Philosophers each need two neighbouring forks (auto-reset events) at once. A wait-all
// that held one fork while waiting for the other would deadlock; one that let two
// philosophers share a fork would be caught by the in-use marks.
TEST(WaitAll, PhilosophersNeverShareAForkNorDeadlock) {
  constexpr int kSeats = 5;
  constexpr int kMeals = 300;
  Handles h;
  std::array<HANDLE, kSeats> forks;
  std::array<std::atomic<int>, kSeats> inUse{};
  for (HANDLE& f : forks) f = h.Add(CreateEvent(nullptr, FALSE, TRUE, nullptr));
  std::atomic<int> conflicts{0};
  std::vector<std::unique_ptr<TestThread>> threads;
  for (int seat = 0; seat < kSeats; ++seat)
    threads.push_back(std::make_unique<TestThread>([&, seat] {
      // The last seat wraps round: seat 4 uses forks 4 and 0. This closes the ring in which
      // holding one fork while waiting for another could deadlock.
      const int left = seat, right = (seat + 1) % kSeats;
      HANDLE mine[] = {forks[left], forks[right]};
      for (int meal = 0; meal < kMeals; ++meal) {
        if (WaitForMultipleObjects(2, mine, TRUE, kGenerous) != WAIT_OBJECT_0) return DWORD{1};
        // The increment yields the mark's earlier value, so anything but 0 means a neighbour is
        // using the same fork.
        if (inUse[left]++ != 0 || inUse[right]++ != 0) ++conflicts;
        // The marks are cleared before the forks go back. In the other order a neighbour could
        // take a fork, find the old mark and count a conflict that never happened.
        --inUse[left];
        --inUse[right];
        SetEvent(forks[left]);
        SetEvent(forks[right]);
      }
      return DWORD{0};
    }));
  for (auto& t : threads) EXPECT_EQ(t->Join(), 0u);
  EXPECT_EQ(conflicts.load(), 0);
  HANDLE all[kSeats];
  std::copy(forks.begin(), forks.end(), all);
  // Taking all five at once with no time-out succeeds only if each fork was put back.
  EXPECT_EQ(WaitForMultipleObjects(kSeats, all, TRUE, 0), WAIT_OBJECT_0) << "every fork returned";
}

TEST(WaitAny, LowestSignalledIndexWins) {
  Handles h;
  HANDLE e[3];
  for (HANDLE& x : e) x = h.Add(CreateEvent(nullptr, TRUE, FALSE, nullptr));
  EXPECT_EQ(WaitForMultipleObjects(3, e, FALSE, 0), WAIT_TIMEOUT);
  // The events are manual-reset, so these waits take nothing and the signals add up: first index 2
  // alone, then 1 and 2, of which 1 is reported.
  SetEvent(e[2]);
  EXPECT_EQ(WaitForMultipleObjects(3, e, FALSE, 0), WAIT_OBJECT_0 + 2);
  SetEvent(e[1]);
  EXPECT_EQ(WaitForMultipleObjects(3, e, FALSE, 0), WAIT_OBJECT_0 + 1);
  HANDLE twice[] = {e[0], e[0], e[1]};
  // e[0] is still clear at both of its places, so the first signalled entry is e[1] at index 2.
  EXPECT_EQ(WaitForMultipleObjects(3, twice, FALSE, 0), WAIT_OBJECT_0 + 2) << "a repeated handle is fine";

  // Woken from another thread by the object it waits on.
  HANDLE ready = h.Add(CreateSemaphore(nullptr, 0, 1, nullptr));
  HANDLE a = h.Add(CreateEvent(nullptr, FALSE, FALSE, nullptr));
  HANDLE b = h.Add(CreateEvent(nullptr, FALSE, FALSE, nullptr));
  HANDLE ab[] = {a, b};
  TestThread waiter([&] {
    // Announced before the wait begins, so the signal may come first. That does no harm, because
    // the auto-reset event keeps it until the wait takes it.
    ReleaseSemaphore(ready, 1, nullptr);
    return WaitForMultipleObjects(2, ab, FALSE, kGenerous);
  });
  AwaitReady(ready, 1);
  SetEvent(b);
  EXPECT_EQ(waiter.Join(), WAIT_OBJECT_0 + 1);
  EXPECT_EQ(WaitForSingleObject(b, 0), WAIT_TIMEOUT) << "the auto-reset signal was taken";
}

// The message layer builds its message-pumping wait by appending its queue event.
TEST(WaitAny, ExtraQueueEventReportsIndexAfterCallerHandles) {
  Handles h;
  HANDLE work = h.Add(CreateEvent(nullptr, TRUE, FALSE, nullptr));
  HANDLE queue = h.Add(CreateEvent(nullptr, FALSE, FALSE, nullptr));
  HANDLE ready = h.Add(CreateSemaphore(nullptr, 0, 1, nullptr));
  HANDLE handles[] = {work, queue};
  TestThread poster([&] {
    WaitForSingleObject(ready, kGenerous);
    // The outcome of SetEvent becomes the exit code, so a non-zero code means that the signal was
    // sent.
    return DWORD(SetEvent(queue));
  });
  ReleaseSemaphore(ready, 1, nullptr);
  // work is clear, so the only way to succeed is through the queue event, one place after the
  // caller's handle.
  EXPECT_EQ(WaitForMultipleObjects(2, handles, FALSE, kGenerous), WAIT_OBJECT_0 + 1);
  EXPECT_NE(poster.Join(), 0u);
  // Wait-all: the objects alone are not enough, input must be there too.
  SetEvent(work);
  // The wait-any above took the queue signal, so work alone is signalled and the set is
  // incomplete.
  EXPECT_EQ(WaitForMultipleObjects(2, handles, TRUE, 0), WAIT_TIMEOUT);
  SetEvent(queue);
  EXPECT_EQ(WaitForMultipleObjects(2, handles, TRUE, 0), WAIT_OBJECT_0);
}

TEST(Wait, TimeOutsComeNoEarlierThanAsked) {
  Handles h;
  HANDLE e = h.Add(CreateEvent(nullptr, TRUE, FALSE, nullptr));
  HANDLE f = h.Add(CreateEvent(nullptr, TRUE, FALSE, nullptr));
  HANDLE both[] = {e, f};
  using Clock = std::chrono::steady_clock;
  for (DWORD ms : {1u, 20u, 60u}) {
    // The start is read before the call, so the measured span covers the whole wait. Only a lower
    // bound is checked, since a busy machine may wake the thread late.
    auto start = Clock::now();
    EXPECT_EQ(WaitForSingleObject(e, ms), WAIT_TIMEOUT);
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(ms));
    start = Clock::now();
    EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, ms), WAIT_TIMEOUT);
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(ms));
    start = Clock::now();
    EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, ms), WAIT_TIMEOUT);
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(ms));
  }
  // A timed-out wait leaves nothing behind: a later signal is still there to take.
  SetEvent(e);
  EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_OBJECT_0);
}

TEST(Wait, InvalidHandlesAndArguments) {
  Handles h;
  HANDLE e = h.Add(CreateEvent(nullptr, TRUE, TRUE, nullptr));
  HANDLE s = h.Add(CreateSemaphore(nullptr, 1, 1, nullptr));
  // Created last and closed at once, so no later creation in this test can be given the same
  // value.
  HANDLE closed = CreateEvent(nullptr, TRUE, TRUE, nullptr);
  ASSERT_TRUE(CloseHandle(closed));

  // Four kinds of unusable handle: null, closed, made up, and the process pudo handle, which these
  // waits refuse too.
  for (HANDLE bad : {HANDLE{nullptr}, closed, reinterpret_cast<HANDLE>(0x12345678), GetCurrentProcess()}) {
    SetLastError(0);
    EXPECT_EQ(WaitForSingleObject(bad, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    HANDLE pair[] = {e, bad};
    SetLastError(0);
    // The signalled e comes first and would satisfy a wait-any by itself, so the failure shows
    // that the handles are checked before any state is looked at.
    EXPECT_EQ(WaitForMultipleObjects(2, pair, FALSE, 0), WAIT_FAILED) << "even though e is signalled";
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    SetLastError(0);
    EXPECT_FALSE(SetEvent(bad));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  }
  SetLastError(0);
  EXPECT_FALSE(CloseHandle(closed)) << "closed twice";
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_FALSE(CloseHandle(nullptr));

  // Operations of one kind on an object of another.
  SetLastError(0);
  EXPECT_FALSE(SetEvent(s));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_FALSE(ReleaseSemaphore(e, 1, nullptr));
  EXPECT_FALSE(ReleaseMutex(e));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  // ResumeThread returns a count, so its failure value is -1 and not FALSE.
  EXPECT_EQ(ResumeThread(e), static_cast<DWORD>(-1));

  // One entry more than a wait accepts, all naming the same event. Counts of 0 and one above the
  // limit are refused, while exactly the limit works and reports index 0.
  std::vector<HANDLE> many(MAXIMUM_WAIT_OBJECTS + 1, e);
  for (DWORD count : {0u, MAXIMUM_WAIT_OBJECTS + 1}) {
    SetLastError(0);
    EXPECT_EQ(WaitForMultipleObjects(count, many.data(), FALSE, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  }
  EXPECT_EQ(WaitForMultipleObjects(MAXIMUM_WAIT_OBJECTS, many.data(), FALSE, 0), WAIT_OBJECT_0);
  HANDLE twice[] = {e, s, e};
  SetLastError(0);
  // A wait-all refuses a repeated handle, whereas a wait-any accepts one.
  EXPECT_EQ(WaitForMultipleObjects(3, twice, TRUE, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(Handle, ObjectOutlivesClosedHandleWhileWaitedOn) {
  Handles h;
  HANDLE ready = h.Add(CreateSemaphore(nullptr, 0, 2, nullptr));
  // Kept out of Handles because the test closes this handle and its duplicate itself.
  HANDLE event = CreateEvent(nullptr, FALSE, FALSE, nullptr);
  HANDLE copy = nullptr;
  ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), event, GetCurrentProcess(), &copy, 0, FALSE,
                              DUPLICATE_SAME_ACCESS));
  ASSERT_NE(copy, event);
  TestThread waiter([&] { return SignalObjectAndWait(ready, event, INFINITE, FALSE); });
  AwaitReady(ready, 1);
  // The waiter is already blocked by now, so this removes a handle from under a running wait. The
  // object lives on through the duplicate and the wait itself.
  ASSERT_TRUE(CloseHandle(event));
  ASSERT_TRUE(SetEvent(copy)) << "the duplicate still reaches the object";
  EXPECT_EQ(waiter.Join(), WAIT_OBJECT_0);

  // With every handle closed the wait goes on safely and times out.
  TestThread lonely([&] { return SignalObjectAndWait(ready, copy, 50, FALSE); });
  // The thread must have entered its wait before the last handle goes. The previous waiter took
  // the signal and no handle remains to set another, so the 50 ms run out.
  AwaitReady(ready, 1);
  ASSERT_TRUE(CloseHandle(copy));
  EXPECT_EQ(lonely.Join(), WAIT_TIMEOUT);
}

TEST(Handle, DuplicateHandleRules) {
  HANDLE e = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  HANDLE d = nullptr;
  SetLastError(0);
  EXPECT_FALSE(DuplicateHandle(e, e, GetCurrentProcess(), &d, 0, FALSE, 0)) << "not a process handle";
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  // Closing the source makes this a move: e becomes invalid and d is the one handle left. The wait
  // on d below succeeds although only the right to modify was asked for.
  ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), e, GetCurrentProcess(), &d, EVENT_MODIFY_STATE, FALSE,
                              DUPLICATE_CLOSE_SOURCE));
  EXPECT_FALSE(CloseHandle(e)) << "the source was closed";
  ASSERT_TRUE(SetEvent(d));
  EXPECT_EQ(WaitForSingleObject(d, 0), WAIT_OBJECT_0);
  // With no target the call creates nothing and just closes d.
  EXPECT_TRUE(DuplicateHandle(GetCurrentProcess(), d, GetCurrentProcess(), nullptr, 0, FALSE,
                              DUPLICATE_CLOSE_SOURCE))
      << "close only";
  SetLastError(0);
  EXPECT_EQ(WaitForSingleObject(d, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_TRUE(CloseHandle(GetCurrentProcess())) << "pseudo handles close as a no-op";
  EXPECT_TRUE(CloseHandle(GetCurrentThread()));
}

TEST(Handle, NamedObjectsWithinTheProcess) {
  const WCHAR name[] = u"kinetra-test-event";
  // A non-zero start value shows that a successful creation writes ERROR_SUCCESS itself, which is
  // how a new object is told from an existing one.
  SetLastError(1);
  HANDLE first = CreateEvent(nullptr, TRUE, FALSE, name);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  // Asks for the opposite kind and state, auto-reset and signalled. The name already exists, so
  // both are ignored and a second handle to the first event comes back.
  HANDLE second = CreateEvent(nullptr, FALSE, TRUE, name);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  EXPECT_NE(first, second);
  EXPECT_EQ(WaitForSingleObject(second, 0), WAIT_TIMEOUT) << "the existing object, as it was";
  SetEvent(first);
  EXPECT_EQ(WaitForSingleObject(second, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(second, 0), WAIT_OBJECT_0) << "still manual reset";
  EXPECT_EQ(CreateSemaphore(nullptr, 0, 1, name), nullptr) << "a name held by another kind";
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  // Both handles have to be closed before the object and its name go away. The mutex created next
  // would otherwise be refused, as the semaphore was.
  CloseHandle(first);
  CloseHandle(second);
  HANDLE again = CreateMutex(nullptr, FALSE, name);
  ASSERT_NE(again, nullptr) << "the name is free once its object is gone";
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  CloseHandle(again);
}

TEST(SignalObjectAndWait, SignalsEachKindAndReportsFailures) {
  Handles h;
  HANDLE target = h.Add(CreateEvent(nullptr, TRUE, TRUE, nullptr));
  HANDLE s = h.Add(CreateSemaphore(nullptr, 1, 1, nullptr));
  SetLastError(0);
  // The target is signalled, so the failure comes from the signalling step, and the call reports
  // it without a successful wait.
  EXPECT_EQ(SignalObjectAndWait(s, target, 0, FALSE), WAIT_FAILED) << "semaphore already at its maximum";
  EXPECT_EQ(GetLastError(), ERROR_TOO_MANY_POSTS);
  HANDLE m = h.Add(CreateMutex(nullptr, FALSE, nullptr));
  EXPECT_EQ(SignalObjectAndWait(m, target, 0, FALSE), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), ERROR_NOT_OWNER);
  ASSERT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);
  // The call releases the one level held and takes it again. One release is due afterwards, and
  // the next one fails.
  EXPECT_EQ(SignalObjectAndWait(m, m, 0, FALSE), WAIT_OBJECT_0) << "released and taken again";
  EXPECT_TRUE(ReleaseMutex(m));
  EXPECT_FALSE(ReleaseMutex(m));
  HANDLE e = h.Add(CreateEvent(nullptr, FALSE, FALSE, nullptr));
  // Signalling comes before waiting, so the call consumes its own signal and leaves the auto-reset
  // event clear.
  EXPECT_EQ(SignalObjectAndWait(e, e, 0, FALSE), WAIT_OBJECT_0) << "the signal is visible to its own wait";
  EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT);
}

// Handles closed and replaced while other threads wait on and signal them: every call
// gives one of its documented results and nothing is used after it was freed.
TEST(Handle, ChurnOfCloseWaitAndSignal) {
  constexpr int kSlots = 4;
  constexpr int kRounds = 1000;
  std::array<std::atomic<HANDLE>, kSlots> slots;
  for (auto& slot : slots) slot = CreateEvent(nullptr, FALSE, FALSE, nullptr);
  std::atomic<int> unexpected{0};
  auto waiter = [&](int seed) {
    for (int i = 0; i < kRounds; ++i) {
      HANDLE h = slots[(i + seed) % kSlots].load();
      // The handle may be closed between the load and this call, so an invalid handle is an
      // accepted result. Time-outs of 0 and 1 ms alternate, to mix probing with real blocking.
      const DWORD r = WaitForSingleObject(h, i % 2);
      if (r != WAIT_OBJECT_0 && r != WAIT_TIMEOUT && !(r == WAIT_FAILED && GetLastError() == ERROR_INVALID_HANDLE))
        ++unexpected;
    }
  };
  auto signaller = [&] {
    for (int i = 0; i < kRounds; ++i)
      if (!SetEvent(slots[i % kSlots].load()) && GetLastError() != ERROR_INVALID_HANDLE) ++unexpected;
  };
  auto replacer = [&] {
    for (int i = 0; i < kRounds; ++i) {
      // The new handle is swapped in before the old one is closed. The exchange hands each old
      // handle out once and this is the only closing thread, so a failing close counts as
      // unexpected.
      HANDLE old = slots[i % kSlots].exchange(CreateEvent(nullptr, i % 2, FALSE, nullptr));
      if (!CloseHandle(old)) ++unexpected;
    }
  };
  std::vector<std::thread> threads;
  // The seeds start the two waiters at different slots.
  threads.emplace_back(waiter, 0);
  threads.emplace_back(waiter, 1);
  threads.emplace_back(signaller);
  threads.emplace_back(replacer);
  for (auto& t : threads) t.join();
  EXPECT_EQ(unexpected.load(), 0);
  // Each slot still holds its latest handle, which nobody has closed, so each of these closes must
  // succeed.
  for (auto& slot : slots) EXPECT_TRUE(CloseHandle(slot.load()));
}
