// The advise schedule driven directly, without a clock thread.
#include <gtest/gtest.h>

#include <limits>

#include "Kinetra/BaseClass/RefTime.h"
#include "Kinetra/BaseClass/Schedule.h"
#include "vcl/SysUtils.h"
#include "win32/Synch.h"

namespace {

// The zero timeout makes this a poll that does not block. A successful wait also takes the signal
// from the auto-reset events and the semaphore used here, so asking twice about one firing gives
// true, then false.
bool Signalled(HANDLE h) { return WaitForSingleObject(h, 0) == WAIT_OBJECT_0; }

// Takes every count of a semaphore; returns how many there were.
int Drain(HANDLE semaphore) {
  // Each successful poll takes one count, so the loop ends at zero and leaves the semaphore ready
  // for the next check.
  int n = 0;
  while (Signalled(semaphore)) ++n;
  return n;
}

// The events tell whether an advise fired; the semaphore, which holds up to 100 counts, tells how
// often a periodic one did.
class ScheduleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    wake = CreateEvent(nullptr, FALSE, FALSE, nullptr);
    for (HANDLE& e : events) e = CreateEvent(nullptr, FALSE, FALSE, nullptr);
    semaphore = CreateSemaphore(nullptr, 0, 100, nullptr);
    schedule = std::make_unique<TBCAMSchedule>(wake);
  }
  void TearDown() override {
    // The schedule goes first, while the handles it was given are still open.
    schedule.reset();
    CloseHandle(wake);
    for (HANDLE e : events) CloseHandle(e);
    CloseHandle(semaphore);
  }

  HANDLE wake = nullptr;
  HANDLE events[7] = {};
  HANDLE semaphore = nullptr;
  std::unique_ptr<TBCAMSchedule> schedule;
};

TEST_F(ScheduleTest, CookiesCountFromOneAndOneShotsFireWhenDue) {
  EXPECT_EQ(schedule->AddAdvisePacket(300, 0, events[0], false), 1u);
  EXPECT_EQ(schedule->AddAdvisePacket(100, 0, events[1], false), 2u);
  EXPECT_EQ(schedule->AddAdvisePacket(200, 0, events[2], false), 3u);
  EXPECT_EQ(schedule->GetAdviseCount(), 3u);
  // Added as 300, 100, 200: the next time is the smallest, not the first added.
  EXPECT_EQ(schedule->GetNextAdviseTime(), 100);

  // 99 is before the earliest time, so nothing fires and that time, 100, comes back.
  EXPECT_EQ(schedule->Advise(99), 100);
  EXPECT_FALSE(Signalled(events[1]));
  // Due exactly at the given time fires.
  EXPECT_EQ(schedule->Advise(200), 300);
  EXPECT_TRUE(Signalled(events[1]));
  EXPECT_TRUE(Signalled(events[2]));
  EXPECT_FALSE(Signalled(events[0]));
  EXPECT_EQ(schedule->GetAdviseCount(), 1u);

  // MAX_TIME stands for "no next advise" once the last one-shot has fired.
  EXPECT_EQ(schedule->Advise(1000), MAX_TIME);
  EXPECT_TRUE(Signalled(events[0]));
  EXPECT_EQ(schedule->GetAdviseCount(), 0u);
  EXPECT_EQ(schedule->GetNextAdviseTime(), MAX_TIME);
  // Nothing pending: nothing signalled, MAX_TIME.
  EXPECT_EQ(schedule->Advise(MAX_TIME - 1), MAX_TIME);
}

TEST_F(ScheduleTest, EqualTimesFireInTheSameCall) {
  schedule->AddAdvisePacket(50, 0, events[0], false);
  schedule->AddAdvisePacket(50, 0, events[1], false);
  EXPECT_EQ(schedule->Advise(50), MAX_TIME);
  EXPECT_TRUE(Signalled(events[0]));
  EXPECT_TRUE(Signalled(events[1]));
}

TEST_F(ScheduleTest, WakeEventOnlyForANewEarliestAdvise) {
  schedule->AddAdvisePacket(500, 0, events[0], false);
  // This check also resets the wake event, so the next one sees only what the following add did.
  EXPECT_TRUE(Signalled(wake));
  schedule->AddAdvisePacket(700, 0, events[1], false);
  EXPECT_FALSE(Signalled(wake));
  schedule->AddAdvisePacket(400, 0, events[2], false);
  EXPECT_TRUE(Signalled(wake));
  // An equal time goes first, so it is the new earliest.
  schedule->AddAdvisePacket(400, 0, events[3], false);
  EXPECT_TRUE(Signalled(wake));
  schedule->Advise(MAX_TIME - 1);
}

TEST_F(ScheduleTest, UnadviseRemovesOnlyPendingAdvises) {
  const DWORD first = schedule->AddAdvisePacket(100, 0, events[0], false);
  const DWORD second = schedule->AddAdvisePacket(200, 0, events[1], false);
  EXPECT_EQ(schedule->Unadvise(second), S_OK);
  EXPECT_EQ(schedule->Unadvise(second), S_FALSE);
  EXPECT_EQ(schedule->Unadvise(12345), S_FALSE);
  EXPECT_EQ(schedule->Advise(1000), MAX_TIME);
  EXPECT_TRUE(Signalled(events[0]));
  EXPECT_FALSE(Signalled(events[1]));
  EXPECT_EQ(schedule->Unadvise(first), S_FALSE);  // already fired
}

