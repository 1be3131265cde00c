// The capture filter of ALSA capture devices (CLSID_AlsaCapture), which the system device
// enumerator lists among the audio input devices; binding the moniker opens the ALSA
// device its DevicePath names. Its one pin, "Capture" (PIN_CATEGORY_CAPTURE), delivers
// interleaved PCM in 20 ms buffers. The capabilities are the combinations of the usual
// rates (8000 to 96000), mono and stereo, and 16, 24, 32 and 8 bits that the device
// accepts, the preferred first (16-bit stereo, 48000 first); the first is the default.
//
// The device is opened when the filter pauses and starts capturing when it runs. A buffer
// is stamped from the stream time at which it was read, less the time of the frames in it
// and of those the device still holds; a start before the previous buffer's stop (a
// device that delivers faster than real time, or jitter) is moved to that stop, so the
// stamps never overlap. An overrun (the graph paused, or slow downstream) restarts the
// capture (a pause stops it); an error the device cannot recover from ends the stream with EC_ERRORABORT.
//
// Threads and locks: as TLiveStream. The capabilities are made by Load (filter lock,
// stopped) and read under the filter lock or by the stream thread.
#include <alsa/asoundlib.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "LiveSource.h"
#include "filters/AlsaLog.h"
#include "Kinetra/DSUtil/MediaTypeUtil.h"
#include "com/Com.h"
#include "dshow/Errors.h"
#include "dshow/Uuids.h"

namespace {

using kinetra::TLiveSource;

constexpr DWORD kBuffersPerSecond = 50;
// How long the stream thread waits for the device before it looks for commands.
constexpr int kWaitMs = 50;

using kinetra::MakePcmType;
using kinetra::PcmWave;
using kinetra::TPcmFormat;

snd_pcm_format_t AlsaFormat(WORD bits) {
  switch (bits) {
    case 8: return SND_PCM_FORMAT_U8;
    case 24: return SND_PCM_FORMAT_S24_3LE;
    case 32: return SND_PCM_FORMAT_S32_LE;
    default: return SND_PCM_FORMAT_S16_LE;
  }
}

// The formats among the usual ones that the device at `name` accepts, preferred first.
// Empty when the device cannot be opened.
std::vector<TPcmFormat> ProbeFormats(const std::string& name) {
  std::vector<TPcmFormat> formats;
  kinetra::filters::RouteAlsaLog();
  snd_pcm_t* pcm = nullptr;
  if (snd_pcm_open(&pcm, name.c_str(), SND_PCM_STREAM_CAPTURE, SND_PCM_NONBLOCK) < 0) return formats;
  snd_pcm_hw_params_t* any = nullptr;
  snd_pcm_hw_params_t* trial = nullptr;
  if (snd_pcm_hw_params_malloc(&any) == 0 && snd_pcm_hw_params_malloc(&trial) == 0 &&
      snd_pcm_hw_params_any(pcm, any) >= 0) {
    constexpr WORD kBits[] = {16, 24, 32, 8};
    constexpr WORD kChannels[] = {2, 1};
    constexpr DWORD kRates[] = {48000, 44100, 32000, 22050, 16000, 11025, 8000, 96000};
    for (WORD bits : kBits)
      for (WORD channels : kChannels)
        for (DWORD rate : kRates) {
          snd_pcm_hw_params_copy(trial, any);
          if (snd_pcm_hw_params_set_access(pcm, trial, SND_PCM_ACCESS_RW_INTERLEAVED) == 0 &&
              snd_pcm_hw_params_set_format(pcm, trial, AlsaFormat(bits)) == 0 &&
              snd_pcm_hw_params_set_channels(pcm, trial, channels) == 0 &&
              snd_pcm_hw_params_test_rate(pcm, trial, rate, 0) == 0)
            formats.push_back({rate, channels, bits});
        }
  }
  snd_pcm_hw_params_free(trial);
  snd_pcm_hw_params_free(any);
  snd_pcm_close(pcm);
  return formats;
}

class TAlsaStream final : public kinetra::TLiveStream {
 public:
  TAlsaStream(HRESULT* hr, TLiveSource* source) : TLiveStream("ALSA capture stream", hr, source, u"Capture") {}
  ~TAlsaStream() override { CloseDevice(); }

