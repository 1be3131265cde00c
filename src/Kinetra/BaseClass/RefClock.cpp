/*
 * Implements a reference clock on the multimedia timer and fires timed notifications from a
 * dedicated thread. GetPrivateTime adds the elapsed ticks to a running total, and GetTime passes
 * that on without letting it go backwards. AdviseTime and AdvisePeriodic start the thread if
 * needed and put an entry into the schedule; the thread sleeps until the earliest entry is due,
 * fires it and works out the next wait. Stopping is final: once StopAdviseThread has run, no new
 * thread is started.
 */
#include "Kinetra/BaseClass/RefClock.h"

#include "win32/MMSystem.h"
#include "win32/Synch.h"
#include "win32/Thread.h"
#include "win32/Unicode.h"

using kinetra::TBCAutoLock;

namespace {
// A forward jump of the time larger than this wakes the advise thread: 0.5 ms.
constexpr REFERENCE_TIME WakeDelta = 5000;

// a + b, held at the ends of the range instead of overflowing.
REFERENCE_TIME SaturatingAdd(REFERENCE_TIME a, REFERENCE_TIME b) {
  REFERENCE_TIME sum;
  if (!__builtin_add_overflow(a, b, &sum)) return sum;
  // A sum overflows only when both operands have the same sign, so the sign of b tells which end
  // was passed.
  return b > 0 ? MAX_TIME : -MAX_TIME - 1;
}

// Milliseconds to wait from now until due, rounded up so that the wait does not end
// before due; INFINITE when that does not fit in 32 bits.
DWORD WaitTimeout(REFERENCE_TIME due, REFERENCE_TIME now) {
  REFERENCE_TIME difference;
  // MAX_TIME as due time means that nothing is pending, so the thread sleeps until its event is
  // set.
  if (due == MAX_TIME || __builtin_sub_overflow(due, now, &difference)) return INFINITE;
  // One millisecond is 10000 units. A difference of 15000 gives 1 + 1 = 2 ms; one of -15000 gives
  // -1, which the next line turns into no wait.
  const REFERENCE_TIME milliseconds = difference / 10000 + (difference % 10000 > 0 ? 1 : 0);
  if (milliseconds < 0) return 0;
  if (milliseconds >= static_cast<REFERENCE_TIME>(INFINITE)) return INFINITE;
  return static_cast<DWORD>(milliseconds);
}
}  // namespace

TBCBaseReferenceClock::TBCBaseReferenceClock(std::string name, IUnknown* unk, HRESULT* hr, TBCAMSchedule* sched)
    : TBCUnknown(std::move(name), unk) {
  if (sched) {
    FSchedule = sched;
  } else {
    // An auto-reset event that starts unsignalled: each wake-up consumes the signal.
    FWakeEvent = CreateEvent(nullptr, FALSE, FALSE, nullptr);
    if (FWakeEvent) {
      FOwnedSchedule = std::make_unique<TBCAMSchedule>(FWakeEvent);
      FSchedule = FOwnedSchedule.get();
    } else if (hr) {
      *hr = E_OUTOFMEMORY;
    }
  }
  TIMECAPS caps;
  FTimerPeriod = timeGetDevCaps(&caps, sizeof caps) == TIMERR_NOERROR ? caps.wPeriodMin : 1;
  // A period of 0 records that the request did not take effect, so the destructor skips the
  // matching timeEndPeriod.
  if (timeBeginPeriod(FTimerPeriod) != TIMERR_NOERROR) FTimerPeriod = 0;
  FLastTick = timeGetTime();
  // The clock starts at the tick count in 100-nanosecond units: tick 5000 gives 50000000.
  FOwnTime = static_cast<REFERENCE_TIME>(FLastTick) * 10000;
}

TBCBaseReferenceClock::~TBCBaseReferenceClock() {
  if (FTimerPeriod) {
    timeEndPeriod(FTimerPeriod);
    FTimerPeriod = 0;
  }
  if (FSchedule) FSchedule->DumpLinkedList();
  // The thread works on the schedule and waits on its event, so it ends before either is
  // destroyed.
  StopAdviseThread();
  FOwnedSchedule.reset();
  if (FWakeEvent) CloseHandle(FWakeEvent);
}

