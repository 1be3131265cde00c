/*
 * Gates the streaming thread with a three-state block and changes the media type from inside that
 * gate. Block moves the state from NOT_BLOCKED to PENDING, BlockOutputPin carries it on to BLOCKED
 * once the user count is zero, and UnblockOutputPin returns it to NOT_BLOCKED from either.
 * FUnblockOutputPinEvent is what a held-up StartUsingOutputPin waits on, with FStopEvent as its
 * second way out. SetConfigInfo has to come before Active and DynamicReconnect, which fail without
 * its two values.
 */
#include "Kinetra/BaseClass/DynamicOutputPin.h"

#include "Kinetra/BaseClass/BCAssert.h"
#include "Kinetra/DSUtil/ErrorCheck.h"
#include "win32/Handle.h"
#include "win32/Synch.h"
#include "win32/Thread.h"

using kinetra::TBCAutoLock;

TBCDynamicOutputPin::TBCDynamicOutputPin(std::string objectName, TBCBaseFilter* filter, TBCCritSec* lock,
                                         HRESULT* hr, std::u16string name)
    : TBCBaseOutputPin(std::move(objectName), filter, lock, hr, std::move(name)) {
  const HRESULT initialized = Initialize();
  if (hr) *hr = initialized;
}

TBCDynamicOutputPin::~TBCDynamicOutputPin() {
  if (FUnblockOutputPinEvent) BCAssertFatal(CloseHandle(FUnblockOutputPinEvent) != FALSE);
  if (FNotifyCallerPinBlockedEvent) BCAssertFatal(CloseHandle(FNotifyCallerPinBlockedEvent) != FALSE);
}

HRESULT TBCDynamicOutputPin::Initialize() {
  // Manual reset: one SetEvent lets through all waiting threads, and the event stays signalled
  // until BlockOutputPin resets it. The signalled start matches the initial NOT_BLOCKED.
  FUnblockOutputPinEvent = CreateEvent(nullptr, TRUE, TRUE, nullptr);
  if (!FUnblockOutputPinEvent) return AmGetLastErrorToHResult();
  FCanReconnectWhenActive = true;
  return S_OK;
}

void TBCDynamicOutputPin::SetConfigInfo(IGraphConfig* graphConfig, HANDLE stopEvent) {
  FGraphConfig = graphConfig;
  FStopEvent = stopEvent;
}

HRESULT TBCDynamicOutputPin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IPinFlowControl) return GetInterface(static_cast<IPinFlowControl*>(this), ppv);
  return TBCBaseOutputPin::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT TBCDynamicOutputPin::Disconnect() {
  TBCAutoLock lock(FLock);
  return DisconnectInternal();
}

HRESULT TBCDynamicOutputPin::Active() {
  if (!FStopEvent || !FGraphConfig) return E_FAIL;
  // Inactive and DeliverBeginFlush leave this event set. Were it still set while streaming,
  // StartUsingOutputPin on a blocked pin would return VFW_E_STATE_CHANGED instead of waiting for
  // the block to end.
  ResetEvent(FStopEvent);
  return TBCBaseOutputPin::Active();
}

HRESULT TBCDynamicOutputPin::Inactive() {
  if (FStopEvent) SetEvent(FStopEvent);
  return TBCBaseOutputPin::Inactive();
}

HRESULT TBCDynamicOutputPin::DeliverBeginFlush() {
  // Set before the flush goes downstream, so a streaming thread held up by a block leaves its
  // wait. Until DeliverEndFlush resets the event, further uses of a blocked pin are turned away
  // rather than parked.
  if (FStopEvent) SetEvent(FStopEvent);
  return TBCBaseOutputPin::DeliverBeginFlush();
}

HRESULT TBCDynamicOutputPin::DeliverEndFlush() {
  if (FStopEvent) ResetEvent(FStopEvent);
  return TBCBaseOutputPin::DeliverEndFlush();
}

HRESULT TBCDynamicOutputPin::CompleteConnect(IPin* receivePin) {
  HRESULT hr = TBCBaseOutputPin::CompleteConnect(receivePin);
  // A filter that is already paused or running has had its Active call, so this new connection
  // cannot count on Active to commit the allocator just agreed on.
  if (SUCCEEDED(hr) && !IsStopped()) {
    hr = FAllocator->Commit();
    BCAssert(hr != VFW_E_ALREADY_COMMITTED);
  }
  return hr;
}

HRESULT TBCDynamicOutputPin::Block(DWORD flags, HANDLE event) {
  if (flags != 0 && flags != AM_PIN_FLOW_CONTROL_BLOCK) return E_INVALIDARG;
  const bool block = flags == AM_PIN_FLOW_CONTROL_BLOCK;
  // Clears an old signal first; otherwise the caller could take a signal left from earlier use for
  // the start of this block.
  if (block && event && !ResetEvent(event)) return AmGetLastErrorToHResult();
  if (!block && event) return E_INVALIDARG;
  HRESULT hr;
  if (block && event) hr = AsynchronousBlockOutputPin(event);
  else if (block) hr = SynchronousBlockOutputPin();
  else hr = UnblockOutputPin();
  // UnblockOutputPin answers S_FALSE when there was no block; the caller sees that as S_OK, so
  // lifting twice is no error.
  return FAILED(hr) ? hr : S_OK;
}

