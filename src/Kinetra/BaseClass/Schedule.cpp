/*
 * Keeps advises in a singly linked list ordered by due time and fires them from its front. A
 * packet comes from the spare stack or the heap, is linked into the list, and goes back through
 * Delete once it is cancelled or has fired for the last time. Public methods call helpers that
 * take FListLock while already holding it, which works because the lock is recursive.
 */
#include "Kinetra/BaseClass/Schedule.h"

#include <new>

#include "Kinetra/BaseClass/BCAssert.h"
#include "win32/Synch.h"

using kinetra::TBCAutoLock;

TBCAMSchedule::TBCAMSchedule(HANDLE event) : TBCBaseObject("TBCAMSchedule"), FWakeEvent(event) {}

TBCAMSchedule::~TBCAMSchedule() {
  TBCAutoLock lock(&FListLock);
  while (FSparePackets) {
    TBCAdvisePacket* spare = FSparePackets;
    FSparePackets = spare->FLink;
    delete spare;
  }
  FSpareCount = 0;
  while (!FHeadPacket.FLink->IsZ()) FHeadPacket.DeleteNext();
  FPendingCount = 0;
}

DWORD TBCAMSchedule::GetAdviseCount() {
  TBCAutoLock lock(&FListLock);
  return FPendingCount;
}

LONGLONG TBCAMSchedule::GetNextAdviseTime() {
  TBCAutoLock lock(&FListLock);
  return FHeadPacket.FLink->FDueTime;
}

DWORD TBCAMSchedule::SpareCount() {
  TBCAutoLock lock(&FListLock);
  return FSpareCount;
}

DWORD TBCAMSchedule::AddAdvisePacket(LONGLONG time, LONGLONG period, HANDLE notify, bool periodic) {
  BCAssert(time >= 0 && time < MAX_TIME);
  BCAssert(notify != INVALID_HANDLE_VALUE);
  if (periodic && period <= 0) return 0;  // would fire forever at one instant
  TBCAutoLock lock(&FListLock);
  TBCAdvisePacket* packet;
  if (FSparePackets) {
    packet = FSparePackets;
    FSparePackets = packet->FLink;
    --FSpareCount;
  } else {
    packet = new (std::nothrow) TBCAdvisePacket;
    if (!packet) return 0;
  }
  // A reused packet still carries its former advise, so these fields are all set again; the
  // overload below replaces its cookie and link.
  packet->FDueTime = time;
  packet->FInterval = period;
  packet->FSignalHandle = notify;
  packet->FRepeating = periodic;
  return AddAdvisePacket(packet);
}

DWORD TBCAMSchedule::AddAdvisePacket(TBCAdvisePacket* packet) {
  BCAssert(packet->FDueTime >= 0 && packet->FDueTime < MAX_TIME);
  BCAssert(packet->FSignalHandle != INVALID_HANDLE_VALUE);
  const DWORD cookie = ++FCookieCounter;
  packet->FCookie = cookie;
  // The strict comparison stops before an equal due time: with 10, 20 and 30 pending, a new 20
  // goes right after 10. The end sentinel's MAX_TIME ends the walk.
  TBCAdvisePacket* previous = &FHeadPacket;
  while (previous->FLink->FDueTime < packet->FDueTime) previous = previous->FLink;
  previous->InsertAfter(packet);
  ++FPendingCount;
  if (previous == &FHeadPacket) SetEvent(FWakeEvent);
  return cookie;
}

HRESULT TBCAMSchedule::Unadvise(DWORD cookie) {
  TBCAutoLock lock(&FListLock);
  for (TBCAdvisePacket* previous = &FHeadPacket; !previous->FLink->IsZ(); previous = previous->FLink) {
    if (previous->FLink->FCookie == cookie) {
      // RemoveNext comes first: Delete reuses FLink for the spare stack.
      Delete(previous->RemoveNext());
      --FPendingCount;
      return S_OK;
    }
  }
  return S_FALSE;
}

LONGLONG TBCAMSchedule::Advise(LONGLONG time) {
  TBCAutoLock lock(&FListLock);
  for (;;) {
    TBCAdvisePacket* packet = FHeadPacket.FLink;
    // IsZ is tested first because a time of MAX_TIME would otherwise count the end sentinel as
    // due.
    if (packet->IsZ() || time < packet->FDueTime) return packet->FDueTime;
    if (packet->FRepeating) {
      ReleaseSemaphore(packet->FSignalHandle, 1, nullptr);
      // Subtracting keeps the sum from overflowing. With time 100, a packet due at 70 every 20
      // fires for 70 and 90 and stays at 110.
      if (packet->FDueTime < MAX_TIME - packet->FInterval) {
        packet->FDueTime += packet->FInterval;
        ShuntHead();
        continue;
      }
    } else {
      SetEvent(packet->FSignalHandle);
    }
    --FPendingCount;
    Delete(FHeadPacket.RemoveNext());
  }
}

void TBCAMSchedule::ShuntHead() {
  TBCAutoLock lock(&FListLock);
  TBCAdvisePacket* first = FHeadPacket.FLink;
  BCAssert(first->FDueTime < MAX_TIME);
  // A head moved to 30 before 20, 25 and 30 goes after 25, ahead of its equal.
  TBCAdvisePacket* last = first;
  while (last->FLink->FDueTime < first->FDueTime) last = last->FLink;
  if (last != first) {
    FHeadPacket.RemoveNext();
    last->InsertAfter(first);
  }
}

void TBCAMSchedule::Delete(TBCAdvisePacket* packet) {
  TBCAutoLock lock(&FListLock);
  if (FSpareCount < MaxSpares) {
    packet->FLink = FSparePackets;
    FSparePackets = packet;
    ++FSpareCount;
  } else {
    delete packet;
  }
}
