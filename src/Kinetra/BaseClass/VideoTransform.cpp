/*
 * Takes each input sample through a type check, a skip decision, the transform and delivery,
 * dropping frames up to the next key frame when the renderer is too late. AlterQuality stores that
 * lateness; ShouldSkipFrame weighs it against the frame's duration, the average transform time and
 * the key frame spacing seen so far. Receive updates the average after each transform.
 * StartStreaming clears this state, also after a flush or a type change within the stream.
 */
#include "Kinetra/BaseClass/VideoTransform.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "Kinetra/BaseClass/BCAssert.h"
#include "Kinetra/DSUtil/MediaTypeUtil.h"
#include "dshow/Evcode.h"
#include "win32/MMSystem.h"
#include "win32/Unicode.h"

using kinetra::TBCAutoLock;

namespace {
constexpr LONG kMaxLate = 300000000;  // 30 s
constexpr LONG kInitialTransformTime = 300000;  // 30 ms
}  // namespace

TBCVideoTransformFilter::TBCVideoTransformFilter(const std::u16string& name, IUnknown* owner, REFCLSID classId)
    : TBCTransformFilter(kinetra::Utf16ToUtf8(name), owner, classId) {
  ResetQuality();
}

TBCVideoTransformFilter::TBCVideoTransformFilter(TBCClassFactory* factory, IUnknown* controller)
    : TBCTransformFilter(factory, controller) {}

void TBCVideoTransformFilter::ResetQuality() {
  FLate = 0;
  FKeyFramePeriod = 0;
  FFramesSinceKeyFrame = 0;
  FTransformTime = 0;
  FSkipping = false;
  FQualityNotified = false;
  FAvgTransformTime = kInitialTransformTime;
}

HRESULT TBCVideoTransformFilter::StartStreaming() {
  ResetQuality();
  FSampleSkipped = false;
  return S_OK;
}

HRESULT TBCVideoTransformFilter::EndFlush() {
  {
    // The inner block ends the receive lock before the base class's EndFlush runs.
    TBCAutoLock receive(&FcsReceive);
    StartStreaming();
  }
  return TBCTransformFilter::EndFlush();
}

HRESULT TBCVideoTransformFilter::AlterQuality(const Quality& quality) {
  // The lateness arrives as 64 bits; clamping first keeps the cast to LONG from wrapping.
  FLate = static_cast<LONG>(std::clamp<REFERENCE_TIME>(quality.Late, INT32_MIN, kMaxLate));
  return E_FAIL;
}

HRESULT TBCVideoTransformFilter::AbortPlayback(HRESULT hr) {
  NotifyEvent(EC_ERRORABORT, hr, 0);
  FOutput->DeliverEndOfStream();
  return hr;
}

void TBCVideoTransformFilter::NotifyQualityOnce() {
  if (FQualityNotified) return;
  FQualityNotified = true;
  NotifyEvent(EC_QUALITY_CHANGE, 0, 0);
}

bool TBCVideoTransformFilter::ShouldSkipFrame(IMediaSample* sample) {
  REFERENCE_TIME start = 0;
  REFERENCE_TIME stop = 0;
  // A sample lacking a start or stop time does not give S_OK: it is never skipped and leaves the
  // key frame counts alone.
  if (sample->GetTime(&start, &stop) != S_OK) return false;
  const int32_t duration = static_cast<int32_t>(stop - start);

  if (sample->IsSyncPoint() == S_OK) {
    // Keeps the longest spacing seen since the last reset, so a single short group of frames does
    // not lower the estimate.
    FKeyFramePeriod = std::max(FKeyFramePeriod, FFramesSinceKeyFrame);
    FFramesSinceKeyFrame = 0;
    FSkipping = false;
  } else if (FKeyFramePeriod > 0 && FKeyFramePeriod < FFramesSinceKeyFrame) {
    FKeyFramePeriod = FFramesSinceKeyFrame;
  }

  const LONG late = FLate;
  if (!FSkipping && duration < 4LL * FAvgTransformTime && duration < late && FKeyFramePeriod > 0) {
    // The frames left until the next key frame take less time to show than the renderer
    // is late: dropping them all lets it catch up.
    const int64_t framesLeft = int64_t{FKeyFramePeriod} - FFramesSinceKeyFrame - 1;
    // In milliseconds: a period of 12 with 4 frames counted leaves 7, and at 40 ms each that is
    // 280 ms, so skipping starts once the lateness reaches 281 ms.
    const int32_t timeLeft = static_cast<int32_t>(static_cast<int64_t>(duration / 10000) * framesLeft);
    if (timeLeft < late / 10000) FSkipping = true;
  }
  ++FFramesSinceKeyFrame;
  if (FSkipping) {
    // Each dropped frame pays back its own duration: 100 ms late becomes 60 ms after a 40 ms
    // frame.
    FLate = late - duration;
    NotifyQualityOnce();
  }
  return FSkipping;
}

HRESULT TBCVideoTransformFilter::ChangeType(TBCBasePin* pin, AM_MEDIA_TYPE* type) {
  BCAssert(type->majortype != GUID_NULL);
  StopStreaming();
  // The old format block must go before the copy overwrites the pointer to it.
  FreeMediaType(pin->GetCurrentMediaType());
  CopyMediaType(pin->GetCurrentMediaType(), type);
  DeleteMediaType(type);
  return StartStreaming();
}

HRESULT TBCVideoTransformFilter::Receive(IMediaSample* sample) {
  BCAssert(sample != nullptr && FOutput != nullptr);
  AM_MEDIA_TYPE* type = nullptr;
  if (sample->GetMediaType(&type) == S_OK && type && type->cbFormat != 0) {
    const HRESULT hr = ChangeType(FInput.get(), type);
    if (FAILED(hr)) return AbortPlayback(hr);
  } else {
    DeleteMediaType(type);
  }

  if (ShouldSkipFrame(sample)) {
    FSampleSkipped = true;
    return S_OK;
  }

  ComPtr<IMediaSample> out;
  HRESULT hr = InitializeOutputSample(sample, &out);
  if (FAILED(hr)) return hr;
  FSampleSkipped = false;

  type = nullptr;
  if (out->GetMediaType(&type) == S_OK && type && type->cbFormat != 0) {
    hr = ChangeType(FOutput.get(), type);
    if (FAILED(hr)) {
      out.Reset();
      return AbortPlayback(hr);
    }
  } else {
    DeleteMediaType(type);
  }

  const DWORD before = timeGetTime();
  hr = Transform(sample, out.Get());
  const DWORD elapsed = timeGetTime() - before;
  // Kept in milliseconds, unlike the average in 100 ns units: an average of 300000 and 46 ms
  // elapsed give 281250 + 28750 = 310000.
  FTransformTime = static_cast<LONG>(elapsed);
  // Each measurement weighs a sixteenth; 625 turns milliseconds into 100 ns units / 16.
  FAvgTransformTime = static_cast<LONG>(
      std::nearbyint(static_cast<double>(FAvgTransformTime) / 16.0 * 15.0 + static_cast<double>(elapsed) * 625.0));

  if (FAILED(hr)) return hr;
  if (hr == S_OK) return FOutput->Deliver(out.Get());
  // The transform succeeded but has no frame to deliver, so upstream still gets S_OK.
  if (hr == S_FALSE) {
    FSampleSkipped = true;
    NotifyQualityOnce();
    return S_OK;
  }
  return hr;
}
