/*
 * Decides for each video frame whether to draw it now, wait for its time or drop it, and keeps the
 * timing statistics behind that choice. ShouldDrawSampleNow compares the clock with the frame's
 * start, reports the lateness through SendQuality and uses running averages of earliness, frame
 * interval and drawing time. OnRenderStart and OnRenderEnd surround the drawing and feed those
 * averages and the sums that the property getters turn into rates and deviations.
 * ResetStreamingTimes must run before each streaming period, since averages, counters and sums all
 * start from its values.
 */
#include "Kinetra/BaseClass/VideoRenderer.h"

#include <algorithm>
#include <cstdint>

#include "Kinetra/DSUtil/TimeArith.h"
#include "dshow/Evcode.h"
#include "win32/MMSystem.h"
#include "win32/MulDiv.h"
#include "win32/Synch.h"

using kinetra::TBCAutoLock;

namespace {

// Times here are in units of 100 ns, so 10000 is 1 ms. The limit of 500000000 fits easily in 32
// bits.
constexpr LONGLONG kLateLimit = 500000000;  // ±50 s
constexpr LONG kEarlyShift = 80000;         // 8 ms: frames are aimed this much early
constexpr LONG kMostEarly = 10000;          // 1 ms: no frame is drawn earlier than this
constexpr LONG kOneSecond = 10000000;

// Lateness and intervals are kept in 32 bits within ±50 s.
LONG Clamped(LONGLONG value) { return static_cast<LONG>(std::clamp(value, -kLateLimit, kLateLimit)); }

// A 64-bit value narrowed to 32 bits, saturating instead of wrapping.
LONG Narrow(LONGLONG value) { return static_cast<LONG>(std::clamp<LONGLONG>(value, INT32_MIN, INT32_MAX)); }

// Integer square root by Newton's method. It starts from the first power of two whose square
// reaches a, so three rounds are enough: for 10 it starts at 4 and goes to 3, 3, 3. Inputs above
// 2^30 give 32768, the root of 2^30.
int IntSqrt(uint32_t a) {
  if (a > (1u << 30)) return 32768;
  if (a == 0) return 0;
  LONGLONG x = 1;
  while (x * x < a) x *= 2;
  for (int i = 0; i < 3 && x > 0; ++i) x = (x * x + a) / (2 * x);
  return static_cast<int>(x);
}

}  // namespace

TBCBaseVideoRenderer::TBCBaseVideoRenderer(REFCLSID rendererClass, std::string name, IUnknown* unk, HRESULT* hr)
    : TBCBaseRenderer(rendererClass, std::move(name), unk, hr) {
  ResetStreamingTimes();
}

TBCBaseVideoRenderer::~TBCBaseVideoRenderer() = default;

HRESULT TBCBaseVideoRenderer::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IQualProp) return GetInterface(static_cast<IQualProp*>(this), ppv);
  if (riid == IID_IQualityControl) return GetInterface(static_cast<IQualityControl*>(this), ppv);
  return TBCBaseRenderer::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT TBCBaseVideoRenderer::JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) {
  // Sent before the base call, while the filter still has the graph that receives the event.
  if (!graph && FGraph) NotifyEvent(EC_WINDOW_DESTROYED, reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter*>(this)), 0);
  return TBCBaseRenderer::JoinFilterGraph(graph, name);
}

// ---- Quality control --------------------------------------------------------------------

HRESULT TBCBaseVideoRenderer::Notify(IBaseFilter*, Quality quality) {
  if (quality.Proportion >= 1000) {
    FThrottleTime = 0;
  } else {
    // A proportion below 0 means nothing more than 0 (and -167 would divide by zero).
    const LONG proportion = std::max<LONG>(quality.Proportion, 0);
    // The lower the proportion, the longer the wait after each frame: 500 gives 388880000 / 667 -
    // 330000 = 253028, about 25 ms, and 0 gives about 200 ms. At 1000 the formula is almost zero,
    // so the two branches meet.
    FThrottleTime = 388880000 / (proportion + 167) - 330000;
  }
  return S_OK;
}

HRESULT TBCBaseVideoRenderer::SetSink(IQualityControl* sink) {
  std::lock_guard<std::mutex> lock(FQualitySinkLock);
  // The new reference is taken before the old one is released, so setting the same sink again
  // cannot destroy it.
  if (sink) sink->AddRef();
  if (FQualitySink) FQualitySink->Release();
  FQualitySink = sink;
  return S_OK;
}

