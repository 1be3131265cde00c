// The Audio Renderer (CLSID_DSoundRender, also served as CLSID_AudioRender): plays PCM
// (8, 16, 24 and 32-bit integer, 32-bit float; WAVEFORMATEX or its extensible form) on
// the audio output (AudioOutput.h), with IBasicAudio's volume (hundredths of a decibel,
// -10000 silent .. 0) and balance (-10000 left only .. 10000 right only) applied to the
// samples. The filter is a reference clock (IReferenceClock): while the output plays,
// its time is the output's position; otherwise it runs on with the system's time, so it
// never jumps. Samples are written a little ahead of their time (kLead) so that the
// output always has data; the output then plays them at their time.
//
// Threads and locks: as TBCBaseRenderer. RenderSampleData runs on the streaming thread
// with the filter and sample locks held; the output is used under FOutputLock, a leaf
// lock also taken by the clock (any thread, under the clock's own time lock). The volume
// and balance are atomics written by any thread.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "AudioOutput.h"
#include "FilterDispatch.h"
#include "Kinetra/BaseClass/RefClock.h"
#include "Kinetra/BaseClass/Renderer.h"
#include "dshow/Errors.h"
#include "dshow/Uuids.h"

namespace {

using kinetra::TAudioOutput;

constexpr REFERENCE_TIME kLead = 1000000;  // 100 ms written ahead of time

struct TAudioFormat {
  WAVEFORMATEX wave{};
  bool isFloat = false;
};

bool AudioFormatOf(const AM_MEDIA_TYPE* mt, TAudioFormat* out) {
  if (!mt || mt->majortype != MEDIATYPE_Audio || mt->formattype != FORMAT_WaveFormatEx ||
      mt->cbFormat < sizeof(WAVEFORMATEX) || !mt->pbFormat)
    return false;
  TAudioFormat f;
  std::memcpy(&f.wave, mt->pbFormat, sizeof(WAVEFORMATEX));
  WORD tag = f.wave.wFormatTag;
  if (tag == WAVE_FORMAT_EXTENSIBLE) {
    if (mt->cbFormat < sizeof(WAVEFORMATEXTENSIBLE) || f.wave.cbSize < 22) return false;
    WAVEFORMATEXTENSIBLE ext;
    std::memcpy(&ext, mt->pbFormat, sizeof ext);
    if (ext.SubFormat == MEDIASUBTYPE_PCM)
      tag = WAVE_FORMAT_PCM;
    else if (ext.SubFormat == MEDIASUBTYPE_IEEE_FLOAT)
      tag = WAVE_FORMAT_IEEE_FLOAT;
    else
      return false;
  }
  const WORD bits = f.wave.wBitsPerSample;
  if (tag == WAVE_FORMAT_PCM) {
    if (bits != 8 && bits != 16 && bits != 24 && bits != 32) return false;
    if (mt->subtype != MEDIASUBTYPE_PCM && mt->subtype != GUID_NULL) return false;
  } else if (tag == WAVE_FORMAT_IEEE_FLOAT) {
    if (bits != 32 || (mt->subtype != MEDIASUBTYPE_IEEE_FLOAT && mt->subtype != GUID_NULL)) return false;
    f.isFloat = true;
  } else {
    return false;
  }
  if (f.wave.nChannels < 1 || f.wave.nChannels > 8 || f.wave.nSamplesPerSec < 1000 ||
      f.wave.nSamplesPerSec > 384000 || f.wave.nBlockAlign != f.wave.nChannels * bits / 8)
    return false;
  *out = f;
  return true;
}

// Hundredths of a decibel to a linear gain; the bottom of the range is silence.
double Gain(LONG hundredthsDb) { return hundredthsDb <= -10000 ? 0.0 : std::pow(10.0, hundredthsDb / 2000.0); }

template <class T>
T Saturate(double v, double lo, double hi) {
  return static_cast<T>(std::nearbyint(std::clamp(v, lo, hi)));
}

// Scales every sample of channel c by gains[c] (frames interleaved).
void ApplyGains(const TAudioFormat& f, const double* gains, BYTE* data, size_t size) {
  const size_t channels = f.wave.nChannels;
  const size_t bytes = f.wave.wBitsPerSample / 8;
  const size_t count = size / bytes;
  for (size_t i = 0; i < count; ++i) {
    const double g = gains[i % channels];
    BYTE* p = data + i * bytes;
    if (f.isFloat) {
      float v;
      std::memcpy(&v, p, 4);
      v = static_cast<float>(v * g);
      std::memcpy(p, &v, 4);
    } else if (bytes == 1) {
      *p = Saturate<BYTE>((*p - 128) * g + 128, 0, 255);
    } else if (bytes == 2) {
      int16_t v;
      std::memcpy(&v, p, 2);
      v = Saturate<int16_t>(v * g, -32768, 32767);
      std::memcpy(p, &v, 2);
    } else if (bytes == 3) {
      int32_t v = static_cast<int32_t>(static_cast<uint32_t>(p[0]) << 8 | static_cast<uint32_t>(p[1]) << 16 |
                                       static_cast<uint32_t>(p[2]) << 24) >> 8;
      v = Saturate<int32_t>(v * g, -8388608, 8388607);
      p[0] = static_cast<BYTE>(v);
      p[1] = static_cast<BYTE>(v >> 8);
      p[2] = static_cast<BYTE>(v >> 16);
    } else {
      int32_t v;
      std::memcpy(&v, p, 4);
      v = Saturate<int32_t>(v * g, -2147483648.0, 2147483647.0);
      std::memcpy(p, &v, 4);
    }
  }
}

class TAudioRendererFilter;

// The renderer's clock, aggregated into it.
class TAudioClock final : public TBCBaseReferenceClock {
 public:
  TAudioClock(TAudioRendererFilter* renderer, IUnknown* outer, HRESULT* hr)
      : TBCBaseReferenceClock("Audio renderer clock", outer, hr), FRenderer(renderer) {}
  ~TAudioClock() override { StopAdviseThread(); }

