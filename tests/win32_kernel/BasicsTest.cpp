// Last error, MulDiv, interlocked operations and critical sections.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "win32/CriticalSection.h"
#include "win32/Interlocked.h"
#include "win32/LastError.h"
#include "win32/MulDiv.h"
#include "win32/Thread.h"

// Checks thread-level primitives and a scaling multiply by calling each with known values and
// comparing the result and the state left behind. The tests share nothing: each keeps its
// variables on the stack and lends them to its threads by reference. For that reason threads are
// joined before their results are read and before the variables go out of scope. Return values are
// checked on one thread first; contention tests then compare totals, where a lost update would
// show as a lower sum.
TEST(LastError, IsPerThread) {
  SetLastError(ERROR_INVALID_HANDLE);
  DWORD seenByOther = 12345;
  // The thread reads before it writes. With one shared slot it would see ERROR_INVALID_HANDLE, and
  // its own write would then replace the value the main thread checks after the join.
  std::thread other([&] {
    seenByOther = GetLastError();
    SetLastError(ERROR_ACCESS_DENIED);
  });
  other.join();
  EXPECT_EQ(seenByOther, ERROR_SUCCESS);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST(MulDiv, Table) {
  struct Case {
    INT number, numerator, denominator, expected;
  };
  // Quotients go to the nearest integer: 640 * 480 / 720 = 426.67 gives 427, and 7 / -2 = -3.5
  // gives -4. The value -1 is both an ordinary result, as for -1 * 1 / 2, and the answer to a zero
  // divisor or an overflow.
  const Case cases[] = {
      {10, 3, 2, 15},
      {1, 1, 2, 1},     // half rounds away from zero
      {-1, 1, 2, -1},   // negative half too
      {3, 1, 2, 2},
      {-3, 1, 2, -2},
      {5, 1, 3, 2},     // 1.67
      {4, 1, 3, 1},     // 1.33
      {-5, 1, 3, -2},
      {7, 1, -2, -4},   // sign of the divisor counts
      {-7, -1, -2, -4},
      {0, 5, 7, 0},
      {5, 7, 0, -1},    // division by zero
      {0x7FFFFFFF, 2, 2, 0x7FFFFFFF},  // 64-bit intermediate
      {0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF},
      {0x7FFFFFFF, 2, 1, -1},          // overflow
      {-0x7FFFFFFF - 1, 1, 1, -0x7FFFFFFF - 1},
      {-0x7FFFFFFF - 1, -1, 1, -1},    // 2^31 does not fit
      {100000, 250, 1000, 25000},
      {640, 480, 720, 427},            // aspect fitting
  };
  for (const Case& c : cases)
    EXPECT_EQ(MulDiv(c.number, c.numerator, c.denominator), c.expected)
        << c.number << " * " << c.numerator << " / " << c.denominator;
}

TEST(Interlocked, ReturnValues) {
  LONG v = 5;
  EXPECT_EQ(InterlockedIncrement(&v), 6);
  EXPECT_EQ(InterlockedDecrement(&v), 5);
  // Increment and decrement return the new value, while exchange and exchange-add return the old
  // one. So v goes 5, 6, 5, 9, 12 and this call yields 5.
  EXPECT_EQ(InterlockedExchange(&v, 9), 5);
  EXPECT_EQ(InterlockedExchangeAdd(&v, 3), 9);
  EXPECT_EQ(v, 12);
  EXPECT_EQ(InterlockedCompareExchange(&v, 1, 11), 12);  // no match: unchanged
  EXPECT_EQ(v, 12);
  EXPECT_EQ(InterlockedCompareExchange(&v, 1, 12), 12);
  EXPECT_EQ(v, 1);

  // Starting at 2^40 keeps the values beyond 32 bits, so a truncated operation would be noticed.
  // Adding 2^40 makes 2^41, which the next exchange returns.
  LONGLONG w = 1LL << 40;
  EXPECT_EQ(InterlockedIncrement64(&w), (1LL << 40) + 1);
  EXPECT_EQ(InterlockedDecrement64(&w), 1LL << 40);
  EXPECT_EQ(InterlockedExchangeAdd64(&w, 1LL << 40), 1LL << 40);
  EXPECT_EQ(InterlockedExchange64(&w, -1), 1LL << 41);
  EXPECT_EQ(InterlockedCompareExchange64(&w, 7, -1), -1);
  EXPECT_EQ(w, 7);

  int a = 0, b = 0;
  void* p = &a;
  EXPECT_EQ(InterlockedExchangePointer(&p, &b), &a);
  // p already holds &b, so the comparand &a does not match and p stays. The return value is what p
  // held either way; a swap took place when it equals the comparand.
  EXPECT_EQ(InterlockedCompareExchangePointer(&p, nullptr, &a), &b);
  EXPECT_EQ(p, &b);
  EXPECT_EQ(InterlockedCompareExchangePointer(&p, nullptr, &b), &b);
  EXPECT_EQ(p, nullptr);
}

TEST(Interlocked, CountsAcrossThreads) {
  LONG counter = 0;
  LONGLONG wide = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 10000; ++i) {
        InterlockedIncrement(&counter);
        InterlockedExchangeAdd64(&wide, 2);
      }
    });
  for (auto& t : threads) t.join();
  // 4 threads times 10000 rounds give 40000, and steps of 2 give 80000.
  EXPECT_EQ(counter, 40000);
  EXPECT_EQ(wide, 80000);
}

