// TBCBaseVideoRenderer: the base renderer with the quality management of a video
// renderer. For every sample it measures how late the sample is against the clock and
// decides to draw it at once, wait for its time, or drop it; it tells the upstream filter
// through IQualityControl::Notify how far behind or ahead the stream is; it throttles
// itself when downstream asks it to (its own IQualityControl); and it keeps the
// statistics of one streaming period, reported through IQualProp (frames drawn and
// dropped, frame rate in hundredths of frames per second, sync offset and its
// deviation, jitter, all in milliseconds). A concrete renderer still supplies
// RenderSampleData and CheckMediaType.
//
// Threads and locks: the scheduling decision, the statistics, the drawing-time average
// and SendQuality run on the upstream streaming thread inside the base renderer's
// Receive, with the filter lock and the sample lock held. The IQualProp getters run on
// any thread and take the filter lock. Notify and SetSink come from other filters'
// threads: FThrottleTime is an atomic word, and the quality sink is swapped under
// the base renderer's FQualitySinkLock, a leaf lock.
#pragma once

#include <algorithm>
#include <atomic>
#include <mutex>

#include "Kinetra/BaseClass/Renderer.h"
#include "dshow/Control.h"

class TBCBaseVideoRenderer : public TBCBaseRenderer, public IQualityControl, public IQualProp {
 public:
  TBC_DELEGATING_UNKNOWN

  TBCBaseVideoRenderer(REFCLSID rendererClass, std::string name, IUnknown* unk, HRESULT* hr);
  ~TBCBaseVideoRenderer() override;

  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
  // Leaving a graph sends EC_WINDOW_DESTROYED first.
  HRESULT JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) override;

  // IQualityControl. Notify sets the throttle from the proportion; SetSink replaces the
  // sink that SendQuality tells (null allowed).
  HRESULT Notify(IBaseFilter* sender, Quality quality) override;
  HRESULT SetSink(IQualityControl* sink) override;

  // IQualProp: E_POINTER for a null pointer; under the filter lock.
  HRESULT get_FramesDroppedInRenderer(int* frames) override;
  HRESULT get_FramesDrawn(int* frames) override;
  HRESULT get_AvgFrameRate(int* rate) override;
  HRESULT get_Jitter(int* jitter) override;
  HRESULT get_AvgSyncOffset(int* offset) override;
  HRESULT get_DevSyncOffset(int* deviation) override;

  HRESULT OnRenderStart(IMediaSample* sample) override;
  HRESULT OnRenderEnd(IMediaSample* sample) override;
  HRESULT OnStartStreaming() override;
  HRESULT OnStopStreaming() override;
  // Counts a dropped frame when the base refuses to schedule.
  bool ScheduleSample(IMediaSample* sample) override;
  // Draw now (S_OK), wait (S_FALSE) or drop (E_FAIL); see the .cpp.
  HRESULT ShouldDrawSampleNow(IMediaSample* sample, REFERENCE_TIME start, REFERENCE_TIME* stop) override;

  // Once per frame drawn (lateness and interval in 100 ns units).
  virtual void RecordFrameLateness(LONG late, LONG frameTime);
  // For renderers that draw outside Render.
  virtual void OnDirectRender(IMediaSample* sample);
  virtual HRESULT ResetStreamingTimes();
  // Builds and sends a quality message to the sink (found upstream on first use);
  // S_FALSE without one.
  virtual HRESULT SendQuality(REFERENCE_TIME now, LONG trueLate);

  void PreparePerformanceData(LONG late, LONG frameTime) {
    FPerfLate = late;
    FPerfFrameTime = frameTime;
  }
  void ThrottleWait();
  // Standard deviation from a count, a sum of squares and a sum; under the filter lock.
  HRESULT GetStdDev(LONG n, LONGLONG sumSq, LONGLONG sum, int* result);
  // How many values the sums hold: RecordFrameLateness leaves out the lateness of the
  // first two frames and the intervals of the first three, so the averages divide by
  // these counts (a steady stream has no jitter).
  LONG LateSamples() const { return std::max<LONG>(FFramesDrawn - 2, 0); }
  LONG FrameTimeSamples() const { return std::max<LONG>(FFramesDrawn - 3, 0); }

  LONG FScheduleCount = 0;
  bool FUpstreamHandlesQuality = false;
  std::atomic<LONG> FThrottleTime{0};
  LONG FRenderTimeAvg = 0;
  LONG FRenderTimeLast = 0;
  DWORD FRenderStartTick = 0;
  LONG FEarliest = 0;
  LONG FEarlyAvg = 0;
  LONG FFrameTimeAvg = -1;
  LONG FFrameDuration = 0;
  REFERENCE_TIME FPerfStamp = 0;
  LONG FFramesDropped = 0;
  LONG FFramesDrawn = 0;
  LONGLONG FSumLate = 0;
  LONGLONG FSumSqLate = 0;
  REFERENCE_TIME FLastDrawTime = -1000;
  LONGLONG FSumSqFrameTime = 0;
  LONGLONG FSumFrameTime = 0;
  LONG FPerfLate = 0;
  LONG FPerfFrameTime = 0;
  DWORD FStreamingStartTick = 0;

 private:
  // The sink with a new reference (null when none).
  ComPtr<IQualityControl> QualitySink();
};
