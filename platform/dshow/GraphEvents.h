// The graph's event queue (IMediaEventEx for the application, IMediaEventSink for the
// filters) with the graph's default handling of EC_COMPLETE, EC_REPAINT and
// EC_WINDOW_DESTROYED.
//
// Notify only enqueues and posts the notify window's message: it may be called from any
// thread with any lock held (filter, sample, the multimedia timer's), and never calls a
// filter or the graph. Every queued event posts one message (wParam 0, lParam the
// pointer-sized instance data) unless AM_MEDIAEVENT_NONOTIFY is set; the event handle (a
// manual-reset event) is set exactly while the queue is not empty.
//
// Default handling, unless cancelled for the code:
// - EC_COMPLETE: the graph arms completion on every run from stopped and after every
//   seek with the renderers it counts (ArmCompletion). A renderer's EC_COMPLETE (param2
//   its IBaseFilter) marks it complete; when the last counted renderer completes, one
//   EC_COMPLETE(first failure code or S_OK, 0) is queued. EC_COMPLETE from other senders,
//   twice from one renderer, or while not armed is dropped.
// - EC_WINDOW_DESTROYED (param1 the renderer): the renderer no longer counts, which may
//   complete the set; not queued.
// - EC_REPAINT: not queued; the repaint callback given to the constructor runs on the
//   graph's own thread (see FilterGraph.h), never inside Notify.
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
  explicit GraphEvents(std::function<void()> repaint);
  ~GraphEvents();
  GraphEvents(const GraphEvents&) = delete;
  GraphEvents& operator=(const GraphEvents&) = delete;
  // Ends the repaint worker (waiting for a repaint under way); later repaints are dropped.
  // Called by the graph before it takes itself apart.
  void Shutdown();

  // Any thread, any lock held.
  HRESULT Notify(LONG code, LONG_PTR param1, LONG_PTR param2);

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

 private:
  struct Event {
    LONG code;
    LONG_PTR param1;
    LONG_PTR param2;
  };

  void Enqueue(const Event& e);  // mutex_ held
  void RemoveRenderer(IBaseFilter* renderer);  // mutex_ held
  void RunRepaints();

  std::mutex mutex_;
  std::condition_variable queued_;
  std::deque<Event> queue_;
  HANDLE handle_;
  HWND window_ = nullptr;
  UINT message_ = 0;
  LONG_PTR instanceData_ = 0;
  LONG flags_ = 0;
  std::set<LONG> cancelled_;
  // Completion bookkeeping: raw pointers for identity only, never dereferenced.
  bool armed_ = false;
  std::set<IBaseFilter*> pending_;
  HRESULT completionResult_ = S_OK;
  // The repaint worker.
  std::function<void()> repaint_;
  std::condition_variable repaintWake_;
  unsigned repaintsPending_ = 0;
  bool quit_ = false;
  std::thread repaintThread_;
};

}  // namespace kinetra