HRESULT TBCDynamicOutputPin::AsynchronousBlockOutputPin(HANDLE event) {
  TBCAutoLock lock(&FBlockStateLock);
  // One block at a time, and a pending one counts. The thread id only chooses which error the
  // second caller gets.
  if (FBlockState != NOT_BLOCKED)
    return FBlockCallerThreadID == GetCurrentThreadId() ? VFW_E_PIN_ALREADY_BLOCKED_ON_THIS_THREAD
                                                         : VFW_E_PIN_ALREADY_BLOCKED;
  // The pin keeps its own handle, so the caller may close the original while the block is pending.
  // BlockOutputPin or UnblockOutputPin signals and closes the copy; the right to modify the event
  // is enough for that.
  if (!DuplicateHandle(GetCurrentProcess(), event, GetCurrentProcess(), &FNotifyCallerPinBlockedEvent,
                       EVENT_MODIFY_STATE, FALSE, 0)) {
    FNotifyCallerPinBlockedEvent = nullptr;
    return AmGetLastErrorToHResult();
  }
  FBlockState = PENDING;
  FBlockCallerThreadID = GetCurrentThreadId();
  // With no user the block takes effect here, before the call returns. With one user the state
  // stays PENDING, and StopUsingOutputPin completes the block when it takes the count from 1 to 0.
  if (FNumOutstandingOutputPinUsers == 0) BlockOutputPin();
  return S_OK;
}

HRESULT TBCDynamicOutputPin::SynchronousBlockOutputPin() {
  HANDLE blocked = CreateEvent(nullptr, FALSE, FALSE, nullptr);
  if (!blocked) return AmGetLastErrorToHResult();
  HRESULT hr = AsynchronousBlockOutputPin(blocked);
  // FBlockStateLock is free again by now, which StopUsingOutputPin needs in order to complete the
  // block. The streaming thread must not call this between its own start and stop, since it would
  // wait for itself.
  if (SUCCEEDED(hr)) hr = WaitEvent(blocked);
  BCAssert(CloseHandle(blocked) != FALSE);
  return FAILED(hr) ? hr : S_OK;
}

void TBCDynamicOutputPin::BlockOutputPin() {
  BCAssert(FNumOutstandingOutputPinUsers == 0);
  // The gate closes before the caller is told, so a caller that wakes up finds new uses already
  // held back. The lock held by the caller of this method keeps the steps together for other
  // threads.
  BCAssert(ResetEvent(FUnblockOutputPinEvent) != FALSE);
  BCAssert(SetEvent(FNotifyCallerPinBlockedEvent) != FALSE);
  BCAssert(CloseHandle(FNotifyCallerPinBlockedEvent) != FALSE);
  FNotifyCallerPinBlockedEvent = nullptr;
  FBlockState = BLOCKED;
}

HRESULT TBCDynamicOutputPin::UnblockOutputPin() {
  // Any thread may lift the block: FBlockCallerThreadID is cleared below but not compared.
  TBCAutoLock lock(&FBlockStateLock);
  if (FBlockState == NOT_BLOCKED) return S_FALSE;
  BCAssert(SetEvent(FUnblockOutputPinEvent) != FALSE);
  if (FNotifyCallerPinBlockedEvent) {
    // The block was only pending: its caller learns that it is over.
    BCAssert(SetEvent(FNotifyCallerPinBlockedEvent) != FALSE);
    BCAssert(CloseHandle(FNotifyCallerPinBlockedEvent) != FALSE);
    FNotifyCallerPinBlockedEvent = nullptr;
  }
  FBlockState = NOT_BLOCKED;
  FBlockCallerThreadID = 0;
  return S_OK;
}

HRESULT TBCDynamicOutputPin::StartUsingOutputPin() {
  FBlockStateLock.Lock();
  // Only BLOCKED holds a use back. One that starts while the block is PENDING is let in and delays
  // it: with the count going from 1 to 2, the block waits for two StopUsingOutputPin calls.
  while (FBlockState == BLOCKED) {
    // Released for the wait, because UnblockOutputPin takes the same lock before it sets the
    // event.
    FBlockStateLock.UnLock();
    const HANDLE handles[2] = {FUnblockOutputPinEvent, FStopEvent};
    const DWORD count = FStopEvent ? 2 : 1;
    // When both events are signalled the lower index is reported, so an unblock wins over a stop
    // and the loop checks the state again.
    const DWORD result = WaitForMultipleObjects(count, handles, FALSE, INFINITE);
    FBlockStateLock.Lock();
    // The failure returns leave the user count alone, so StopUsingOutputPin may follow only a
    // successful start.
    if (result == WAIT_OBJECT_0 + 1) {
      FBlockStateLock.UnLock();
      return VFW_E_STATE_CHANGED;
    }
    if (result == WAIT_FAILED) {
      FBlockStateLock.UnLock();
      return AmGetLastErrorToHResult();
    }
    if (result != WAIT_OBJECT_0) {
      FBlockStateLock.UnLock();
      return E_UNEXPECTED;
    }
    // Unblocked; a new block may have taken effect meanwhile, so look again.
  }
  ++FNumOutstandingOutputPinUsers;
  FBlockStateLock.UnLock();
  return S_OK;
}

