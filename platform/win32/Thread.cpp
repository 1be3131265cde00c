#include "win32/Thread.h"

#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <unordered_map>

#include "win32/Dispatcher.h"
#include "win32/LastError.h"
#include "win32/Log.h"

namespace kinetra {
namespace {

std::atomic<DWORD> g_nextThreadId{1};
std::atomic<UINT> g_failThreads{0};
// Initial-exec: read with one instruction, not a __tls_get_addr call (every critical
// section enter and leave asks for it).
__attribute__((tls_model("initial-exec"))) thread_local DWORD t_threadId = 0;

DWORD NewThreadId() { return g_nextThreadId.fetch_add(1, std::memory_order_relaxed); }

// With the dispatcher lock held: marks the thread ended with its exit code, after its
// mutexes were released as abandoned, and wakes its waiters.
void EndThread(ThreadObject& thread, DWORD exitCode) {
  if (thread.ended) return;
  AbandonOwnedMutexes(thread);
  thread.exitCode = exitCode;
  thread.ended = true;
  thread.Dispatch();
}

// The calling thread's object, held in static storage until the thread ends (a thread
// that never ends, such as the multimedia timer's, then leaves nothing that only its own
// thread-local slots reach) and reached from the thread through a plain pointer, which
// registers no exit-time destructor. At the thread's end the key's destructor ends the
// object of a thread this layer did not start (a started thread has ended it already)
// and lets it go.
__attribute__((tls_model("initial-exec"))) thread_local ThreadObject* t_current = nullptr;

std::unordered_map<ThreadObject*, std::shared_ptr<ThreadObject>>& HeldThreadObjects() {
  static auto* held = new std::unordered_map<ThreadObject*, std::shared_ptr<ThreadObject>>;
  return *held;
}

void ThreadEnds(void* current) {
  t_current = nullptr;
  std::shared_ptr<ThreadObject> held;
  {
    std::lock_guard lock(DispatcherMutex());
    auto* object = static_cast<ThreadObject*>(current);
    EndThread(*object, 0);
    auto it = HeldThreadObjects().find(object);
    if (it != HeldThreadObjects().end()) {
      held = std::move(it->second);
      HeldThreadObjects().erase(it);
    }
  }
}

pthread_key_t ThreadEndKey() {
  static const pthread_key_t key = [] {
    pthread_key_t k;
    pthread_key_create(&k, &ThreadEnds);
    return k;
  }();
  return key;
}

// Makes object the calling thread's own, under the dispatcher lock.
void SetCurrentLocked(std::shared_ptr<ThreadObject> object) {
  t_current = object.get();
  pthread_setspecific(ThreadEndKey(), object.get());
  HeldThreadObjects()[object.get()] = std::move(object);
}

// The nice value of the process's main thread: THREAD_PRIORITY_NORMAL maps to it.
int ProcessNice() {
  static const int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(getpid()));
  return nice;
}

int NiceOffset(int priority) {
  switch (priority) {
    case THREAD_PRIORITY_IDLE: return 19;
    case THREAD_PRIORITY_LOWEST: return 10;
    case THREAD_PRIORITY_BELOW_NORMAL: return 5;
    case THREAD_PRIORITY_ABOVE_NORMAL: return -5;
    case THREAD_PRIORITY_HIGHEST: return -10;
    case THREAD_PRIORITY_TIME_CRITICAL: return -20;
    default: return 0;
  }
}

bool IsThreadPriority(int priority) {
  switch (priority) {
    case THREAD_PRIORITY_IDLE:
    case THREAD_PRIORITY_LOWEST:
    case THREAD_PRIORITY_BELOW_NORMAL:
    case THREAD_PRIORITY_NORMAL:
    case THREAD_PRIORITY_ABOVE_NORMAL:
    case THREAD_PRIORITY_HIGHEST:
    case THREAD_PRIORITY_TIME_CRITICAL: return true;
    default: return false;
  }
}

// With the dispatcher lock held (so the thread cannot end meanwhile and free its system
// id): asks the scheduler for the thread's priority. Refusals are ignored.
void ApplyPriority(const ThreadObject& thread) {
  if (thread.ended || thread.systemId == 0) return;
  const int nice = std::clamp(ProcessNice() + NiceOffset(thread.priority), -20, 19);
  setpriority(PRIO_PROCESS, static_cast<id_t>(thread.systemId), nice);
}

void* ThreadMain(void* argument) {
  std::shared_ptr<ThreadObject> self = std::move(*static_cast<std::shared_ptr<ThreadObject>*>(argument));
  delete static_cast<std::shared_ptr<ThreadObject>*>(argument);
  t_threadId = self->id;
  {
    std::unique_lock lock(DispatcherMutex());
    SetCurrentLocked(self);
    self->systemId = gettid();
    ApplyPriority(*self);
    self->resumed.wait(lock, [&] { return self->suspendCount == 0; });
  }
  DWORD exitCode;
  try {
    exitCode = self->start(self->parameter);
  } catch (const std::exception& e) {
    LogWrite(LogCategory("thread"), LogLevel::Error, "thread %u ended by an exception: %s", self->id, e.what());
    exitCode = ERROR_UNHANDLED_EXCEPTION;
  } catch (...) {
    LogWrite(LogCategory("thread"), LogLevel::Error, "thread %u ended by an exception", self->id);
    exitCode = ERROR_UNHANDLED_EXCEPTION;
  }
  std::lock_guard lock(DispatcherMutex());
  EndThread(*self, exitCode);
  return nullptr;
}

}  // namespace