// Without a sink set, the connected upstream pin is asked and its interface kept for later calls.
// SendQuality calls the sink after this lock is released, so a slow Notify does not block SetSink.
ComPtr<IQualityControl> TBCBaseVideoRenderer::QualitySink() {
  std::lock_guard<std::mutex> lock(FQualitySinkLock);
  if (!FQualitySink && FInPin && FInPin->FConnected) {
    IQualityControl* upstream = nullptr;
    if (SUCCEEDED(FInPin->FConnected->QueryInterface(IID_IQualityControl, reinterpret_cast<void**>(&upstream))))
      FQualitySink = upstream;
  }
  return ComPtr<IQualityControl>(FQualitySink);
}

HRESULT TBCBaseVideoRenderer::SendQuality(REFERENCE_TIME now, LONG trueLate) {
  Quality q{};
  q.Type = (FFrameTimeAvg < 0 || FFrameTimeAvg > 2LL * FRenderTimeAvg) ? Famine : Flood;
  if (FFrameTimeAvg < 0) {
    q.Proportion = 1000;
  } else if (trueLate > 0) {
    // 200 ms late asks for 1000 - 200 = 800; from 500 ms on the result stays at 500.
    q.Proportion = std::max<LONG>(1000 - trueLate / 10000, 500);
  } else if (FEarlyAvg > 20000 && trueLate < -20000) {
    // Handled apart so that the divisor below stays above 20000 and cannot reach zero.
    if (FEarlyAvg >= FFrameTimeAvg)
      q.Proportion = 2000;
    else
      q.Proportion = Narrow(std::min<LONGLONG>(
          LONGLONG{FFrameTimeAvg} / (LONGLONG{FFrameTimeAvg} + 20000 - FEarlyAvg) * 1000, 2000));
  } else {
    q.Proportion = 1000;
  }
  q.Late = trueLate + FRenderTimeAvg / 2;
  q.TimeStamp = now;
  ComPtr<IQualityControl> sink = QualitySink();
  // S_FALSE makes ShouldDrawSampleNow treat quality as not handled upstream, and so drop late
  // frames sooner.
  if (!sink) return S_FALSE;
  return sink->Notify(static_cast<IBaseFilter*>(this), q);
}

void TBCBaseVideoRenderer::ThrottleWait() {
  const LONG throttle = FThrottleTime;
  Sleep(throttle > 0 ? static_cast<DWORD>(throttle / 10000) : 0);
}

// ---- Scheduling -------------------------------------------------------------------------

bool TBCBaseVideoRenderer::ScheduleSample(IMediaSample* sample) {
  const bool scheduled = TBCBaseRenderer::ScheduleSample(sample);
  if (!scheduled) ++FFramesDropped;
  return scheduled;
}