TEST_F(ScheduleTest, PeriodicBehindFiresOncePerPeriodAndStaysPending) {
  const DWORD cookie = schedule->AddAdvisePacket(1000, 100, semaphore, true);
  // At 1250 the times 1000, 1100 and 1200 have passed, which makes three counts; 1300 is the first
  // one still ahead.
  EXPECT_EQ(schedule->Advise(1250), 1300);
  EXPECT_EQ(Drain(semaphore), 3);
  EXPECT_EQ(schedule->GetAdviseCount(), 1u);
  // It keeps its place among one-shots by its new time.
  schedule->AddAdvisePacket(1350, 0, events[0], false);
  // The periodic advise fires at 1300 and moves to 1400, behind the one-shot at 1350, which is
  // therefore next.
  EXPECT_EQ(schedule->Advise(1300), 1350);
  EXPECT_EQ(Drain(semaphore), 1);
  // Both are due by 1400: the one-shot is used up and the periodic advise moves on to 1500.
  EXPECT_EQ(schedule->Advise(1400), 1500);
  EXPECT_EQ(Drain(semaphore), 1);
  EXPECT_TRUE(Signalled(events[0]));
  EXPECT_EQ(schedule->Unadvise(cookie), S_OK);
  EXPECT_EQ(schedule->Advise(5000), MAX_TIME);
  EXPECT_EQ(Drain(semaphore), 0);
}

TEST_F(ScheduleTest, PeriodicWithoutAPositivePeriodIsRefused) {
  for (LONGLONG period : {LONGLONG{0}, LONGLONG{-1}, -MAX_TIME}) {
    // Cookies count from one, so 0 can mean refusal.
    EXPECT_EQ(schedule->AddAdvisePacket(100, period, semaphore, true), 0u) << period;
  }
  EXPECT_EQ(schedule->GetAdviseCount(), 0u);
  EXPECT_EQ(schedule->Advise(MAX_TIME - 1), MAX_TIME);
  EXPECT_EQ(Drain(semaphore), 0);
}

TEST_F(ScheduleTest, PeriodicWhoseNextTimeWouldOverflowEnds) {
  // The sum of start and period exceeds the LONGLONG range, so the advise fires once and is not
  // queued again.
  schedule->AddAdvisePacket(MAX_TIME - 10, MAX_TIME / 2, semaphore, true);
  EXPECT_EQ(schedule->Advise(MAX_TIME - 1), MAX_TIME);
  EXPECT_EQ(Drain(semaphore), 1);
  EXPECT_EQ(schedule->GetAdviseCount(), 0u);
}

TEST_F(ScheduleTest, KeepsFiveSparePackets) {
  // Six packets fire below but only five are kept as spares.
  for (int i = 0; i < 6; ++i) schedule->AddAdvisePacket(10 + i, 0, events[i], false);
  EXPECT_EQ(schedule->SpareCount(), 0u);
  schedule->Advise(100);
  EXPECT_EQ(schedule->SpareCount(), 5u);
  // Spares are reused.
  schedule->AddAdvisePacket(200, 0, events[6], false);
  EXPECT_EQ(schedule->SpareCount(), 4u);
  // The six adds in the loop took cookies 1 to 6, so the one just made is 7.
  EXPECT_EQ(schedule->Unadvise(7), S_OK);
  EXPECT_EQ(schedule->SpareCount(), 5u);
}

TEST_F(ScheduleTest, TimesOutOfRangeAreBrokenInvariants) {
  // The accepted range is 0 up to, but not including, MAX_TIME, which is the answer for an empty
  // schedule.
  EXPECT_THROW(schedule->AddAdvisePacket(MAX_TIME, 0, events[0], false), EAssertionFailed);
  EXPECT_THROW(schedule->AddAdvisePacket(-1, 0, events[0], false), EAssertionFailed);
  EXPECT_EQ(schedule->GetAdviseCount(), 0u);
}

TEST_F(ScheduleTest, PendingAdvisesAreDroppedWithTheSchedule) {
  schedule->AddAdvisePacket(100, 0, events[0], false);
  schedule->AddAdvisePacket(100, 10, semaphore, true);
  // Destroying the schedule must not signal what was still pending.
  schedule.reset();
  EXPECT_FALSE(Signalled(events[0]));
  EXPECT_EQ(Drain(semaphore), 0);
}

TEST(RefTimeTest, MillisecondsArithmeticAndTruncation) {
  EXPECT_EQ(TBCRefTime().GetUnits(), 0);
  TBCRefTime t(-1);  // sign-extended
  // One millisecond is 10000 units.
  EXPECT_EQ(t.GetUnits(), -10000);
  EXPECT_EQ(t.Millisecs(), -1);
  TBCRefTime step(3);
  // -10000 + 30000 = 20000.
  EXPECT_EQ(t.AddTime(step).GetUnits(), 20000);
  // -15999 units are -1.5999 ms; rounding down would give -2 instead of -1.
  t.SetTime(LONGLONG{-15999});
  EXPECT_EQ(t.Millisecs(), -1);  // toward zero
  EXPECT_EQ(t.SubstractTime(step).GetUnits(), -45999);
  t.SetTime(MAX_TIME);
  // MAX_TIME is the largest LONGLONG: the first of the 10000 added units wraps to the minimum and
  // the other 9999 count up from there.
  EXPECT_EQ(t.AddTime(TBCRefTime(1)).GetUnits(), std::numeric_limits<LONGLONG>::min() + 9999);  // wraps
  EXPECT_EQ(TBCRefTime().SetTime(step).GetUnits(), 30000);
}

}  // namespace
