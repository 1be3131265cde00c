// TBCAMSchedule: the advise list of a reference clock. Clients add one-shot advises (an
// event is set at a time) and periodic advises (a semaphore is released once per period);
// the clock's advise thread calls Advise with the current time, which fires what is due
// and returns when the next advise is due.
//
// The list is sorted by due time between two sentinels (the head, never due, and the
// end, due at MAX_TIME). Among equal due times the newest advise comes first. The
// schedule owns every packet: the pending ones, the sentinels and up to five spares kept
// for reuse, so that steady advise traffic does not allocate.
//
// Threads and locks: any thread calls AddAdvisePacket, Unadvise, GetAdviseCount and
// GetNextAdviseTime; the advise thread calls Advise. Everything is guarded by FListLock
// (recursive). The wake event and the notify handles are signalled while it is held,
// so the advise thread never sleeps past an advise that has just become the earliest.
#pragma once

#include "Kinetra/BaseClass/ComBase.h"
#include "Kinetra/DSUtil/TimeArith.h"
#include "win32/Handle.h"

// One advise, linked into the schedule's list (or its spare stack) through FLink.
class TBCAdvisePacket {
 public:
  TBCAdvisePacket() = default;
  // A sentinel: due at time, followed by next.
  TBCAdvisePacket(TBCAdvisePacket* next, LONGLONG time) : FLink(next), FDueTime(time) {}

  void InsertAfter(TBCAdvisePacket* packet) {
    packet->FLink = FLink;
    FLink = packet;
  }
  // True for the end sentinel.
  bool IsZ() const { return FLink == nullptr; }
  // Unlinks the packet after this one and hands it to the caller.
  TBCAdvisePacket* RemoveNext() {
    TBCAdvisePacket* next = FLink;
    FLink = next->FLink;
    return next;
  }
  void DeleteNext() { delete RemoveNext(); }
  // The packet after this one, or null when that is the end sentinel.
  TBCAdvisePacket* Next() const { return FLink->IsZ() ? nullptr : FLink; }
  DWORD Cookie() const { return FCookie; }

  TBCAdvisePacket* FLink = nullptr;
  DWORD FCookie = 0;
  LONGLONG FDueTime = 0;
  LONGLONG FInterval = 0;
  HANDLE FSignalHandle = nullptr;
  bool FRepeating = false;
};

class TBCAMSchedule : public TBCBaseObject {
 public:
  // event: set whenever a new advise becomes the earliest; not owned.
  explicit TBCAMSchedule(HANDLE event);
  // Frees every packet; advises still pending are dropped without being signalled.
  ~TBCAMSchedule() override;

  HANDLE GetEvent() const { return FWakeEvent; }
  DWORD GetAdviseCount();
  // Due time of the earliest pending advise; MAX_TIME when none is pending.
  LONGLONG GetNextAdviseTime();

  // Registers an advise due at time (0 <= time < MAX_TIME; a broken invariant otherwise):
  // a one-shot advise sets the event notify, a periodic one releases the semaphore notify
  // by one every period from time on. Returns its cookie (the first is 1), or 0 when
  // nothing was scheduled: a periodic advise needs period > 0.
  DWORD AddAdvisePacket(LONGLONG time, LONGLONG period, HANDLE notify, bool periodic);
  // S_OK when the pending advise was removed, S_FALSE when none has that cookie.
  HRESULT Unadvise(DWORD cookie);
  // Fires every advise due at or before time and returns the next due time (MAX_TIME
  // when none is pending). A periodic advise several periods behind fires once per
  // period; one whose next due time would reach MAX_TIME has fired for the last time and
  // is removed.
  LONGLONG Advise(LONGLONG time);
  // A diagnostic hook; does nothing.
  void DumpLinkedList() {}
  // Spare packets kept for reuse (for diagnostics).
  DWORD SpareCount();

 protected:
  // Inserts a filled packet and returns its new cookie. The caller holds FListLock.
  DWORD AddAdvisePacket(TBCAdvisePacket* packet);
  // Moves the earliest packet, whose due time has just advanced, to its place.
  void ShuntHead();
  // Disposes of an unlinked packet: kept as a spare while fewer than five are, else freed.
  void Delete(TBCAdvisePacket* packet);

 private:
  static constexpr DWORD MaxSpares = 5;

  TBCAdvisePacket FZ{nullptr, MAX_TIME};
  TBCAdvisePacket FHeadPacket{&FZ, 0};
  DWORD FCookieCounter = 0;
  DWORD FPendingCount = 0;
  TBCCritSec FListLock;
  const HANDLE FWakeEvent;
  TBCAdvisePacket* FSparePackets = nullptr;
  DWORD FSpareCount = 0;

};
