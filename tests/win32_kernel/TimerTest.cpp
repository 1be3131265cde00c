// The multimedia timer and the time counters.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "win32/LastError.h"
#include "win32/MMSystem.h"
#include "win32/Synch.h"
#include "win32/SysInfo.h"
#include "win32/Thread.h"

namespace {

// Checks the millisecond counters, the timer period requests and the timers made by timeSetEvent.
// Timer tests pass the address of a stack object as the user value; the callback records what it
// saw there and signals a handle, and the test waits on that handle before it reads the record.
// Callbacks run one after another on a single timer thread, and several tests rely on this by
// using a later timer as proof that earlier callbacks have finished. A periodic timer must be
// killed before the object it points to goes away.
constexpr DWORD kGenerous = 30000;

struct Probe {
  HANDLE fired = CreateEvent(nullptr, FALSE, FALSE, nullptr);
  // Counts callbacks where the auto-reset event would merge several into one, so a test can wait
  // for an exact number of them.
  HANDLE ticks = CreateSemaphore(nullptr, 0, 1000000, nullptr);
  std::atomic<int> count{0};
  std::atomic<UINT> lastId{0};
  std::atomic<DWORD> threadId{0};
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};
  ~Probe() {
    CloseHandle(fired);
    CloseHandle(ticks);
  }
};

void Count(UINT id, UINT msg, DWORD_PTR user, DWORD_PTR dw1, DWORD_PTR dw2) {
  auto* probe = reinterpret_cast<Probe*>(user);
  // The old value is 0 unless another call is between this line and the decrement, so any overlap
  // leaves the flag set for good.
  if (probe->inside++ != 0) probe->overlapped = true;
  EXPECT_EQ(msg, 0u);
  EXPECT_EQ(dw1, 0u);
  EXPECT_EQ(dw2, 0u);
  probe->lastId = id;
  probe->threadId = GetCurrentThreadId();
  ++probe->count;
  --probe->inside;
  // Signalled only after the record is complete, so a woken test reads final values. The event
  // comes last, and the callback does not touch the probe after it.
  ReleaseSemaphore(probe->ticks, 1, nullptr);
  SetEvent(probe->fired);
}

}  // namespace

TEST(TimeCounters, MonotonicAndAdvancingWithTime) {
  TIMECAPS caps{};
  EXPECT_EQ(timeGetDevCaps(&caps, sizeof caps), TIMERR_NOERROR);
  EXPECT_EQ(caps.wPeriodMin, 1u);
  EXPECT_EQ(caps.wPeriodMax, 1000000u);
  // One byte short of the structure is refused, as is a null pointer.
  EXPECT_EQ(timeGetDevCaps(&caps, sizeof caps - 1), TIMERR_STRUCT);
  EXPECT_EQ(timeGetDevCaps(nullptr, sizeof caps), TIMERR_STRUCT);

  LARGE_INTEGER frequency{}, before{}, after{};
  ASSERT_TRUE(QueryPerformanceFrequency(&frequency));
  EXPECT_EQ(frequency.QuadPart, 10000000);
  const DWORD t0 = timeGetTime();
  const DWORD k0 = GetTickCount();
  const ULONGLONG k64 = GetTickCount64();
  // Read after the tick counters and again straight after the sleep, so this interval encloses
  // little more than the sleep itself.
  ASSERT_TRUE(QueryPerformanceCounter(&before));
  Sleep(20);
  ASSERT_TRUE(QueryPerformanceCounter(&after));
  // With t0 = 0xFFFFFFF0 and a later reading of 0x10, the difference is 0x20, or 32 ms.
  EXPECT_GE(static_cast<DWORD>(timeGetTime() - t0), 20u);  // unsigned difference survives a wrap
  EXPECT_GE(static_cast<DWORD>(GetTickCount() - k0), 20u);
  EXPECT_GE(GetTickCount64() - k64, 20u);
  EXPECT_EQ(static_cast<DWORD>(GetTickCount64()), GetTickCount()) << "the low 32 bits";
  // At 10000000 counts per second, 20 ms is 200000 counts.
  EXPECT_GE(after.QuadPart - before.QuadPart, 20 * frequency.QuadPart / 1000);
  EXPECT_FALSE(QueryPerformanceCounter(nullptr));
}

TEST(TimeCounters, VersionReportsTheNtPlatform) {
  // Zeroed, so the size field is 0 and the first call must refuse it.
  OSVERSIONINFOW info{};
  SetLastError(0);
  EXPECT_FALSE(GetVersionEx(&info)) << "size not filled in";
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  info.dwOSVersionInfoSize = sizeof info;
  ASSERT_TRUE(GetVersionEx(&info));
  EXPECT_EQ(info.dwPlatformId, VER_PLATFORM_WIN32_NT);
  EXPECT_GE(info.dwMajorVersion, 6u);
  EXPECT_EQ(info.szCSDVersion[0], u'\0');
}

