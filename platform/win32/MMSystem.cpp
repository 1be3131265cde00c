/*
 * Implements the multimedia timer on one detached thread that sleeps until the earliest due time
 * and fires that entry. timeSetEvent and timeKillEvent change the TimerQueue's map under its mutex
 * and wake the thread to choose again; the thread drops the mutex while it fires. Resolution
 * requests are merely counted per period in PeriodRequests and do not influence the timers.
 */
#include "win32/MMSystem.h"

#include <time.h>

#include <chrono>
#include <condition_variable>
#include <exception>
#include <map>
#include <mutex>
#include <thread>

#include "win32/Dispatcher.h"
#include "win32/Log.h"
#include "win32/Synch.h"
#include "win32/SysInfo.h"
#include "win32/Thread.h"

namespace {

constexpr UINT kPeriodMin = 1;
constexpr UINT kPeriodMax = 1000000;
constexpr UINT kCallbackKinds = TIME_CALLBACK_EVENT_SET | TIME_CALLBACK_EVENT_PULSE;

using Clock = std::chrono::steady_clock;

class TimerQueue {
 public:
  MMRESULT Add(UINT delay, LPTIMECALLBACK callback, DWORD_PTR user, UINT flags) {
    std::lock_guard lock(mutex_);
    // The new thread needs mutex_ before it looks at the map, so it cannot miss the entry added
    // below.
    if (!started_) {
      std::thread(&TimerQueue::Run, this).detach();
      started_ = true;
    }
    // After the counter wraps, 0 is skipped because it means failure to the caller, and so are ids
    // still in use.
    do {
      ++lastId_;
    } while (lastId_ == 0 || timers_.count(lastId_));
    const auto period = std::chrono::milliseconds(delay);
    timers_[lastId_] = Timer{Clock::now() + period, period, (flags & TIME_PERIODIC) != 0, flags & kCallbackKinds,
                             callback, user};
    wake_.notify_one();
    return lastId_;
  }

  // The entry is erased before waiting, so a periodic timer cannot fire again in between. On the
  // timer thread the wait is skipped, since it would be waiting for its own callback to return.
  MMRESULT Kill(UINT id) {
    std::unique_lock lock(mutex_);
    if (!timers_.erase(id)) return MMSYSERR_INVALPARAM;
    if (running_ == id && std::this_thread::get_id() != thread_)
      done_.wait(lock, [&] { return running_ != id; });
    wake_.notify_one();
    return TIMERR_NOERROR;
  }

 private:
  struct Timer {
    Clock::time_point due;
    Clock::duration period;
    bool periodic;
    UINT kind;
    // Holds an event HANDLE instead of a function when kind is non-zero; Fire casts it back.
    LPTIMECALLBACK callback;
    DWORD_PTR user;
  };

  void Run() {
    {
      // The thread never ends, so its thread object is kept here, in storage that lives as
      // long as the process, rather than only in the thread's own thread-local slot.
      std::shared_ptr<kinetra::ThreadObject> self = kinetra::CurrentThreadObject();
      std::lock_guard lock(mutex_);
      self_ = std::move(self);
    }
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL);
    std::unique_lock lock(mutex_);
    thread_ = std::this_thread::get_id();
    for (;;) {
      if (timers_.empty()) {
        // Waking without cause is harmless: each pass looks at the map afresh.
        wake_.wait(lock);
        continue;
      }
      auto next = timers_.begin();
      for (auto it = timers_.begin(); it != timers_.end(); ++it)
        if (it->second.due < next->second.due) next = it;
      const Clock::time_point now = Clock::now();
      if (now < next->second.due) {
        const Clock::time_point due = next->second.due;  // the entry may go while waiting
        wake_.wait_until(lock, due);
        continue;
      }
      const UINT id = next->first;
      // A copy, because the callback may kill its own timer and so erase the map entry while the
      // lock is released.
      const Timer timer = next->second;
      if (timer.periodic) {
        Clock::time_point& due = next->second.due;
        // Stays on the original grid: with a period of 10 ms, due at 100 and now at 135, the next
        // due time is 140. The period must be above zero for this to end, which timeSetEvent
        // ensures.
        do due += timer.period;
        while (due <= now);
      }
      // Set before the lock is released, so that a concurrent Kill sees the callback as running
      // and waits.
      running_ = id;
      lock.unlock();
      Fire(id, timer);
      lock.lock();
      running_ = 0;
      // A one-shot entry stays in the map during its callback, so another thread can still kill it
      // and wait. The erase does nothing if it is already gone.
      if (!timer.periodic) timers_.erase(id);
      done_.notify_all();
    }
  }

