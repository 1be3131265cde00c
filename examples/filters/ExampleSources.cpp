/*
 * Generates RGB32 frames and 16-bit PCM sound for two push sources, each a filter that owns the
 * public interface and leaves the work to one stream object. The setters write the settings into
 * the stream under the filter lock, and only before connection. The media type and buffer size are
 * derived from those settings, then each FillSampleData call fills one buffer. A position counter,
 * reset when the stream thread starts, drives both content and time stamps, so rounding errors
 * never build up from sample to sample.
 */
#include "ExampleSources.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include "Kinetra/DSUtil/MediaTypeUtil.h"
#include "Kinetra/DSUtil/TimeArith.h"
#include "dshow/Uuids.h"

namespace kinetra::examples {

using kinetra::TBCAutoLock;

namespace {

// Reference time counts units of 100 nanoseconds.
constexpr LONGLONG kUnitsPerSecond = 10000000;

// Allocates the format block of mt (owned by the record from then on).
BYTE* AllocFormat(AM_MEDIA_TYPE* mt, ULONG size) {
  // Releases an earlier format block first, since the record may be reused. The size is stored
  // only once the allocation has succeeded, so a failure leaves no size without a block.
  FreeMediaType(mt);
  mt->pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(size));
  if (!mt->pbFormat) return nullptr;
  // Zeroing leaves the fields that the caller does not set, such as the source and target
  // rectangles, empty.
  std::memset(mt->pbFormat, 0, size);
  mt->cbFormat = size;
  return mt->pbFormat;
}

}  // namespace

// ---- Test pattern -----------------------------------------------------------------------

TTestPatternStream::TTestPatternStream(HRESULT* hr, TTestPatternSource* source)
    : TBCSourceStream("Test pattern stream", hr, source, u"Video") {}

HRESULT TTestPatternStream::GetMediaType(AM_MEDIA_TYPE* mt) {
  auto* info = reinterpret_cast<VIDEOINFOHEADER*>(AllocFormat(mt, sizeof(VIDEOINFOHEADER)));
  if (!info) return E_OUTOFMEMORY;
  // Four bytes a pixel need no row padding. The largest size allowed, 8192 x 8192, gives 268435456
  // bytes, which still fits a LONG.
  const LONG imageSize = FWidth * FHeight * 4;
  info->AvgTimePerFrame = FrameTime(1);
  // The 8LL widens the product before it can overflow a LONG. 320 x 240 at 25 frames/s gives
  // 307200 * 8 * 25 = 61440000 bits/s; higher results are capped at what a DWORD holds.
  info->dwBitRate = static_cast<DWORD>(
      std::min<LONGLONG>(0xFFFFFFFF, llMulDiv(imageSize * 8LL, FRateNumerator, FRateDenominator, 0)));
  info->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info->bmiHeader.biWidth = FWidth;
  // A positive height means a bottom-up bitmap, so the first row FillSampleData writes is the
  // bottom line of the picture.
  info->bmiHeader.biHeight = FHeight;
  info->bmiHeader.biPlanes = 1;
  info->bmiHeader.biBitCount = 32;
  info->bmiHeader.biCompression = BI_RGB;
  info->bmiHeader.biSizeImage = static_cast<DWORD>(imageSize);
  mt->majortype = MEDIATYPE_Video;
  mt->subtype = MEDIASUBTYPE_RGB32;
  mt->formattype = FORMAT_VideoInfo;
  mt->bFixedSizeSamples = -1;
  mt->bTemporalCompression = FALSE;
  mt->lSampleSize = static_cast<ULONG>(imageSize);
  return S_OK;
}

HRESULT TTestPatternStream::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) {
  return SetBuffersAtLeast(allocator, request, 2, FWidth * FHeight * 4);
}

HRESULT TTestPatternStream::OnThreadCreate() {
  FFrame = 0;
  return S_OK;
}

// Start time of a frame, computed from its number instead of by adding up rounded durations. At
// 30000/1001 frames/s, frame 1 starts at 333666 and frame 3 at exactly 1001000, while three times
// 333666 would give 1000998.
LONGLONG TTestPatternStream::FrameTime(LONGLONG frame) const {
  return llMulDiv(frame * kUnitsPerSecond, FRateDenominator, FRateNumerator, 0);
}

