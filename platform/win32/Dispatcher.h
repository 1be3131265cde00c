// Internals of the waitable kernel objects, shared by the synchronisation and thread code
// of this layer. Not for use outside platform/win32.
//
// One dispatcher lock guards the state of every waitable object, every wait list and the
// ownership of mutexes. Waits and signals take it for short, non-blocking work only and
// never call out while holding it. Holding one lock across all objects is what makes a
// wait for several objects atomic: a wait-all takes all of its objects in one step or none.
//
// A wait that cannot be satisfied at once puts a Waiter on the wait list of each of its
// objects and sleeps on the waiter's own condition variable. Whoever changes an object's
// state so that it may let waiters through calls Dispatch on it, which hands the object to
// the waiters in the order they began to wait (an auto-reset event or a semaphore count
// goes to exactly one of them) and wakes each satisfied waiter.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "win32/Handle.h"
#include "win32/Thread.h"

namespace kinetra {

class ThreadObject;
struct Waiter;

std::mutex& DispatcherMutex();

class WaitableObject : public KernelObject {
 public:
  // All members are used with the dispatcher lock held.

  // Whether a wait by the given thread would be satisfied now.
  virtual bool IsSignalledFor(const ThreadObject& thread) const = 0;
  // Takes what a satisfied wait takes: an auto-reset event's signal, one semaphore count,
  // ownership of a mutex. True when the wait is to report the object abandoned.
  virtual bool Acquire(ThreadObject&) { return false; }

  // Satisfies the waiters that the object's state now lets through, oldest first.
  void Dispatch();

  // Waits in progress on this object, oldest first; each appears once.
  std::vector<Waiter*> waiters;
};

// A thread as a kernel object: signalled once the thread has ended.
class ThreadObject final : public WaitableObject, public std::enable_shared_from_this<ThreadObject> {
 public:
  explicit ThreadObject(DWORD threadId) : id(threadId) {}

  bool IsSignalledFor(const ThreadObject&) const override { return ended; }

  const DWORD id;
  // Set before the thread starts; read by the thread itself.
  LPTHREAD_START_ROUTINE start = nullptr;
  LPVOID parameter = nullptr;

  // Guarded by the dispatcher lock.
  bool ended = false;
  DWORD exitCode = STILL_ACTIVE;
  pid_t systemId = 0;  // the scheduler's id of the thread once it runs, 0 before
  int priority = THREAD_PRIORITY_NORMAL;
  DWORD suspendCount = 0;
  std::condition_variable resumed;  // signalled when suspendCount drops to 0
  std::vector<std::shared_ptr<WaitableObject>> ownedMutexes;
};

// The calling thread's object; threads this layer did not start get one at first use,
// which ends (signalled, exit code 0) when the thread exits.
std::shared_ptr<ThreadObject> CurrentThreadObject();

// With the dispatcher lock held: releases every mutex the thread owns as abandoned.
void AbandonOwnedMutexes(ThreadObject& thread);

}  // namespace kinetra
