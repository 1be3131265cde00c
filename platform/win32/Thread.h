// Threads. A thread started by CreateThread is a waitable kernel object: its handle is
// signalled when the thread procedure has returned (after the mutexes it still owned were
// released as abandoned), and GetExitCodeThread then gives the procedure's result.
//
// Any thread may call these functions.
#pragma once

#include "win32/Handle.h"

using LPTHREAD_START_ROUTINE = DWORD (*)(LPVOID parameter);
using LPDWORD = DWORD*;

// Exit code reported while a thread runs.
inline constexpr DWORD STILL_ACTIVE = 259;

// CreateThread flags.
inline constexpr DWORD CREATE_SUSPENDED = 0x00000004;
inline constexpr DWORD STACK_SIZE_PARAM_IS_A_RESERVATION = 0x00010000;

// Thread priorities.
inline constexpr int THREAD_PRIORITY_IDLE = -15;
inline constexpr int THREAD_PRIORITY_LOWEST = -2;
inline constexpr int THREAD_PRIORITY_BELOW_NORMAL = -1;
inline constexpr int THREAD_PRIORITY_NORMAL = 0;
inline constexpr int THREAD_PRIORITY_ABOVE_NORMAL = 1;
inline constexpr int THREAD_PRIORITY_HIGHEST = 2;
inline constexpr int THREAD_PRIORITY_TIME_CRITICAL = 15;
inline constexpr int THREAD_PRIORITY_ERROR_RETURN = 0x7FFFFFFF;

// Starts a thread running start(parameter); its return value is the exit code. Security
// attributes are ignored; a stack size larger than the system's default is honoured. With
// CREATE_SUSPENDED the thread waits before calling start until ResumeThread. Writes the
// new thread's id to threadId when that is not null. Null on failure, with the last error.
// An exception escaping start is reported on stderr and ends the thread with exit code
// ERROR_UNHANDLED_EXCEPTION; it never unwinds into this layer.
HANDLE CreateThread(LPSECURITY_ATTRIBUTES attributes, SIZE_T stackSize, LPTHREAD_START_ROUTINE start,
                    LPVOID parameter, DWORD creationFlags, LPDWORD threadId);

// Failure injection for tests: the next `count` CreateThread calls in the process fail as
// when the system has no resources left (null, ERROR_NOT_ENOUGH_MEMORY); 0 ends it.
void CreateThreadFailNext(UINT count);

// Decrements the suspend count; returns its previous value ((DWORD)-1 on failure).
DWORD ResumeThread(HANDLE thread);

// STILL_ACTIVE while the thread runs, else its exit code.
BOOL GetExitCodeThread(HANDLE thread, LPDWORD exitCode);

// Pseudo handle of the calling thread, (HANDLE)-2: valid for the calling thread's own
// calls; DuplicateHandle turns it into a real handle other threads can use.
HANDLE GetCurrentThread();

// A non-zero id, unique among the threads of the process for its whole run (ids are not
// reused). Threads that this layer did not start get theirs at their first call.
DWORD GetCurrentThreadId();
DWORD GetCurrentProcessId();

// Priorities are recorded exactly and always read back as set (a thread starts at
// THREAD_PRIORITY_NORMAL). The scheduler is asked, best effort, for a matching nice value
// relative to the process's: raising a thread above the process usually needs a privilege
// this process lacks, and is then silently not applied. Values other than the
// THREAD_PRIORITY_* constants give FALSE with ERROR_INVALID_PARAMETER.
BOOL SetThreadPriority(HANDLE thread, int priority);
// THREAD_PRIORITY_ERROR_RETURN for an invalid handle.
int GetThreadPriority(HANDLE thread);
