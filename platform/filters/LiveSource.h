// TLiveSource and TLiveStream: the base of the system's synthetic capture devices (the
// test-pattern camera and the tone microphone). They behave as live sources: nothing is
// produced while paused (GetState answers VFW_S_CANT_CUE), and while running each sample
// is delivered when the graph's stream time reaches its start and stamped with its stream
// times; without a clock the stream time runs on the system's monotonic time from the
// moment the filter runs. Each stream is a capture pin: IKsPropertySet reports
// PIN_CATEGORY_CAPTURE; descendants add IAMStreamConfig.
//
// Threads and locks: as TBCSource. The control thread changes state under FSourceLock;
// the stream thread waits for running (FRunning) and for the sample's time on its
// request event with a time-out, so a command always ends the wait at once. The format
// of a stream changes only while the filter is stopped (no stream thread runs then).
#pragma once

#include <atomic>

#include "Kinetra/BaseClass/Source.h"

namespace kinetra {

class TLiveSource : public TBCSource {
 public:
  TLiveSource(std::string name, IUnknown* unk, REFCLSID classId);

  HRESULT Stop() override;
  HRESULT Pause() override;
  HRESULT Run(REFERENCE_TIME start) override;
  // VFW_S_CANT_CUE while paused.
  HRESULT GetState(DWORD timeout, FILTER_STATE* state) override;

  // Stream thread: the current stream time (clock time less the start time, or the
  // monotonic stopwatch without a clock).
  REFERENCE_TIME CurrentStreamTime();
  HANDLE RunningEvent() const { return FRunning.Handle(); }

 private:
  static REFERENCE_TIME MonotonicNow();

  TBCAMEvent FRunning{true};
  // Without a clock: monotonic time at which stream time 0 was.
  std::atomic<REFERENCE_TIME> FStopwatchBase{0};
  std::atomic<REFERENCE_TIME> FPausedAt{0};
};

class TLiveStream : public TBCSourceStream, public IKsPropertySet {
 public:
  TBC_DELEGATING_UNKNOWN

  TLiveStream(std::string objectName, HRESULT* hr, TLiveSource* source, std::u16string name);

  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  // IKsPropertySet: AMPROPSETID_Pin / AMPROPERTY_PIN_CATEGORY, read only.
  HRESULT Set(REFGUID propSet, DWORD id, void* instanceData, DWORD instanceSize, void* propData,
              DWORD propSize) override;
  HRESULT Get(REFGUID propSet, DWORD id, void* instanceData, DWORD instanceSize, void* propData, DWORD propSize,
              DWORD* returned) override;
  HRESULT QuerySupported(REFGUID propSet, DWORD id, DWORD* support) override;

  // Waits for running and for the next sample's start time, then fills and delivers it.
  HRESULT DoBufferProcessingLoop() override;

 protected:
  // Stream thread, while running: the stream times of the next sample, given the stream
  // time now; a stream that has fallen behind may skip ahead.
  virtual void NextSampleTimes(REFERENCE_TIME now, REFERENCE_TIME* start, REFERENCE_TIME* stop) = 0;
  // Stream thread: the sample with the times NextSampleTimes gave has been filled.
  virtual void SampleDone() = 0;

  TLiveSource* const FLiveSource;
};

}  // namespace kinetra
