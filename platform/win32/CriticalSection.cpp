/*
 * Recursive critical sections over a pthread mutex, an owner id and an entry count. Entering
 * checks the owner id first and locks only when the caller isn't the holder; owner 0 means unheld,
 * so no thread may have id 0.
 */
#include "win32/CriticalSection.h"

#include <new>

#include "win32/Thread.h"

namespace {

// The mutex itself is a plain one: recursion is counted here, so that a re-entry by the
// holder costs no mutex call and the common first entry takes glibc's shortest path.
bool HeldByCaller(LPCRITICAL_SECTION section, DWORD self) {
  // Relaxed order is enough: a thread's id is stored only by that thread, so another thread's
  // stale value can't match.
  return section->OwningThread.load(std::memory_order_relaxed) == self;
}

void Acquired(LPCRITICAL_SECTION section, DWORD self) {
  section->OwningThread.store(self, std::memory_order_relaxed);
  section->RecursionCount = 1;
}

}  // namespace

void InitializeCriticalSection(LPCRITICAL_SECTION section) {
  pthread_mutex_init(&section->Mutex, nullptr);
  new (&section->OwningThread) std::atomic<DWORD>(0);
  section->RecursionCount = 0;
}

BOOL InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION section, DWORD) {
  InitializeCriticalSection(section);
  return TRUE;
}

void DeleteCriticalSection(LPCRITICAL_SECTION section) { pthread_mutex_destroy(&section->Mutex); }

void EnterCriticalSection(LPCRITICAL_SECTION section) {
  const DWORD self = GetCurrentThreadId();
  if (HeldByCaller(section, self)) {
    ++section->RecursionCount;
    return;
  }
  pthread_mutex_lock(&section->Mutex);
  Acquired(section, self);
}

BOOL TryEnterCriticalSection(LPCRITICAL_SECTION section) {
  const DWORD self = GetCurrentThreadId();
  if (HeldByCaller(section, self)) {
    ++section->RecursionCount;
    return TRUE;
  }
  if (pthread_mutex_trylock(&section->Mutex) != 0) return FALSE;
  Acquired(section, self);
  return TRUE;
}

void LeaveCriticalSection(LPCRITICAL_SECTION section) {
  if (!HeldByCaller(section, GetCurrentThreadId())) return;
  // After two entries the count is 2: the first leave returns here at 1, the second reaches 0 and
  // unlocks.
  if (--section->RecursionCount > 0) return;
  // Must precede the unlock, or this store could wipe the next holder's id.
  section->OwningThread.store(0, std::memory_order_relaxed);
  pthread_mutex_unlock(&section->Mutex);
}
