// Thread primitives of the framework: an owned event (TBCAMEvent), the same with a wait
// that keeps sent messages flowing (TBCAMMsgEvent), and a worker thread with a one-slot
// request/reply channel (TBCAMThread).
//
// TBCAMThread: controlling threads call CallWorker, which holds FCallLock from posting a
// request until the worker's reply, so at most one request is outstanding and callers
// queue on the lock. The worker reads requests with GetRequest (blocking) or
// CheckRequest (polling: an atomic flag, the event only when the flag is up) and must
// Reply to every request it has seen. Create_ and
// CallWorker share FCallLock. FThreadHandle (atomic) is cleared by an exchange in Close
// and read by ThreadExists without a lock.
//
// The worker runs the virtual ThreadProc. Create_ must therefore not be called from a
// constructor of the object (the thread would run before the object is complete); the
// constructor never starts a thread.
#pragma once

#include <atomic>
#include <functional>

#include "Kinetra/BaseClass/ComBase.h"
#include "win32/Synch.h"

class TBCAMEvent {
 public:
  // An unnamed event, initially clear; a failure leaves the handle null.
  explicit TBCAMEvent(bool manualReset = false);
  // Closes the handle; a failed close is a broken invariant.
  ~TBCAMEvent();
  TBCAMEvent(const TBCAMEvent&) = delete;
  TBCAMEvent& operator=(const TBCAMEvent&) = delete;

  bool SetEv() { return SetEvent(FEvent) != FALSE; }
  bool Reset() { return ResetEvent(FEvent) != FALSE; }
  // True exactly when the event was signalled within timeout (INFINITE or milliseconds).
  bool Wait(DWORD timeout = INFINITE) { return WaitForSingleObject(FEvent, timeout) == WAIT_OBJECT_0; }
  bool Check() { return Wait(0); }
  HANDLE Handle() const { return FEvent; }

 protected:
  HANDLE FEvent;
};

class TBCAMMsgEvent : public TBCAMEvent {
 public:
  using TBCAMEvent::TBCAMEvent;
  // Waits for the event while messages sent to this thread by other threads are
  // processed; the wait resumes with the time that is left. True when signalled.
  bool WaitMsg(DWORD timeout);
};

// The thread body callback: returns the thread's exit code.
using TThreadProc = std::function<DWORD()>;

class TBCAMThread {
 public:
  // Creates the locks and events; starts no thread.
  TBCAMThread();
  // Close (blocks until a running thread ends), then frees locks and events.
  virtual ~TBCAMThread();
  TBCAMThread(const TBCAMThread&) = delete;
  TBCAMThread& operator=(const TBCAMThread&) = delete;

  // Starts the worker; false when one exists or the thread cannot be created.
  bool Create_();
  // Posts param and blocks until the worker replies; the reply, or E_FAIL without a
  // thread (nothing posted).
  DWORD CallWorker(DWORD param);
  // Worker side.
  DWORD GetRequest();
  bool CheckRequest(DWORD* param);
  void Reply(DWORD value);
  HANDLE GetRequestHandle() const { return FRequestEvent.Handle(); }
  DWORD GetRequestParam() const { return FRequestParam; }
  bool ThreadExists() const { return FThreadHandle != nullptr; }
  // Waits for the thread to end and releases its handle; it does not ask it to end.
  void Close();

  // The thread body; the default runs FThreadProc when assigned, else returns 0.
  virtual DWORD ThreadProc();
  // Initialises COM for the calling thread (multithreaded apartment, OLE1 DDE off).
  static HRESULT CoInitializeHelper();

  TThreadProc FThreadProc;

 protected:
  TBCCritSec FUserLock;

 private:
  // The platform's entry: COM set up, ThreadProc, COM undone when it was set up.
  static DWORD InitialThreadProc(LPVOID parameter);

  TBCAMEvent FRequestEvent{true};
  TBCAMEvent FReplyEvent{false};
  DWORD FRequestParam = 0;
  // Up from posting a request (before FRequestEvent is set) until its Reply; lets
  // CheckRequest skip the event while nothing is posted.
  std::atomic<bool> FRequestPending{false};
  DWORD FReplyValue = 0;
  std::atomic<HANDLE> FThreadHandle{nullptr};
  TBCCritSec FCallLock;
};