TEST(TimerPeriod, RequestsAreCountedAndRangeChecked) {
  EXPECT_EQ(timeBeginPeriod(1), TIMERR_NOERROR);
  EXPECT_EQ(timeBeginPeriod(1), TIMERR_NOERROR);
  EXPECT_EQ(timeEndPeriod(1), TIMERR_NOERROR);
  EXPECT_EQ(timeEndPeriod(1), TIMERR_NOERROR);
  // Each begin is matched by one end for the same period: two begins allow two ends, and the third
  // is refused.
  EXPECT_EQ(timeEndPeriod(1), TIMERR_NOCANDO) << "more ends than begins";
  EXPECT_EQ(timeEndPeriod(7), TIMERR_NOCANDO);
  EXPECT_EQ(timeBeginPeriod(0), TIMERR_NOCANDO);
  // One above the maximum that timeGetDevCaps reports; the maximum itself is accepted below.
  EXPECT_EQ(timeBeginPeriod(1000001), TIMERR_NOCANDO);
  EXPECT_EQ(timeBeginPeriod(1000000), TIMERR_NOERROR);
  EXPECT_EQ(timeEndPeriod(1000000), TIMERR_NOERROR);
}

TEST(TimerEvent, RefusedArguments) {
  Probe probe;
  const DWORD_PTR user = reinterpret_cast<DWORD_PTR>(&probe);
  EXPECT_EQ(timeSetEvent(0, 1, &Count, user, TIME_PERIODIC), 0u) << "a period of 0";
  EXPECT_EQ(timeSetEvent(0, 1, &Count, user, TIME_ONESHOT), 0u);
  EXPECT_EQ(timeSetEvent(1000001, 1, &Count, user, TIME_ONESHOT), 0u);
  EXPECT_EQ(timeSetEvent(10, 1, nullptr, user, TIME_ONESHOT), 0u);
  // The two event flags choose different actions for the same handle, so they cannot be combined.
  EXPECT_EQ(timeSetEvent(10, 1, &Count, user, TIME_CALLBACK_EVENT_SET | TIME_CALLBACK_EVENT_PULSE), 0u);
  EXPECT_EQ(timeSetEvent(10, 1, &Count, user, 0x8000), 0u);
  EXPECT_EQ(timeKillEvent(0), MMSYSERR_INVALPARAM);
  EXPECT_EQ(timeKillEvent(0xFFFFFFF0u), MMSYSERR_INVALPARAM);
}

TEST(TimerEvent, OneShotFiresOnceAfterItsDelay) {
  Probe probe;
  // Taken before the timer is set, so the measured time covers the whole delay.
  const auto start = std::chrono::steady_clock::now();
  const UINT id = timeSetEvent(30, 10, &Count, reinterpret_cast<DWORD_PTR>(&probe), TIME_ONESHOT | TIME_KILL_SYNCHRONOUS);
  ASSERT_NE(id, 0u);
  ASSERT_EQ(WaitForSingleObject(probe.fired, kGenerous), WAIT_OBJECT_0);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30));
  EXPECT_EQ(probe.lastId.load(), id);
  EXPECT_NE(probe.threadId.load(), GetCurrentThreadId()) << "on the timer thread";
  // The callback signalled before returning: a kill now either waits for it to return and
  // removes the timer, or finds the timer already removed. Either way it is gone.
  const MMRESULT killed = timeKillEvent(id);
  EXPECT_TRUE(killed == TIMERR_NOERROR || killed == MMSYSERR_INVALPARAM) << killed;
  // Both outcomes of the first kill leave the id unknown, so the second must fail.
  EXPECT_EQ(timeKillEvent(id), MMSYSERR_INVALPARAM);
  EXPECT_EQ(probe.count.load(), 1);
}

