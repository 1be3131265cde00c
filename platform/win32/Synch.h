// Events, semaphores, mutexes and the waits on kernel objects.
//
// Any thread may call these functions on any handle. Waits block on a condition variable
// (no polling); all object state changes and waits are serialised by one internal lock,
// so a wait for several objects takes them atomically (see win32/Dispatcher.h).
//
// Waitable objects: events, semaphores, mutexes and threads (win32/Thread.h). A satisfied
// wait takes an auto-reset event's signal, one count of a semaphore, or ownership of a
// mutex (recursively for its owner); manual-reset events and ended threads stay signalled.
//
// Message-pumping waits: MsgWaitForMultipleObjects is built by the message layer on
// WaitForMultipleObjects. It keeps one event per thread queue, sets it whenever input
// arrives for that queue, and appends it to the caller's handles: with n caller handles
// (at most MAXIMUM_WAIT_OBJECTS - 1), a result of WAIT_OBJECT_0 + n means input arrived,
// and wait-all means "all objects signalled and input available", as that call defines.
#pragma once

#include "win32/Handle.h"

inline constexpr DWORD INFINITE = 0xFFFFFFFF;
inline constexpr DWORD MAXIMUM_WAIT_OBJECTS = 64;

// Wait results.
inline constexpr DWORD WAIT_OBJECT_0 = 0x00000000;
inline constexpr DWORD WAIT_ABANDONED = 0x00000080;
inline constexpr DWORD WAIT_ABANDONED_0 = 0x00000080;
inline constexpr DWORD WAIT_TIMEOUT = 258;
inline constexpr DWORD WAIT_FAILED = 0xFFFFFFFF;

// Events. A name (null or empty: none) makes the object findable within this process: a
// second Create with the same name returns a new handle to the existing object (its
// initial-state arguments are then ignored) and sets ERROR_ALREADY_EXISTS; a name held by
// an object of another kind gives null with ERROR_INVALID_HANDLE. A new object sets the last
// error to ERROR_SUCCESS. Events, semaphores and mutexes share one name space.
HANDLE CreateEvent(LPSECURITY_ATTRIBUTES attributes, BOOL manualReset, BOOL initialState, LPCWSTR name);
// Signals the event. An auto-reset event releases exactly one waiting thread and stays
// clear, or stays signalled until one wait takes it; a manual-reset event releases all.
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);
// Releases the threads waiting at this moment (all of them, or one for an auto-reset event)
// and leaves the event clear.
BOOL PulseEvent(HANDLE event);

// Semaphores: 0 <= initialCount <= maximumCount and maximumCount > 0, else null with
// ERROR_INVALID_PARAMETER.
HANDLE CreateSemaphore(LPSECURITY_ATTRIBUTES attributes, LONG initialCount, LONG maximumCount, LPCWSTR name);
// Adds releaseCount (> 0) to the count and writes the previous count to previousCount
// when that is not null. A release past the maximum changes nothing: FALSE with
// ERROR_TOO_MANY_POSTS.
BOOL ReleaseSemaphore(HANDLE semaphore, LONG releaseCount, LONG* previousCount);

// Mutexes: owned by a thread, recursively. A mutex whose owner thread ends is released
// as abandoned: the next wait that takes it reports WAIT_ABANDONED_0 + index.
HANDLE CreateMutex(LPSECURITY_ATTRIBUTES attributes, BOOL initialOwner, LPCWSTR name);
// FALSE with ERROR_NOT_OWNER unless the calling thread owns the mutex.
BOOL ReleaseMutex(HANDLE mutex);

// Waits up to milliseconds (INFINITE: no limit; 0: only tests) for the object.
// WAIT_OBJECT_0, WAIT_ABANDONED_0, WAIT_TIMEOUT, or WAIT_FAILED with the last error
// (ERROR_INVALID_HANDLE for a handle that is not open or not waitable).
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);

// Waits for any one (waitAll FALSE) or all of 1..MAXIMUM_WAIT_OBJECTS objects. Wait-any
// takes the lowest-indexed signalled object and returns WAIT_OBJECT_0 + index (or
// WAIT_ABANDONED_0 + index). Wait-all returns only once all are signalled at the same time
// and then takes them all at once, returning WAIT_OBJECT_0 (WAIT_ABANDONED_0 + the index
// of an abandoned mutex among them); until then it takes nothing, so other threads can
// still take the objects that are signalled. Wrong counts and a handle given twice to a
// wait-all give WAIT_FAILED with ERROR_INVALID_PARAMETER.
DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds);

// Signals one object (sets an event, releases a semaphore by 1 or a mutex) and begins
// waiting for another, as one step: no other thread sees the signal before the wait has
// started. A failed signal gives WAIT_FAILED with the signal's error. alertable is ignored.
DWORD SignalObjectAndWait(HANDLE toSignal, HANDLE toWaitOn, DWORD milliseconds, BOOL alertable);

// Suspends the calling thread. 0 yields the processor; INFINITE never returns.
void Sleep(DWORD milliseconds);