  // Filter lock held, stopped: the device and its formats; the first becomes current.
  HRESULT Open(const std::string& name) {
    std::vector<TPcmFormat> formats = ProbeFormats(name);
    if (formats.empty()) return VFW_E_NO_CAPTURE_HARDWARE;
    FDeviceName = name;
    FFormats = std::move(formats);
    AM_MEDIA_TYPE type;
    if (!MakePcmType(FFormats.front(), &type)) return E_OUTOFMEMORY;
    SetCurrentFormat(type);
    FreeMediaType(&type);
    return S_OK;
  }

 protected:
  int CapabilityCount() override { return static_cast<int>(FFormats.size()); }
  int CapabilitySize() override { return sizeof(AUDIO_STREAM_CONFIG_CAPS); }

  HRESULT GetCapability(int index, AM_MEDIA_TYPE* mt, BYTE* caps) override {
    const TPcmFormat& f = FFormats[static_cast<size_t>(index)];
    if (!MakePcmType(f, mt)) return E_OUTOFMEMORY;
    if (!caps) return S_OK;
    AUDIO_STREAM_CONFIG_CAPS c{};
    c.guid = MEDIATYPE_Audio;
    c.MinimumChannels = c.MaximumChannels = f.channels;
    c.ChannelsGranularity = 1;
    c.MinimumBitsPerSample = c.MaximumBitsPerSample = f.bits;
    c.BitsPerSampleGranularity = 8;
    c.MinimumSampleFrequency = c.MaximumSampleFrequency = f.rate;
    c.SampleFrequencyGranularity = 1;
    std::memcpy(caps, &c, sizeof c);
    return S_OK;
  }

  HRESULT ParseFormat(const AM_MEDIA_TYPE* requested, AM_MEDIA_TYPE* canonical) override {
    TPcmFormat f;
    if (!kinetra::ParsePcmType(requested, &f) || std::find(FFormats.begin(), FFormats.end(), f) == FFormats.end())
      return VFW_E_TYPE_NOT_ACCEPTED;
    if (canonical && !MakePcmType(f, canonical)) return E_OUTOFMEMORY;
    return S_OK;
  }

  void FormatChanged(const AM_MEDIA_TYPE& format) override { kinetra::ParsePcmType(&format, &FFormat); }

  void BufferNeeds(LONG* buffers, LONG* bytes) override {
    *buffers = 8;
    *bytes = static_cast<LONG>(FramesPerBuffer() * PcmWave(FFormat).nBlockAlign);
  }

  // Opens the device in the current format; it starts capturing when the filter runs.
  HRESULT OnThreadCreate() override {
    if (FDeviceName.empty()) return VFW_E_NO_CAPTURE_HARDWARE;
    if (snd_pcm_open(&FPcm, FDeviceName.c_str(), SND_PCM_STREAM_CAPTURE, SND_PCM_NONBLOCK) < 0) {
      FPcm = nullptr;
      return VFW_E_NO_CAPTURE_HARDWARE;
    }
    // Latency of a few buffers; the device's ring holds a quarter of a second.
    if (snd_pcm_set_params(FPcm, AlsaFormat(FFormat.bits), SND_PCM_ACCESS_RW_INTERLEAVED, FFormat.channels,
                           FFormat.rate, 0, 250000) < 0) {
      CloseDevice();
      return VFW_E_TYPE_NOT_ACCEPTED;
    }
    FNextStart = 0;
    FFailure = S_OK;
    return S_OK;
  }

  HRESULT OnThreadDestroy() override {
    CloseDevice();
    return S_OK;
  }

  // Stops capturing while paused: the next run starts afresh, without the frames of the
  // pause.
  void WaitingForRun() override {
    if (snd_pcm_state(FPcm) != SND_PCM_STATE_PREPARED && Check(snd_pcm_drop(FPcm))) Check(snd_pcm_prepare(FPcm));
  }