TEST(TimerEvent, PeriodicFiresUntilKilled) {
  Probe probe;
  const auto start = std::chrono::steady_clock::now();
  const UINT id = timeSetEvent(5, 1, &Count, reinterpret_cast<DWORD_PTR>(&probe), TIME_PERIODIC);
  ASSERT_NE(id, 0u);
  for (int i = 0; i < 5; ++i) ASSERT_EQ(WaitForSingleObject(probe.ticks, kGenerous), WAIT_OBJECT_0);
  // The first callback comes one period after the start, so five callbacks at 5 ms take at least
  // 25 ms.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(25)) << "five periods";
  EXPECT_EQ(timeKillEvent(id), TIMERR_NOERROR);
  // Read after the kill returned: a callback in progress would have been waited for, so this count
  // is final.
  const int firedBeforeKill = probe.count.load();
  EXPECT_EQ(timeKillEvent(id), MMSYSERR_INVALPARAM);

  // Callbacks run on one thread in turn: a later one-shot has certainly run after many
  // periods of the killed timer would have passed.
  Probe later;
  // 40 ms is eight periods of the killed timer, enough for a surviving one to show up in its
  // count.
  ASSERT_NE(timeSetEvent(40, 1, &Count, reinterpret_cast<DWORD_PTR>(&later), TIME_ONESHOT), 0u);
  ASSERT_EQ(WaitForSingleObject(later.fired, kGenerous), WAIT_OBJECT_0);
  EXPECT_EQ(probe.count.load(), firedBeforeKill) << "no callback after timeKillEvent returned";
  EXPECT_EQ(later.threadId.load(), probe.threadId.load()) << "one timer thread";
  EXPECT_FALSE(probe.overlapped.load());
}

TEST(TimerEvent, CallbacksOfSeveralTimersNeverOverlap) {
  Probe probe;  // shared by both timers: overlapping callbacks would be seen
  const DWORD_PTR user = reinterpret_cast<DWORD_PTR>(&probe);
  const UINT a = timeSetEvent(1, 1, &Count, user, TIME_PERIODIC);
  const UINT b = timeSetEvent(2, 1, &Count, user, TIME_PERIODIC);
  ASSERT_NE(a, 0u);
  ASSERT_NE(b, 0u);
  EXPECT_NE(a, b);
  // Ticks of either timer count. With periods of 1 and 2 ms they often fall due together, which
  // gives an overlap many chances to appear.
  for (int i = 0; i < 40; ++i) ASSERT_EQ(WaitForSingleObject(probe.ticks, kGenerous), WAIT_OBJECT_0);
  EXPECT_EQ(timeKillEvent(a), TIMERR_NOERROR);
  EXPECT_EQ(timeKillEvent(b), TIMERR_NOERROR);
  EXPECT_FALSE(probe.overlapped.load());
}

namespace {

struct Blocking {
  // Manual reset, so both events stay set once signalled and it does not matter which side arrives
  // first.
  HANDLE entered = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  HANDLE release = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  std::atomic<bool> finished{false};
  std::atomic<int> calls{0};
  ~Blocking() {
    CloseHandle(entered);
    CloseHandle(release);
  }
};

void BlockInCallback(UINT, UINT, DWORD_PTR user, DWORD_PTR, DWORD_PTR) {
  auto* b = reinterpret_cast<Blocking*>(user);
  ++b->calls;
  SetEvent(b->entered);
  WaitForSingleObject(b->release, INFINITE);
  // Set after the block ends, so a kill that returns with this still false did not wait for the
  // callback.
  b->finished = true;
}

}  // namespace

TEST(TimerEvent, KillWaitsForACallbackInProgress) {
  // Neither kind is combined with TIME_KILL_SYNCHRONOUS, so the waiting is checked without that
  // flag.
  for (UINT kind : {TIME_ONESHOT, TIME_PERIODIC}) {
    Blocking b;
    const UINT id = timeSetEvent(1, 1, &BlockInCallback, reinterpret_cast<DWORD_PTR>(&b), kind);
    ASSERT_NE(id, 0u);
    ASSERT_EQ(WaitForSingleObject(b.entered, kGenerous), WAIT_OBJECT_0);
    std::atomic<bool> finishedAtReturn{false};
    // Stands for "not returned yet", since the kill is expected to give TIMERR_NOERROR.
    std::atomic<MMRESULT> result{MMSYSERR_ERROR};
    HANDLE killing = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    std::thread killer([&] {
      SetEvent(killing);
      result = timeKillEvent(id);
      finishedAtReturn = b.finished.load();
    });
    ASSERT_EQ(WaitForSingleObject(killing, kGenerous), WAIT_OBJECT_0);
    // The callback is blocked, so the kill cannot have returned.
    HANDLE never = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    // Nothing sets this event, so the wait is a 50 ms pause that gives the killer time to enter
    // timeKillEvent and, if it did not wait, to return.
    EXPECT_EQ(WaitForSingleObject(never, 50), WAIT_TIMEOUT);
    EXPECT_EQ(result.load(), MMSYSERR_ERROR) << "kind " << kind << ": returned while the callback ran";
    // Must come before the join: the killer waits for the callback, which waits for this event.
    SetEvent(b.release);
    killer.join();
    EXPECT_EQ(result.load(), TIMERR_NOERROR);
    EXPECT_TRUE(finishedAtReturn.load()) << "kind " << kind;
    // Holds for the periodic kind too, because the kill leaves no timer to fire again.
    EXPECT_EQ(b.calls.load(), 1);
    CloseHandle(killing);
    CloseHandle(never);
  }
}

