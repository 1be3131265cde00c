/*
 * Implements events, semaphores, mutexes and the one wait routine that serves them, all under the
 * dispatcher lock. A wait first tries to take its objects at once; failing that, it puts a Waiter
 * in the list of each object and sleeps on the Waiter's own condition variable. The thread that
 * signals an object runs Dispatch, which takes the objects on behalf of the sleeping thread,
 * stores the result and wakes it, so a woken thread never competes for the object again.
 */
#include "win32/Synch.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <map>
#include <span>
#include <string>
#include <thread>

#include "win32/Dispatcher.h"
#include "win32/LastError.h"

namespace kinetra {

// One blocked call, living on the stack of the waiting thread. Object lists hold plain pointers to
// it, so it must be out of every list before the call returns.
struct Waiter {
  Waiter(ThreadObject& waitingThread, bool waitAll, std::span<WaitableObject* const> waitObjects)
      : thread(waitingThread), all(waitAll), objects(waitObjects) {}

  // Differs from every real result: object indexes end at 63, abandoned ones at 0x80 + 63, and
  // WAIT_TIMEOUT and WAIT_FAILED have other values.
  static constexpr DWORD kPending = 0xFFFFFFFE;

  ThreadObject& thread;
  const bool all;
  const std::span<WaitableObject* const> objects;  // referenced by the waiting call for its duration
  DWORD result = kPending;               // set by whoever satisfies the wait
  std::condition_variable wake;
};

std::mutex& DispatcherMutex() {
  // Never destroyed: threads may still end (and signal) during static destruction.
  static std::mutex* mutex = new std::mutex;
  return *mutex;
}

namespace {

// With the dispatcher lock held: when the wait can be satisfied now, takes its objects,
// stores the result and returns true.
bool TrySatisfy(Waiter& w) {
  if (!w.all) {
    // The lowest index wins, and only that object is changed. An abandoned mutex at index 2 gives
    // 0x80 + 2 = 0x82.
    for (size_t i = 0; i < w.objects.size(); ++i) {
      if (w.objects[i]->IsSignalledFor(w.thread)) {
        const bool abandoned = w.objects[i]->Acquire(w.thread);
        w.result = (abandoned ? WAIT_ABANDONED_0 : WAIT_OBJECT_0) + static_cast<DWORD>(i);
        return true;
      }
    }
    return false;
  }
  // Test every object before taking one, because Acquire changes state and a partly satisfied
  // wait-all must leave no trace.
  for (WaitableObject* object : w.objects)
    if (!object->IsSignalledFor(w.thread)) return false;
  w.result = WAIT_OBJECT_0;
  // Acquire stands first in the condition so that it runs for every object, even after an
  // abandoned mutex has set the result. With abandoned mutexes at 1 and 3 the result stays 0x81,
  // the first of them.
  for (size_t i = 0; i < w.objects.size(); ++i)
    if (w.objects[i]->Acquire(w.thread) && w.result == WAIT_OBJECT_0)
      w.result = WAIT_ABANDONED_0 + static_cast<DWORD>(i);
  return true;
}

void Register(Waiter& w) {
  // A wait-any may name one object twice; the search keeps a single entry per object.
  for (WaitableObject* object : w.objects)
    if (std::find(object->waiters.begin(), object->waiters.end(), &w) == object->waiters.end())
      object->waiters.push_back(&w);
}

void Unregister(Waiter& w) {
  for (WaitableObject* object : w.objects) std::erase(object->waiters, &w);
}

class EventObject final : public WaitableObject {
 public:
  EventObject(bool manualReset, bool initialState) : manual(manualReset), signalled(initialState) {}
  bool IsSignalledFor(const ThreadObject&) const override { return signalled; }
  bool Acquire(ThreadObject&) override {
    // Clearing the signal here is what limits an auto-reset event to one waiter: the next one
    // tested finds it clear.
    if (!manual) signalled = false;
    return false;
  }
  const bool manual;
  bool signalled;
};

class SemaphoreObject final : public WaitableObject {
 public:
  SemaphoreObject(LONG initialCount, LONG maximumCount) : count(initialCount), maximum(maximumCount) {}
  bool IsSignalledFor(const ThreadObject&) const override { return count > 0; }
  bool Acquire(ThreadObject&) override {
    --count;
    return false;
  }
  // With the lock held: adds releaseCount, or returns false when that would pass the maximum.
  bool Release(LONG releaseCount, LONG* previousCount) {
    // Compares with the room left, since count + releaseCount could overflow LONG. With maximum 5
    // and count 3, a release of 3 exceeds the room of 2 and is refused.
    if (releaseCount > maximum - count) return false;
    if (previousCount) *previousCount = count;
    count += releaseCount;
    Dispatch();
    return true;
  }
  LONG count;
  const LONG maximum;
};

class MutexObject final : public WaitableObject, public std::enable_shared_from_this<MutexObject> {
 public:
  bool IsSignalledFor(const ThreadObject& thread) const override { return !owner || owner == &thread; }
  bool Acquire(ThreadObject& thread) override {
    // A nested wait by the owner only counts up; each one needs its own Release before the mutex
    // becomes free.
    if (owner == &thread) {
      ++recursion;
      return false;
    }
    owner = &thread;
    recursion = 1;
    // The owner's list holds a reference, so a mutex whose handles are all closed still exists
    // until it is released or abandoned.
    thread.ownedMutexes.push_back(shared_from_this());
    // Abandonment is reported once, to the first new owner, and then forgotten.
    const bool wasAbandoned = abandoned;
    abandoned = false;
    return wasAbandoned;
  }
  // With the lock held: false when the thread is not the owner.
  bool Release(ThreadObject& thread) {
    if (owner != &thread) return false;
    if (--recursion == 0) Free(false);
    return true;
  }
  // With the lock held: frees the mutex (marking it abandoned when its owner ended) and
  // hands it to the next waiter.
  void Free(bool ownerEnded) {
    // Needs a current owner. The owner fields are cleared before Dispatch, which may give the
    // mutex to a new owner at once.
    ThreadObject* previous = owner;
    owner = nullptr;
    recursion = 0;
    abandoned = ownerEnded;
    // The owner's reference may be the last one: keep the object alive while dispatching.
    std::shared_ptr<MutexObject> self = shared_from_this();
    std::erase_if(previous->ownedMutexes, [this](const auto& m) { return m.get() == this; });
    Dispatch();
  }