// Returns S_OK to draw now, S_FALSE to wait for the start time and E_FAIL to drop the frame.
HRESULT TBCBaseVideoRenderer::ShouldDrawSampleNow(IMediaSample* sample, REFERENCE_TIME start,
                                                  REFERENCE_TIME* stop) {
  // Aim a little early; the advise itself is still made for the sample's own start, and a
  // frame to be drawn now that is more than kMostEarly ahead of that waits for it instead.
  const REFERENCE_TIME ownStart = start;
  // Both ends move together, so the duration is kept. A start below 8 ms is not moved, which keeps
  // it from going negative.
  if (start >= kEarlyShift) {
    start -= kEarlyShift;
    *stop -= kEarlyShift;
  }
  FPerfStamp = start;
  REFERENCE_TIME now = 0;
  FClock->GetTime(&now);
  now -= FStart;

  // Positive is late, negative early, measured against the shifted start.
  const LONG trueLate = Clamped(now - start);
  FUpstreamHandlesQuality = SendQuality(now, trueLate) == S_OK;

  const LONG duration = Narrow(*stop - start);
  // Changes within 1/32 count as jitter: at 400000, durations from 387500 to 412500 keep the
  // averages. Anything else restarts them with the new duration.
  if (duration > FFrameDuration + FFrameDuration / 32 || duration < FFrameDuration - FFrameDuration / 32) {
    FFrameTimeAvg = duration;
    FFrameDuration = duration;
  }
  const bool justDropped = (FUpstreamHandlesQuality && sample->IsDiscontinuity() == S_OK) || FScheduleCount == -1;
  // FEarliest is how far scheduled frames may be pulled forward, zero or negative. It shrinks by
  // an eighth per frame: at -80000, a frame 100000 early moves it to -70000.
  if (trueLate > 0)
    FEarliest = 0;
  else if (trueLate >= FEarliest || justDropped)
    FEarliest = trueLate;
  else
    FEarliest = FEarliest - FEarliest / 8;

  // The old average weighs three parts, this frame one, and late frames count as zero: 40000 and a
  // frame 80000 early give 50000.
  const LONG newEarlyAvg = Narrow((3LL * FEarlyAvg + (trueLate < 0 ? -LONGLONG{trueLate} : 0)) / 4);
  const LONGLONG sinceLastDraw64 = now - FLastDrawTime;
  const LONG sinceLastDraw = sinceLastDraw64 > kOneSecond ? kOneSecond : Narrow(sinceLastDraw64);
  // With upstream handling quality, four frame durations of lateness are tolerated, otherwise less
  // than half of one. At 400000 that is 160 ms against 20 ms.
  const bool notLateEnough =
      FUpstreamHandlesQuality ? trueLate <= 4LL * duration : LONGLONG{duration} > 2LL * trueLate;

  // Drawing takes more than a third of a frame and this frame is too late: drop it, as
  // long as something was drawn within the last second.
  if (3LL * FRenderTimeAvg > FFrameTimeAvg && !notLateEnough && FEarlyAvg <= kEarlyShift &&
      sinceLastDraw64 <= kOneSecond) {
    // The count of -1 marks the next frame as following a drop. FLastDrawTime stays as it is, so
    // repeated drops widen the gap until it passes one second and dropping ends.
    FEarlyAvg = newEarlyAvg;
    FScheduleCount = -1;
    return E_FAIL;
  }

  // Draws at once after a drop, or when the average interval exceeds the duration by more than a
  // sixteenth, which means drawing is falling behind.
  bool drawNow = justDropped || (LONGLONG{duration} + duration / 16 < FFrameTimeAvg && trueLate > -10LL * duration);
  // A frame more than 900 ms early waits in any case.
  if (trueLate < -9000000) drawNow = false;
  if (drawNow) {
    FScheduleCount = 0;
    FEarlyAvg = Narrow(3LL * FEarlyAvg / 4);
    FFrameTimeAvg = Narrow((3LL * FFrameTimeAvg + sinceLastDraw) / 4);
    PreparePerformanceData(trueLate, sinceLastDraw);
    FLastDrawTime = now;
    if (trueLate < FEarliest) FEarliest = trueLate;
    // For an own start of 400000 the limit is 390000: at 380000 the frame waits, at 395000 it is
    // drawn.
    return now < ownStart - kMostEarly ? S_FALSE : S_OK;
  }

  ++FScheduleCount;
  FFrameTimeAvg = duration;
  // Pulls the start forward by FEarliest, but by no more than one frame duration.
  start += std::max<LONGLONG>(FEarliest, -LONGLONG{duration});
  FEarlyAvg = newEarlyAvg;
  // The frame will be drawn later, so the planned time and not the present one is recorded as the
  // last draw.
  if (trueLate < 0) {
    const LONG interval = Clamped(start - FLastDrawTime);
    FLastDrawTime = start;
    PreparePerformanceData(Clamped(start - FPerfStamp), interval);
    return S_FALSE;
  }
  FLastDrawTime = now;
  PreparePerformanceData(trueLate, sinceLastDraw);
  return now < ownStart - kMostEarly ? S_FALSE : S_OK;
}

// ---- Statistics -------------------------------------------------------------------------

HRESULT TBCBaseVideoRenderer::ResetStreamingTimes() {
  FLastDrawTime = -1000;
  FStreamingStartTick = timeGetTime();
  FRenderTimeAvg = 0;
  FRenderTimeLast = 0;
  FRenderStartTick = 0;
  FEarlyAvg = 0;
  FFrameDuration = 0;
  FEarliest = 0;
  FScheduleCount = 0;
  FThrottleTime = 0;
  FPerfLate = 0;
  FPerfFrameTime = 0;
  FPerfStamp = 0;
  // A negative value means that no interval is known yet; SendQuality tests for it.
  FFrameTimeAvg = -1;
  FFramesDropped = 0;
  FFramesDrawn = 0;
  FSumLate = 0;
  FSumSqLate = 0;
  FSumSqFrameTime = 0;
  FSumFrameTime = 0;
  return S_OK;
}

HRESULT TBCBaseVideoRenderer::OnStartStreaming() { return ResetStreamingTimes(); }

HRESULT TBCBaseVideoRenderer::OnStopStreaming() {
  // From here the field holds the elapsed milliseconds and no longer the start tick.
  // get_AvgFrameRate uses IsStreaming to tell which it is.
  FStreamingStartTick = timeGetTime() - FStreamingStartTick;
  return S_OK;
}

HRESULT TBCBaseVideoRenderer::OnRenderStart(IMediaSample*) {
  RecordFrameLateness(FPerfLate, FPerfFrameTime);
  FRenderStartTick = timeGetTime();
  return S_OK;
}

