// The tone microphone (CLSID_KinetraToneMicrophone): a live audio capture source listed
// among the audio input devices. Its one pin, "Capture" (PIN_CATEGORY_CAPTURE), delivers
// a 440 Hz sine tone at half of full scale in 20 ms buffers of PCM, 8 or 16 bits, mono or
// stereo, 8000 to 48000 samples per second, chosen through IAMStreamConfig or by the
// downstream pin at connection (default 44100 Hz stereo 16-bit). Time stamps count the
// samples delivered since the run began.
//
// Threads and locks: as TLiveStream. The format changes while the filter is stopped,
// under the filter lock and the format lock; the type queries take only the format lock.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <numbers>

#include "LiveSource.h"
#include "filters/FilterPages.h"
#include "Kinetra/DSUtil/MediaTypeUtil.h"
#include "com/Com.h"
#include "dshow/Errors.h"
#include "dshow/Uuids.h"

namespace {

using kinetra::TLiveSource;
using kinetra::TLiveStream;

constexpr double kToneHz = 440.0;
constexpr DWORD kBuffersPerSecond = 50;

struct TAudioFormat {
  DWORD rate = 44100;
  WORD channels = 2;
  WORD bits = 16;
};

constexpr TAudioFormat kCapabilities[] = {{44100, 2, 16}, {48000, 2, 16}, {22050, 2, 16}, {44100, 1, 16},
                                          {16000, 1, 16}, {8000, 1, 16},  {8000, 1, 8}};

WAVEFORMATEX WaveOf(const TAudioFormat& f) {
  WAVEFORMATEX w{};
  w.wFormatTag = WAVE_FORMAT_PCM;
  w.nChannels = f.channels;
  w.nSamplesPerSec = f.rate;
  w.wBitsPerSample = f.bits;
  w.nBlockAlign = static_cast<WORD>(f.channels * f.bits / 8);
  w.nAvgBytesPerSec = f.rate * w.nBlockAlign;
  return w;
}

bool MakeType(const TAudioFormat& f, AM_MEDIA_TYPE* mt) {
  *mt = AM_MEDIA_TYPE{};
  const WAVEFORMATEX wave = WaveOf(f);
  return SUCCEEDED(CreateAudioMediaType(&wave, mt, true));
}

bool ParseType(const AM_MEDIA_TYPE* mt, TAudioFormat* out) {
  if (!mt || mt->majortype != MEDIATYPE_Audio || mt->subtype != MEDIASUBTYPE_PCM ||
      mt->formattype != FORMAT_WaveFormatEx || mt->cbFormat < sizeof(WAVEFORMATEX) || !mt->pbFormat)
    return false;
  WAVEFORMATEX w;
  std::memcpy(&w, mt->pbFormat, sizeof w);
  if (w.wFormatTag != WAVE_FORMAT_PCM || (w.wBitsPerSample != 8 && w.wBitsPerSample != 16) || w.nChannels < 1 ||
      w.nChannels > 2 || w.nSamplesPerSec < 8000 || w.nSamplesPerSec > 48000 ||
      w.nBlockAlign != w.nChannels * w.wBitsPerSample / 8)
    return false;
  *out = TAudioFormat{w.nSamplesPerSec, w.nChannels, w.wBitsPerSample};
  return true;
}

class TToneStream final : public TLiveStream, public IAMStreamConfig {
 public:
  TBC_DELEGATING_UNKNOWN

