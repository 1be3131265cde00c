// TBCDynamicOutputPin: an output pin that can change its connection while the graph runs.
//
// Through IPinFlowControl::Block another party stops the pin's data flow, at once when
// the streaming thread is not using the pin, else as soon as its last use ends, and lifts
// the block again. The streaming thread brackets every use of the pin (getting buffers,
// delivering) with StartUsingOutputPin/StopUsingOutputPin; a use that starts on a blocked
// pin waits until the block is lifted, or until the stop event (set while the pin is
// inactive or flushing) releases it with VFW_E_STATE_CHANGED. In mid-stream the pin
// changes its media type either directly, when the connected pin accepts the type while
// connected (IPinConnection), or by having the graph reconnect it (IGraphConfig).
//
// Threads and locks:
//  - Block runs on any thread (an application or graph thread). StartUsingOutputPin,
//    StopUsingOutputPin, ChangeOutputFormat and ChangeMediaType run on the streaming
//    thread; the last two only while it uses the pin.
//  - FBlockStateLock guards the block state, the blocking thread, the caller's event and
//    the user count. It is an inner lock, never held while waiting.
//  - The pin lock (the filter lock) is taken by Disconnect; Active, Inactive and
//    CompleteConnect are called with it held.
//  - The filter calls SetConfigInfo before the pin can become active.
#pragma once

#include "Kinetra/BaseClass/OutputPin.h"

enum TBLOCK_STATE { NOT_BLOCKED, PENDING, BLOCKED };

class TBCDynamicOutputPin : public TBCBaseOutputPin, public IPinFlowControl {
 public:
  TBC_DELEGATING_UNKNOWN

  // hr receives Initialize's result.
  TBCDynamicOutputPin(std::string objectName, TBCBaseFilter* filter, TBCCritSec* lock, HRESULT* hr,
                      std::u16string name);
  // Closes the events it owns.
  ~TBCDynamicOutputPin() override;

  // Creates the unblock event (signalled) and allows reconnection while active.
  HRESULT Initialize();
  // The graph's reconfiguration interface (kept without a reference: the graph outlives
  // its filters' pins) and the stop event the filter owns.
  void SetConfigInfo(IGraphConfig* graphConfig, HANDLE stopEvent);

  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
  // Disconnects in any filter state.
  HRESULT Disconnect() override;
  // E_FAIL before SetConfigInfo; clears the stop event, then commits the allocator.
  HRESULT Active() override;
  // Sets the stop event (releasing a waiting streaming thread), then decommits.
  HRESULT Inactive() override;
  // A connection made while the filter is not stopped commits its allocator at once.
  HRESULT CompleteConnect(IPin* receivePin) override;
  HRESULT DeliverBeginFlush() override;
  HRESULT DeliverEndFlush() override;

  // IPinFlowControl. flags AM_PIN_FLOW_CONTROL_BLOCK blocks (with an event: returns at
  // once and signals the event when the block takes effect; without: waits for it); 0
  // lifts the block (without an event). Any thread.
  HRESULT Block(DWORD flags, HANDLE event) override;

  // Streaming thread.
  virtual HRESULT StartUsingOutputPin();
  virtual void StopUsingOutputPin();
  virtual bool StreamingThreadUsingOutputPin();
  // ChangeMediaType, then a new segment downstream.
  HRESULT ChangeOutputFormat(const AM_MEDIA_TYPE* mediaType, REFERENCE_TIME tSegmentStart,
                             REFERENCE_TIME tSegmentStop, double dSegmentRate);
  // The peer takes the type while connected when it can, else the graph reconnects.
  HRESULT ChangeMediaType(const AM_MEDIA_TYPE* mediaType);
  // The graph's Reconnect of this pin with mediaType first, aborted by the stop event.
  HRESULT DynamicReconnect(const AM_MEDIA_TYPE* mediaType);

  // Waits without a time limit: S_OK when signalled.
  static HRESULT WaitEvent(HANDLE event);

  TBCCritSec FBlockStateLock;
  HANDLE FUnblockOutputPinEvent = nullptr;
  HANDLE FNotifyCallerPinBlockedEvent = nullptr;
  TBLOCK_STATE FBlockState = NOT_BLOCKED;
  DWORD FBlockCallerThreadID = 0;
  LONG FNumOutstandingOutputPinUsers = 0;
  HANDLE FStopEvent = nullptr;
  IGraphConfig* FGraphConfig = nullptr;
  bool FPinUsesReadOnlyAllocator = false;

 protected:
  void ResetBlockState() {}

 private:
  // FBlockStateLock held by the callee.
  HRESULT AsynchronousBlockOutputPin(HANDLE event);
  HRESULT SynchronousBlockOutputPin();
  HRESULT UnblockOutputPin();
  // FBlockStateLock held, no user outstanding.
  void BlockOutputPin();
  HRESULT ChangeMediaTypeHelper(const AM_MEDIA_TYPE* mediaType);
};
