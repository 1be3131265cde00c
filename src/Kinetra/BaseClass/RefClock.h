// TBCBaseReferenceClock: IReferenceClock on a private monotonic time in 100-nanosecond
// units, advanced from the multimedia timer (a descendant replaces the source by
// overriding GetPrivateTime), with an advise thread that fires the advises of its
// schedule when they are due. TBCSystemClock: the ready-made clock, with IPersist
// (CLSID_SystemClock) and IAMClockAdjust.
//
// The advise thread. A clock that owns its schedule runs one advise thread, without COM
// and at time-critical priority (best effort: raising the priority may be refused). It
// sleeps on the schedule's wake event until the earliest advise is due (the wait rounded
// up to the millisecond) and fires what is due, never an advise before its time. It is started by
// the first AdviseTime or AdvisePeriodic, never by the constructor, so it cannot call
// the virtual GetPrivateTime of an object still under construction; and it is stopped
// before the object is destroyed (the last Release stops it before any destructor runs).
// A clock whose thread could not be started refuses that advise with E_FAIL and tries
// again on the next one. A clock given a shared schedule runs no thread: the owner of the
// schedule fires its advises, and the sharer must not outlive it.
//
// The clock asks for the finest multimedia timer resolution for its whole life.
//
// Threads and locks: any thread calls every method. GetTime, GetPrivateTime and
// SetTimeDelta serialise on FTimeLock (recursive); the schedule has its own lock, and
// the clock calls into the schedule without FTimeLock except for SetTimeDelta's look at
// the advise count. Successive GetTime results never decrease.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "Kinetra/BaseClass/ComBase.h"
#include "Kinetra/BaseClass/Schedule.h"
#include "dshow/Strmif.h"

class TBCBaseReferenceClock : public TBCUnknown, public IReferenceClock {
 public:
  TBC_DELEGATING_UNKNOWN

  // unk: the outer object, or null. sched null: the clock makes and owns a schedule;
  // otherwise it shares sched and runs no advise thread. *hr is written only on failure
  // (E_OUTOFMEMORY when no schedule could be made; every advise then fails).
  TBCBaseReferenceClock(std::string name, IUnknown* unk, HRESULT* hr, TBCAMSchedule* sched = nullptr);
  ~TBCBaseReferenceClock() override;

  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
  // Stops the advise thread before the object is destroyed.
  ULONG NonDelegatingRelease() override;

  // IReferenceClock. GetTime: S_OK when the time advanced since the last report, else
  // S_FALSE with the last reported time again. AdviseTime: one-shot at baseTime +
  // streamTime (E_INVALIDARG unless 0 < that < MAX_TIME). AdvisePeriodic: E_INVALIDARG
  // unless 0 < startTime < MAX_TIME and periodTime > 0. Unadvise: S_OK, or S_FALSE when no
  // pending advise has the cookie.
  HRESULT GetTime(REFERENCE_TIME* time) override;
  HRESULT AdviseTime(REFERENCE_TIME baseTime, REFERENCE_TIME streamTime, HEVENT event, DWORD_PTR* cookie) override;
  HRESULT AdvisePeriodic(REFERENCE_TIME startTime, REFERENCE_TIME periodTime, HSEMAPHORE semaphore,
                         DWORD_PTR* cookie) override;
  HRESULT Unadvise(DWORD_PTR cookie) override;

  // Advances the private time from the multimedia timer and returns it. Under FTimeLock.
  virtual REFERENCE_TIME GetPrivateTime();
  // Shifts the private time (held at the ends of the range); a forward jump of more than 0.5 ms wakes the advise thread
  // when advises are pending. GetTime still never goes backwards. Always S_OK.
  HRESULT SetTimeDelta(const REFERENCE_TIME& delta);
  // Null when no schedule could be made.
  TBCAMSchedule* GetSchedule() const { return FSchedule; }
  // Makes the advise thread re-evaluate its schedule at once.
  void TriggerThread();

 protected:
  // Ends the advise thread and waits for it; idempotent. A descendant destroyed other than
  // by its last Release calls it first in its destructor.
  void StopAdviseThread();

 private:
  static DWORD AdviseThreadFunction(LPVOID parameter);
  DWORD AdviseThread();
  // Starts the advise thread when the clock owns its schedule and none runs yet.
  HRESULT EnsureAdviseThread();

  TBCCritSec FTimeLock;
  std::atomic<bool> FStopThread{false};
  TBCCritSec FThreadLock;  // guards starting and stopping the advise thread
  HANDLE FAdviseThreadHandle = nullptr;
  REFERENCE_TIME FOwnTime = 0;
  DWORD FLastTick = 0;
  REFERENCE_TIME FLastReported = 0;
  REFERENCE_TIME FNextDue = 0;  // advise thread only
  UINT FTimerPeriod = 0;
  HANDLE FWakeEvent = nullptr;  // owned with FOwnedSchedule
  std::unique_ptr<TBCAMSchedule> FOwnedSchedule;
  TBCAMSchedule* FSchedule = nullptr;
};

class TBCSystemClock : public TBCBaseReferenceClock, public IPersist, public IAMClockAdjust {
 public:
  TBC_DELEGATING_UNKNOWN

  // Owns its schedule and advise thread.
  TBCSystemClock(const std::u16string& name, IUnknown* unk, HRESULT* hr);

  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
  // IPersist: CLSID_SystemClock.
  HRESULT GetClassID(CLSID* classId) override;
  // IAMClockAdjust: SetTimeDelta.
  HRESULT SetClockDelta(REFERENCE_TIME delta) override { return SetTimeDelta(delta); }
};