HRESULT TBCBaseVideoRenderer::OnRenderEnd(IMediaSample*) {
  const LONG elapsed = Narrow(LONGLONG{static_cast<LONG>(timeGetTime() - FRenderStartTick)} * 10000);
  // One outlier twice as long as both the average and the previous frame stays out.
  if (elapsed < 2LL * FRenderTimeAvg || elapsed < 2LL * FRenderTimeLast)
    FRenderTimeAvg = Narrow((3LL * FRenderTimeAvg + elapsed) / 4);
  // Stored even for an outlier, so a lasting slowdown gets through: with average and last at
  // 100000, a first 300000 is left out, a second raises the average to 150000.
  FRenderTimeLast = elapsed;
  ThrottleWait();
  return S_OK;
}

void TBCBaseVideoRenderer::OnDirectRender(IMediaSample*) {
  FRenderTimeAvg = 0;
  // With this high value, the next measured drawing time enters the average if it is below one
  // second.
  FRenderTimeLast = 5000000;
  RecordFrameLateness(FPerfLate, FPerfFrameTime);
  ThrottleWait();
}

void TBCBaseVideoRenderer::RecordFrameLateness(LONG late, LONG frameTime) {
  LONG lateMs = late / 10000;
  if (lateMs < -1000 || lateMs > 1000) lateMs = FFramesDrawn <= 1 ? 0 : (lateMs > 0 ? 1000 : -1000);
  // The first two frames stay out of the lateness sums, and the first three out of the interval
  // sums. Values are in milliseconds, limited to one second.
  if (FFramesDrawn > 1) {
    FSumLate += lateMs;
    FSumSqLate += LONGLONG{lateMs} * lateMs;
  }
  if (FFramesDrawn > 2) {
    LONG frameMs = frameTime / 10000;
    if (frameMs > 1000 || frameMs < 0) frameMs = 1000;
    FSumSqFrameTime += LONGLONG{frameMs} * frameMs;
    FSumFrameTime += frameMs;
  }
  ++FFramesDrawn;
}

HRESULT TBCBaseVideoRenderer::get_FramesDroppedInRenderer(int* frames) {
  if (!frames) return E_POINTER;
  TBCAutoLock lock(FFilterLock);
  *frames = FFramesDropped;
  return S_OK;
}

HRESULT TBCBaseVideoRenderer::get_FramesDrawn(int* frames) {
  if (!frames) return E_POINTER;
  TBCAutoLock lock(FFilterLock);
  *frames = FFramesDrawn;
  return S_OK;
}

HRESULT TBCBaseVideoRenderer::get_AvgFrameRate(int* rate) {
  if (!rate) return E_POINTER;
  TBCAutoLock lock(FFilterLock);
  // The result is in frames per 100 seconds: 250 frames in 10000 ms give 2500, which is 25 per
  // second.
  const DWORD elapsed = IsStreaming() ? timeGetTime() - FStreamingStartTick : FStreamingStartTick;
  *rate = elapsed > 0 ? MulDiv(100000, FFramesDrawn, Narrow(elapsed)) : 0;
  return S_OK;
}

HRESULT TBCBaseVideoRenderer::get_AvgSyncOffset(int* offset) {
  if (!offset) return E_POINTER;
  TBCAutoLock lock(FFilterLock);
  const LONG samples = LateSamples();
  *offset = (!FClock || samples <= 0) ? 0 : Narrow(FSumLate / samples);
  return S_OK;
}

HRESULT TBCBaseVideoRenderer::get_DevSyncOffset(int* deviation) {
  TBCAutoLock lock(FFilterLock);
  return GetStdDev(LateSamples(), FSumSqLate, FSumLate, deviation);
}

HRESULT TBCBaseVideoRenderer::get_Jitter(int* jitter) {
  TBCAutoLock lock(FFilterLock);
  return GetStdDev(FrameTimeSamples(), FSumSqFrameTime, FSumFrameTime, jitter);
}

// Sample deviation from running sums: 10, 20 and 30 give (1400 - 3600 / 3) / 2 = 100, so 10. The
// recorded values are at most 1000 in size, so the variance fits in 32 bits.
HRESULT TBCBaseVideoRenderer::GetStdDev(LONG n, LONGLONG sumSq, LONGLONG sum, int* result) {
  if (!result) return E_POINTER;
  // The getters already hold this lock, so it must allow the same thread to enter twice.
  TBCAutoLock lock(FFilterLock);
  if (!FClock || n <= 1) {
    *result = 0;
    return S_OK;
  }
  // Rounding can leave a variance a hair below zero; that is no deviation.
  const LONGLONG variance = std::max<LONGLONG>((sumSq - llMulDiv(sum, sum, n, 0)) / (n - 1), 0);
  *result = IntSqrt(static_cast<uint32_t>(variance));
  return S_OK;
}
