// Threads as handles: exit codes, suspension, ids, priorities.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "win32/LastError.h"
#include "win32/Synch.h"
#include "win32/Thread.h"

namespace {

// Starts threads through CreateThread and checks what their handles report while they run, after
// they end and when arguments are refused. Several tests share one pattern: an event holds the
// worker in its body, the test inspects the live thread, sets the event, then waits on the thread
// handle before reading results. The worker receives a pointer to an object on the test's stack,
// so the test must see the thread end before it returns.
constexpr DWORD kGenerous = 30000;

struct Context {
  HANDLE go = nullptr;
  std::atomic<DWORD> seenId{0};
  std::atomic<bool> ran{false};
};

// Publishes its id and the ran flag before it blocks, so both are final by the time the handle is
// signalled. The return value becomes the thread's exit code.
DWORD WaitThenAnswer(LPVOID parameter) {
  auto* context = static_cast<Context*>(parameter);
  context->seenId = GetCurrentThreadId();
  context->ran = true;
  WaitForSingleObject(context->go, INFINITE);
  return 42;
}

DWORD Throws(LPVOID) { throw std::runtime_error("thrown on purpose by the test"); }

}  // namespace

TEST(Thread, HandleSignalledAtExitWithExitCode) {
  Context context;
  context.go = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  DWORD id = 0;
  HANDLE thread = CreateThread(nullptr, 0, &WaitThenAnswer, &context, 0, &id);
  ASSERT_NE(thread, nullptr);
  EXPECT_NE(id, 0u);
  EXPECT_NE(id, GetCurrentThreadId());
  DWORD code = 0;
  // The event is still clear here, so the worker cannot have returned, whether or not it has been
  // scheduled yet.
  EXPECT_TRUE(GetExitCodeThread(thread, &code));
  EXPECT_EQ(code, STILL_ACTIVE) << "blocked on go";
  EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_TIMEOUT);
  ASSERT_TRUE(SetEvent(context.go));
  ASSERT_EQ(WaitForSingleObject(thread, kGenerous), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_OBJECT_0) << "stays signalled";
  EXPECT_TRUE(GetExitCodeThread(thread, &code));
  EXPECT_EQ(code, 42u);
  EXPECT_EQ(context.seenId.load(), id) << "GetCurrentThreadId inside the thread";
  EXPECT_TRUE(CloseHandle(thread));
  CloseHandle(context.go);
}

TEST(Thread, ManyWaitersOnOneThreadHandle) {
  Context context;
  // Manual reset matters: the worker and waiter b both wait on this event, and an auto-reset event
  // would release only one of them.
  context.go = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  HANDLE thread = CreateThread(nullptr, 0, &WaitThenAnswer, &context, 0, nullptr);
  ASSERT_NE(thread, nullptr);
  std::atomic<int> woken{0};
  std::thread a([&] { woken += WaitForSingleObject(thread, kGenerous) == WAIT_OBJECT_0; });
  std::thread b([&] {
    HANDLE both[] = {thread, context.go};
    // TRUE asks for both handles at once, so this wait ends only when the thread has exited and
    // the event is set. The comparison adds 1 on success, which makes 2 the total for both
    // waiters.
    woken += WaitForMultipleObjects(2, both, TRUE, kGenerous) == WAIT_OBJECT_0;
  });
  SetEvent(context.go);
  a.join();
  b.join();
  EXPECT_EQ(woken.load(), 2);
  CloseHandle(thread);
  CloseHandle(context.go);
}

TEST(Thread, CreateSuspendedRunsOnlyAfterResume) {
  Context context;
  // Created already set, so suspension is the only thing that can keep the worker from finishing.
  context.go = CreateEvent(nullptr, TRUE, TRUE, nullptr);
  HANDLE thread = CreateThread(nullptr, 0, &WaitThenAnswer, &context, CREATE_SUSPENDED, nullptr);
  ASSERT_NE(thread, nullptr);
  EXPECT_EQ(WaitForSingleObject(thread, 50), WAIT_TIMEOUT);
  EXPECT_FALSE(context.ran.load()) << "suspended";
  // ResumeThread returns the suspend count from before the call: 1 here, then 0 below once the
  // thread is no longer suspended.
  EXPECT_EQ(ResumeThread(thread), 1u);
  ASSERT_EQ(WaitForSingleObject(thread, kGenerous), WAIT_OBJECT_0);
  EXPECT_TRUE(context.ran.load());
  EXPECT_EQ(ResumeThread(thread), 0u) << "not suspended";
  CloseHandle(thread);
  CloseHandle(context.go);
}

TEST(Thread, ExceptionEndsOnlyThatThread) {
  // Capture has to begin before the thread exists, and it is read only after the wait, when the
  // message has been written.
  testing::internal::CaptureStderr();
  HANDLE thread = CreateThread(nullptr, 0, &Throws, nullptr, 0, nullptr);
  ASSERT_EQ(WaitForSingleObject(thread, kGenerous), WAIT_OBJECT_0);
  const std::string err = testing::internal::GetCapturedStderr();
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeThread(thread, &code));
  EXPECT_EQ(code, ERROR_UNHANDLED_EXCEPTION);
  EXPECT_NE(err.find("thrown on purpose"), std::string::npos);
  CloseHandle(thread);
}