HRESULT TBCBaseReferenceClock::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IReferenceClock) return GetInterface(static_cast<IReferenceClock*>(this), ppv);
  return TBCUnknown::NonDelegatingQueryInterface(riid, ppv);
}

ULONG TBCBaseReferenceClock::NonDelegatingRelease() {
  const LONG left = --FRefCount;
  if (left == 0) {
    // The count is raised again so that a balanced AddRef and Release during the teardown does not
    // reach zero and delete the object twice.
    FRefCount = 1;
    // Stopping here, while the object is still whole, keeps the thread from calling an overridden
    // GetPrivateTime on a partly destroyed descendant.
    StopAdviseThread();
    delete this;
  }
  return static_cast<ULONG>(left);
}

HRESULT TBCBaseReferenceClock::GetTime(REFERENCE_TIME* time) {
  if (!time) return E_POINTER;
  TBCAutoLock lock(&FTimeLock);
  const REFERENCE_TIME now = GetPrivateTime();
  HRESULT hr = S_FALSE;
  // FLastReported is a high-water mark. After a report of 100000 and a shift of -30000, callers
  // keep getting 100000 with S_FALSE until the private time has passed it.
  if (now > FLastReported) {
    FLastReported = now;
    hr = S_OK;
  }
  *time = FLastReported;
  return hr;
}

HRESULT TBCBaseReferenceClock::AdviseTime(REFERENCE_TIME baseTime, REFERENCE_TIME streamTime, HEVENT event,
                                          DWORD_PTR* cookie) {
  if (!cookie) return E_POINTER;
  *cookie = 0;
  REFERENCE_TIME due;
  // MAX_TIME is refused because WaitTimeout takes it as nothing pending.
  if (__builtin_add_overflow(baseTime, streamTime, &due) || due <= 0 || due == MAX_TIME) return E_INVALIDARG;
  if (!FSchedule) return E_OUTOFMEMORY;
  // The thread is secured before the entry is added, so a failure leaves nothing in the schedule
  // to take back.
  if (const HRESULT hr = EnsureAdviseThread(); FAILED(hr)) return hr;
  *cookie = FSchedule->AddAdvisePacket(due, 0, reinterpret_cast<HANDLE>(event), false);
  return *cookie ? S_OK : E_OUTOFMEMORY;
}

HRESULT TBCBaseReferenceClock::AdvisePeriodic(REFERENCE_TIME startTime, REFERENCE_TIME periodTime,
                                              HSEMAPHORE semaphore, DWORD_PTR* cookie) {
  if (!cookie) return E_POINTER;
  *cookie = 0;
  if (startTime <= 0 || periodTime <= 0 || startTime == MAX_TIME) return E_INVALIDARG;
  if (!FSchedule) return E_OUTOFMEMORY;
  if (const HRESULT hr = EnsureAdviseThread(); FAILED(hr)) return hr;
  *cookie = FSchedule->AddAdvisePacket(startTime, periodTime, reinterpret_cast<HANDLE>(semaphore), true);
  return *cookie ? S_OK : E_OUTOFMEMORY;
}

HRESULT TBCBaseReferenceClock::Unadvise(DWORD_PTR cookie) {
  // The schedule takes 32-bit cookies; a larger value would be cut by the cast and could match
  // somebody else's advise.
  if (!FSchedule || cookie == 0 || cookie > 0xFFFFFFFFu) return S_FALSE;
  return FSchedule->Unadvise(static_cast<DWORD>(cookie));
}

REFERENCE_TIME TBCBaseReferenceClock::GetPrivateTime() {
  TBCAutoLock lock(&FTimeLock);
  const DWORD now = timeGetTime();
  // The tick difference modulo 2^32, read as signed: the counter's wrap-around is harmless.
  FOwnTime = SaturatingAdd(FOwnTime, static_cast<REFERENCE_TIME>(static_cast<LONG>(now - FLastTick)) * 10000);
  // Each call moves the base tick forward, so the signed difference holds as long as calls are
  // less than 2^31 ms, about 24.8 days, apart. Across the wrap, 0xFFFFFFF0 to 0x10 counts as 32
  // ms.
  FLastTick = now;
  return FOwnTime;
}