  TToneStream(HRESULT* hr, TLiveSource* source) : TLiveStream("Tone stream", hr, source, u"Capture") {}

  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IAMStreamConfig) return GetInterface(static_cast<IAMStreamConfig*>(this), ppv);
    return TLiveStream::NonDelegatingQueryInterface(riid, ppv);
  }

  HRESULT GetMediaType(int position, AM_MEDIA_TYPE* mediaType) override {
    if (position < 0) return E_INVALIDARG;
    if (position > static_cast<int>(std::size(kCapabilities))) return VFW_S_NO_MORE_ITEMS;
    std::lock_guard<std::mutex> lock(FFormatLock);
    return MakeType(position == 0 ? FFormat : kCapabilities[position - 1], mediaType) ? S_OK : E_OUTOFMEMORY;
  }
  HRESULT GetMediaType(AM_MEDIA_TYPE* mediaType) override { return GetMediaType(0, mediaType); }

  HRESULT CheckMediaType(const AM_MEDIA_TYPE* mediaType) override {
    TAudioFormat f;
    return ParseType(mediaType, &f) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }

  HRESULT SetMediaType(const AM_MEDIA_TYPE* mediaType) override {
    TAudioFormat f;
    if (!ParseType(mediaType, &f)) return VFW_E_TYPE_NOT_ACCEPTED;
    const HRESULT hr = TLiveStream::SetMediaType(mediaType);
    if (SUCCEEDED(hr)) SetFormatValue(f);
    return hr;
  }

  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override {
    const LONG bytes = static_cast<LONG>(FramesPerBuffer() * WaveOf(FFormat).nBlockAlign);
    request->cBuffers = std::max<LONG>(request->cBuffers, 8);
    request->cbBuffer = std::max(request->cbBuffer, bytes);
    request->cbAlign = std::max<LONG>(request->cbAlign, 1);
    ALLOCATOR_PROPERTIES actual{};
    const HRESULT hr = allocator->SetProperties(request, &actual);
    if (FAILED(hr)) return hr;
    return actual.cbBuffer < bytes ? E_FAIL : S_OK;
  }

  HRESULT OnThreadCreate() override {
    FSampleIndex = 0;
    return S_OK;
  }

  HRESULT FillSampleData(IMediaSample* sample) override {
    BYTE* data = nullptr;
    if (FAILED(sample->GetPointer(&data))) return E_UNEXPECTED;
    const DWORD frames = FramesPerBuffer();
    const size_t frameBytes = WaveOf(FFormat).nBlockAlign;
    if (static_cast<size_t>(sample->GetSize()) < frames * frameBytes) return E_UNEXPECTED;
    const double step = 2 * std::numbers::pi * kToneHz / FFormat.rate;
    for (DWORD i = 0; i < frames; ++i) {
      // The phase from the sample index, reduced to one period to keep precision.
      const double phase = std::fmod(static_cast<double>(FSampleIndex + i) * kToneHz, FFormat.rate) * (step / kToneHz);
      const double v = 0.5 * std::sin(phase);
      BYTE* frame = data + i * frameBytes;
      for (WORD c = 0; c < FFormat.channels; ++c) {
        if (FFormat.bits == 8) {
          frame[c] = static_cast<BYTE>(std::lround(128 + v * 127));
        } else {
          const auto s = static_cast<int16_t>(std::lround(v * 32767));
          std::memcpy(frame + c * 2, &s, 2);
        }
      }
    }
    sample->SetActualDataLength(static_cast<LONG>(frames * frameBytes));
    sample->SetSyncPoint(TRUE);
    return S_OK;
  }

  // IAMStreamConfig
  HRESULT SetFormat(AM_MEDIA_TYPE* pmt) override {
    if (!pmt) return E_POINTER;
    kinetra::TBCAutoLock lock(FLock);
    if (!IsStopped()) return VFW_E_NOT_STOPPED;
    TAudioFormat f;
    if (!ParseType(pmt, &f)) return VFW_E_INVALIDMEDIATYPE;
    AM_MEDIA_TYPE type;
    if (!MakeType(f, &type)) return E_OUTOFMEMORY;
    HRESULT hr = S_OK;
    if (IsConnected() && FConnected->QueryAccept(&type) != S_OK) hr = VFW_E_INVALIDMEDIATYPE;
    if (SUCCEEDED(hr)) {
      SetFormatValue(f);
      if (IsConnected()) hr = FFilter->ReconnectPin(this, &type);
    }
    FreeMediaType(&type);
    return hr;
  }

  HRESULT GetFormat(AM_MEDIA_TYPE** pmt) override {
    if (!pmt) return E_POINTER;
    std::lock_guard<std::mutex> lock(FFormatLock);
    AM_MEDIA_TYPE type;
    if (!MakeType(FFormat, &type)) return E_OUTOFMEMORY;
    *pmt = CreateMediaType(&type);
    FreeMediaType(&type);
    return *pmt ? S_OK : E_OUTOFMEMORY;
  }

  HRESULT GetNumberOfCapabilities(int* count, int* size) override {
    if (!count || !size) return E_POINTER;
    *count = static_cast<int>(std::size(kCapabilities));
    *size = sizeof(AUDIO_STREAM_CONFIG_CAPS);
    return S_OK;
  }

  HRESULT GetStreamCaps(int index, AM_MEDIA_TYPE** pmt, BYTE* caps) override {
    if (!pmt || !caps) return E_POINTER;
    *pmt = nullptr;
    if (index < 0 || index >= static_cast<int>(std::size(kCapabilities))) return S_FALSE;
    AM_MEDIA_TYPE type;
    if (!MakeType(kCapabilities[index], &type)) return E_OUTOFMEMORY;
    *pmt = CreateMediaType(&type);
    FreeMediaType(&type);
    if (!*pmt) return E_OUTOFMEMORY;
    AUDIO_STREAM_CONFIG_CAPS c{};
    c.guid = MEDIATYPE_Audio;
    c.MinimumChannels = 1;
    c.MaximumChannels = 2;
    c.ChannelsGranularity = 1;
    c.MinimumBitsPerSample = 8;
    c.MaximumBitsPerSample = 16;
    c.BitsPerSampleGranularity = 8;
    c.MinimumSampleFrequency = 8000;
    c.MaximumSampleFrequency = 48000;
    c.SampleFrequencyGranularity = 1;
    std::memcpy(caps, &c, sizeof c);
    return S_OK;
  }

 protected:
  void NextSampleTimes(REFERENCE_TIME now, REFERENCE_TIME* start, REFERENCE_TIME* stop) override {
    const auto timeOf = [&](uint64_t index) {
      return static_cast<REFERENCE_TIME>(index * 10000000ULL / FFormat.rate);
    };
    // More than a second behind (a pause): capture goes on from now.
    if (now > timeOf(FSampleIndex) + 10000000)
      FSampleIndex = static_cast<uint64_t>(now) * FFormat.rate / 10000000ULL;
    *start = timeOf(FSampleIndex);
    *stop = timeOf(FSampleIndex + FramesPerBuffer());
  }
  void SampleDone() override { FSampleIndex += FramesPerBuffer(); }

 private:
  DWORD FramesPerBuffer() const { return std::max<DWORD>(FFormat.rate / kBuffersPerSecond, 1); }

  // Written under the filter lock and FFormatLock (a leaf lock, so that the type
  // queries of negotiation take no filter lock); read under either, or by the stream
  // thread, which runs only while the format cannot change.
  void SetFormatValue(const TAudioFormat& format) {
    std::lock_guard<std::mutex> lock(FFormatLock);
    FFormat = format;
  }

  std::mutex FFormatLock;
  TAudioFormat FFormat;
  uint64_t FSampleIndex = 0;  // stream thread
};

