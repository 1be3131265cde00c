#include "Kinetra/BaseClass/AMThread.h"

#include "Kinetra/BaseClass/BCAssert.h"
#include "com/Com.h"
#include "win32/MMSystem.h"
#include "win32/Thread.h"
#include "win32/WinUser.h"

using kinetra::TBCAutoLock;

// ---- TBCAMEvent -------------------------------------------------------------------------

TBCAMEvent::TBCAMEvent(bool manualReset) : FEvent(CreateEvent(nullptr, manualReset ? TRUE : FALSE, FALSE, nullptr)) {}

TBCAMEvent::~TBCAMEvent() {
  if (FEvent) BCAssertFatal(CloseHandle(FEvent) != FALSE);
}

bool TBCAMMsgEvent::WaitMsg(DWORD timeout) {
  const DWORD start = timeout == INFINITE ? 0 : timeGetTime();
  DWORD remaining = timeout;
  for (;;) {
    const DWORD result = MsgWaitForMultipleObjects(1, &FEvent, FALSE, remaining, QS_SENDMESSAGE);
    if (result != WAIT_OBJECT_0 + 1) return result == WAIT_OBJECT_0;
    MSG msg;
    PeekMessage(&msg, nullptr, 0, 0, PM_NOREMOVE);
    if (timeout != INFINITE) {
      const DWORD elapsed = timeGetTime() - start;
      remaining = timeout > elapsed ? timeout - elapsed : 0;
    }
  }
}

// ---- TBCAMThread ------------------------------------------------------------------------

TBCAMThread::TBCAMThread() = default;

TBCAMThread::~TBCAMThread() { Close(); }

bool TBCAMThread::Create_() {
  TBCAutoLock lock(&FCallLock);
  if (ThreadExists()) return false;
  HANDLE thread = CreateThread(nullptr, 0, &TBCAMThread::InitialThreadProc, this, 0, nullptr);
  FThreadHandle = thread;
  return thread != nullptr;
}

DWORD TBCAMThread::CallWorker(DWORD param) {
  TBCAutoLock lock(&FCallLock);
  if (!ThreadExists()) return static_cast<DWORD>(E_FAIL);
  FRequestParam = param;
  // Raised before the event: a worker that sees the event set also sees the flag.
  FRequestPending.store(true, std::memory_order_release);
  FRequestEvent.SetEv();
  FReplyEvent.Wait(INFINITE);
  return FReplyValue;
}

DWORD TBCAMThread::GetRequest() {
  FRequestEvent.Wait(INFINITE);
  return FRequestParam;
}

bool TBCAMThread::CheckRequest(DWORD* param) {
  // The flag spares the event call on the common path with nothing posted. A request
  // whose flag is up but whose event is not yet set is left for the next check: Reply
  // resets the event, so it must only follow a request whose event was seen.
  if (!FRequestPending.load(std::memory_order_acquire)) return false;
  if (!FRequestEvent.Check()) return false;
  if (param) *param = FRequestParam;
  return true;
}

void TBCAMThread::Reply(DWORD value) {
  FReplyValue = value;
  // The next request is posted only after the reply event, so clearing here loses none.
  FRequestPending.store(false, std::memory_order_relaxed);
  FRequestEvent.Reset();
  FReplyEvent.SetEv();
}

void TBCAMThread::Close() {
  HANDLE thread = FThreadHandle.exchange(nullptr);
  if (thread) {
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
  }
}

DWORD TBCAMThread::ThreadProc() { return FThreadProc ? FThreadProc() : 0; }

HRESULT TBCAMThread::CoInitializeHelper() { return CoInitializeEx(nullptr, COINIT_DISABLE_OLE1DDE); }

DWORD TBCAMThread::InitialThreadProc(LPVOID parameter) {
  auto* self = static_cast<TBCAMThread*>(parameter);
  const HRESULT com = CoInitializeHelper();
  const DWORD result = self->ThreadProc();
  if (SUCCEEDED(com)) CoUninitialize();
  return result;
}