namespace {

struct SelfKill {
  HANDLE done = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  std::atomic<MMRESULT> result{MMSYSERR_ERROR};
  std::atomic<int> calls{0};
  ~SelfKill() { CloseHandle(done); }
};

void KillSelf(UINT id, UINT, DWORD_PTR user, DWORD_PTR, DWORD_PTR) {
  auto* s = reinterpret_cast<SelfKill*>(user);
  // Only the first call kills, so a wrongly repeated call would raise the count without
  // overwriting the result. A kill that waited for the running callback here would wait for
  // itself.
  if (s->calls++ == 0) s->result = timeKillEvent(id);
  SetEvent(s->done);
}

void Throw(UINT, UINT, DWORD_PTR, DWORD_PTR, DWORD_PTR) { throw std::runtime_error("thrown on purpose by the test"); }

}  // namespace

TEST(TimerEvent, KillFromInsideItsOwnCallbackDoesNotDeadlock) {
  for (UINT kind : {TIME_ONESHOT, TIME_PERIODIC}) {
    SelfKill s;
    const UINT id = timeSetEvent(2, 1, &KillSelf, reinterpret_cast<DWORD_PTR>(&s), kind);
    ASSERT_NE(id, 0u);
    ASSERT_EQ(WaitForSingleObject(s.done, kGenerous), WAIT_OBJECT_0);
    EXPECT_EQ(s.result.load(), TIMERR_NOERROR);
    // Serialised behind the callback: once a later timer ran, the first one's callback returned.
    Probe later;
    ASSERT_NE(timeSetEvent(20, 1, &Count, reinterpret_cast<DWORD_PTR>(&later), TIME_ONESHOT), 0u);
    ASSERT_EQ(WaitForSingleObject(later.fired, kGenerous), WAIT_OBJECT_0);
    EXPECT_EQ(timeKillEvent(id), MMSYSERR_INVALPARAM);
    // The later timer allowed 20 ms, about ten periods of 2 ms, so a periodic timer that survived
    // its own kill would have called again.
    EXPECT_EQ(s.calls.load(), 1) << "kind " << kind;
  }
}

TEST(TimerEvent, EventKinds) {
  HANDLE e = CreateEvent(nullptr, FALSE, FALSE, nullptr);
  // For the event kinds the callback parameter carries the event handle instead of a function.
  const auto asCallback = reinterpret_cast<LPTIMECALLBACK>(e);
  UINT id = timeSetEvent(5, 1, asCallback, 0, TIME_ONESHOT | TIME_CALLBACK_EVENT_SET);
  ASSERT_NE(id, 0u);
  EXPECT_EQ(WaitForSingleObject(e, kGenerous), WAIT_OBJECT_0);

  id = timeSetEvent(2, 1, asCallback, 0, TIME_PERIODIC | TIME_CALLBACK_EVENT_SET);
  ASSERT_NE(id, 0u);
  // The event is auto-reset, so each successful wait clears it and the next needs another tick.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(WaitForSingleObject(e, kGenerous), WAIT_OBJECT_0);
  EXPECT_EQ(timeKillEvent(id), TIMERR_NOERROR);

  // A pulse reaches only a thread already waiting; a periodic pulse finds this one.
  ResetEvent(e);
  id = timeSetEvent(2, 1, asCallback, 0, TIME_PERIODIC | TIME_CALLBACK_EVENT_PULSE);
  ASSERT_NE(id, 0u);
  EXPECT_EQ(WaitForSingleObject(e, kGenerous), WAIT_OBJECT_0);
  EXPECT_EQ(timeKillEvent(id), TIMERR_NOERROR);
  // The timer is gone by now, so no new pulse can arrive between the kill and this check.
  EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT) << "pulses leave the event clear";
  CloseHandle(e);
}

TEST(TimerEvent, ThrowingCallbackLeavesTheTimerThreadRunning) {
  testing::internal::CaptureStderr();
  // Due at 1 ms, ahead of the 10 ms timer below, so the later callback can only run if the timer
  // thread outlived the exception.
  ASSERT_NE(timeSetEvent(1, 1, &Throw, 0, TIME_ONESHOT), 0u);
  Probe later;
  ASSERT_NE(timeSetEvent(10, 1, &Count, reinterpret_cast<DWORD_PTR>(&later), TIME_ONESHOT), 0u);
  EXPECT_EQ(WaitForSingleObject(later.fired, kGenerous), WAIT_OBJECT_0);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("thrown on purpose"), std::string::npos);
}