  REFERENCE_TIME GetPrivateTime() override;

 private:
  TAudioRendererFilter* const FRenderer;
  std::mutex FLock;
  REFERENCE_TIME FOffset = 0;     // clock time less system-based time
  REFERENCE_TIME FAudioBase = 0;  // clock time at output position 0
  bool FWasPlaying = false;
  uint64_t FGeneration = 0;
};

class TBasicAudioPart final : public kinetra::TFilterDispatchPart<IBasicAudio> {
 public:
  explicit TBasicAudioPart(TAudioRendererFilter* renderer);
  HRESULT put_Volume(LONG volume) override;
  HRESULT get_Volume(LONG* volume) override;
  HRESULT put_Balance(LONG balance) override;
  HRESULT get_Balance(LONG* balance) override;

 private:
  TAudioRendererFilter* const FRenderer;
};

class TAudioRendererFilter final : public TBCBaseRenderer {
 public:
  TAudioRendererFilter(TBCClassFactory* factory, IUnknown* controller)
      : TBCBaseRenderer(factory->FClassID, factory->FName, controller, &FConstructResult) {
    IUnknown* outer = controller ? controller : NonDelegatingUnknown();
    FAudioClock.reset(new TAudioClock(this, outer, &FConstructResult));
  }
  // The clock's advise thread stops before the renderer it reads goes.
  ~TAudioRendererFilter() override { FAudioClock.reset(); }

  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IBasicAudio) return GetInterface(static_cast<IBasicAudio*>(&FBasicAudio), ppv);
    if (riid == IID_IReferenceClock) return GetInterface(static_cast<IReferenceClock*>(FAudioClock.get()), ppv);
    return TBCBaseRenderer::NonDelegatingQueryInterface(riid, ppv);
  }

  HRESULT CheckMediaType(const AM_MEDIA_TYPE* mediaType) override {
    TAudioFormat f;
    return AudioFormatOf(mediaType, &f) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }

  // Filter lock held.
  HRESULT SetMediaType(const AM_MEDIA_TYPE* mediaType) override {
    TAudioFormat f;
    if (!AudioFormatOf(mediaType, &f)) return VFW_E_TYPE_NOT_ACCEPTED;
    FFormat = f;
    return S_OK;
  }

  // Pause from stopped (filter lock held): the output is made, paused.
  HRESULT Active() override {
    std::unique_ptr<TAudioOutput> output = kinetra::CreateAudioOutput(FFormat.wave, FFormat.isFloat);
    if (!output) return VFW_E_NO_AUDIO_HARDWARE;
    std::lock_guard<std::mutex> lock(FOutputLock);
    FOutput = std::move(output);
    ++FOutputGeneration;
    return TBCBaseRenderer::Active();
  }

  HRESULT Inactive() override {
    const HRESULT hr = TBCBaseRenderer::Inactive();
    std::lock_guard<std::mutex> lock(FOutputLock);
    FOutput.reset();
    ++FOutputGeneration;
    return hr;
  }

  HRESULT Pause() override {
    {
      std::lock_guard<std::mutex> lock(FOutputLock);
      if (FOutput) FOutput->Pause();
    }
    return TBCBaseRenderer::Pause();
  }

  HRESULT Run(REFERENCE_TIME start) override {
    const HRESULT hr = TBCBaseRenderer::Run(start);
    std::lock_guard<std::mutex> lock(FOutputLock);
    if (SUCCEEDED(hr) && FOutput) FOutput->Resume();
    return hr;
  }

  HRESULT BeginFlush() override {
    {
      std::lock_guard<std::mutex> lock(FOutputLock);
      if (FOutput) FOutput->Flush();
    }
    return TBCBaseRenderer::BeginFlush();
  }

  // Samples go out kLead before their time.
  HRESULT GetSampleTimes(IMediaSample* sample, REFERENCE_TIME* start, REFERENCE_TIME* stop) override {
    const HRESULT hr = TBCBaseRenderer::GetSampleTimes(sample, start, stop);
    if (hr != S_FALSE) return hr;
    REFERENCE_TIME now = 0;
    FClock->GetTime(&now);  // the graph's clock: the base only waits with one
    *start -= kLead;
    return FStart + *start <= now ? S_OK : S_FALSE;
  }

  // Streaming thread, filter and sample locks held.
  HRESULT RenderSampleData(IMediaSample* sample) override {
    BYTE* data = nullptr;
    if (FAILED(sample->GetPointer(&data))) return S_OK;
    const LONG length = sample->GetActualDataLength();
    if (length <= 0) return S_OK;
    const size_t size = static_cast<size_t>(length) - static_cast<size_t>(length) % FFormat.wave.nBlockAlign;
    FScratch.assign(data, data + size);
    double gains[8];
    const double master = Gain(FVolume.load());
    const LONG balance = FBalance.load();
    for (double& g : gains) g = master;
    if (FFormat.wave.nChannels >= 2) {
      if (balance > 0) gains[0] *= Gain(-balance);
      if (balance < 0) gains[1] *= Gain(balance);
    }
    if (std::any_of(gains, gains + FFormat.wave.nChannels, [](double g) { return g != 1.0; }))
      ApplyGains(FFormat, gains, FScratch.data(), FScratch.size());
    std::lock_guard<std::mutex> lock(FOutputLock);
    if (FOutput) FOutput->Write(FScratch.data(), FScratch.size());
    return S_OK;
  }

  // For the clock: the output's position in 100 ns units; true while it plays. The
  // generation changes whenever the output is made or dropped.
  bool OutputTime(REFERENCE_TIME* time, uint64_t* generation) {
    std::lock_guard<std::mutex> lock(FOutputLock);
    *generation = FOutputGeneration;
    if (!FOutput) return false;
    uint64_t frames = 0;
    const bool playing = FOutput->Position(&frames);
    *time = static_cast<REFERENCE_TIME>(frames * 10000000ULL / FFormat.wave.nSamplesPerSec);
    return playing;
  }

  std::atomic<LONG> FVolume{0};
  std::atomic<LONG> FBalance{0};

 private:
  HRESULT FConstructResult = S_OK;
  std::unique_ptr<TAudioClock> FAudioClock;
  TAudioFormat FFormat;
  std::vector<BYTE> FScratch;  // streaming thread
  std::mutex FOutputLock;
  std::unique_ptr<TAudioOutput> FOutput;
  uint64_t FOutputGeneration = 0;
  TBasicAudioPart FBasicAudio{this};
};