TEST(Thread, RefusedArguments) {
  // Cleared first so that an error left by an earlier call cannot satisfy the check.
  SetLastError(0);
  EXPECT_EQ(CreateThread(nullptr, 0, nullptr, nullptr, 0, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  SetLastError(0);
  DWORD code = 0;
  EXPECT_FALSE(GetExitCodeThread(nullptr, &code));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(GetThreadPriority(nullptr), THREAD_PRIORITY_ERROR_RETURN);
  EXPECT_FALSE(SetThreadPriority(nullptr, THREAD_PRIORITY_NORMAL));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST(Thread, ForeignThreadHandleFromPseudoHandle) {
  HANDLE real = nullptr;
  std::thread other([&] {
    // The pseudo handle means whichever thread uses it, so it must be duplicated inside this
    // thread to get a handle that others can wait on.
    ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &real, 0, FALSE,
                                DUPLICATE_SAME_ACCESS));
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeThread(GetCurrentThread(), &code));
    EXPECT_EQ(code, STILL_ACTIVE);
  });
  other.join();
  // A failed ASSERT in the lambda leaves only the lambda, so the outer test checks the handle
  // again.
  ASSERT_NE(real, nullptr);
  EXPECT_EQ(WaitForSingleObject(real, kGenerous), WAIT_OBJECT_0) << "ended when the thread exited";
  // Starts at 1 so that the expected 0 must have been written by the call.
  DWORD code = 1;
  EXPECT_TRUE(GetExitCodeThread(real, &code));
  EXPECT_EQ(code, 0u);
  CloseHandle(real);
}

TEST(Thread, PrioritiesReadBackAsSet) {
  Context context;
  context.go = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  HANDLE thread = CreateThread(nullptr, 0, &WaitThenAnswer, &context, 0, nullptr);
  ASSERT_NE(thread, nullptr);
  EXPECT_EQ(GetThreadPriority(thread), THREAD_PRIORITY_NORMAL);
  for (int p : {THREAD_PRIORITY_TIME_CRITICAL, THREAD_PRIORITY_HIGHEST, THREAD_PRIORITY_ABOVE_NORMAL,
                THREAD_PRIORITY_BELOW_NORMAL, THREAD_PRIORITY_LOWEST, THREAD_PRIORITY_IDLE}) {
    EXPECT_TRUE(SetThreadPriority(thread, p));
    EXPECT_EQ(GetThreadPriority(thread), p);
  }
  SetLastError(0);
  // 3 is none of the named levels. The refused call must leave the last value of the loop, IDLE,
  // in place.
  EXPECT_FALSE(SetThreadPriority(thread, 3));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(GetThreadPriority(thread), THREAD_PRIORITY_IDLE);
  SetEvent(context.go);
  ASSERT_EQ(WaitForSingleObject(thread, kGenerous), WAIT_OBJECT_0);
  EXPECT_TRUE(SetThreadPriority(thread, THREAD_PRIORITY_NORMAL)) << "an ended thread keeps its record";
  CloseHandle(thread);
  CloseHandle(context.go);

  // The calling thread through its pseudo handle (raised and restored only).
  EXPECT_EQ(GetThreadPriority(GetCurrentThread()), THREAD_PRIORITY_NORMAL);
  EXPECT_TRUE(SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_HIGHEST));
  EXPECT_EQ(GetThreadPriority(GetCurrentThread()), THREAD_PRIORITY_HIGHEST);
  EXPECT_TRUE(SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_NORMAL));
  EXPECT_EQ(GetThreadPriority(GetCurrentThread()), THREAD_PRIORITY_NORMAL);
}

namespace {

struct NiceProbe {
  HANDLE go = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  // -100 lies outside the nice range of -20 to 19, so a value that was never stored cannot pass.
  std::atomic<int> nice{-100};
  ~NiceProbe() { CloseHandle(go); }
};

DWORD ReadOwnNice(LPVOID parameter) {
  auto* probe = static_cast<NiceProbe*>(parameter);
  // Held back until the test has changed the priority; reading earlier could return the old nice
  // value.
  WaitForSingleObject(probe->go, INFINITE);
  probe->nice = getpriority(PRIO_PROCESS, 0);  // the calling thread's nice value
  return 0;
}

}  // namespace

// Lowering a thread needs no privilege, so the scheduler must really apply it.
TEST(Thread, LowerPriorityReachesTheScheduler) {
  const int processNice = getpriority(PRIO_PROCESS, static_cast<id_t>(getpid()));
  NiceProbe probe;
  HANDLE thread = CreateThread(nullptr, 0, &ReadOwnNice, &probe, 0, nullptr);
  ASSERT_NE(thread, nullptr);
  ASSERT_TRUE(SetThreadPriority(thread, THREAD_PRIORITY_LOWEST));
  SetEvent(probe.go);
  ASSERT_EQ(WaitForSingleObject(thread, kGenerous), WAIT_OBJECT_0);
  // LOWEST adds 10 to the process's nice value, capped at 19: from 0 it gives 10, from 12 it gives
  // 19.
  EXPECT_EQ(probe.nice.load(), std::min(processNice + 10, 19));
  CloseHandle(thread);
}