std::shared_ptr<ThreadObject> CurrentThreadObject() {
  if (!t_current) {
    auto object = std::make_shared<ThreadObject>(GetCurrentThreadId());
    std::lock_guard lock(DispatcherMutex());
    object->systemId = gettid();
    SetCurrentLocked(std::move(object));
  }
  return t_current->shared_from_this();
}

}  // namespace kinetra

using kinetra::DispatcherMutex;
using kinetra::ThreadObject;

HANDLE CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T stackSize, LPTHREAD_START_ROUTINE start, LPVOID parameter,
                    DWORD creationFlags, LPDWORD threadId) {
  if (!start) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  for (UINT fail = kinetra::g_failThreads.load(); fail > 0;) {
    if (kinetra::g_failThreads.compare_exchange_weak(fail, fail - 1)) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return nullptr;
    }
  }
  auto thread = std::make_shared<ThreadObject>(kinetra::NewThreadId());
  thread->start = start;
  thread->parameter = parameter;
  thread->suspendCount = (creationFlags & CREATE_SUSPENDED) ? 1 : 0;

  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  size_t defaultStack = 0;
  pthread_attr_getstacksize(&attributes, &defaultStack);
  if (stackSize > defaultStack) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    pthread_attr_setstacksize(&attributes, (stackSize + page - 1) / page * page);
  }
  auto* argument = new std::shared_ptr<ThreadObject>(thread);
  pthread_t id;
  const int error = pthread_create(&id, &attributes, &kinetra::ThreadMain, argument);
  pthread_attr_destroy(&attributes);
  if (error != 0) {
    delete argument;
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  if (threadId) *threadId = thread->id;
  return kinetra::InsertHandle(std::move(thread));
}

void CreateThreadFailNext(UINT count) { kinetra::g_failThreads.store(count); }

DWORD ResumeThread(HANDLE thread) {
  std::shared_ptr<ThreadObject> object = kinetra::ReferenceObjectAs<ThreadObject>(thread);
  if (!object) return static_cast<DWORD>(-1);
  std::lock_guard lock(DispatcherMutex());
  const DWORD previous = object->suspendCount;
  if (previous > 0 && --object->suspendCount == 0) object->resumed.notify_all();
  return previous;
}

BOOL GetExitCodeThread(HANDLE thread, LPDWORD exitCode) {
  std::shared_ptr<ThreadObject> object = kinetra::ReferenceObjectAs<ThreadObject>(thread);
  if (!object) return FALSE;
  if (!exitCode) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard lock(DispatcherMutex());
  *exitCode = object->exitCode;
  return TRUE;
}

HANDLE GetCurrentThread() { return reinterpret_cast<HANDLE>(static_cast<intptr_t>(-2)); }

DWORD GetCurrentThreadId() {
  if (kinetra::t_threadId == 0) kinetra::t_threadId = kinetra::NewThreadId();
  return kinetra::t_threadId;
}

DWORD GetCurrentProcessId() { return static_cast<DWORD>(getpid()); }

BOOL SetThreadPriority(HANDLE thread, int priority) {
  std::shared_ptr<ThreadObject> object = kinetra::ReferenceObjectAs<ThreadObject>(thread);
  if (!object) return FALSE;
  if (!kinetra::IsThreadPriority(priority)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard lock(DispatcherMutex());
  object->priority = priority;
  kinetra::ApplyPriority(*object);
  return TRUE;
}

int GetThreadPriority(HANDLE thread) {
  std::shared_ptr<ThreadObject> object = kinetra::ReferenceObjectAs<ThreadObject>(thread);
  if (!object) return THREAD_PRIORITY_ERROR_RETURN;
  std::lock_guard lock(DispatcherMutex());
  return object->priority;
}