  ThreadObject* owner = nullptr;
  LONG recursion = 0;
  bool abandoned = false;
};

// Named objects of this process. Entries of destroyed objects are dropped when a named
// object is created.
class NameTable {
 public:
  template <class T, class Make>
  HANDLE Create(LPCWSTR name, Make make) {
    if (!name || !*name) {
      // A new and an existing object both yield a handle, so callers tell them apart by the last
      // error, which must be reset here.
      SetLastError(ERROR_SUCCESS);
      return InsertHandle(make());
    }
    // Held from lookup to insertion, so two threads creating the same name cannot each make an
    // object.
    std::lock_guard lock(mutex_);
    std::erase_if(names_, [](const auto& entry) { return entry.second.expired(); });
    std::weak_ptr<KernelObject>& slot = names_[std::u16string(name)];
    if (std::shared_ptr<KernelObject> existing = slot.lock()) {
      if (!std::dynamic_pointer_cast<T>(existing)) {
        SetInvalidHandleError();
        return nullptr;
      }
      SetLastError(ERROR_ALREADY_EXISTS);
      return InsertHandle(std::move(existing));
    }
    std::shared_ptr<T> created = make();
    // The table keeps only a weak reference: a name does not prolong the life of its object.
    slot = created;
    SetLastError(ERROR_SUCCESS);
    return InsertHandle(std::move(created));
  }