HRESULT TTestPatternStream::FillSampleData(IMediaSample* sample) {
  // S_FALSE ends the stream. With a count of 3, frames 0, 1 and 2 are delivered and the fourth
  // call stops here; a count of 0 skips the test.
  if (FFrameCount > 0 && FFrame >= FFrameCount) return S_FALSE;
  BYTE* data = nullptr;
  HRESULT hr = sample->GetPointer(&data);
  if (FAILED(hr)) return hr;
  const LONG imageSize = FWidth * FHeight * 4;
  if (sample->GetSize() < imageSize) return E_UNEXPECTED;

  // Diagonal colour ramps that move with the frame number, and a white bar that crosses
  // the picture, so that consecutive frames differ.
  const auto n = static_cast<uint32_t>(FFrame);
  // The bar moves four pixels a frame and wraps at the right edge: at width 320 it stands at 316
  // in frame 79 and at 0 in frame 80.
  const LONG bar = static_cast<LONG>((n * 4) % static_cast<uint32_t>(FWidth));
  auto* pixel = reinterpret_cast<uint32_t*>(data);
  for (LONG y = 0; y < FHeight; ++y) {
    for (LONG x = 0; x < FWidth; ++x) {
      uint32_t value;
      if (x == bar) {
        value = 0xFFFFFFFF;
      } else {
        // The masks wrap each ramp at 256. In frame 10, the pixel x = 250, y = 0 gets b = 280 &
        // 0xFF = 24, g = 20 and r = 125 + 10 = 135, so the value is 0xFF871418.
        const uint32_t b = (static_cast<uint32_t>(x) + n * 3) & 0xFF;
        const uint32_t g = (static_cast<uint32_t>(y) + n * 2) & 0xFF;
        const uint32_t r = (static_cast<uint32_t>(x + y) / 2 + n) & 0xFF;
        value = 0xFF000000 | (r << 16) | (g << 8) | b;
      }
      *pixel++ = value;
    }
  }
  // The buffer may be larger than a frame, so the length in use is set explicitly.
  sample->SetActualDataLength(imageSize);
  REFERENCE_TIME start = FrameTime(FFrame);
  // The stop time is the next frame's start by the same formula, which leaves neither gap nor
  // overlap.
  REFERENCE_TIME stop = FrameTime(FFrame + 1);
  sample->SetTime(&start, &stop);
  // Media times count frames, not time units.
  LONGLONG mediaStart = FFrame;
  LONGLONG mediaStop = FFrame + 1;
  sample->SetMediaTime(&mediaStart, &mediaStop);
  sample->SetSyncPoint(TRUE);
  sample->SetDiscontinuity(FFrame == 0 ? TRUE : FALSE);
  // Advanced only after the sample is complete, so a call that fails above leaves the number
  // unchanged.
  ++FFrame;
  return S_OK;
}

TTestPatternSource::TTestPatternSource(TBCClassFactory* factory, IUnknown* controller)
    : TBCSource(factory->FName, controller, factory->FClassID) {
  HRESULT hr = S_OK;
  stream_ = new TTestPatternStream(&hr, this);
}

TTestPatternSource::TTestPatternSource(IUnknown* owner)
    : TBCSource("Kinetra Test Pattern Source", owner, CLSID_KinetraTestPatternSource) {
  HRESULT hr = S_OK;
  stream_ = new TTestPatternStream(&hr, this);
}

HRESULT TTestPatternSource::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  // The cast selects the base whose method table the caller expects; the class inherits IUnknown
  // along more than one path.
  if (riid == IID_IKinetraVideoPatternConfig) return GetInterface(static_cast<IKinetraVideoPatternConfig*>(this), ppv);
  return TBCSource::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT TTestPatternSource::SetVideoFormat(LONG width, LONG height, LONG rateNumerator, LONG rateDenominator,
                                           LONG frameCount) {
  // Arguments and connection state are checked before the first write, so a refused call leaves
  // the old settings whole.
  if (width < 1 || width > 8192 || height < 1 || height > 8192 || rateNumerator < 1 || rateDenominator < 1 ||
      frameCount < 0)
    return E_INVALIDARG;
  TBCAutoLock lock(FSourceLock);
  if (stream_->IsConnected()) return VFW_E_ALREADY_CONNECTED;
  stream_->FWidth = width;
  stream_->FHeight = height;
  stream_->FRateNumerator = rateNumerator;
  stream_->FRateDenominator = rateDenominator;
  stream_->FFrameCount = frameCount;
  return S_OK;
}

HRESULT TTestPatternSource::GetVideoFormat(LONG* width, LONG* height, LONG* rateNumerator, LONG* rateDenominator,
                                           LONG* frameCount) {
  if (!width || !height || !rateNumerator || !rateDenominator || !frameCount) return E_POINTER;
  // The lock keeps a concurrent SetVideoFormat from mixing old and new values in the result.
  TBCAutoLock lock(FSourceLock);
  *width = stream_->FWidth;
  *height = stream_->FHeight;
  *rateNumerator = stream_->FRateNumerator;
  *rateDenominator = stream_->FRateDenominator;
  *frameCount = stream_->FFrameCount;
  return S_OK;
}

// ---- Tone -------------------------------------------------------------------------------

TToneStream::TToneStream(HRESULT* hr, TToneSource* source) : TBCSourceStream("Tone stream", hr, source, u"Audio") {}

HRESULT TToneStream::GetMediaType(AM_MEDIA_TYPE* mt) {
  WAVEFORMATEX format{};
  format.wFormatTag = WAVE_FORMAT_PCM;
  format.nChannels = FChannels;
  format.nSamplesPerSec = FSampleRate;
  format.wBitsPerSample = 16;
  // One sample frame holds 2 bytes for each channel: stereo gives 4 bytes, and at 44100 Hz 176400
  // bytes/s.
  format.nBlockAlign = static_cast<WORD>(FChannels * 2);
  format.nAvgBytesPerSec = FSampleRate * format.nBlockAlign;
  format.cbSize = 0;
  FreeMediaType(mt);
  return CreateAudioMediaType(&format, sizeof(format), mt, true);
}

