// TBCVideoTransformFilter: the copy transform for video decoders and similar filters. It
// follows the downstream renderer's quality messages by dropping frames up to the next
// key frame when the renderer is too late to catch up otherwise, measures its own
// Transform time, follows media type changes carried by input and output samples, and
// aborts playback (EC_ERRORABORT and end of stream) when streaming cannot restart after
// such a change.
//
// Threads and locks: Receive, ShouldSkipFrame and the type changes run on the upstream
// streaming thread under the receive lock. EndFlush takes the receive lock to reset the
// quality state, so it waits for a sample in progress. AlterQuality runs on the
// renderer's thread (through the output pin's Notify) and writes FLate, an atomic word,
// without a lock.
#pragma once

#include <atomic>

#include "Kinetra/BaseClass/Transform.h"

class TBCVideoTransformFilter : public TBCTransformFilter {
 public:
  // The quality state starts as after StartStreaming.
  TBCVideoTransformFilter(const std::u16string& name, IUnknown* owner, REFCLSID classId);
  // The factory-made form gets its quality state at the first StartStreaming.
  TBCVideoTransformFilter(TBCClassFactory* factory, IUnknown* controller);

  // Resets the quality state; runs at streaming start, after every flush and after an
  // in-stream type change.
  HRESULT StartStreaming() override;
  // Under the receive lock: StartStreaming, then end-flush downstream.
  HRESULT EndFlush() override;
  // Keeps the renderer's lateness (at most 30 s) and answers E_FAIL, so the message
  // does not go upstream.
  HRESULT AlterQuality(const Quality& quality) override;
  HRESULT Receive(IMediaSample* sample) override KINETRA_REQUIRES(FcsReceive);

  // Whether this frame is dropped (key frame bookkeeping and the catch-up decision).
  virtual bool ShouldSkipFrame(IMediaSample* sample);
  // EC_ERRORABORT with hr, end of stream downstream; returns hr.
  virtual HRESULT AbortPlayback(HRESULT hr);

  LONG FKeyFramePeriod = 0;
  LONG FFramesSinceKeyFrame = 0;
  bool FSkipping = false;
  std::atomic<LONG> FLate{0};
  LONG FTransformTime = 0;
  LONG FAvgTransformTime = 300000;
  bool FQualityNotified = false;

 private:
  void ResetQuality();
  // Sends EC_QUALITY_CHANGE once per quality period.
  void NotifyQualityOnce();
  // Replaces pin's connection type by a type a sample carried, restarting streaming.
  HRESULT ChangeType(TBCBasePin* pin, AM_MEDIA_TYPE* type);
};