 private:
  std::mutex mutex_;
  std::map<std::u16string, std::weak_ptr<KernelObject>> names_;
};

NameTable& Names() {
  // Never destroyed, so threads still running during static destruction can create objects.
  static NameTable* table = new NameTable;
  return *table;
}

// With the dispatcher lock held: the signal half of SignalObjectAndWait.
bool SignalLocked(WaitableObject& object, ThreadObject& thread) {
  if (auto* event = dynamic_cast<EventObject*>(&object)) {
    event->signalled = true;
    event->Dispatch();
    return true;
  }
  if (auto* semaphore = dynamic_cast<SemaphoreObject*>(&object)) {
    if (semaphore->Release(1, nullptr)) return true;
    SetLastError(ERROR_TOO_MANY_POSTS);
    return false;
  }
  if (auto* mutex = dynamic_cast<MutexObject*>(&object)) {
    if (mutex->Release(thread)) return true;
    SetLastError(ERROR_NOT_OWNER);
    return false;
  }
  SetInvalidHandleError();
  return false;
}

DWORD Wait(DWORD count, const HANDLE* handles, bool waitAll, DWORD milliseconds, HANDLE toSignal) {
  if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || !handles) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  std::shared_ptr<WaitableObject> signalled;
  // All handles are resolved before anything is signalled, so a bad handle to wait on leaves the
  // other object untouched.
  if (toSignal && !(signalled = ReferenceObjectAs<WaitableObject>(toSignal))) return WAIT_FAILED;
  // On the stack: a wait is on the streaming path of every sample.
  std::array<std::shared_ptr<WaitableObject>, MAXIMUM_WAIT_OBJECTS> references;
  std::array<WaitableObject*, MAXIMUM_WAIT_OBJECTS> objects;
  for (DWORD i = 0; i < count; ++i) {
    references[i] = ReferenceObjectAs<WaitableObject>(handles[i]);
    if (!references[i]) return WAIT_FAILED;
    objects[i] = references[i].get();
    // Compares objects, not handle values, so two handles to one object are caught too. Otherwise
    // a semaphore with count 1 would pass the test twice and be taken down to -1.
    if (waitAll && std::find(objects.begin(), objects.begin() + i, objects[i]) != objects.begin() + i) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return WAIT_FAILED;
    }
  }
  const std::shared_ptr<ThreadObject> self = CurrentThreadObject();
  Waiter waiter(*self, waitAll, std::span<WaitableObject* const>(objects.data(), count));

  const bool timed = milliseconds != 0 && milliseconds != INFINITE;
  // Fixed once, so wakeups that satisfy nothing do not extend the time limit.
  const auto deadline = timed ? std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds)
                              : std::chrono::steady_clock::time_point{};
  std::unique_lock lock(DispatcherMutex());
  // The lock stays held from the signal through Register until the condition variable releases it,
  // which makes signal and wait one step and loses no signal in between.
  if (signalled && !SignalLocked(*signalled, *self)) return WAIT_FAILED;
  if (TrySatisfy(waiter)) return waiter.result;
  if (milliseconds == 0) return WAIT_TIMEOUT;
  Register(waiter);
  // A spurious wakeup leaves the result pending and waits again. If a signaller stored a result
  // just as the time ran out, that result is returned, because the objects are already taken.
  while (waiter.result == Waiter::kPending) {
    if (milliseconds == INFINITE) {
      waiter.wake.wait(lock);
    } else if (waiter.wake.wait_until(lock, deadline) == std::cv_status::timeout &&
               waiter.result == Waiter::kPending) {
      Unregister(waiter);
      return WAIT_TIMEOUT;
    }
  }
  return waiter.result;
}

template <class T, class Operation>
BOOL Modify(HANDLE handle, Operation operation) {
  // Declared before the lock, so it is dropped after unlocking.
  std::shared_ptr<T> object = ReferenceObjectAs<T>(handle);
  if (!object) return FALSE;
  std::lock_guard lock(DispatcherMutex());
  return operation(*object);
}

}  // namespace

void WaitableObject::Dispatch() {
  // Serves waiters in order of arrival. After a success the next waiter has moved into position k,
  // so k advances only past those left waiting. A semaphore released by 2 with three single waits
  // queued satisfies two and leaves the third. Notifying under the lock keeps the Waiter alive,
  // since its thread cannot return before reacquiring it.
  size_t k = 0;
  while (k < waiters.size()) {
    Waiter* w = waiters[k];
    if (TrySatisfy(*w)) {
      Unregister(*w);  // removes waiters[k] (and w from its other objects)
      w->wake.notify_one();
    } else {
      ++k;
    }
  }
}

void AbandonOwnedMutexes(ThreadObject& thread) {
  // Free removes the mutex from this list, so the loop takes the last entry afresh each time
  // instead of iterating.
  while (!thread.ownedMutexes.empty())
    static_cast<MutexObject&>(*thread.ownedMutexes.back()).Free(true);
}

}  // namespace kinetra