class TToneMicrophoneFilter final : public TLiveSource, public kinetra::filters::TFilterPages {
 public:
  TBC_DELEGATING_UNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    HRESULT hr;
    return ppv && AnswerPages(riid, ppv, &hr) ? hr : TLiveSource::NonDelegatingQueryInterface(riid, ppv);
  }
  TToneMicrophoneFilter(TBCClassFactory* factory, IUnknown* controller)
      : TLiveSource(factory->FName, controller, CLSID_KinetraToneMicrophone),
        TFilterPages({kinetra::filters::CLSID_KinetraStreamFormatPage}) {
    HRESULT hr = S_OK;
    new TToneStream(&hr, this);  // joins the source, which frees it
  }
};

const REGPINTYPES kAudioType = {&MEDIATYPE_Audio, &MEDIASUBTYPE_PCM};
const REGFILTERPINS kPins[] = {
    {const_cast<LPWSTR>(u"Capture"), FALSE, TRUE, FALSE, FALSE, nullptr, nullptr, 1, &kAudioType},
};

const TBCClassFactory* const kFactory =
    new TBCClassFactory(CreateFromFactory<TToneMicrophoneFilter>, "Kinetra Tone Microphone",
                        CLSID_KinetraToneMicrophone, CLSID_AudioInputDeviceCategory, MERIT_DO_NOT_USE, 1, kPins);

}  // namespace
