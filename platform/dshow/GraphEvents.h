// The graph's event queue (IMediaEventEx for the application, IMediaEventSink for the
// filters) with the graph's default handling of EC_COMPLETE, EC_REPAINT and
// EC_WINDOW_DESTROYED.
//
// Notify only enqueues and posts the notify window's message: it may be called from any
// thread with any lock held (filter, sample, the multimedia timer's), and never calls a
// filter or the graph. Every queued event posts one message (wParam 0, lParam the
// pointer-sized instance data) unless AM_MEDIAEVENT_NONOTIFY is set; when the window's
// message queue is full the message is owed and posted later, when a newer event is
// queued or the application takes an event while others remain, so no event goes
// unannounced. The event handle (a manual-reset event) is set exactly while the queue is
// not empty.
//
// The queue holds at most kMaxQueuedEvents. Beyond that, a new event is dropped (its
// parameters freed) and Notify returns E_OUTOFMEMORY; EC_COMPLETE, EC_ERRORABORT and
// EC_USERABORT are always queued, so a waiting application still learns the end.
//
// Default handling, unless cancelled for the code:
// - EC_COMPLETE: the graph arms completion on every run from stopped and after every
//   seek with the renderers it counts (ArmCompletion). A renderer's EC_COMPLETE (param2
//   its IBaseFilter) marks it complete; when the last counted renderer completes, one
//   EC_COMPLETE(first failure code or S_OK, 0) is queued; when renderers were cut off
//   (KeepRenderers) and none completed, EC_ERRORABORT(VFW_E_NOT_CONNECTED, 0) instead.
//   EC_COMPLETE from other senders,
//   twice from one renderer, or while not armed is dropped.
// - EC_WINDOW_DESTROYED (param1 the renderer): the renderer no longer counts, which may
//   complete the set; not queued.
// - EC_REPAINT: not queued; the repaint callback given to the constructor runs on the
//   graph's own worker thread (see FilterGraph.h), never inside Notify. The graph also
//   hands that thread work it must not do on the calling thread (Defer).
// Cancelled codes are queued as they come.
//
// Locking: one mutex of its own, held only for queue bookkeeping and PostMessage.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "dshow/Control.h"

namespace kinetra {

class GraphEvents {
 public:
  // `repaint` runs on the events' worker thread for every EC_REPAINT handled by default.
  static constexpr size_t kMaxQueuedEvents = 50000;

  explicit GraphEvents(std::function<void()> repaint);
  ~GraphEvents();
  GraphEvents(const GraphEvents&) = delete;
  GraphEvents& operator=(const GraphEvents&) = delete;
  // Ends the repaint worker (waiting for a repaint under way); later repaints are dropped.
  // Called by the graph before it takes itself apart.
  void Shutdown();

  // Any thread, any lock held.
  HRESULT Notify(LONG code, LONG_PTR param1, LONG_PTR param2);
  // Runs work on the worker thread, after the work deferred before it (any thread); work
  // deferred after Shutdown is dropped.
  void Defer(std::function<void()> work);

  HRESULT GetEventHandle(OAEVENT* event);
  // A negative time-out (INFINITE) waits for ever; E_ABORT on time-out.
  HRESULT GetEvent(LONG* code, LONG_PTR* param1, LONG_PTR* param2, LONG timeout);
  // Waits for EC_COMPLETE, EC_ERRORABORT or EC_USERABORT and takes it from the queue
  // (its parameters freed); other events stay queued. E_ABORT on time-out.
  HRESULT WaitForCompletion(LONG timeout, LONG* code);
  HRESULT CancelDefaultHandling(LONG code);
  HRESULT RestoreDefaultHandling(LONG code);
  static HRESULT FreeEventParams(LONG code, LONG_PTR param1, LONG_PTR param2);
  HRESULT SetNotifyWindow(OAHWND window, LONG message, LONG_PTR instanceData);
  HRESULT SetNotifyFlags(LONG flags);
  HRESULT GetNotifyFlags(LONG* flags);

  // Called by the graph (control thread) when it starts a run or seeks: the renderers
  // whose EC_COMPLETE together make the graph's.
  void ArmCompletion(const std::vector<IBaseFilter*>& renderers);
  // Called when the graph stops: no completion is expected.
  void DisarmCompletion();
  // A renderer leaves the graph.
  void ForgetRenderer(IBaseFilter* renderer);
  // Only these renderers are still fed (control thread, after a removal while running):
  // the others leave the count.
  void KeepRenderers(const std::vector<IBaseFilter*>& fed);

 private:
  struct Event {
    LONG code;
    LONG_PTR param1;
    LONG_PTR param2;
  };

  // mutex_ held for all four. Enqueue is false when the bound dropped the event.
  bool Enqueue(const Event& e);
  void PostOwed();  // posts the owed messages the window's queue takes
  void Taken();  // after an event left the queue
  void RemoveRenderer(IBaseFilter* renderer);
  void Settle();  // queues the graph's completion once the count is empty
  void RunRepaints();

  std::mutex mutex_;
  std::condition_variable queued_;
  std::deque<Event> queue_;
  HANDLE handle_;
  HWND window_ = nullptr;
  UINT message_ = 0;
  LONG_PTR instanceData_ = 0;
  LONG flags_ = 0;
  size_t owed_ = 0;  // messages not yet posted (the window's queue was full)
  std::set<LONG> cancelled_;
  // Completion bookkeeping: raw pointers for identity only, never dereferenced.
  bool armed_ = false;
  std::set<IBaseFilter*> pending_;
  HRESULT completionResult_ = S_OK;
  bool completedAny_ = false;  // a counted renderer completed
  bool cut_ = false;  // renderers left the count because no source feeds them
  // The worker: repaints and deferred work.
  std::function<void()> repaint_;
  std::deque<std::function<void()>> deferred_;
  std::condition_variable repaintWake_;
  unsigned repaintsPending_ = 0;
  bool quit_ = false;
  std::thread repaintThread_;
};

}  // namespace kinetra
