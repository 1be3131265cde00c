// TBCBaseRenderer: the base of filters that consume one stream and present each sample
// at its time against the graph's reference clock, with its input pin
// TBCRendererInputPin ("In"). TBCRenderedInputPin: an input pin for filters that consume
// a stream without this base (it sends EC_COMPLETE at the end of a running stream).
//
// The renderer keeps at most one pending sample. The upstream thread that delivered it
// waits, holding no lock, until the clock's advise for the sample's start time fires (or
// at once for a sample without times or without a clock), then the descendant's
// RenderSampleData presents it. A renderer paused from stopped is ready (GetState S_OK)
// once it holds a sample or has seen end of stream. After end of stream EC_COMPLETE is
// sent when the last sample's stop time has come, from a one-shot multimedia timer when
// that is 50 ms or more ahead.
//
// Threads and locks.
//  - Control thread: Stop, Pause, Run, GetState, JoinFilterGraph, connection hooks.
//  - Upstream streaming thread: Receive, EndOfStream and the flushes, through the pin.
//  - Multimedia timer thread: the end-of-stream timer callback (FSampleLock only).
//  - The clock's advise thread only signals FRenderTimeEvent.
// Lock order: FFilterLock (the base filter's lock) before FSampleLock. FCreationLock is
// taken alone. No lock is held while the upstream thread waits for render time; Stop and
// BeginFlush release that wait (FSourceWaitEvent) and then wait for the upstream thread
// to leave Receive, dispatching sent messages meanwhile (WaitForReceiveToComplete). The
// timer is killed only without FSampleLock held (the callback takes it). Events go to the
// graph's IMediaEventSink::Notify with locks held and from the timer thread: the sink
// must only queue them.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>

#include "Kinetra/BaseClass/AMThread.h"
#include "Kinetra/BaseClass/InputPin.h"
#include "Kinetra/BaseClass/PosPassThru.h"

class TBCBaseRenderer;

class TBCRendererInputPin : public TBCBaseInputPin {
 public:
  TBCRendererInputPin(TBCBaseRenderer* renderer, HRESULT* hr, std::u16string name);

  HRESULT QueryId(LPWSTR* id) override;
  HRESULT CheckMediaType(const AM_MEDIA_TYPE* mediaType) override;
  HRESULT SetMediaType(const AM_MEDIA_TYPE* mediaType) override;
  HRESULT CompleteConnect(IPin* receivePin) override;
  HRESULT BreakConnect() override;
  HRESULT Active() override;
  HRESULT Inactive() override;
  // Streaming thread; filter lock, then sample lock.
  HRESULT EndOfStream() override;
  HRESULT BeginFlush() override;
  HRESULT EndFlush() override;
  // The renderer's Receive. A failure while streaming is reported once (EC_ERRORABORT,
  // then EC_COMPLETE when the renderer streams) until Inactive or the end of a flush.
  HRESULT Receive(IMediaSample* sample) override;
  // The base input pin's Receive: streaming checks and sample properties.
  virtual HRESULT InheritedReceive(IMediaSample* sample) { return TBCBaseInputPin::Receive(sample); }

  TBCBaseRenderer* const FRenderer;
};

class TBCBaseRenderer : public TBCBaseFilter {
 public:
  // hr is not written.
  TBCBaseRenderer(REFCLSID rendererClass, std::string name, IUnknown* unk, HRESULT* hr);
  ~TBCBaseRenderer() override;

  // IMediaPosition and IMediaSeeking through GetMediaPositionInterface.
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  // Control thread, under FFilterLock.
  HRESULT Stop() override;
  // S_FALSE from stopped: the pause completes with the first sample or end of stream.
  HRESULT Pause() override;
  // A running renderer is ready: GetState does not report an intermediate state while
  // it runs.
  HRESULT Run(REFERENCE_TIME startTime) override;
  // Waits up to timeout ms for the state change to complete, dispatching sent messages;
  // VFW_S_STATE_INTERMEDIATE when it did not.
  HRESULT GetState(DWORD timeout, FILTER_STATE* state) override;
  // "In", compared without regard to case.
  HRESULT FindPin(LPCWSTR id, IPin** pin) override;
  int GetPinCount() override { return 1; }
  // The input pin, created on first use (under FCreationLock); null for any other index.
  TBCBasePin* GetPin(int index) override;

  // Answers the seeking interfaces through a pass-through made on connection (or on a
  // request before it), which lives as long as the renderer. Under FCreationLock.
  virtual HRESULT GetMediaPositionInterface(REFIID riid, void** ppv);
  // The pass-through, or null before the first connection or seeking request. No reference.
  TBCRendererPosPassThru* SeekPassThru() const { return FSeekPassThru; }