REFERENCE_TIME TAudioClock::GetPrivateTime() {
  const REFERENCE_TIME system = TBCBaseReferenceClock::GetPrivateTime();
  REFERENCE_TIME audio = 0;
  uint64_t generation = 0;
  const bool playing = FRenderer->OutputTime(&audio, &generation);
  std::lock_guard<std::mutex> lock(FLock);
  if (generation != FGeneration) {
    FGeneration = generation;
    FWasPlaying = false;
  }
  REFERENCE_TIME now;
  if (playing) {
    if (!FWasPlaying) FAudioBase = system + FOffset - audio;  // continues from the running time
    now = FAudioBase + audio;
    FOffset = now - system;
  } else {
    now = system + FOffset;
  }
  FWasPlaying = playing;
  return now;
}

TBasicAudioPart::TBasicAudioPart(TAudioRendererFilter* renderer) : TFilterDispatchPart(renderer), FRenderer(renderer) {}

HRESULT TBasicAudioPart::put_Volume(LONG volume) {
  if (volume < -10000 || volume > 0) return E_INVALIDARG;
  FRenderer->FVolume = volume;
  return S_OK;
}

HRESULT TBasicAudioPart::get_Volume(LONG* volume) {
  if (!volume) return E_POINTER;
  *volume = FRenderer->FVolume.load();
  return S_OK;
}

HRESULT TBasicAudioPart::put_Balance(LONG balance) {
  if (balance < -10000 || balance > 10000) return E_INVALIDARG;
  FRenderer->FBalance = balance;
  return S_OK;
}

HRESULT TBasicAudioPart::get_Balance(LONG* balance) {
  if (!balance) return E_POINTER;
  *balance = FRenderer->FBalance.load();
  return S_OK;
}

const REGPINTYPES kAudioType = {&MEDIATYPE_Audio, &MEDIASUBTYPE_PCM};
const REGFILTERPINS kPins[] = {
    {const_cast<LPWSTR>(u"Audio Input pin (rendered)"), TRUE, FALSE, FALSE, FALSE, nullptr, nullptr, 1,
     &kAudioType},
};

const TBCClassFactory* const kFactories[] = {
    new TBCClassFactory(CreateFromFactory<TAudioRendererFilter>, "Default Audio Renderer", CLSID_DSoundRender,
                        CLSID_LegacyAmFilterCategory, MERIT_PREFERRED, 1, kPins),
    new TBCClassFactory(CreateFromFactory<TAudioRendererFilter>, "Audio Renderer", CLSID_AudioRender,
                        CLSID_AudioRendererCategory, MERIT_DO_NOT_USE, 1, kPins),
};

}  // namespace
