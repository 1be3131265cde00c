/*
 * Keeps a monotonic clock and a schedule of timed notifications. Client calls add or remove
 * entries under mutex_, while the thread started by the constructor sleeps until the first entry
 * is due, takes it out and signals its event or semaphore with the mutex released. Destruction
 * sets quit_, wakes that thread and joins it. CreateSystemClock hands out the object, and a static
 * registration ties it to its class identifier.
 */
#include "dshow/SystemClock.h"

#include <sys/prctl.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <new>
#include <thread>

#include "com/ComObject.h"
#include "dshow/BuiltinClass.h"
#include "win32/Synch.h"

namespace kinetra {
namespace {

REFERENCE_TIME Now() {
  using namespace std::chrono;
  // The division truncates to whole 100 ns units, so 1,234 ns becomes 12.
  return duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count() / 100;
}

class SystemClock final : public ComObject<IReferenceClock> {
 public:
  SystemClock() : thread_([this] { Serve(); }) {}
  ~SystemClock() override {
    {
      // quit_ changes under the mutex, so Serve cannot miss it between its test and its wait.
      std::lock_guard<std::mutex> lock(mutex_);
      quit_ = true;
    }
    wake_.notify_one();
    thread_.join();
  }

  HRESULT GetTime(REFERENCE_TIME* time) override {
    if (!time) return E_POINTER;
    std::lock_guard<std::mutex> lock(mutex_);
    // Monotonic and never the same value twice in a row unless time stood still.
    const REFERENCE_TIME now = Now();
    // A second call within the same 100 ns unit gets the earlier value again, with S_FALSE.
    if (now <= last_) {
      *time = last_;
      return S_FALSE;
    }
    last_ = now;
    *time = now;
    return S_OK;
  }

  HRESULT AdviseTime(REFERENCE_TIME baseTime, REFERENCE_TIME streamTime, HEVENT event, DWORD_PTR* cookie) override {
    if (!cookie) return E_POINTER;
    *cookie = 0;
    if (!event) return E_INVALIDARG;
    // Comparing with kMaxTime - streamTime tests the sum without overflowing it.
    if (baseTime < 0 || streamTime < 0 || baseTime > kMaxTime - streamTime) return E_INVALIDARG;
    return Add(Advise{baseTime + streamTime, 0, reinterpret_cast<HANDLE>(event), false}, cookie);
  }

  HRESULT AdvisePeriodic(REFERENCE_TIME startTime, REFERENCE_TIME periodTime, HSEMAPHORE semaphore,
                         DWORD_PTR* cookie) override {
    if (!cookie) return E_POINTER;
    *cookie = 0;
    if (!semaphore || startTime < 0 || periodTime <= 0) return E_INVALIDARG;
    return Add(Advise{startTime, periodTime, reinterpret_cast<HANDLE>(semaphore), true}, cookie);
  }

  HRESULT Unadvise(DWORD_PTR cookie) override {
    std::lock_guard<std::mutex> lock(mutex_);
    // The schedule is keyed by due time, so a cookie needs a linear search. A one-shot advise that
    // has fired is already gone and gives S_FALSE.
    for (auto it = schedule_.begin(); it != schedule_.end(); ++it) {
      if (it->second.cookie == cookie) {
        schedule_.erase(it);
        return S_OK;
      }
    }
    return S_FALSE;
  }

 private:
  static constexpr REFERENCE_TIME kMaxTime = 0x7FFFFFFFFFFFFFFF;

  struct Advise {
    REFERENCE_TIME due;
    REFERENCE_TIME period;
    HANDLE handle;
    bool periodic;
    DWORD_PTR cookie = 0;
  };

  HRESULT Add(Advise advise, DWORD_PTR* cookie) {
    bool earliest;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      advise.cookie = ++lastCookie_;
      auto it = schedule_.emplace(advise.due, advise);
      earliest = it == schedule_.begin();
      *cookie = advise.cookie;
    }
    // A later entry needs no wake-up, because the thread's current wait ends no later than that
    // entry is due.
    if (earliest) wake_.notify_one();
    return S_OK;
  }

  // The advise thread: waits for the earliest due time, then signals what is due. Its timed
  // waits end as close to the due time as the kernel can (no timer slack): the waiter it
  // signals still has its own wake-up to come.
  void Serve() {
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    std::unique_lock<std::mutex> lock(mutex_);
    while (!quit_) {
      if (schedule_.empty()) {
        wake_.wait(lock);
        continue;
      }
      const REFERENCE_TIME now = Now();
      auto first = schedule_.begin();
      if (first->first > now) {
        wake_.wait_for(lock, std::chrono::nanoseconds((first->first - now) * 100));
        continue;
      }
      Advise due = first->second;
      schedule_.erase(first);
      if (due.periodic) {
        // Counting from the previous due time keeps lateness from adding up: due 1000 with period
        // 400 gives 1400, even when served at 1050.
        due.due += due.period;
        schedule_.emplace(due.due, due);
      }
      lock.unlock();
      if (due.periodic)
        ReleaseSemaphore(due.handle, 1, nullptr);
      else
        SetEvent(due.handle);
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::multimap<REFERENCE_TIME, Advise> schedule_;
  DWORD_PTR lastCookie_ = 0;
  REFERENCE_TIME last_ = 0;
  bool quit_ = false;
  // Declared last, so that the mutex, condition variable and schedule exist before Serve starts.
  std::thread thread_;
};

const BuiltinClassRegistration registration(CLSID_SystemClock, &BuiltinClassObject<&CreateSystemClock>);

}  // namespace

HRESULT CreateSystemClock(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  SystemClock* clock;
  try {
    clock = new SystemClock;
  } catch (const std::exception&) {
    return E_OUTOFMEMORY;
  }
  const HRESULT hr = clock->QueryInterface(riid, ppv);
  clock->Release();
  return hr;
}

}  // namespace kinetra