  // State protocol.
  void Ready() { FStateReadyEvent.SetEv(); }
  void NotReady() { FStateReadyEvent.Reset(); }
  bool CheckReady() { return FStateReadyEvent.Check(); }
  virtual HRESULT CompleteStateChange(FILTER_STATE oldState);
  FILTER_STATE GetRealState() const { return FState; }
  void SetAbortSignal(bool abort) { FAbortSignal = abort; }
  // true: the upstream thread may wait for render time; false releases it.
  virtual void SourceThreadCanWait(bool canWait);

  // Streaming (upstream thread unless stated). Receive takes FFilterLock, then
  // FSampleLock, around its bookkeeping and the render step, and holds neither while it
  // waits for render time. Running without a clock nothing is waited for: Receive then
  // takes both once and runs every step (the hooks too) under them. PrepareReceive
  // accepts the sample as pending under both.
  virtual HRESULT Receive(IMediaSample* sample);
  virtual HRESULT PrepareReceive(IMediaSample* sample);
  // Waits, without a lock, for the render time or a release; VFW_E_STATE_CHANGED when
  // released.
  virtual HRESULT WaitForRenderTime();
  // Under both locks: the render hooks and RenderSampleData, when streaming.
  virtual HRESULT Render(IMediaSample* sample) KINETRA_REQUIRES(FSampleLock);
  // Under FSampleLock: arranges for FRenderTimeEvent to be signalled when the sample is
  // due, or marks it due now (FDrawNow, no event); false when the sample is to be dropped.
  virtual bool ScheduleSample(IMediaSample* sample);
  // S_OK: draw now; S_FALSE: wait for the clock; a failure: drop.
  virtual HRESULT GetSampleTimes(IMediaSample* sample, REFERENCE_TIME* start, REFERENCE_TIME* stop);
  // Called only with a clock; start is the sample's own start (a copy).
  virtual HRESULT ShouldDrawSampleNow(IMediaSample* sample, REFERENCE_TIME start, REFERENCE_TIME* stop);
  // Any thread: the clock advise (an atomic cookie) is cancelled, the due-now mark and
  // FRenderTimeEvent cleared.
  virtual HRESULT CancelNotification();
  // These three take FSampleLock.
  virtual void ClearPendingSample();
  virtual bool HaveCurrentSample();
  // The pending sample with a new reference, or null.
  virtual IMediaSample* GetCurrentSample();
  // Under FSampleLock (taken here).
  virtual HRESULT StartStreaming();
  virtual HRESULT StopStreaming();
  // Control thread: waits until the upstream thread is outside Receive.
  void WaitForReceiveToComplete();
  void SignalTimerFired() { FClockCookie = 0; }

  // End of stream. EndOfStream is called by the pin with both locks held.
  virtual HRESULT EndOfStream();
  // Under FSampleLock: EC_COMPLETE now, or a timer for when the last sample ends.
  virtual HRESULT SendEndOfStream();
  HRESULT NotifyEndOfStream();
  // Not with FSampleLock held (the timer callback takes it).
  virtual HRESULT ResetEndOfStream();
  void ResetEndOfStreamTimer();
  // Multimedia timer thread.
  void TimerCallback(UINT timerId);

  // Pin hooks, called by the pin with FFilterLock held (BeginFlush and EndFlush also
  // with FSampleLock).
  virtual HRESULT BeginFlush();
  virtual HRESULT EndFlush();
  virtual HRESULT CompleteConnect(IPin* receivePin);
  virtual HRESULT BreakConnect();
  virtual HRESULT SetMediaType(const AM_MEDIA_TYPE*) { return S_OK; }
  virtual HRESULT Active() { return S_OK; }
  virtual HRESULT Inactive();

  // Hooks for descendants.
  virtual HRESULT OnReceiveFirstSample(IMediaSample*) { return S_OK; }
  virtual HRESULT OnRenderStart(IMediaSample*) { return S_OK; }
  virtual HRESULT OnRenderEnd(IMediaSample*) { return S_OK; }
  virtual HRESULT OnStartStreaming() { return S_OK; }
  virtual HRESULT OnStopStreaming() { return S_OK; }
  virtual void OnWaitStart() {}
  virtual void OnWaitEnd() {}
  virtual void PrepareRender() {}
  // Present the sample (its result is ignored).
  virtual HRESULT RenderSampleData(IMediaSample* sample) = 0;
  virtual HRESULT CheckMediaType(const AM_MEDIA_TYPE* mediaType) = 0;

  // Notifications for descendants.
  void SetRepaintStatus(bool repaint);
  void SendRepaint();
  void SendNotifyWindow(IPin* pin, HWND wnd);
  bool OnDisplayChange();

  TBCRendererInputPin* InputPin() const { return FInPin.get(); }
  bool IsStreaming();
  bool IsEndOfStream();
  // An end-of-stream timer is set (takes FSampleLock).
  bool EndOfStreamTimerSet();
  TBCCritSec* SampleLock() { return &FSampleLock; }