// 44100 Hz gives 4410 frames. Below 10 Hz the division yields 0, and without the minimum of 1 the
// position would never advance.
LONG TToneStream::FramesPerBuffer() const { return std::max<LONG>(1, static_cast<LONG>(FSampleRate / 10)); }

HRESULT TToneStream::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) {
  return SetBuffersAtLeast(allocator, request, 4, FramesPerBuffer() * FChannels * 2);
}

HRESULT TToneStream::OnThreadCreate() {
  FPosition = 0;
  return S_OK;
}

HRESULT TToneStream::FillSampleData(IMediaSample* sample) {
  LONGLONG frames = FramesPerBuffer();
  if (FSampleCount > 0) {
    if (FPosition >= FSampleCount) return S_FALSE;
    // The last buffer is shortened to what remains: a count of 10000 at 44100 Hz is delivered as
    // 4410, 4410 and 1180 frames, then S_FALSE.
    frames = std::min<LONGLONG>(frames, FSampleCount - FPosition);
  }
  BYTE* data = nullptr;
  HRESULT hr = sample->GetPointer(&data);
  if (FAILED(hr)) return hr;
  const LONG bytes = static_cast<LONG>(frames) * FChannels * 2;
  if (sample->GetSize() < bytes) return E_UNEXPECTED;

  // The phase comes from the position within the current second, so a whole number of
  // hertz repeats exactly and long runs keep their precision.
  auto* out = reinterpret_cast<int16_t*>(data);
  for (LONGLONG i = 0; i < frames; ++i) {
    const LONGLONG inSecond = (FPosition + i) % FSampleRate;
    const double phase = 2.0 * std::numbers::pi * static_cast<double>(FFrequency) *
                         static_cast<double>(inSecond) / static_cast<double>(FSampleRate);
    // The amplitude of 16383 is about half the 16-bit range, so the rounded value always fits.
    const auto value = static_cast<int16_t>(std::lround(16383.0 * std::sin(phase)));
    // Channels are interleaved and carry the same value.
    for (WORD c = 0; c < FChannels; ++c) *out++ = value;
  }
  sample->SetActualDataLength(bytes);
  // Derived from the total position: frame 4410 at 44100 Hz starts at 1000000, a tenth of a
  // second.
  REFERENCE_TIME start = llMulDiv(FPosition, kUnitsPerSecond, FSampleRate, 0);
  REFERENCE_TIME stop = llMulDiv(FPosition + frames, kUnitsPerSecond, FSampleRate, 0);
  sample->SetTime(&start, &stop);
  LONGLONG mediaStart = FPosition;
  LONGLONG mediaStop = FPosition + frames;
  sample->SetMediaTime(&mediaStart, &mediaStop);
  sample->SetSyncPoint(TRUE);
  sample->SetDiscontinuity(FPosition == 0 ? TRUE : FALSE);
  FPosition += frames;
  return S_OK;
}

TToneSource::TToneSource(TBCClassFactory* factory, IUnknown* controller)
    : TBCSource(factory->FName, controller, factory->FClassID) {
  HRESULT hr = S_OK;
  stream_ = new TToneStream(&hr, this);
}

TToneSource::TToneSource(IUnknown* owner) : TBCSource("Kinetra Tone Source", owner, CLSID_KinetraToneSource) {
  HRESULT hr = S_OK;
  stream_ = new TToneStream(&hr, this);
}

HRESULT TToneSource::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IKinetraToneConfig) return GetInterface(static_cast<IKinetraToneConfig*>(this), ppv);
  return TBCSource::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT TToneSource::SetToneFormat(DWORD sampleRate, WORD channels, DWORD frequency, LONG sampleCount) {
  // A tone above half the sample rate cannot be represented. Frequency 0 passes and produces
  // silence, because the phase stays 0.
  if (sampleRate < 1 || sampleRate > 384000 || channels < 1 || channels > 8 || frequency > sampleRate / 2 ||
      sampleCount < 0)
    return E_INVALIDARG;
  TBCAutoLock lock(FSourceLock);
  if (stream_->IsConnected()) return VFW_E_ALREADY_CONNECTED;
  stream_->FSampleRate = sampleRate;
  stream_->FChannels = channels;
  stream_->FFrequency = frequency;
  stream_->FSampleCount = sampleCount;
  return S_OK;
}

HRESULT TToneSource::GetToneFormat(DWORD* sampleRate, WORD* channels, DWORD* frequency, LONG* sampleCount) {
  if (!sampleRate || !channels || !frequency || !sampleCount) return E_POINTER;
  TBCAutoLock lock(FSourceLock);
  *sampleRate = stream_->FSampleRate;
  *channels = stream_->FChannels;
  *frequency = stream_->FFrequency;
  *sampleCount = stream_->FSampleCount;
  return S_OK;
}

}  // namespace kinetra::examples