TEST(ThreadId, DistinctPerThreadAndStable) {
  const DWORD mine = GetCurrentThreadId();
  EXPECT_NE(mine, 0u);
  EXPECT_EQ(GetCurrentThreadId(), mine);
  DWORD other = 0;
  // The main thread is still running, so its id cannot have been passed on to the new thread.
  std::thread([&] { other = GetCurrentThreadId(); }).join();
  EXPECT_NE(other, 0u);
  EXPECT_NE(other, mine);
  EXPECT_NE(GetCurrentProcessId(), 0u);
}

TEST(CriticalSection, RecursiveForOwnerExclusiveForOthers) {
  CRITICAL_SECTION cs;
  InitializeCriticalSection(&cs);
  EnterCriticalSection(&cs);
  EnterCriticalSection(&cs);  // recursion does not deadlock
  EXPECT_TRUE(TryEnterCriticalSection(&cs));
  EXPECT_EQ(cs.OwningThread.load(), GetCurrentThreadId());
  EXPECT_EQ(cs.RecursionCount, 3);

  // Starts as TRUE so that a FALSE can only have come from the other thread's attempt.
  std::atomic<BOOL> triedWhileHeld{TRUE};
  std::thread([&] { triedWhileHeld = TryEnterCriticalSection(&cs); }).join();
  EXPECT_FALSE(triedWhileHeld);

  LeaveCriticalSection(&cs);
  LeaveCriticalSection(&cs);
  std::thread([&] {
    LeaveCriticalSection(&cs);  // not held by this thread: ignored
    triedWhileHeld = TryEnterCriticalSection(&cs);
  }).join();
  // Three entries less two leaves keep one level. Had the foreign leave counted, the section would
  // be free and the attempt would have succeeded.
  EXPECT_FALSE(triedWhileHeld) << "still held once";
  EXPECT_EQ(cs.RecursionCount, 1);

  LeaveCriticalSection(&cs);
  EXPECT_EQ(cs.OwningThread.load(), 0u);
  std::thread([&] {
    triedWhileHeld = TryEnterCriticalSection(&cs);
    // Ownership belongs to the thread that entered, so it has to leave here before it ends and the
    // section is deleted.
    if (triedWhileHeld) LeaveCriticalSection(&cs);
  }).join();
  EXPECT_TRUE(triedWhileHeld);
  DeleteCriticalSection(&cs);
}

TEST(CriticalSection, BlocksOtherThreadUntilFullyLeft) {
  CRITICAL_SECTION cs;
  InitializeCriticalSectionAndSpinCount(&cs, 4000);
  std::mutex m;
  std::condition_variable cv;
  bool entered = false;
  int shared = 0;

  // Entered twice before the thread starts, so the thread blocks at its first enter and a single
  // leave is not enough to let it in.
  EnterCriticalSection(&cs);
  EnterCriticalSection(&cs);
  std::thread other([&] {
    EnterCriticalSection(&cs);
    EnterCriticalSection(&cs);  // the other thread may recurse too
    shared += 1;
    LeaveCriticalSection(&cs);
    LeaveCriticalSection(&cs);
    // The flag is set under the mutex, so the notification cannot fall between the waiter's check
    // and its sleep.
    std::lock_guard lock(m);
    entered = true;
    cv.notify_one();
  });
  shared = 41;  // the other thread cannot be inside: we hold the section
  LeaveCriticalSection(&cs);
  LeaveCriticalSection(&cs);
  {
    std::unique_lock lock(m);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return entered; }));
  }
  other.join();
  // The order shows in the sum: 41 + 1 = 42, whereas a thread that got in early would have its 1
  // overwritten by 41.
  EXPECT_EQ(shared, 42);

  // Many threads incrementing under the section lose no update.
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 5000; ++i) {
        EnterCriticalSection(&cs);
        ++shared;
        LeaveCriticalSection(&cs);
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(shared, 42 + 20000);
  DeleteCriticalSection(&cs);
}