using kinetra::DispatcherMutex;
using kinetra::EventObject;
using kinetra::MutexObject;
using kinetra::SemaphoreObject;

HANDLE CreateEvent(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState, LPCWSTR name) {
  return kinetra::Names().Create<EventObject>(
      name, [&] { return std::make_shared<EventObject>(manualReset != FALSE, initialState != FALSE); });
}

BOOL SetEvent(HANDLE event) {
  return kinetra::Modify<EventObject>(event, [](EventObject& e) {
    e.signalled = true;
    e.Dispatch();
    return TRUE;
  });
}

BOOL ResetEvent(HANDLE event) {
  return kinetra::Modify<EventObject>(event, [](EventObject& e) {
    // No Dispatch: clearing a signal cannot satisfy a wait.
    e.signalled = false;
    return TRUE;
  });
}

BOOL PulseEvent(HANDLE event) {
  return kinetra::Modify<EventObject>(event, [](EventObject& e) {
    e.signalled = true;
    e.Dispatch();
    // Waiters satisfied by Dispatch already have their results, so clearing the event does not
    // take them back.
    e.signalled = false;
    return TRUE;
  });
}

HANDLE CreateSemaphore(LPSECURITY_ATTRIBUTES, LONG initialCount, LONG maximumCount, LPCWSTR name) {
  if (maximumCount <= 0 || initialCount < 0 || initialCount > maximumCount) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return kinetra::Names().Create<SemaphoreObject>(
      name, [&] { return std::make_shared<SemaphoreObject>(initialCount, maximumCount); });
}

BOOL ReleaseSemaphore(HANDLE semaphore, LONG releaseCount, LONG* previousCount) {
  std::shared_ptr<SemaphoreObject> object = kinetra::ReferenceObjectAs<SemaphoreObject>(semaphore);
  if (!object) return FALSE;
  if (releaseCount <= 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard lock(DispatcherMutex());
  if (object->Release(releaseCount, previousCount)) return TRUE;
  SetLastError(ERROR_TOO_MANY_POSTS);
  return FALSE;
}

HANDLE CreateMutex(LPSECURITY_ATTRIBUTES, BOOL initialOwner, LPCWSTR name) {
  return kinetra::Names().Create<MutexObject>(name, [&] {
    auto mutex = std::make_shared<MutexObject>();
    if (initialOwner) {
      // Fetched before locking, because CurrentThreadObject may take the same non-recursive lock
      // itself.
      std::shared_ptr<kinetra::ThreadObject> self = kinetra::CurrentThreadObject();
      std::lock_guard lock(DispatcherMutex());
      mutex->Acquire(*self);
    }
    return mutex;
  });
}

BOOL ReleaseMutex(HANDLE mutex) {
  std::shared_ptr<MutexObject> object = kinetra::ReferenceObjectAs<MutexObject>(mutex);
  if (!object) return FALSE;
  std::shared_ptr<kinetra::ThreadObject> self = kinetra::CurrentThreadObject();
  std::lock_guard lock(DispatcherMutex());
  if (object->Release(*self)) return TRUE;
  SetLastError(ERROR_NOT_OWNER);
  return FALSE;
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
  return kinetra::Wait(1, &handle, false, milliseconds, nullptr);
}

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds) {
  return kinetra::Wait(count, handles, waitAll != FALSE, milliseconds, nullptr);
}

DWORD SignalObjectAndWait(HANDLE toSignal, HANDLE toWaitOn, DWORD milliseconds, BOOL) {
  // Wait reads a null toSignal as "nothing to signal", so null has to be refused here.
  if (!toSignal) {
    kinetra::SetInvalidHandleError();
    return WAIT_FAILED;
  }
  return kinetra::Wait(1, &toWaitOn, false, milliseconds, toSignal);
}

void Sleep(DWORD milliseconds) {
  if (milliseconds == 0) {
    std::this_thread::yield();
    return;
  }
  if (milliseconds == INFINITE) {
    // Nothing ever wakes this thread again.
    std::mutex never;
    std::condition_variable forever;
    std::unique_lock lock(never);
    // The constant false predicate sends spurious wakeups back to waiting.
    forever.wait(lock, [] { return false; });
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}
