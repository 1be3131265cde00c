// The reference clock and its advise thread. Waits are on the advise handles with
// generous time-outs; nothing asserts how fast an advise fires.
#include <gtest/gtest.h>

#include <vector>

#include "Kinetra/BaseClass/RefClock.h"
#include "dshow/SystemClock.h"
#include "PassThruFakes.h"
#include "win32/Synch.h"
#include "win32/Thread.h"

namespace {

// Exercises reference clocks built on TBCBaseReferenceClock: time that holds instead of going
// back, one-shot and periodic advises, cancelling, shared schedules, aggregation and concurrent
// use. An advise call puts an entry in the clock's schedule and returns a cookie; the clock's
// thread signals the event or releases the semaphore once the clock reaches the due time, and
// Unadvise takes the entry out by its cookie. Clock and Event own the objects under test, while
// SteppedClock replaces the time source so that a test decides when time moves.
constexpr DWORD Generous = 10000;  // ms
// REFERENCE_TIME counts units of 100 ns, so 10000 of them make one millisecond and 40 * Ms is 40
// ms.
constexpr REFERENCE_TIME Ms = 10000;

// Polls without waiting, but the poll is still a wait: it resets an auto-reset event and takes one
// count from a semaphore. A caller that needs the signal later must set it again.
bool Signalled(HANDLE h) { return WaitForSingleObject(h, 0) == WAIT_OBJECT_0; }

// A system clock held through its IReferenceClock.
struct Clock {
  // The constructor reports through hr, which its initialiser has already set to S_OK. The clock
  // member holds the reference; impl is an uncounted pointer for calls that are not on the
  // interface.
  Clock() {
    auto* object = new TBCSystemClock(u"test clock", nullptr, &hr);
    object->NonDelegatingQueryInterface(IID_IReferenceClock, clock.AsOut());
    impl = object;
  }
  REFERENCE_TIME Now() {
    REFERENCE_TIME t = 0;
    // S_FALSE is a normal answer when the time has not advanced since the last reading, so success
    // is tested rather than S_OK.
    EXPECT_TRUE(SUCCEEDED(clock->GetTime(&t)));
    return t;
  }
  HRESULT hr = S_OK;
  ComPtr<IReferenceClock> clock;
  TBCSystemClock* impl = nullptr;
};

// An auto-reset event closed with its owner. A copy would close the same handle twice, so these
// are built in place and not copied.
struct Event {
  Event() : h(CreateEvent(nullptr, FALSE, FALSE, nullptr)) {}
  ~Event() { CloseHandle(h); }
  HEVENT Value() const { return reinterpret_cast<HEVENT>(h); }
  HANDLE h;
};

TEST(ClockTest, InterfacesAndClassId) {
  Clock c;
  ASSERT_EQ(c.hr, S_OK);
  ComPtr<IPersist> persist;
  ASSERT_EQ(c.clock->QueryInterface(IID_IPersist, persist.AsOut()), S_OK);
  CLSID id{};
  EXPECT_EQ(persist->GetClassID(&id), S_OK);
  EXPECT_EQ(id, CLSID_SystemClock);
  EXPECT_EQ(persist->GetClassID(nullptr), E_POINTER);
  ComPtr<IAMClockAdjust> adjust;
  EXPECT_EQ(c.clock->QueryInterface(IID_IAMClockAdjust, adjust.AsOut()), S_OK);
  EXPECT_EQ(c.clock->GetTime(nullptr), E_POINTER);
}

TEST(ClockTest, TimeNeverGoesBackwardsUnderNegativeDeltas) {
  Clock c;
  ComPtr<IAMClockAdjust> adjust;
  ASSERT_EQ(c.clock->QueryInterface(IID_IAMClockAdjust, adjust.AsOut()), S_OK);
  REFERENCE_TIME last = c.Now();
  // Steps of one second back, a huge step back, 3 ms forward and a single unit back. Each delta
  // adds to those before it.
  for (REFERENCE_TIME delta : {REFERENCE_TIME{-10000000}, -MAX_TIME / 4, 3 * Ms, REFERENCE_TIME{-1}}) {
    EXPECT_EQ(adjust->SetClockDelta(delta), S_OK);
    for (int i = 0; i < 1000; ++i) {
      REFERENCE_TIME t = 0;
      const HRESULT hr = c.clock->GetTime(&t);
      ASSERT_GE(t, last) << "delta " << delta;
      // The result code must agree with the value: S_OK when the reading moved on, S_FALSE when it
      // repeats the last one.
      EXPECT_EQ(hr, t > last ? S_OK : S_FALSE);
      last = t;
    }
  }
  // Deltas beyond the range hold the time at its ends instead of wrapping.
  EXPECT_EQ(adjust->SetClockDelta(MAX_TIME), S_OK);
  // The deltas so far leave the clock about a quarter of MAX_TIME below its start. One step of
  // MAX_TIME brings it to about three quarters, and the second would pass the end, so the reading
  // stops at MAX_TIME.
  EXPECT_EQ(adjust->SetClockDelta(MAX_TIME), S_OK);
  REFERENCE_TIME top = 0;
  EXPECT_EQ(c.clock->GetTime(&top), S_OK);
  EXPECT_EQ(top, MAX_TIME);
  EXPECT_EQ(adjust->SetClockDelta(-MAX_TIME), S_OK);
  EXPECT_EQ(adjust->SetClockDelta(-MAX_TIME), S_OK);
  EXPECT_EQ(adjust->SetClockDelta(-MAX_TIME), S_OK);
  // Three full steps down take the underlying time far back, but the last reported value was
  // MAX_TIME, so that value is repeated with S_FALSE.
  EXPECT_EQ(c.clock->GetTime(&top), S_FALSE);
  EXPECT_EQ(top, MAX_TIME);
}

TEST(ClockTest, StepsBackAreHeldUntilTheTimeCatchesUp) {
  Clock c;
  ComPtr<IAMClockAdjust> adjust;
  ASSERT_EQ(c.clock->QueryInterface(IID_IAMClockAdjust, adjust.AsOut()), S_OK);
  REFERENCE_TIME last = c.Now();
  adjust->SetClockDelta(-MAX_TIME / 4);
  // After a step back the clock reports the same value until its time has caught up.
  REFERENCE_TIME t = 0;
  EXPECT_EQ(c.clock->GetTime(&t), S_FALSE);
  EXPECT_EQ(t, last);
  // A forward step far enough makes it advance again.
  adjust->SetClockDelta(MAX_TIME / 4 + 20000000LL);
  EXPECT_EQ(c.clock->GetTime(&t), S_OK);
  EXPECT_GT(t, last);
}

TEST(ClockTest, RefusesAdviseArgumentsOutOfRange) {
  Clock c;
  Event e;
  struct Case {
    REFERENCE_TIME base, stream;
  };
  // The due time is base plus stream and must lie above 0 and below MAX_TIME. The sums here are 0,
  // 0, MAX_TIME, MAX_TIME, -1 and one beyond the range.
  for (const Case& k : {Case{0, 0}, Case{-5, 5}, Case{MAX_TIME, 0}, Case{MAX_TIME - 1, 1}, Case{-1, 0},
                        Case{MAX_TIME, MAX_TIME}}) {
    // Preset to a non-zero value, so the check for 0 shows that a refused advise clears the
    // cookie.
    DWORD_PTR cookie = 77;
    EXPECT_EQ(c.clock->AdviseTime(k.base, k.stream, e.Value(), &cookie), E_INVALIDARG) << k.base << "+" << k.stream;
    EXPECT_EQ(cookie, 0u);
  }
  struct Periodic {
    REFERENCE_TIME start, period;
  };
  HANDLE sem = CreateSemaphore(nullptr, 0, 10, nullptr);
  // The first two have a period that is not positive; the other three start at 0, below 0 or at
  // MAX_TIME.
  for (const Periodic& k : {Periodic{c.Now(), 0}, Periodic{c.Now(), -1}, Periodic{0, Ms}, Periodic{-1, Ms},
                            Periodic{MAX_TIME, Ms}}) {
    DWORD_PTR cookie = 77;
    EXPECT_EQ(c.clock->AdvisePeriodic(k.start, k.period, reinterpret_cast<HSEMAPHORE>(sem), &cookie), E_INVALIDARG)
        << k.start << " every " << k.period;
    EXPECT_EQ(cookie, 0u);
  }
  EXPECT_EQ(c.clock->AdviseTime(c.Now(), Ms, e.Value(), nullptr), E_POINTER);
  EXPECT_EQ(c.clock->AdvisePeriodic(c.Now(), Ms, reinterpret_cast<HSEMAPHORE>(sem), nullptr), E_POINTER);
  // No advise was accepted in this test, so neither cookie can match an entry, and Unadvise
  // reports that with S_FALSE rather than an error.
  EXPECT_EQ(c.clock->Unadvise(0), S_FALSE);
  EXPECT_EQ(c.clock->Unadvise(DWORD_PTR{0x100000001ull}), S_FALSE);
  CloseHandle(sem);
}

TEST(ClockTest, OneShotAdvisesFireInOrderAndNotEarly) {
  Clock c;
  std::vector<Event> events(4);
  std::vector<REFERENCE_TIME> due;
  const REFERENCE_TIME base = c.Now();
  // Added out of order.
  for (int i : {2, 0, 3, 1}) {
    DWORD_PTR cookie = 0;
    ASSERT_EQ(c.clock->AdviseTime(base, (i + 1) * 40 * Ms, events[i].Value(), &cookie), S_OK);
    EXPECT_NE(cookie, 0u);
  }
  for (int i = 0; i < 4; ++i) due.push_back(base + (i + 1) * 40 * Ms);
  // Waiting for the last one: all earlier ones have fired by then.
  for (int i = 3; i >= 0; --i) {
    ASSERT_EQ(WaitForSingleObject(events[i].h, Generous), WAIT_OBJECT_0) << i;
    if (i == 3) {
      EXPECT_GE(c.Now(), due[3]) << "the clock had reached the last due time";
    }
    for (int j = 0; j < i; ++j) {
      // The check consumes the auto-reset signal, so it is set again below; otherwise the outer
      // loop's later wait for this event would run into its time-out.
      EXPECT_TRUE(Signalled(events[j].h)) << j << " not fired before " << i;
      ASSERT_EQ(SetEvent(events[j].h), TRUE);  // give the signal back for its own wait
    }
  }
}

TEST(ClockTest, AnAdviseIsNotSignalledBeforeItIsDue) {
  Clock c;
  Event e;
  const REFERENCE_TIME due = c.Now() + 200 * Ms;
  DWORD_PTR cookie = 0;
  ASSERT_EQ(c.clock->AdviseTime(due, 0, e.Value(), &cookie), S_OK);
  // The event is sampled before the clock is read. If that later reading is still ahead of the due
  // time, the sample was certainly taken too early for a signal.
  const bool early = Signalled(e.h);
  // Only meaningful while the clock is still clearly before the due time.
  if (c.Now() < due - Ms) {
    EXPECT_FALSE(early);
    ASSERT_EQ(WaitForSingleObject(e.h, Generous), WAIT_OBJECT_0);
  }
}

// Short advises, due from a fraction of a millisecond to a few milliseconds ahead, on
// the framework's clock and on the runtime's: each waiter, once woken, reads the clock
// at or past the due time.
TEST(ClockTest, NoAdviseFiresBeforeItsTime) {
  Clock framework;
  ComPtr<IReferenceClock> runtime;
  ASSERT_EQ(kinetra::CreateSystemClock(IID_IReferenceClock, runtime.AsOut()), S_OK);
  const struct {
    const char* name;
    IReferenceClock* clock;
  } clocks[] = {{"framework clock", framework.clock.Get()}, {"system clock", runtime.Get()}};
  for (const auto& c : clocks) {
    Event e;
    // Sixty rounds go through the ten distances six times each.
    for (int i = 0; i < 60; ++i) {
      const REFERENCE_TIME ahead = 3000 + (i % 10) * 3000;  // 0.3 ms to 3 ms
      // Read before the advise is placed, so now + ahead is the exact due time that the reading
      // after the wait is compared with.
      REFERENCE_TIME now = 0;
      ASSERT_TRUE(SUCCEEDED(c.clock->GetTime(&now)));
      DWORD_PTR cookie = 0;
      ASSERT_EQ(c.clock->AdviseTime(now, ahead, e.Value(), &cookie), S_OK);
      ASSERT_EQ(WaitForSingleObject(e.h, Generous), WAIT_OBJECT_0) << c.name;
      REFERENCE_TIME woken = 0;
      ASSERT_TRUE(SUCCEEDED(c.clock->GetTime(&woken)));
      // Dividing by 10 turns units of 100 ns into microseconds: 3000 units print as 300 us.
      ASSERT_GE(woken, now + ahead) << c.name << ": an advise " << ahead / 10 << " us ahead fired "
                                    << (now + ahead - woken) / 10 << " us early";
    }
  }
}

TEST(ClockTest, UnadviseCancelsOneShotAndPeriodic) {
  Clock c;
  Event cancelled, later;
  HANDLE sem = CreateSemaphore(nullptr, 0, 1000, nullptr);
  const REFERENCE_TIME now = c.Now();
  DWORD_PTR oneShot = 0, periodic = 0, marker = 0;
  ASSERT_EQ(c.clock->AdviseTime(now, 100 * Ms, cancelled.Value(), &oneShot), S_OK);
  ASSERT_EQ(c.clock->AdvisePeriodic(now + 10 * Ms, 10 * Ms, reinterpret_cast<HSEMAPHORE>(sem), &periodic), S_OK);
  // Cookies are handed out in sequence, and these are two successive advises on the same clock.
  EXPECT_EQ(periodic, oneShot + 1);
  EXPECT_EQ(c.clock->Unadvise(oneShot), S_OK);
  EXPECT_EQ(c.clock->Unadvise(oneShot), S_FALSE);
  // The periodic advise keeps releasing.
  for (int i = 0; i < 3; ++i) ASSERT_EQ(WaitForSingleObject(sem, Generous), WAIT_OBJECT_0) << i;
  EXPECT_EQ(c.clock->Unadvise(periodic), S_OK);
  // Takes the releases that came before Unadvise out of the semaphore; left there, they would look
  // like signals from a cancelled advise in the last check.
  while (Signalled(sem)) {
  }
  // A later advise fires; neither cancelled advise signalled meanwhile.
  ASSERT_EQ(c.clock->AdviseTime(c.Now(), 150 * Ms, later.Value(), &marker), S_OK);
  ASSERT_EQ(WaitForSingleObject(later.h, Generous), WAIT_OBJECT_0);
  EXPECT_FALSE(Signalled(cancelled.h));
  EXPECT_FALSE(Signalled(sem));
  CloseHandle(sem);
}

TEST(ClockTest, ForwardJumpWakesTheAdviseThread) {
  Clock c;
  Event e;
  DWORD_PTR cookie = 0;
  // Due in an hour; a jump of an hour and a second brings it due now.
  ASSERT_EQ(c.clock->AdviseTime(c.Now(), 36000000000LL, e.Value(), &cookie), S_OK);
  EXPECT_FALSE(Signalled(e.h));
  // The thread may be in a wait planned for an hour, so changing the delta has to wake it to work
  // out the due time again.
  EXPECT_EQ(c.impl->SetTimeDelta(36010000000LL), S_OK);
  EXPECT_EQ(WaitForSingleObject(e.h, Generous), WAIT_OBJECT_0);
}

TEST(ClockTest, ReleasedWithPendingAdvisesStopsCleanly) {
  // The event and the semaphore are made outside the inner block, so they are still open while the
  // clock and its thread shut down.
  Event e;
  HANDLE sem = CreateSemaphore(nullptr, 0, 1000, nullptr);
  {
    Clock c;
    DWORD_PTR cookie = 0;
    ASSERT_EQ(c.clock->AdviseTime(c.Now(), 36000000000LL, e.Value(), &cookie), S_OK);
    ASSERT_EQ(c.clock->AdvisePeriodic(c.Now() + Ms, Ms, reinterpret_cast<HSEMAPHORE>(sem), &cookie), S_OK);
    // One release proves that the advise thread is running when the clock is destroyed at the end
    // of the block.
    ASSERT_EQ(WaitForSingleObject(sem, Generous), WAIT_OBJECT_0);
  }
  EXPECT_FALSE(Signalled(e.h));
  CloseHandle(sem);
}

TEST(ClockTest, AnAdviseThreadThatCannotStartRefusesAdvisesCleanly) {
  Clock c;
  Event e;
  HANDLE sem = CreateSemaphore(nullptr, 0, 10, nullptr);
  DWORD_PTR cookie = 5;
  CreateThreadFailNext(1);
  EXPECT_EQ(c.clock->AdviseTime(c.Now(), 10 * Ms, e.Value(), &cookie), E_FAIL);
  EXPECT_EQ(cookie, 0u);
  CreateThreadFailNext(1);
  EXPECT_EQ(c.clock->AdvisePeriodic(c.Now() + Ms, Ms, reinterpret_cast<HSEMAPHORE>(sem), &cookie), E_FAIL);
  EXPECT_EQ(cookie, 0u);
  CreateThreadFailNext(0);
  // A refused advise must leave no entry behind, or a thread started later would signal a handle
  // the caller believes unused.
  EXPECT_EQ(c.impl->GetSchedule()->GetAdviseCount(), 0u);
  EXPECT_EQ(c.clock->Unadvise(1), S_FALSE);
  // Changing the delta would normally wake the advise thread, and has to succeed when there is
  // none.
  EXPECT_EQ(c.impl->SetTimeDelta(Ms), S_OK);
  REFERENCE_TIME t = 0;
  EXPECT_TRUE(SUCCEEDED(c.clock->GetTime(&t)));
  // The next advise starts the thread and fires.
  ASSERT_EQ(c.clock->AdviseTime(c.Now(), 10 * Ms, e.Value(), &cookie), S_OK);
  EXPECT_EQ(WaitForSingleObject(e.h, Generous), WAIT_OBJECT_0);
  CloseHandle(sem);
}

// A clock with its own time source, which the advise thread must use.
class SteppedClock : public TBCBaseReferenceClock {
 public:
  SteppedClock(HRESULT* hr, TBCAMSchedule* schedule = nullptr) : TBCBaseReferenceClock("stepped", nullptr, hr, schedule) {}
  // Loaded atomically because the advise thread calls this while the test thread may be in Set.
  REFERENCE_TIME GetPrivateTime() override { return __atomic_load_n(&time, __ATOMIC_SEQ_CST); }
  // The new time is stored before the thread is woken, so the thread sees it when it checks which
  // advises are due.
  void Set(REFERENCE_TIME t) {
    __atomic_store_n(&time, t, __ATOMIC_SEQ_CST);
    TriggerThread();
  }

