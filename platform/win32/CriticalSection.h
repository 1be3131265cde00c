// Critical sections: recursive locks owned by a thread, as the platform's sections are.
// A thread that holds a section may enter it again; it must leave it as often as it
// entered. Leaving a section the calling thread does not hold does nothing; deleting a
// held section is a programming error with undefined behaviour.
//
// The record is initialised in place by InitializeCriticalSection and must not be copied
// or moved while initialised. No waiting thread spins: a contended Enter blocks.
#pragma once

#include <pthread.h>

#include <atomic>

#include "win32/Types.h"

struct CRITICAL_SECTION {
  pthread_mutex_t Mutex;
  // Id of the holding thread (GetCurrentThreadId), 0 when free. Written by the holder only;
  // any thread may read it to ask whether it holds the section itself.
  std::atomic<DWORD> OwningThread;
  // How often the holder has entered; read and written by the holder only.
  LONG RecursionCount;
};
using LPCRITICAL_SECTION = CRITICAL_SECTION*;

void InitializeCriticalSection(LPCRITICAL_SECTION section);
// The spin count is accepted and ignored (contended sections block at once). Always TRUE.
BOOL InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION section, DWORD spinCount);
void DeleteCriticalSection(LPCRITICAL_SECTION section);
void EnterCriticalSection(LPCRITICAL_SECTION section);
// Enters without waiting: TRUE when the section was free or already held by this thread.
BOOL TryEnterCriticalSection(LPCRITICAL_SECTION section);
void LeaveCriticalSection(LPCRITICAL_SECTION section);