  HRESULT WaitForSample() override {
    if (snd_pcm_state(FPcm) == SND_PCM_STATE_PREPARED && !Check(snd_pcm_start(FPcm))) return S_OK;
    const snd_pcm_sframes_t avail = snd_pcm_avail_update(FPcm);
    if (avail < 0) {
      // An overrun or a suspend: capture starts again.
      if (!Check(snd_pcm_recover(FPcm, static_cast<int>(avail), 1))) return S_OK;
      return S_FALSE;
    }
    if (avail >= static_cast<snd_pcm_sframes_t>(FramesPerBuffer())) return S_OK;
    snd_pcm_wait(FPcm, kWaitMs);
    return S_FALSE;
  }

  HRESULT FillSampleData(IMediaSample* sample) override {
    if (FAILED(FFailure)) return FFailure;
    BYTE* data = nullptr;
    if (FAILED(sample->GetPointer(&data))) return E_UNEXPECTED;
    const DWORD frames = FramesPerBuffer();
    const size_t frameBytes = PcmWave(FFormat).nBlockAlign;
    if (static_cast<size_t>(sample->GetSize()) < frames * frameBytes) return E_UNEXPECTED;
    snd_pcm_sframes_t read = snd_pcm_readi(FPcm, data, frames);
    if (read == -EAGAIN) read = 0;
    if (read < 0) {
      if (!Check(snd_pcm_recover(FPcm, static_cast<int>(read), 1))) return FFailure;
      read = 0;
    }
    snd_pcm_sframes_t delay = 0;
    if (snd_pcm_delay(FPcm, &delay) < 0 || delay < 0) delay = 0;
    const REFERENCE_TIME now = FLiveSource->CurrentStreamTime();
    REFERENCE_TIME start =
        std::max(FNextStart, now - DurationOf(static_cast<uint64_t>(read) + static_cast<uint64_t>(delay)));
    REFERENCE_TIME stop = start + DurationOf(static_cast<uint64_t>(read));
    FNextStart = stop;
    sample->SetTime(&start, &stop);
    sample->SetActualDataLength(static_cast<LONG>(static_cast<size_t>(read) * frameBytes));
    sample->SetSyncPoint(TRUE);
    return S_OK;
  }

 private:
  DWORD FramesPerBuffer() const { return std::max<DWORD>(FFormat.rate / kBuffersPerSecond, 1); }
  REFERENCE_TIME DurationOf(uint64_t frames) const {
    return static_cast<REFERENCE_TIME>(frames * 10000000ULL / FFormat.rate);
  }

  // Keeps the first unrecoverable device error for FillSampleData to report.
  bool Check(int result) {
    if (result >= 0) return true;
    FFailure = E_FAIL;
    return false;
  }

  void CloseDevice() {
    if (FPcm) snd_pcm_close(FPcm);
    FPcm = nullptr;
  }

  // Filter lock, stopped (Open).
  std::string FDeviceName;
  std::vector<TPcmFormat> FFormats;
  TPcmFormat FFormat;  // the current format, as the base's notes say
  // Stream thread.
  snd_pcm_t* FPcm = nullptr;
  REFERENCE_TIME FNextStart = 0;
  HRESULT FFailure = S_OK;
};

class TAlsaCaptureFilter final : public kinetra::TLiveDeviceSource {
 public:
  TAlsaCaptureFilter(TBCClassFactory* factory, IUnknown* controller)
      : TLiveDeviceSource(factory->FName, controller, CLSID_AlsaCapture) {
    HRESULT hr = S_OK;
    FStream = new TAlsaStream(&hr, this);  // joins the source, which frees it
  }

 protected:
  HRESULT OpenDevice(const std::string& path) override { return FStream->Open(path); }

 private:
  TAlsaStream* FStream;
};

const REGPINTYPES kAudioType = {&MEDIATYPE_Audio, &MEDIASUBTYPE_PCM};
const REGFILTERPINS kPins[] = {
    {const_cast<LPWSTR>(u"Capture"), FALSE, TRUE, FALSE, FALSE, nullptr, nullptr, 1, &kAudioType},
};

const TBCClassFactory* const kFactory =
    new TBCClassFactory(CreateFromFactory<TAlsaCaptureFilter>, "ALSA Audio Capture", CLSID_AlsaCapture,
                        CLSID_LegacyAmFilterCategory, MERIT_DO_NOT_USE, 1, kPins);

}  // namespace
