// Two example push sources on the framework: a test-pattern video source (RGB32 frames
// with a moving pattern) and a tone source (16-bit PCM sine wave). Each is configured
// through a small interface of its own while its pin is not connected; a count of 0
// means the source never ends.
//
// Threads: the configuration methods run on the control thread under the filter lock and
// refuse while the pin is connected, so a stream thread (which exists only while the pin
// is connected and the filter active) reads settings that no longer change.
#pragma once

#include "Kinetra/BaseClass/Source.h"
#include "dshow/MediaTypes.h"

inline constexpr GUID CLSID_KinetraTestPatternSource = MakeGuid("{6B1E0C55-8E57-4D0A-9A7B-2C41D5F0A101}");
inline constexpr GUID CLSID_KinetraToneSource = MakeGuid("{6B1E0C55-8E57-4D0A-9A7B-2C41D5F0A102}");

// Frame size, frame rate (numerator / denominator frames a second) and number of frames.
struct IKinetraVideoPatternConfig : IUnknown {
  // E_INVALIDARG for a size outside 1..8192 or a rate that is not positive;
  // VFW_E_ALREADY_CONNECTED while connected.
  virtual HRESULT SetVideoFormat(LONG width, LONG height, LONG rateNumerator, LONG rateDenominator,
                                 LONG frameCount) = 0;
  virtual HRESULT GetVideoFormat(LONG* width, LONG* height, LONG* rateNumerator, LONG* rateDenominator,
                                 LONG* frameCount) = 0;
};
KINETRA_INTERFACE_IID(IKinetraVideoPatternConfig, "{6B1E0C55-8E57-4D0A-9A7B-2C41D5F0E101}");

// Sample rate, channels, tone frequency in hertz and number of sample frames.
struct IKinetraToneConfig : IUnknown {
  // E_INVALIDARG for a rate outside 1..384000, channels outside 1..8 or a frequency
  // above half the rate; VFW_E_ALREADY_CONNECTED while connected.
  virtual HRESULT SetToneFormat(DWORD sampleRate, WORD channels, DWORD frequency, LONG sampleCount) = 0;
  virtual HRESULT GetToneFormat(DWORD* sampleRate, WORD* channels, DWORD* frequency, LONG* sampleCount) = 0;
};
KINETRA_INTERFACE_IID(IKinetraToneConfig, "{6B1E0C55-8E57-4D0A-9A7B-2C41D5F0E102}");

namespace kinetra::examples {

class TTestPatternSource;
class TToneSource;

class TTestPatternStream final : public TBCSourceStream {
 public:
  TTestPatternStream(HRESULT* hr, TTestPatternSource* source);
  HRESULT GetMediaType(AM_MEDIA_TYPE* mediaType) override;
  using TBCSourceStream::GetMediaType;
  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;
  // Stream thread: frame numbering starts again with every new thread.
  HRESULT OnThreadCreate() override;
  HRESULT FillSampleData(IMediaSample* sample) override;

  // Configuration, read by the stream thread.
  LONG FWidth = 320;
  LONG FHeight = 240;
  LONG FRateNumerator = 25;
  LONG FRateDenominator = 1;
  LONG FFrameCount = 0;

 private:
  LONGLONG FrameTime(LONGLONG frame) const;
  LONGLONG FFrame = 0;
};

class TTestPatternSource final : public TBCSource, public IKinetraVideoPatternConfig {
 public:
  TBC_DELEGATING_UNKNOWN

  TTestPatternSource(TBCClassFactory* factory, IUnknown* controller);
  explicit TTestPatternSource(IUnknown* owner);
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  HRESULT SetVideoFormat(LONG width, LONG height, LONG rateNumerator, LONG rateDenominator,
                         LONG frameCount) override;
  HRESULT GetVideoFormat(LONG* width, LONG* height, LONG* rateNumerator, LONG* rateDenominator,
                         LONG* frameCount) override;
  TTestPatternStream* Stream() const { return stream_; }

 private:
  TTestPatternStream* stream_;
};

class TToneStream final : public TBCSourceStream {
 public:
  TToneStream(HRESULT* hr, TToneSource* source);
  HRESULT GetMediaType(AM_MEDIA_TYPE* mediaType) override;
  using TBCSourceStream::GetMediaType;
  // Buffers of a tenth of a second.
  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;
  HRESULT OnThreadCreate() override;
  HRESULT FillSampleData(IMediaSample* sample) override;

  DWORD FSampleRate = 44100;
  WORD FChannels = 2;
  DWORD FFrequency = 440;
  LONG FSampleCount = 0;

 private:
  LONG FramesPerBuffer() const;
  LONGLONG FPosition = 0;  // sample frames produced
};

class TToneSource final : public TBCSource, public IKinetraToneConfig {
 public:
  TBC_DELEGATING_UNKNOWN

  TToneSource(TBCClassFactory* factory, IUnknown* controller);
  explicit TToneSource(IUnknown* owner);
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  HRESULT SetToneFormat(DWORD sampleRate, WORD channels, DWORD frequency, LONG sampleCount) override;
  HRESULT GetToneFormat(DWORD* sampleRate, WORD* channels, DWORD* frequency, LONG* sampleCount) override;
  TToneStream* Stream() const { return stream_; }

 private:
  TToneStream* stream_;
};

}  // namespace kinetra::examples
