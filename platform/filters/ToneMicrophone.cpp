// The tone microphone (CLSID_KinetraToneMicrophone): a live audio capture source listed
// among the audio input devices. Its one pin, "Capture" (PIN_CATEGORY_CAPTURE), delivers
// a 440 Hz sine tone at half of full scale in 20 ms buffers of PCM, 8 or 16 bits, mono or
// stereo, 8000 to 48000 samples per second, chosen through IAMStreamConfig or by the
// downstream pin at connection (default 44100 Hz stereo 16-bit). Time stamps count the
// samples delivered since the run began.
//
// Threads and locks: as TLiveStream.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include "LiveSource.h"
#include "filters/FilterPages.h"
#include "Kinetra/DSUtil/MediaTypeUtil.h"
#include "com/Com.h"
#include "dshow/Errors.h"
#include "dshow/Uuids.h"

namespace {

using kinetra::TLiveSource;

constexpr double kToneHz = 440.0;
constexpr DWORD kBuffersPerSecond = 50;

using TAudioFormat = kinetra::TPcmFormat;

constexpr TAudioFormat kDefault = {44100, 2, 16};
constexpr TAudioFormat kCapabilities[] = {{44100, 2, 16}, {48000, 2, 16}, {22050, 2, 16}, {44100, 1, 16},
                                          {16000, 1, 16}, {8000, 1, 16},  {8000, 1, 8}};

using kinetra::MakePcmType;
using kinetra::PcmWave;

// 8 or 16 bits, mono or stereo, 8000 to 48000 samples per second.
bool ParseType(const AM_MEDIA_TYPE* mt, TAudioFormat* out) {
  TAudioFormat f;
  if (!kinetra::ParsePcmType(mt, &f) || (f.bits != 8 && f.bits != 16) || f.channels > 2 || f.rate < 8000 ||
      f.rate > 48000)
    return false;
  *out = f;
  return true;
}

class TToneStream final : public kinetra::TClockedLiveStream {
 public:
  TToneStream(HRESULT* hr, TLiveSource* source) : TClockedLiveStream("Tone stream", hr, source, u"Capture") {
    AM_MEDIA_TYPE type;
    if (MakePcmType(FFormat, &type)) SetCurrentFormat(type);
    FreeMediaType(&type);
  }

 protected:
  int CapabilityCount() override { return static_cast<int>(std::size(kCapabilities)); }
  int CapabilitySize() override { return sizeof(AUDIO_STREAM_CONFIG_CAPS); }

  HRESULT GetCapability(int index, AM_MEDIA_TYPE* mt, BYTE* caps) override {
    if (!MakePcmType(kCapabilities[index], mt)) return E_OUTOFMEMORY;
    if (!caps) return S_OK;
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

  HRESULT ParseFormat(const AM_MEDIA_TYPE* requested, AM_MEDIA_TYPE* canonical) override {
    TAudioFormat f;
    if (!ParseType(requested, &f)) return VFW_E_TYPE_NOT_ACCEPTED;
    if (canonical && !MakePcmType(f, canonical)) return E_OUTOFMEMORY;
    return S_OK;
  }

  void FormatChanged(const AM_MEDIA_TYPE& format) override { ParseType(&format, &FFormat); }

  void BufferNeeds(LONG* buffers, LONG* bytes) override {
    *buffers = 8;
    *bytes = static_cast<LONG>(FramesPerBuffer() * PcmWave(FFormat).nBlockAlign);
  }

  HRESULT OnThreadCreate() override {
    FSampleIndex = 0;
    return S_OK;
  }

  HRESULT FillFrame(IMediaSample* sample) override {
    BYTE* data = nullptr;
    if (FAILED(sample->GetPointer(&data))) return E_UNEXPECTED;
    const DWORD frames = FramesPerBuffer();
    const size_t frameBytes = PcmWave(FFormat).nBlockAlign;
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

  TAudioFormat FFormat = kDefault;  // the current format, as the base's notes say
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