HRESULT TBCBaseReferenceClock::SetTimeDelta(const REFERENCE_TIME& delta) {
  TBCAutoLock lock(&FTimeLock);
  FOwnTime = SaturatingAdd(FOwnTime, delta);
  // A backward shift needs no wake-up: the thread's wait then ends too early, finds nothing due
  // and is computed anew.
  if (delta > WakeDelta && FSchedule && FSchedule->GetAdviseCount() > 0) TriggerThread();
  return S_OK;
}

void TBCBaseReferenceClock::TriggerThread() {
  if (FSchedule) SetEvent(FSchedule->GetEvent());
}

HRESULT TBCBaseReferenceClock::EnsureAdviseThread() {
  if (!FOwnedSchedule) return S_OK;
  TBCAutoLock lock(&FThreadLock);
  if (FAdviseThreadHandle) return S_OK;
  // After a stop no thread may start again, since nothing would be left to end it before
  // destruction.
  if (FStopThread.load()) return E_FAIL;
  FAdviseThreadHandle = CreateThread(nullptr, 0, &AdviseThreadFunction, this, 0, nullptr);
  if (!FAdviseThreadHandle) return E_FAIL;
  SetThreadPriority(FAdviseThreadHandle, THREAD_PRIORITY_TIME_CRITICAL);
  return S_OK;
}

void TBCBaseReferenceClock::StopAdviseThread() {
  TBCAutoLock lock(&FThreadLock);
  // The flag is set before the event, so the woken thread finds it. FThreadLock stays held during
  // the wait, which works because the advise thread does not take it; called on that thread
  // itself, this would wait forever.
  FStopThread.store(true);
  if (!FAdviseThreadHandle) return;
  TriggerThread();
  WaitForSingleObject(FAdviseThreadHandle, INFINITE);
  CloseHandle(FAdviseThreadHandle);
  FAdviseThreadHandle = nullptr;
}

DWORD TBCBaseReferenceClock::AdviseThreadFunction(LPVOID parameter) {
  return static_cast<TBCBaseReferenceClock*>(parameter)->AdviseThread();
}

DWORD TBCBaseReferenceClock::AdviseThread() {
  DWORD timeout = INFINITE;
  const HANDLE wake = FSchedule->GetEvent();
  while (!FStopThread.load()) {
    // A signal set while the thread is busy below stays set, so the next wait returns at once and
    // no request to look again is lost.
    WaitForSingleObject(wake, timeout);
    if (FStopThread.load()) break;
    // Only what is due fires: an advise never fires before its time.
    const REFERENCE_TIME now = GetPrivateTime();
    FNextDue = FSchedule->Advise(now);
    // When the next entry is already overdue this gives 0, and the loop goes round without
    // sleeping.
    timeout = WaitTimeout(FNextDue, now);
  }
  return 0;
}

// ---- TBCSystemClock ---------------------------------------------------------------------

TBCSystemClock::TBCSystemClock(const std::u16string& name, IUnknown* unk, HRESULT* hr)
    : TBCBaseReferenceClock(kinetra::Utf16ToUtf8(name), unk, hr) {}

HRESULT TBCSystemClock::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  // The casts pick the matching base subobject, as each interface has its own place in the object;
  // other interfaces are left to the base clock.
  if (riid == IID_IPersist) return GetInterface(static_cast<IPersist*>(this), ppv);
  if (riid == IID_IAMClockAdjust) return GetInterface(static_cast<IAMClockAdjust*>(this), ppv);
  return TBCBaseReferenceClock::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT TBCSystemClock::GetClassID(CLSID* classId) {
  if (!classId) return E_POINTER;
  *classId = CLSID_SystemClock;
  return S_OK;
}
