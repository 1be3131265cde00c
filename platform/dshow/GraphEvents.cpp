/*
 * Carries events from the filters that raise them to the application that takes them, with one
 * mutex guarding the state both sides share. Notify either folds an event into the completion and
 * repaint bookkeeping or hands it to Enqueue, which signals the event handle, the waiting threads
 * and the notify window together. GetEvent and WaitForCompletion remove entries and let Taken
 * bring the handle back in step. A worker thread runs repaints and deferred work with the mutex
 * released. Completion counting needs ArmCompletion first.
 */
#include "dshow/GraphEvents.h"

#include <chrono>

#include "com/Variant.h"
#include "win32/Handle.h"
#include "win32/Synch.h"
#include "win32/WinUser.h"

namespace kinetra {
namespace {

bool IsCompletion(LONG code) { return code == EC_COMPLETE || code == EC_ERRORABORT || code == EC_USERABORT; }

// A window's posted-message queue is full: the message is owed, not lost.
bool Post(HWND window, UINT message, LONG_PTR instanceData) {
  return PostMessage(window, message, 0, instanceData) != FALSE;
}

}  // namespace

GraphEvents::GraphEvents(std::function<void()> repaint)
    : handle_(CreateEvent(nullptr, TRUE, FALSE, nullptr)), repaint_(std::move(repaint)) {
  // Started in the body, once every member is constructed, because the worker uses the mutex and
  // condition variable at once.
  repaintThread_ = std::thread([this] { RunRepaints(); });
}

GraphEvents::~GraphEvents() {
  Shutdown();
  for (const Event& e : queue_) FreeEventParams(e.code, e.param1, e.param2);
  if (handle_) CloseHandle(handle_);
}

void GraphEvents::Shutdown() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    quit_ = true;
  }
  repaintWake_.notify_one();
  if (repaintThread_.joinable()) repaintThread_.join();
}

void GraphEvents::RunRepaints() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    repaintWake_.wait(lock, [this] { return quit_ || repaintsPending_ > 0 || !deferred_.empty(); });
    // Tested before the deferred work, so whatever is still waiting at shutdown is not run.
    if (quit_) return;
    if (!deferred_.empty()) {
      std::function<void()> work = std::move(deferred_.front());
      deferred_.pop_front();
      // The mutex is not recursive: work that calls Notify or Defer would deadlock if it were
      // still held.
      lock.unlock();
      work();
      lock.lock();
      continue;
    }
    // Repaints asked for meanwhile are served by one.
    repaintsPending_ = 0;
    // The count is zeroed before unlocking, so three requests make one call, while a request
    // arriving during that call leaves the count at 1 and causes another.
    lock.unlock();
    repaint_();
    lock.lock();
  }
}

void GraphEvents::Defer(std::function<void()> work) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (quit_) return;
    deferred_.push_back(std::move(work));
  }
  repaintWake_.notify_one();
}

bool GraphEvents::Enqueue(const Event& e) {
  if (queue_.size() >= kMaxQueuedEvents && !IsCompletion(e.code)) {
    FreeEventParams(e.code, e.param1, e.param2);
    return false;
  }
  queue_.push_back(e);
  SetEvent(handle_);
  // Wakes all waiters because their conditions differ: a single wake-up could go to a
  // WaitForCompletion that ignores this event, leaving a GetEvent asleep.
  queued_.notify_all();
  if (window_ && !(flags_ & AM_MEDIAEVENT_NONOTIFY)) {
    // The messages are identical, so a count is enough: with two owed, this event makes three, and
    // PostOwed sends as many as the window takes.
    ++owed_;
    PostOwed();
  }
  return true;
}

void GraphEvents::PostOwed() {
  // In order: an owed message goes out before the message of a newer event.
  while (owed_ > 0 && window_ && Post(window_, message_, instanceData_)) --owed_;
}

void GraphEvents::Taken() {
  if (queue_.empty()) ResetEvent(handle_);
  if (owed_ > 0 && !queue_.empty()) PostOwed();
}

void GraphEvents::RemoveRenderer(IBaseFilter* renderer) {
  // Erasing nothing ends here, so an uncounted or repeated renderer cannot trigger a completion.
  if (!armed_ || pending_.erase(renderer) == 0) return;
  Settle();
}

void GraphEvents::Settle() {
  if (!armed_ || !pending_.empty()) return;
  // Disarmed before queueing, so one arming yields at most one completion.
  armed_ = false;
  // Every renderer left the count without one completing: the graph cannot complete.
  if (cut_ && !completedAny_)
    Enqueue(Event{EC_ERRORABORT, VFW_E_NOT_CONNECTED, 0});
  else
    Enqueue(Event{EC_COMPLETE, completionResult_, 0});
}

HRESULT GraphEvents::Notify(LONG code, LONG_PTR param1, LONG_PTR param2) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!cancelled_.count(code)) {
    switch (code) {
      case EC_COMPLETE:
        if (armed_ && pending_.count(reinterpret_cast<IBaseFilter*>(param2))) {
          // Keeps the first failure: if one renderer reports E_FAIL and the next S_OK, the graph's
          // event carries E_FAIL.
          if (FAILED(static_cast<HRESULT>(param1)) && SUCCEEDED(completionResult_))
            completionResult_ = static_cast<HRESULT>(param1);
          // Set before RemoveRenderer, which may settle the count at once and reads this flag and
          // the result.
          completedAny_ = true;
          RemoveRenderer(reinterpret_cast<IBaseFilter*>(param2));
        }
        return S_OK;
      case EC_WINDOW_DESTROYED:
        RemoveRenderer(reinterpret_cast<IBaseFilter*>(param1));
        return S_OK;
      case EC_REPAINT:
        if (!quit_) {
          ++repaintsPending_;
          repaintWake_.notify_one();
        }
        return S_OK;
      default:
        break;
    }
  }
  return Enqueue(Event{code, param1, param2}) ? S_OK : E_OUTOFMEMORY;
}