void TBCDynamicOutputPin::StopUsingOutputPin() {
  TBCAutoLock lock(&FBlockStateLock);
  BCAssert(FNumOutstandingOutputPinUsers > 0);
  --FNumOutstandingOutputPinUsers;
  if (FNumOutstandingOutputPinUsers == 0 && FBlockState == PENDING) BlockOutputPin();
}

bool TBCDynamicOutputPin::StreamingThreadUsingOutputPin() {
  TBCAutoLock lock(&FBlockStateLock);
  return FNumOutstandingOutputPinUsers > 0;
}

HRESULT TBCDynamicOutputPin::ChangeOutputFormat(const AM_MEDIA_TYPE* mediaType, REFERENCE_TIME tSegmentStart,
                                                REFERENCE_TIME tSegmentStop, double dSegmentRate) {
  BCAssert(StreamingThreadUsingOutputPin());
  HRESULT hr = ChangeMediaType(mediaType);
  if (FAILED(hr)) return hr;
  // Sent only after the type change succeeded, so the new segment reaches a peer that already has
  // the new type.
  hr = DeliverNewSegment(tSegmentStart, tSegmentStop, dSegmentRate);
  return FAILED(hr) ? hr : S_OK;
}

HRESULT TBCDynamicOutputPin::ChangeMediaType(const AM_MEDIA_TYPE* mediaType) {
  BCAssert(StreamingThreadUsingOutputPin());
  BCAssert(!IsStopped());
  if (!IsConnected()) return VFW_E_NOT_CONNECTED;
  ComPtr<IPinConnection> connection;
  // A peer without IPinConnection and one that answers anything but S_OK, S_FALSE included, both
  // lead to the graph's reconnection.
  if (FAILED(FConnected->QueryInterface(IID_IPinConnection, connection.AsOut())) ||
      connection->DynamicQueryAccept(mediaType) != S_OK)
    return DynamicReconnect(mediaType);
  const HRESULT hr = ChangeMediaTypeHelper(mediaType);
  return FAILED(hr) ? hr : S_OK;
}

HRESULT TBCDynamicOutputPin::ChangeMediaTypeHelper(const AM_MEDIA_TYPE* mediaType) {
  // The peer is asked before this pin's own type changes, so a refusal leaves the pin with its old
  // type.
  HRESULT hr = FConnected->ReceiveConnection(static_cast<IPin*>(this), mediaType);
  if (FAILED(hr)) return hr;
  hr = SetMediaType(mediaType);
  if (FAILED(hr)) return hr;
  // Without a memory transport there is no allocator to renegotiate.
  if (!FInputPin) return S_OK;
  BCAssert(IsSameObject(FInputPin, FConnected));

  ALLOCATOR_PROPERTIES props{};
  FInputPin->GetAllocatorRequirements(&props);
  if (props.cbAlign == 0) props.cbAlign = 1;
  // Buffer properties cannot be changed on a committed allocator, so it is decommitted, resized
  // for the new type and committed again before the peer is notified.
  hr = FAllocator->Decommit();
  if (FAILED(hr)) return hr;
  hr = DecideBufferSize(FAllocator, &props);
  if (FAILED(hr)) return hr;
  hr = FAllocator->Commit();
  if (FAILED(hr)) return hr;
  hr = FInputPin->NotifyAllocator(FAllocator, FPinUsesReadOnlyAllocator ? TRUE : FALSE);
  return FAILED(hr) ? hr : S_OK;
}

HRESULT TBCDynamicOutputPin::DynamicReconnect(const AM_MEDIA_TYPE* mediaType) {
  if (!FGraphConfig || !FStopEvent) return E_FAIL;
  return FGraphConfig->Reconnect(static_cast<IPin*>(this), nullptr, mediaType, nullptr, FStopEvent,
                                 AM_GRAPH_CONFIG_RECONNECT_CACHE_REMOVED_FILTERS);
}

HRESULT TBCDynamicOutputPin::WaitEvent(HANDLE event) {
  const DWORD result = WaitForSingleObject(event, INFINITE);
  if (result == WAIT_OBJECT_0) return S_OK;
  if (result == WAIT_FAILED) return AmGetLastErrorToHResult();
  return E_UNEXPECTED;
}
