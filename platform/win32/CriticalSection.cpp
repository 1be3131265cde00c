#include "win32/CriticalSection.h"

#include <new>

#include "win32/Thread.h"

namespace {

void Acquired(LPCRITICAL_SECTION section) {
  if (section->RecursionCount++ == 0) section->OwningThread.store(GetCurrentThreadId(), std::memory_order_relaxed);
}

}  // namespace

void InitializeCriticalSection(LPCRITICAL_SECTION section) {
  pthread_mutexattr_t attributes;
  pthread_mutexattr_init(&attributes);
  pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(&section->Mutex, &attributes);
  pthread_mutexattr_destroy(&attributes);
  new (&section->OwningThread) std::atomic<DWORD>(0);
  section->RecursionCount = 0;
}

BOOL InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION section, DWORD) {
  InitializeCriticalSection(section);
  return TRUE;
}

void DeleteCriticalSection(LPCRITICAL_SECTION section) { pthread_mutex_destroy(&section->Mutex); }

void EnterCriticalSection(LPCRITICAL_SECTION section) {
  pthread_mutex_lock(&section->Mutex);
  Acquired(section);
}

BOOL TryEnterCriticalSection(LPCRITICAL_SECTION section) {
  if (pthread_mutex_trylock(&section->Mutex) != 0) return FALSE;
  Acquired(section);
  return TRUE;
}

void LeaveCriticalSection(LPCRITICAL_SECTION section) {
  if (section->OwningThread.load(std::memory_order_relaxed) != GetCurrentThreadId()) return;
  if (--section->RecursionCount == 0) section->OwningThread.store(0, std::memory_order_relaxed);
  pthread_mutex_unlock(&section->Mutex);
}