HRESULT GraphEvents::GetEventHandle(OAEVENT* event) {
  if (!event) return E_POINTER;
  *event = reinterpret_cast<OAEVENT>(handle_);
  return S_OK;
}

HRESULT GraphEvents::GetEvent(LONG* code, LONG_PTR* param1, LONG_PTR* param2, LONG timeout) {
  if (!code || !param1 || !param2) return E_POINTER;
  *code = 0;
  *param1 = *param2 = 0;
  std::unique_lock<std::mutex> lock(mutex_);
  auto ready = [this] { return !queue_.empty(); };
  if (timeout < 0)
    queued_.wait(lock, ready);
  else if (!queued_.wait_for(lock, std::chrono::milliseconds(timeout), ready))
    return E_ABORT;
  // The parameters pass to the caller, who releases any strings through FreeEventParams.
  const Event e = queue_.front();
  queue_.pop_front();
  Taken();
  *code = e.code;
  *param1 = e.param1;
  *param2 = e.param2;
  return S_OK;
}

HRESULT GraphEvents::WaitForCompletion(LONG timeout, LONG* code) {
  if (!code) return E_POINTER;
  *code = 0;
  std::unique_lock<std::mutex> lock(mutex_);
  auto find = [this] {
    for (auto it = queue_.begin(); it != queue_.end(); ++it)
      if (IsCompletion(it->code)) return it;
    return queue_.end();
  };
  auto found = [&] { return find() != queue_.end(); };
  if (timeout < 0)
    queued_.wait(lock, found);
  else if (!queued_.wait_for(lock, std::chrono::milliseconds(timeout), found))
    return E_ABORT;
  // The mutex has been held since the condition was met, so this search finds an entry. Events
  // ahead of it keep their places.
  auto it = find();
  const Event e = *it;
  queue_.erase(it);
  Taken();
  lock.unlock();
  FreeEventParams(e.code, e.param1, e.param2);
  *code = e.code;
  return S_OK;
}

HRESULT GraphEvents::CancelDefaultHandling(LONG code) {
  if (code != EC_COMPLETE && code != EC_REPAINT && code != EC_WINDOW_DESTROYED) return S_FALSE;
  std::lock_guard<std::mutex> lock(mutex_);
  cancelled_.insert(code);
  return S_OK;
}

HRESULT GraphEvents::RestoreDefaultHandling(LONG code) {
  if (code != EC_COMPLETE && code != EC_REPAINT && code != EC_WINDOW_DESTROYED) return S_FALSE;
  std::lock_guard<std::mutex> lock(mutex_);
  cancelled_.erase(code);
  return S_OK;
}

HRESULT GraphEvents::FreeEventParams(LONG code, LONG_PTR param1, LONG_PTR param2) {
  switch (code) {
    case EC_OLE_EVENT:
    case EC_STATUS:
      SysFreeString(reinterpret_cast<BSTR>(param1));
      SysFreeString(reinterpret_cast<BSTR>(param2));
      break;
    // The first parameter is an error code here, not a string, so it must not be freed.
    case EC_ERRORABORTEX:
      SysFreeString(reinterpret_cast<BSTR>(param2));
      break;
    default:
      break;
  }
  return S_OK;
}

HRESULT GraphEvents::SetNotifyWindow(OAHWND window, LONG message, LONG_PTR instanceData) {
  std::lock_guard<std::mutex> lock(mutex_);
  window_ = reinterpret_cast<HWND>(window);
  message_ = static_cast<UINT>(message);
  instanceData_ = instanceData;
  // Messages owed to the previous window are not carried over to the new one.
  owed_ = 0;
  return S_OK;
}

HRESULT GraphEvents::SetNotifyFlags(LONG flags) {
  if (flags & ~AM_MEDIAEVENT_NONOTIFY) return E_INVALIDARG;
  std::lock_guard<std::mutex> lock(mutex_);
  flags_ = flags;
  return S_OK;
}

HRESULT GraphEvents::GetNotifyFlags(LONG* flags) {
  if (!flags) return E_POINTER;
  std::lock_guard<std::mutex> lock(mutex_);
  *flags = flags_;
  return S_OK;
}

void GraphEvents::ArmCompletion(const std::vector<IBaseFilter*>& renderers) {
  std::lock_guard<std::mutex> lock(mutex_);
  pending_.clear();
  pending_.insert(renderers.begin(), renderers.end());
  // An empty list leaves the count unarmed, so a graph without renderers does not complete
  // immediately.
  armed_ = !pending_.empty();
  completionResult_ = S_OK;
  completedAny_ = cut_ = false;
}

void GraphEvents::DisarmCompletion() {
  std::lock_guard<std::mutex> lock(mutex_);
  armed_ = false;
  // Cleared without settling, so stopping queues no completion.
  pending_.clear();
}

void GraphEvents::KeepRenderers(const std::vector<IBaseFilter*>& fed) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!armed_) return;
  const std::set<IBaseFilter*> keep(fed.begin(), fed.end());
  for (auto it = pending_.begin(); it != pending_.end();) {
    if (keep.count(*it)) {
      ++it;
      continue;
    }
    it = pending_.erase(it);
    cut_ = true;
  }
  // Settled once after the loop: if no pending renderer is still fed and none had completed, this
  // queues the abort; if one remains, its completion decides.
  Settle();
}

void GraphEvents::ForgetRenderer(IBaseFilter* renderer) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Leaves cut_ alone: when the last counted renderer goes this way and none was cut, EC_COMPLETE
  // is queued even if none completed.
  RemoveRenderer(renderer);
}

}  // namespace kinetra