  static void Fire(UINT id, const Timer& timer) {
    HANDLE event = reinterpret_cast<HANDLE>(timer.callback);
    switch (timer.kind) {
      case TIME_CALLBACK_EVENT_SET: SetEvent(event); return;
      case TIME_CALLBACK_EVENT_PULSE: PulseEvent(event); return;
    }
    // An exception leaving the thread function would terminate the process.
    try {
      timer.callback(id, 0, timer.user, 0, 0);
    } catch (const std::exception& e) {
      kinetra::LogWrite(kinetra::LogCategory("timer"), kinetra::LogLevel::Error, "timer %u callback threw: %s", id,
                        e.what());
    } catch (...) {
      kinetra::LogWrite(kinetra::LogCategory("timer"), kinetra::LogLevel::Error, "timer %u callback threw", id);
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;  // the timer list changed
  std::condition_variable done_;  // a callback returned
  std::map<UINT, Timer> timers_;
  UINT lastId_ = 0;
  UINT running_ = 0;  // id of the timer whose callback runs now, 0 when none
  bool started_ = false;
  std::thread::id thread_;
  std::shared_ptr<kinetra::ThreadObject> self_;  // the timer thread's object
};

// Never destroyed: the timer thread runs until the process ends.
TimerQueue& Timers() {
  static TimerQueue* queue = new TimerQueue;
  return *queue;
}

class PeriodRequests {
 public:
  MMRESULT Begin(UINT period) {
    if (period < kPeriodMin || period > kPeriodMax) return TIMERR_NOCANDO;
    std::lock_guard lock(mutex_);
    ++counts_[period];
    return TIMERR_NOERROR;
  }
  MMRESULT End(UINT period) {
    std::lock_guard lock(mutex_);
    auto it = counts_.find(period);
    if (it == counts_.end()) return TIMERR_NOCANDO;
    // Dropping the entry at zero makes one End too many fail: after two Begin(5), the third End(5)
    // finds nothing.
    if (--it->second == 0) counts_.erase(it);
    return TIMERR_NOERROR;
  }

 private:
  std::mutex mutex_;
  std::map<UINT, int> counts_;
};

PeriodRequests& Periods() {
  static PeriodRequests* requests = new PeriodRequests;
  return *requests;
}

}  // namespace

// Truncation gives the wrap at 2^32. Unsigned subtraction still measures across it: 0x10 -
// 0xFFFFFFF0 is 32 ms.
DWORD timeGetTime() { return static_cast<DWORD>(GetTickCount64()); }

MMRESULT timeGetDevCaps(LPTIMECAPS caps, UINT size) {
  if (!caps || size != sizeof(TIMECAPS)) return TIMERR_STRUCT;
  caps->wPeriodMin = kPeriodMin;
  caps->wPeriodMax = kPeriodMax;
  return TIMERR_NOERROR;
}

MMRESULT timeBeginPeriod(UINT period) { return Periods().Begin(period); }

MMRESULT timeEndPeriod(UINT period) { return Periods().End(period); }

// Both event kinds together are refused, as is a null callback even for an event kind, where it
// would be the HANDLE.
MMRESULT timeSetEvent(UINT delay, UINT, LPTIMECALLBACK callback, DWORD_PTR user, UINT flags) {
  const UINT kind = flags & kCallbackKinds;
  if (delay < kPeriodMin || delay > kPeriodMax || !callback || kind == kCallbackKinds ||
      (flags & ~(TIME_PERIODIC | kCallbackKinds | TIME_KILL_SYNCHRONOUS)) != 0)
    return 0;
  return Timers().Add(delay, callback, user, flags);
}

MMRESULT timeKillEvent(UINT timerId) { return Timers().Kill(timerId); }
