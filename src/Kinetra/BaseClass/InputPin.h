// TBCBaseInputPin: the downstream side of sample transport. It implements IMemInputPin:
// it serves or accepts the allocator, tracks flushing and run-time errors, reads each
// received sample's properties (with a type change the sample carries) and passes
// quality messages upstream.
//
// Threads and locks: Receive, ReceiveMultiple, ReceiveCanBlock and CheckStreaming run on
// the upstream streaming thread without a lock (flushing, the run-time error and the
// filter state are single values read atomically). BeginFlush, EndFlush, GetAllocator and
// NotifyAllocator hold the filter lock; Inactive and BreakConnect are called with it
// held. FSampleProps is written by Receive and read by the same thread afterwards, one
// sample at a time.
#pragma once

#include <atomic>

#include "Kinetra/BaseClass/OutputPin.h"

class TBCBaseInputPin : public TBCBasePin, public IMemInputPin {
 public:
  TBC_DELEGATING_UNKNOWN

  TBCBaseInputPin(std::string objectName, TBCBaseFilter* filter, TBCCritSec* lock, HRESULT* hr,
                  std::u16string name);
  ~TBCBaseInputPin() override;

  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  // IMemInputPin
  HRESULT GetAllocator(IMemAllocator** allocator) override;
  HRESULT NotifyAllocator(IMemAllocator* allocator, BOOL readOnly) override;
  HRESULT GetAllocatorRequirements(ALLOCATOR_PROPERTIES* props) override;
  // Checks streaming and reads the sample's properties into FSampleProps. A type change
  // that CheckMediaType refuses ends the stream: the pin's EndOfStream runs first (so
  // that a descendant still passes it on), then the run-time error is set, EC_ERRORABORT
  // goes to the graph and VFW_E_INVALIDMEDIATYPE is returned. Descendants call this first
  // and process the sample when it returns S_OK; FSampleProps.pMediaType stays valid
  // until the next sample.
  HRESULT Receive(IMediaSample* sample) override;
  HRESULT ReceiveMultiple(IMediaSample** samples, LONG count, LONG* processed) override;
  // S_FALSE only when every connected output pin's downstream pin says it cannot block.
  HRESULT ReceiveCanBlock() override;

  // Whether a sample may be processed now: VFW_E_WRONG_STATE when stopped, S_FALSE while
  // flushing, VFW_E_RUNTIME_ERROR after an error, else S_OK.
  virtual HRESULT CheckStreaming();

  HRESULT BeginFlush() override;
  HRESULT EndFlush() override;
  HRESULT Inactive() override;
  HRESULT BreakConnect() override;
  HRESULT Notify(IBaseFilter* sender, Quality quality) override;
  // Forwards a quality message upstream: to the sink set by SetSink, else to the peer's
  // IQualityControl; VFW_E_NOT_FOUND when neither exists.
  HRESULT PassNotify(const Quality& quality);
  AM_SAMPLE2_PROPERTIES* SampleProps();
  bool IsFlushing() const { return FFlushing; }
  bool IsReadOnly() const { return FReadOnly; }

  IMemAllocator* FAllocator = nullptr;
  bool FReadOnly = false;
  std::atomic<bool> FFlushing{false};
  AM_SAMPLE2_PROPERTIES FSampleProps{};

 private:
  // The type copy IMediaSample::GetMediaType handed to the last Receive; FSampleProps
  // points at it.
  AM_MEDIA_TYPE* FSampleType = nullptr;
};