 private:
  REFERENCE_TIME time = 1000 * Ms;
};

TEST(ClockTest, AdviseThreadUsesTheDescendantsTime) {
  HRESULT hr = S_OK;
  auto* clock = new SteppedClock(&hr);
  ComPtr<IReferenceClock> ref;
  clock->NonDelegatingQueryInterface(IID_IReferenceClock, ref.AsOut());
  Event first, second;
  DWORD_PTR cookie = 0;
  ASSERT_EQ(ref->AdviseTime(2000 * Ms, 0, first.Value(), &cookie), S_OK);
  ASSERT_EQ(ref->AdviseTime(3000 * Ms, 0, second.Value(), &cookie), S_OK);
  REFERENCE_TIME t = 0;
  EXPECT_EQ(ref->GetTime(&t), S_OK);
  EXPECT_EQ(t, 1000 * Ms);
  clock->Set(2000 * Ms);
  ASSERT_EQ(WaitForSingleObject(first.h, Generous), WAIT_OBJECT_0);
  // The clock stands at 2000 ms until the next Set, so the advise at 3000 ms cannot be due however
  // long the test takes.
  EXPECT_FALSE(Signalled(second.h));
  clock->Set(3000 * Ms);
  ASSERT_EQ(WaitForSingleObject(second.h, Generous), WAIT_OBJECT_0);
}

TEST(ClockTest, ASharedScheduleIsFiredByItsOwner) {
  Clock owner;
  HRESULT hr = S_OK;
  // Passing the owner's schedule makes both clocks keep their advises in one list.
  auto* sharer = new TBCBaseReferenceClock("sharer", nullptr, &hr, owner.impl->GetSchedule());
  ComPtr<IReferenceClock> ref;
  sharer->NonDelegatingQueryInterface(IID_IReferenceClock, ref.AsOut());
  EXPECT_EQ(hr, S_OK);
  Event e;
  DWORD_PTR cookie = 0;
  // The owner has started no thread yet: its first own advise starts it.
  ASSERT_EQ(ref->AdviseTime(owner.Now(), 20 * Ms, e.Value(), &cookie), S_OK);
  Event kick;
  ASSERT_EQ(owner.clock->AdviseTime(owner.Now(), 10 * Ms, kick.Value(), &cookie), S_OK);
  EXPECT_EQ(WaitForSingleObject(e.h, Generous), WAIT_OBJECT_0);
  // Lets the sharer go while the owner of the schedule still exists.
  ref = nullptr;
}

TEST(ClockTest, AggregatedClockAnswersThroughItsOwnerAndStopsWithIt) {
  const LONG objectsBefore = TBCBaseObject::ObjectsActive();
  auto* outer = new passthru_test::Outer;
  HRESULT hr = S_OK;
  auto* clock = new TBCSystemClock(u"inner clock", outer, &hr);
  // Only the non-delegating query returns the clock's own IUnknown; an ordinary QueryInterface
  // would go to the outer object. The outer needs this pointer to reach the clock.
  clock->NonDelegatingQueryInterface(IID_IUnknown, reinterpret_cast<void**>(&outer->inner));
  ComPtr<IReferenceClock> ref;
  ASSERT_EQ(outer->QueryInterface(IID_IReferenceClock, ref.AsOut()), S_OK);
  ComPtr<IUnknown> identity;
  EXPECT_EQ(ref->QueryInterface(IID_IUnknown, identity.AsOut()), S_OK);
  EXPECT_EQ(identity.Get(), static_cast<IUnknown*>(outer));
  // Released early because a reference left on the outer would keep it alive past the final
  // Release below.
  identity = nullptr;
  Event e;
  DWORD_PTR cookie = 0;
  REFERENCE_TIME now = 0;
  ref->GetTime(&now);
  ASSERT_EQ(ref->AdviseTime(now, Ms, e.Value(), &cookie), S_OK);
  ASSERT_EQ(WaitForSingleObject(e.h, Generous), WAIT_OBJECT_0);
  // Leaves an advise pending for an hour, so the thread still has work scheduled when the outer is
  // released.
  ASSERT_EQ(ref->AdviseTime(now, 36000000000LL, e.Value(), &cookie), S_OK);
  ref = nullptr;
  outer->Release();  // the outer goes and takes the clock and its advise thread with it
  EXPECT_EQ(TBCBaseObject::ObjectsActive(), objectsBefore);
}

// Each of six threads places fifty pairs of advises, waits for the near one and cancels the far
// one.
TEST(ClockTest, ManyThreadsAdviseAndUnadviseConcurrently) {
  Clock c;
  constexpr int Threads = 6, PerThread = 50;
  struct Work {
    IReferenceClock* clock;
    int fired = 0;
  } work{c.clock.Get()};
  auto body = [](LPVOID p) -> DWORD {
    auto* w = static_cast<Work*>(p);
    HANDLE e = CreateEvent(nullptr, FALSE, FALSE, nullptr);
    for (int i = 0; i < PerThread; ++i) {
      REFERENCE_TIME now = 0;
      w->clock->GetTime(&now);
      DWORD_PTR keep = 0, drop = 0;
      w->clock->AdviseTime(now, (i % 3 + 1) * Ms, reinterpret_cast<HEVENT>(e), &keep);
      w->clock->AdviseTime(now, 1000 * Ms, reinterpret_cast<HEVENT>(e), &drop);
      // The dropped advise is due a second after now, so it should still be in the schedule and
      // cancelling it must return S_OK. The exit codes 1 and 2 tell a failed cancel from a missed
      // signal.
      if (w->clock->Unadvise(drop) != S_OK) return 1;
      if (WaitForSingleObject(e, Generous) != WAIT_OBJECT_0) return 2;
    }
    CloseHandle(e);
    return 0;
  };
  std::vector<HANDLE> threads;
  for (int i = 0; i < Threads; ++i) threads.push_back(CreateThread(nullptr, 0, body, &work, 0, nullptr));
  for (HANDLE t : threads) {
    ASSERT_EQ(WaitForSingleObject(t, 60000), WAIT_OBJECT_0);
    DWORD code = 99;
    GetExitCodeThread(t, &code);
    EXPECT_EQ(code, 0u);
    CloseHandle(t);
  }
  // The kept advises have fired and the others were cancelled, so nothing may be left in the
  // schedule.
  EXPECT_EQ(c.impl->GetSchedule()->GetAdviseCount(), 0u);
}

}  // namespace