 protected:
  // The input pin works on the renderer's state under its locks.
  friend class TBCRendererInputPin;

  // Streaming state. The sample lock guards the pending sample, the streaming and
  // end-of-stream flags and the end-of-stream timer; the filter lock (the base filter's)
  // is taken before it.
  TBCAMEvent FRenderTimeEvent{true};
  TBCAMEvent FSourceWaitEvent{true};
  TBCAMMsgEvent FStateReadyEvent{true};
  std::atomic<bool> FAbortSignal{false};
  std::atomic<DWORD_PTR> FClockCookie{0};
  std::unique_ptr<TBCRendererInputPin> FInPin;
  TBCCritSec* const FFilterLock;
  TBCCritSec FSampleLock;
  bool FStreaming KINETRA_GUARDED_BY(FSampleLock) = false;
  IMediaSample* FPendingSample KINETRA_GUARDED_BY(FSampleLock) = nullptr;
  bool FEndOfStreamSeen KINETRA_GUARDED_BY(FSampleLock) = false;
  bool FEndOfStreamSent KINETRA_GUARDED_BY(FSampleLock) = false;
  REFERENCE_TIME FEndOfStreamTime KINETRA_GUARDED_BY(FSampleLock) = 0;
  UINT FEndOfStreamTimerId KINETRA_GUARDED_BY(FSampleLock) = 0;
  // Held with a reference; swapped under FQualitySinkLock (a leaf lock, taken last).
  IQualityControl* FQualitySink = nullptr;
  std::mutex FQualitySinkLock;
  bool FRepaintStatus = true;
  TBCCritSec FCreationLock;

  void SetInsideReceive(bool inside);
  bool InsideReceive() const { return FInsideReceive; }

 private:
  static void EndOfStreamTimerProc(UINT timerId, UINT msg, DWORD_PTR user, DWORD_PTR, DWORD_PTR);
  // Makes the seeking pass-through once (FCreationLock).
  HRESULT CreateSeekPassThru();
  void CommitAllocator();

  // Pass-through bookkeeping; each a no-op without a pass-through. The times registered
  // are stream positions: the segment's start (NewSegment) plus the sample's time at the
  // segment's rate, so that after a seek the position counts from the seek target.
  REFERENCE_TIME StreamPosition(REFERENCE_TIME sampleTime) const;
  void RegisterMediaTime(IMediaSample* sample);
  void ResetMediaTime();
  // At end of stream the position reported is the upstream stop position. It is asked
  // for when the position is read, not here: this runs with the renderer's locks held,
  // where a call upstream could deadlock with a seek in progress.
  void EndOfStreamReached();
  // Receive's path while running without a clock, under both locks; false (nothing done)
  // in any other state.
  bool ReceiveWithoutWait(IMediaSample* sample, HRESULT* result);
  // After a render, under both locks: end of stream when one is pending, and the render
  // time's advise or mark cancelled when there is one.
  void FinishRender() KINETRA_REQUIRES(FSampleLock);

  // Made under FCreationLock; read by the streaming thread.
  std::atomic<TBCRendererPosPassThru*> FSeekPassThru{nullptr};
  // Written by the upstream thread; set to true only under FFilterLock.
  std::atomic<bool> FInsideReceive{false};
  // A control thread waits (under FFilterLock) for FInsideReceive to fall: it resets
  // FReceiveIdle, raises FReceiveWaiter, and the upstream thread sets FReceiveIdle when it
  // leaves Receive while the flag is up.
  std::atomic<bool> FReceiveWaiter{false};
  // Sets FRenderTimeEvent, noting that it may be set.
  void SignalRenderTime();
  // The pending sample is due now: set by ScheduleSample under FSampleLock, taken by
  // WaitForRenderTime, cleared by CancelNotification.
  std::atomic<bool> FDrawNow{false};
  // FRenderTimeEvent may be signalled (set, or an advise made); CancelNotification resets
  // the event only then.
  std::atomic<bool> FRenderTimeEventArmed{false};
  TBCAMMsgEvent FReceiveIdle{true};
};

class TBCRenderedInputPin : public TBCBaseInputPin {
 public:
  TBCRenderedInputPin(std::string objectName, TBCBaseFilter* filter, TBCCritSec* lock, HRESULT* hr,
                      std::u16string name);

  // End of stream while the filter runs (or at the next Run) sends EC_COMPLETE once.
  HRESULT EndOfStream() override;
  HRESULT EndFlush() override;
  HRESULT Active() override;
  HRESULT Run(REFERENCE_TIME startTime) override;

  bool FAtEndOfStream = false;
  bool FCompleteNotified = false;

 private:
  void DoCompleteHandling();
};
