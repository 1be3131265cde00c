// TBCTransformFilter: the base of filters with one input and one output pin that turn
// each input sample into an output sample in a separate buffer (a copy transform), with
// its pins TBCTransformInputPin ("In") and TBCTransformOutputPin ("Out").
//
// A descendant supplies the type rules (CheckInputMediaType, CheckTransform,
// GetMediaType), the output buffers (DecideBufferSize) and Transform. The base supplies
// the connection rules (the input connects first), the streaming path Receive ->
// InitializeOutputSample -> Transform -> delivery, start and stop of streaming, end of
// stream, flushing, new segments, quality messages (AlterQuality, else upstream) and
// seeking on the output pin, forwarded to the upstream pin.
//
// Threads and locks. Two locks: FcsFilter (the base filter's lock and both pins' lock:
// state, connections, flushing) and FcsReceive (the streaming path). The order is always
// FcsFilter, then FcsReceive (Pause and Stop); the streaming path takes only FcsReceive.
//  - Control thread: Pause, Stop, Run, the connection hooks; StartStreaming and
//    StopStreaming run with both locks held.
//  - Upstream streaming thread: the input pin's Receive and EndOfStream hold FcsReceive
//    for the whole transform and delivery, so Stop (which takes FcsReceive after
//    decommitting the input allocator) never stops in the middle of a sample.
//  - BeginFlush and EndFlush run on the flushing caller's thread under FcsFilter only,
//    so they proceed while a streaming thread is blocked downstream inside Receive.
//  - NewSegment, FindPin and the pin queries take no lock; AlterQuality runs on the
//    downstream filter's thread without a lock.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>

#include "Kinetra/BaseClass/InputPin.h"

class TBCTransformFilter;

class TBCTransformInputPin : public TBCBaseInputPin {
 public:
  TBCTransformInputPin(std::string objectName, TBCTransformFilter* filter, HRESULT* hr, std::u16string name);

  HRESULT QueryId(LPWSTR* id) override;
  // The filter's CheckConnect(PINDIR_INPUT), then the direction check.
  HRESULT CheckConnect(IPin* pin) override;
  // Only while stopped: the filter's BreakConnect(PINDIR_INPUT), then the allocator goes.
  HRESULT BreakConnect() override;
  HRESULT CompleteConnect(IPin* receivePin) override;
  // CheckInputMediaType, then CheckTransform against a connected output's type.
  HRESULT CheckMediaType(const AM_MEDIA_TYPE* mediaType) override;
  HRESULT SetMediaType(const AM_MEDIA_TYPE* mediaType) override;
  // VFW_E_NOT_CONNECTED with an unconnected output; flushing (S_FALSE) is tested before
  // the state (VFW_E_WRONG_STATE).
  HRESULT CheckStreaming() override;
  // Streaming thread, under FcsReceive: the base checks, then the filter's Receive.
  HRESULT Receive(IMediaSample* sample) override;
  // Streaming thread, under FcsReceive: CheckStreaming, then the filter's EndOfStream.
  HRESULT EndOfStream() override;
  // Under FcsFilter; both pins must be connected. Begin: flushing first, then
  // downstream. End: downstream first, and only when that succeeded the flag clears.
  HRESULT BeginFlush() override;
  HRESULT EndFlush() override;
  // Stores the segment and passes it on; no lock.
  HRESULT NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double rate) override;

  TBCTransformFilter* const FTransformFilter;
};

class TBCTransformOutputPin : public TBCBaseOutputPin {
 public:
  TBCTransformOutputPin(std::string objectName, TBCTransformFilter* filter, HRESULT* hr, std::u16string name);
  ~TBCTransformOutputPin() override;

  // IMediaPosition and IMediaSeeking come from a seeking pass-through (TBCPosPassThru)
  // made on first request, aggregated into this pin, forwarding to the pin upstream of
  // the input.
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
  HRESULT QueryId(LPWSTR* id) override;
  // E_UNEXPECTED while the input is unconnected; the filter's CheckConnect(PINDIR_OUTPUT),
  // then the base output checks (direction, IMemInputPin).
  HRESULT CheckConnect(IPin* pin) override;
  HRESULT BreakConnect() override;
  HRESULT CompleteConnect(IPin* receivePin) override;
  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;
  // E_INVALIDARG while the input is unconnected; else CheckTransform(input type, type).
  HRESULT CheckMediaType(const AM_MEDIA_TYPE* mediaType) override;
  HRESULT SetMediaType(const AM_MEDIA_TYPE* mediaType) override;
  // VFW_S_NO_MORE_ITEMS while the input is unconnected; else the filter's GetMediaType.
  HRESULT GetMediaType(int position, AM_MEDIA_TYPE* mediaType) override;
  // The filter's AlterQuality; on S_FALSE the message goes upstream through the input.
  HRESULT Notify(IBaseFilter* sender, Quality quality) override;

  TBCTransformFilter* const FTransformFilter;

 private:
  std::mutex FPassThruLock;
  IUnknown* FPositionPassThru = nullptr;  // non-delegating unknown of the pass-through
};

class TBCTransformFilter : public TBCBaseFilter {
 public:
  TBCTransformFilter(std::string name, IUnknown* owner, REFCLSID classId);
  TBCTransformFilter(TBCClassFactory* factory, IUnknown* controller);
  ~TBCTransformFilter() override;

  int GetPinCount() override { return 2; }
  // Creates both pins on the first call (any thread); 0 the input, 1 the output.
  TBCBasePin* GetPin(int index) override;
  // "In" and "Out", exact; no lock.
  HRESULT FindPin(LPCWSTR id, IPin** pin) override;
  // Control thread, under FcsFilter; see the .cpp for the transitions.
  HRESULT Pause() override;
  HRESULT Stop() override;

  // The work: S_OK delivers out, S_FALSE drops the sample, a failure stops it.
  // Streaming thread, FcsReceive held. Default E_UNEXPECTED.
  virtual HRESULT Transform(IMediaSample* in, IMediaSample* out) KINETRA_REQUIRES(FcsReceive);
  virtual HRESULT CheckInputMediaType(const AM_MEDIA_TYPE* mediaType) = 0;
  virtual HRESULT CheckTransform(const AM_MEDIA_TYPE* inType, const AM_MEDIA_TYPE* outType) = 0;
  virtual HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) = 0;
  virtual HRESULT GetMediaType(int position, AM_MEDIA_TYPE* mediaType) = 0;
  // Both locks held; streaming starts (pause from stop) and stops.
  virtual HRESULT StartStreaming() { return S_OK; }
  virtual HRESULT StopStreaming() { return S_OK; }
  // S_FALSE: not handled here, the message goes upstream. Downstream's thread, no lock.
  virtual HRESULT AlterQuality(const Quality&) { return S_FALSE; }
  // Called after a pin stored its connection type.
  virtual HRESULT SetMediaType(PIN_DIRECTION, const AM_MEDIA_TYPE*) { return S_OK; }
  virtual HRESULT CheckConnect(PIN_DIRECTION, IPin*) { return S_OK; }
  virtual HRESULT BreakConnect(PIN_DIRECTION) { return S_OK; }
  virtual HRESULT CompleteConnect(PIN_DIRECTION, IPin*) { return S_OK; }
  // Streaming thread, FcsReceive held, after the input's checks passed.
  virtual HRESULT Receive(IMediaSample* sample) KINETRA_REQUIRES(FcsReceive);
  // An output buffer carrying the input's times and flags (FSampleSkipped gives
  // AM_GBF_PREVFRAMESKIPPED); the input's media type is not copied.
  virtual HRESULT InitializeOutputSample(IMediaSample* sample, IMediaSample** outSample);
  // Stream control passed downstream.
  virtual HRESULT EndOfStream();
  virtual HRESULT BeginFlush();
  virtual HRESULT EndFlush();
  virtual HRESULT NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double rate);

  TBCTransformInputPin* InputPin() const { return FInput.get(); }
  TBCTransformOutputPin* OutputPin() const { return FOutput.get(); }
  TBCCritSec* ReceiveLock() { return &FcsReceive; }

  // Whether the end of stream went downstream while the input was unconnected.
  bool FEOSDelivered KINETRA_GUARDED_BY(FcsFilter) = false;
  std::atomic<bool> FSampleSkipped{false};
  std::atomic<bool> FQualityChanged{false};
  TBCCritSec* const FcsFilter;
  TBCCritSec FcsReceive;
  std::unique_ptr<TBCTransformInputPin> FInput;
  std::unique_ptr<TBCTransformOutputPin> FOutput;

 protected:
  // Sends EC_QUALITY_CHANGE once until the next Pause.
  void NotifyQualityChangeOnce();
  // Guards the lazy creation of the pins; taken alone.
  std::mutex FPinCreationLock;
  std::atomic<bool> FPinsCreated{false};
};
