// The ASF writer (CLSID_WMAsfWriter): encodes its inputs to the current system profile
// (AsfProfiles.h) — WMV2 pictures at the profile's size and frame rate, WMA2 sound at its
// rate and channels — and writes them, with the index, into the file named through
// IFileSinkFilter2. It renders: EC_COMPLETE follows the end of every connected input, and
// IMediaSeeking reports the time written so far (so the graph's position is the file's).
//
// Input pins are the profile's streams, "Audio Input 01" (stream 1) and "Video Input 01"
// (stream 2) as far as the profile has them, remade by ConfigureFilterUsingProfileGuid.
// They take RGB32, RGB24 and YUY2 pictures of any size (scaled; pictures beyond the
// profile's frame rate are dropped) and 8/16-bit PCM at any rate (resampled). Through
// IAMStreamConfig a pin gives its format (the connection's, or the one set, or the
// profile's own: RGB32 at its size, 16-bit PCM at its rate) and takes one to offer.
//
// Sinks (IServiceProvider → IWMWriterAdvanced2, AddSink) receive the same stream live
// (AsfSinkOutput.h): the header at each start and every data packet. With a sink attached
// the file name may be left empty (the stream then goes to the sinks only), and pictures
// get a key frame every kLiveKeyFrameSeconds so that clients joining a broadcast start
// soon. A network sink must be open to be attached: AddSink refuses one that is not,
// with the sink's own result, so a port that could not be opened does not pass unseen.
//
// The file always gets its index, and the writer encodes in one pass and always
// compresses: SetIndexMode(FALSE) and the IConfigAsfWriter2 parameters auto index 0,
// multi-pass 1 and don't-compress 1 answer E_NOTIMPL (the settings stay as they are).
//
// Threads and locks: configuration, connection and state changes run on the control
// thread under the filter lock. Receive and EndOfStream run on the upstream streaming
// threads and take only FWriteLock, which guards the format context, the sink output and
// the streams' encoders; Stop takes it under the filter lock to finish the file. The
// list of sinks changes under the filter lock while stopped only.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

#include "AsfProfiles.h"
#include "AsfSinkOutput.h"
#include "CodecTypes.h"
#include "FilterPages.h"
#include "Kinetra/BaseClass/ClassFactory.h"
#include "Kinetra/BaseClass/InputPin.h"
#include "Kinetra/DSUtil/MediaTypeUtil.h"
#include "StreamEncoder.h"
#include "dshow/Errors.h"
#include "dshow/Evcode.h"
#include "dshow/MediaTypeCopy.h"
#include "dshow/Uuids.h"
#include "dshow/Wmf.h"
#include "win32/Unicode.h"

namespace kinetra::filters {
namespace {

constexpr REFERENCE_TIME kUnits = 10000000;
constexpr int kLiveKeyFrameSeconds = 2;

class TAsfWriterFilter;

class TAsfInputPin final : public TBCBaseInputPin, public IAMStreamConfig {
 public:
  TBC_DELEGATING_UNKNOWN

  TAsfInputPin(TAsfWriterFilter* filter, HRESULT* hr, bool video, WORD streamNumber);
  ~TAsfInputPin() override { FreeMediaTypeContents(FPreferred); }

  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
  HRESULT CheckMediaType(const AM_MEDIA_TYPE* mediaType) override;
  HRESULT GetMediaType(int position, AM_MEDIA_TYPE* mediaType) override;
  HRESULT Receive(IMediaSample* sample) override;
  HRESULT EndOfStream() override;

  // IAMStreamConfig (filter lock)
  HRESULT SetFormat(AM_MEDIA_TYPE* pmt) override;
  HRESULT GetFormat(AM_MEDIA_TYPE** pmt) override;
  HRESULT GetNumberOfCapabilities(int* count, int* size) override;
  HRESULT GetStreamCaps(int, AM_MEDIA_TYPE**, BYTE*) override { return E_INVALIDARG; }

  // The encoder settings of this pin's stream under the current profile.
  TEncoderTarget Target() const;
  bool IsVideo() const { return FVideo; }
  WORD StreamNumber() const { return FStreamNumber; }

 private:
  // The profile's own input format.
  HRESULT NativeType(AM_MEDIA_TYPE* mt) const;

  TAsfWriterFilter* const FWriter;
  const bool FVideo;
  const WORD FStreamNumber;
  AM_MEDIA_TYPE FPreferred{};  // set through SetFormat; majortype GUID_NULL when none
};

// One input's stream in the running file (FWriteLock).
struct TAsfStream {
  TAsfInputPin* pin = nullptr;
  AVStream* stream = nullptr;
  std::unique_ptr<TStreamEncoder> encoder;
  int sinkIndex = -1;  // the stream's index in the sink output
  bool ended = false;
};

class TAsfWriterFilter final : public TBCBaseFilter,
                               public IConfigAsfWriter2,
                               public IFileSinkFilter2,
                               public IMediaSeeking,
                               public IServiceProvider,
                               public IWMWriterAdvanced2,
                               public TFilterPages {
 public:
  TBC_DELEGATING_UNKNOWN

  TAsfWriterFilter(TBCClassFactory* factory, IUnknown* controller)
      : TBCBaseFilter(factory, controller), TFilterPages({CLSID_KinetraAsfProfilePage}) {
    MakePins(DefaultAsfProfile());
  }
  ~TAsfWriterFilter() override {
    CloseFile();
    FPins.clear();
  }

  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IConfigAsfWriter || riid == IID_IConfigAsfWriter2)
      return GetInterface(static_cast<IConfigAsfWriter2*>(this), ppv);
    if (riid == IID_IFileSinkFilter || riid == IID_IFileSinkFilter2)
      return GetInterface(static_cast<IFileSinkFilter2*>(this), ppv);
    if (riid == IID_IMediaSeeking) return GetInterface(static_cast<IMediaSeeking*>(this), ppv);
    if (riid == IID_IServiceProvider) return GetInterface(static_cast<IServiceProvider*>(this), ppv);
    if (riid == IID_IWMWriterAdvanced || riid == IID_IWMWriterAdvanced2)
      return GetInterface(static_cast<IWMWriterAdvanced2*>(this), ppv);
    if (HRESULT hr; AnswerPages(riid, ppv, &hr)) return hr;
    return TBCBaseFilter::NonDelegatingQueryInterface(riid, ppv);
  }

  int GetPinCount() override {
    std::lock_guard<std::mutex> lock(FPinsLock);
    return int(FPins.size());
  }
  TBCBasePin* GetPin(int index) override {
    std::lock_guard<std::mutex> lock(FPinsLock);
    return index >= 0 && index < int(FPins.size()) ? FPins[size_t(index)].get() : nullptr;
  }

  HRESULT Pause() override {
    TBCAutoLock lock(Lock());
    if (IsStopped())
      if (HRESULT hr = OpenFile(); FAILED(hr)) {
        CloseFile();
        return hr;
      }
    return TBCBaseFilter::Pause();
  }
  HRESULT Stop() override {
    TBCAutoLock lock(Lock());
    const HRESULT hr = TBCBaseFilter::Stop();
    FinishFile();
    return hr;
  }

  // IConfigAsfWriter(2)
  HRESULT ConfigureFilterUsingProfileId(DWORD) override { return E_NOTIMPL; }
  HRESULT GetCurrentProfileId(DWORD*) override { return E_NOTIMPL; }
  HRESULT ConfigureFilterUsingProfileGuid(REFGUID guid) override {
    const TAsfProfile* profile = FindAsfProfile(guid);
    if (!profile) return E_INVALIDARG;
    TBCAutoLock lock(Lock());
    if (!IsStopped()) return VFW_E_WRONG_STATE;
    for (TBCBasePin* pin : Pins())
      if (pin->IsConnected()) return VFW_E_ALREADY_CONNECTED;
    MakePins(*profile);
    return S_OK;
  }
  HRESULT GetCurrentProfileGuid(GUID* guid) override {
    if (!guid) return E_POINTER;
    TBCAutoLock lock(Lock());
    *guid = FProfile->guid;
    return S_OK;
  }
  HRESULT ConfigureFilterUsingProfile(IWMProfile*) override { return E_NOTIMPL; }
  HRESULT GetCurrentProfile(IWMProfile** profile) override {
    if (profile) *profile = nullptr;
    return E_NOTIMPL;
  }
  HRESULT SetIndexMode(BOOL index) override { return index ? S_OK : E_NOTIMPL; }
  HRESULT GetIndexMode(BOOL* index) override {
    if (!index) return E_POINTER;
    *index = TRUE;
    return S_OK;
  }
  HRESULT StreamNumFromPin(IPin* pin, WORD* number) override {
    if (!pin || !number) return E_POINTER;
    for (TBCBasePin* p : Pins())
      if (static_cast<IPin*>(p) == pin) {
        *number = static_cast<TAsfInputPin*>(p)->StreamNumber();
        return S_OK;
      }
    return E_INVALIDARG;
  }
  HRESULT SetParam(DWORD param, DWORD value, DWORD) override {
    switch (param) {
      case AM_CONFIGASFWRITER_PARAM_AUTOINDEX:
        return value ? S_OK : E_NOTIMPL;
      case AM_CONFIGASFWRITER_PARAM_MULTIPASS:
      case AM_CONFIGASFWRITER_PARAM_DONTCOMPRESS:
        return value == 0 ? S_OK : E_NOTIMPL;
      default:
        return E_INVALIDARG;
    }
  }
  HRESULT GetParam(DWORD param, DWORD* value, DWORD* reserved) override {
    if (!value) return E_POINTER;
    if (reserved) *reserved = 0;
    switch (param) {
      case AM_CONFIGASFWRITER_PARAM_AUTOINDEX:
        *value = 1;
        return S_OK;
      case AM_CONFIGASFWRITER_PARAM_MULTIPASS:
      case AM_CONFIGASFWRITER_PARAM_DONTCOMPRESS:
        *value = 0;
        return S_OK;
      default:
        return E_INVALIDARG;
    }
  }
  HRESULT ResetMultiPassState() override { return S_OK; }

  // IFileSinkFilter(2)
  HRESULT SetFileName(LPCOLESTR fileName, const AM_MEDIA_TYPE*) override {
    if (!fileName) return E_POINTER;
    TBCAutoLock lock(Lock());
    if (!IsStopped()) return VFW_E_WRONG_STATE;
    FFileName = fileName;
    return S_OK;
  }
  HRESULT GetCurFile(LPOLESTR* fileName, AM_MEDIA_TYPE* mediaType) override {
    if (!fileName) return E_POINTER;
    TBCAutoLock lock(Lock());
    *fileName = nullptr;
    if (FFileName.empty()) return E_FAIL;
    if (mediaType) {
      *mediaType = AM_MEDIA_TYPE{};
      mediaType->majortype = MEDIATYPE_Stream;
      mediaType->subtype = MEDIASUBTYPE_Asf;
    }
    return AMGetWideString(FFileName, fileName);
  }
  HRESULT SetMode(DWORD flags) override {
    if (flags & ~DWORD(AM_FILE_OVERWRITE)) return E_INVALIDARG;
    TBCAutoLock lock(Lock());
    FMode = flags;
    return S_OK;
  }
  HRESULT GetMode(DWORD* flags) override {
    if (!flags) return E_POINTER;
    TBCAutoLock lock(Lock());
    *flags = FMode;
    return S_OK;
  }

  // IServiceProvider: IWMWriterAdvanced2 (also as IWMWriterAdvanced) as its own service.
  HRESULT QueryService(REFGUID service, REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (service != IID_IWMWriterAdvanced2 && service != IID_IWMWriterAdvanced) return E_NOINTERFACE;
    if (riid != IID_IWMWriterAdvanced2 && riid != IID_IWMWriterAdvanced && riid != IID_IUnknown) return E_NOINTERFACE;
    return GetInterface(static_cast<IWMWriterAdvanced2*>(this), ppv);
  }

  // IWMWriterAdvanced (filter lock)
  HRESULT GetSinkCount(DWORD* count) override {
    if (!count) return E_POINTER;
    TBCAutoLock lock(Lock());
    *count = DWORD(FSinks.size());
    return S_OK;
  }
  HRESULT GetSink(DWORD index, IWMWriterSink** sink) override {
    if (!sink) return E_POINTER;
    *sink = nullptr;
    TBCAutoLock lock(Lock());
    if (index >= FSinks.size()) return E_INVALIDARG;
    *sink = FSinks[index].Get();
    (*sink)->AddRef();
    return S_OK;
  }
  HRESULT AddSink(IWMWriterSink* sink) override;
  HRESULT RemoveSink(IWMWriterSink* sink) override {
    if (!sink) return E_POINTER;
    TBCAutoLock lock(Lock());
    if (!IsStopped()) return VFW_E_WRONG_STATE;
    const auto it = std::find_if(FSinks.begin(), FSinks.end(), [&](const auto& s) { return s.Get() == sink; });
    if (it == FSinks.end()) return E_INVALIDARG;
    FSinks.erase(it);
    return S_OK;
  }

  // IMediaSeeking: the time written so far (the end of the last packet written, 100 ns),
  // as duration, current and stop position; no seeking, rate 1 only. Any thread.
  HRESULT GetCapabilities(DWORD* caps) override {
    if (!caps) return E_POINTER;
    *caps = kSeekingCaps;
    return S_OK;
  }
  HRESULT CheckCapabilities(DWORD* caps) override {
    if (!caps) return E_POINTER;
    const DWORD asked = *caps;
    *caps &= kSeekingCaps;
    return *caps == asked ? S_OK : *caps ? S_FALSE : E_FAIL;
  }
  HRESULT IsFormatSupported(const GUID* format) override {
    if (!format) return E_POINTER;
    return *format == TIME_FORMAT_MEDIA_TIME ? S_OK : S_FALSE;
  }
  HRESULT QueryPreferredFormat(GUID* format) override { return GetTimeFormat(format); }
  HRESULT GetTimeFormat(GUID* format) override {
    if (!format) return E_POINTER;
    *format = TIME_FORMAT_MEDIA_TIME;
    return S_OK;
  }
  HRESULT IsUsingTimeFormat(const GUID* format) override { return IsFormatSupported(format); }
  HRESULT SetTimeFormat(const GUID* format) override {
    if (!format) return E_POINTER;
    return *format == TIME_FORMAT_MEDIA_TIME ? S_OK : E_INVALIDARG;
  }
  HRESULT GetDuration(LONGLONG* duration) override { return Written(duration); }
  HRESULT GetStopPosition(LONGLONG* stop) override { return Written(stop); }
  HRESULT GetCurrentPosition(LONGLONG* current) override { return Written(current); }
  HRESULT ConvertTimeFormat(LONGLONG* target, const GUID* targetFormat, LONGLONG source,
                            const GUID* sourceFormat) override {
    if (!target) return E_POINTER;
    const bool media = (!targetFormat || *targetFormat == TIME_FORMAT_MEDIA_TIME) &&
                       (!sourceFormat || *sourceFormat == TIME_FORMAT_MEDIA_TIME);
    if (!media) return E_INVALIDARG;
    *target = source;
    return S_OK;
  }
  HRESULT SetPositions(LONGLONG*, DWORD, LONGLONG*, DWORD) override { return E_NOTIMPL; }
  HRESULT GetPositions(LONGLONG* current, LONGLONG* stop) override {
    if (current) Written(current);
    if (stop) Written(stop);
    return S_OK;
  }
  HRESULT GetAvailable(LONGLONG* earliest, LONGLONG* latest) override {
    if (earliest) *earliest = 0;
    if (latest) Written(latest);
    return S_OK;
  }
  HRESULT SetRate(double rate) override { return rate == 1.0 ? S_OK : E_NOTIMPL; }
  HRESULT GetRate(double* rate) override {
    if (!rate) return E_POINTER;
    *rate = 1.0;
    return S_OK;
  }
  HRESULT GetPreroll(LONGLONG* preroll) override {
    if (!preroll) return E_POINTER;
    *preroll = 0;
    return S_OK;
  }

  // Filter lock or connection: the profile the pins were made from.
  const TAsfProfile& Profile() const { return *FProfile; }

  // Streaming threads.
  HRESULT Write(TAsfInputPin* pin, IMediaSample* sample);
  void Ended(TAsfInputPin* pin);

 private:
  std::vector<TBCBasePin*> Pins() {
    std::lock_guard<std::mutex> lock(FPinsLock);
    std::vector<TBCBasePin*> pins;
    for (const auto& p : FPins) pins.push_back(p.get());
    return pins;
  }
  // Control thread, filter lock held (or construction), no pin connected.
  void MakePins(const TAsfProfile& profile) {
    HRESULT hr = S_OK;
    std::lock_guard<std::mutex> lock(FPinsLock);
    FProfile = &profile;
    // A pin the application still holds lives on, out of the list, until the filter goes.
    for (auto& pin : FPins)
      if (pin->FRef > 0) FRetiredPins.push_back(std::move(pin));
    FPins.clear();
    WORD number = 1;
    if (profile.audio.sampleRate) FPins.push_back(std::make_unique<TAsfInputPin>(this, &hr, false, number++));
    if (profile.video.width) FPins.push_back(std::make_unique<TAsfInputPin>(this, &hr, true, number++));
    IncrementPinVersion();
  }

  HRESULT OpenFile();
  // FWriteLock held: drains the encoders and writes the index and header once.
  void FinishLocked();
  void FinishFile() {
    {
      std::lock_guard<std::mutex> lock(FWriteLock);
      FinishLocked();
    }
    CloseFile();
  }
  void CloseFile();
  HRESULT WritePacket(TAsfStream& s, const AVPacket& packet);

  static constexpr DWORD kSeekingCaps = AM_SEEKING_CanGetCurrentPos | AM_SEEKING_CanGetDuration;
  HRESULT Written(LONGLONG* time) const {
    if (!time) return E_POINTER;
    *time = FWritten.load();
    return S_OK;
  }

  std::mutex FPinsLock;
  std::vector<std::unique_ptr<TAsfInputPin>> FPins;
  std::vector<std::unique_ptr<TAsfInputPin>> FRetiredPins;  // of earlier profiles, still referenced
  const TAsfProfile* FProfile = nullptr;
  std::u16string FFileName;
  DWORD FMode = 0;
  std::vector<ComPtr<IWMWriterSink>> FSinks;

  std::mutex FWriteLock;
  AVFormatContext* FContext = nullptr;  // the file's; null when there is none
  std::unique_ptr<TAsfSinkOutput> FSinkOutput;
  std::vector<TAsfStream> FStreams;
  bool FWriting = false;
  std::atomic<REFERENCE_TIME> FWritten{0};  // written under FWriteLock, read anywhere
};

// ---- Input pin ----------------------------------------------------------------------

TAsfInputPin::TAsfInputPin(TAsfWriterFilter* filter, HRESULT* hr, bool video, WORD streamNumber)
    : TBCBaseInputPin("ASF writer input", filter, filter->Lock(), hr,
                      video ? u"Video Input 01" : u"Audio Input 01"),
      FWriter(filter),
      FVideo(video),
      FStreamNumber(streamNumber) {}

HRESULT TAsfInputPin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IAMStreamConfig) return GetInterface(static_cast<IAMStreamConfig*>(this), ppv);
  return TBCBaseInputPin::NonDelegatingQueryInterface(riid, ppv);
}

TEncoderTarget TAsfInputPin::Target() const {
  const TAsfProfile& p = FWriter->Profile();
  if (FVideo) {
    TEncoderTarget t{"wmv2", TEncoderTuning::Wmv};
    t.width = p.video.width;
    t.height = p.video.height;
    t.frameInterval = kUnits / std::max(1, p.video.framesPerSecond);
    t.dropToRate = true;
    t.bitRate = int64_t(p.video.kbps) * 1000;
    return t;
  }
  TEncoderTarget t{"wmav2", TEncoderTuning::Audio};
  t.sampleRate = p.audio.sampleRate;
  t.channels = p.audio.channels;
  t.bitRate = int64_t(p.audio.kbps) * 1000;
  return t;
}

HRESULT TAsfInputPin::CheckMediaType(const AM_MEDIA_TYPE* mediaType) {
  if (!mediaType) return E_POINTER;
  if (mediaType->majortype != (FVideo ? MEDIATYPE_Video : MEDIATYPE_Audio)) return VFW_E_TYPE_NOT_ACCEPTED;
  AVCodecContext* c = OpenEncoder(Target(), *mediaType);
  const bool ok = c != nullptr;
  avcodec_free_context(&c);
  return ok ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT TAsfInputPin::NativeType(AM_MEDIA_TYPE* mt) const {
  const TAsfProfile& p = FWriter->Profile();
  *mt = AM_MEDIA_TYPE{};
  if (FVideo) {
    auto* vih = static_cast<VIDEOINFOHEADER*>(CoTaskMemAlloc(sizeof(VIDEOINFOHEADER)));
    if (!vih) return E_OUTOFMEMORY;
    *vih = VIDEOINFOHEADER{};
    vih->AvgTimePerFrame = kUnits / std::max(1, p.video.framesPerSecond);
    vih->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    vih->bmiHeader.biWidth = p.video.width;
    vih->bmiHeader.biHeight = p.video.height;
    vih->bmiHeader.biPlanes = 1;
    vih->bmiHeader.biBitCount = 32;
    vih->bmiHeader.biCompression = BI_RGB;
    vih->bmiHeader.biSizeImage = DWORD(p.video.width) * DWORD(p.video.height) * 4;
    mt->majortype = MEDIATYPE_Video;
    mt->subtype = MEDIASUBTYPE_RGB32;
    mt->bFixedSizeSamples = TRUE;
    mt->lSampleSize = vih->bmiHeader.biSizeImage;
    mt->formattype = FORMAT_VideoInfo;
    mt->cbFormat = sizeof(VIDEOINFOHEADER);
    mt->pbFormat = reinterpret_cast<BYTE*>(vih);
    return S_OK;
  }
  auto* wfx = static_cast<WAVEFORMATEX*>(CoTaskMemAlloc(sizeof(WAVEFORMATEX)));
  if (!wfx) return E_OUTOFMEMORY;
  *wfx = WAVEFORMATEX{};
  wfx->wFormatTag = WAVE_FORMAT_PCM;
  wfx->nChannels = WORD(p.audio.channels);
  wfx->nSamplesPerSec = DWORD(p.audio.sampleRate);
  wfx->wBitsPerSample = 16;
  wfx->nBlockAlign = WORD(2 * p.audio.channels);
  wfx->nAvgBytesPerSec = wfx->nSamplesPerSec * wfx->nBlockAlign;
  mt->majortype = MEDIATYPE_Audio;
  mt->subtype = MEDIASUBTYPE_PCM;
  mt->bFixedSizeSamples = TRUE;
  mt->lSampleSize = wfx->nBlockAlign;
  mt->formattype = FORMAT_WaveFormatEx;
  mt->cbFormat = sizeof(WAVEFORMATEX);
  mt->pbFormat = reinterpret_cast<BYTE*>(wfx);
  return S_OK;
}

HRESULT TAsfInputPin::GetMediaType(int position, AM_MEDIA_TYPE* mediaType) {
  if (!mediaType) return E_POINTER;
  if (position < 0) return E_INVALIDARG;
  if (position > 0) return VFW_S_NO_MORE_ITEMS;
  TBCAutoLock lock(FWriter->Lock());
  return FPreferred.majortype != GUID_NULL ? CopyMediaTypeInto(mediaType, FPreferred) : NativeType(mediaType);
}

HRESULT TAsfInputPin::SetFormat(AM_MEDIA_TYPE* pmt) {
  if (!pmt) return E_POINTER;
  TBCAutoLock lock(FWriter->Lock());
  if (IsConnected()) return VFW_E_ALREADY_CONNECTED;
  if (HRESULT hr = CheckMediaType(pmt); hr != S_OK) return hr;
  AM_MEDIA_TYPE copy{};
  if (HRESULT hr = CopyMediaTypeInto(&copy, *pmt); FAILED(hr)) return hr;
  FreeMediaTypeContents(FPreferred);
  FPreferred = copy;
  return S_OK;
}

HRESULT TAsfInputPin::GetFormat(AM_MEDIA_TYPE** pmt) {
  if (!pmt) return E_POINTER;
  *pmt = nullptr;
  TBCAutoLock lock(FWriter->Lock());
  AM_MEDIA_TYPE mt{};
  HRESULT hr = IsConnected() ? CopyMediaTypeInto(&mt, *GetCurrentMediaType()) : GetMediaType(0, &mt);
  if (FAILED(hr)) return hr;
  *pmt = CreateMediaType(&mt);
  FreeMediaTypeContents(mt);
  return *pmt ? S_OK : E_OUTOFMEMORY;
}

HRESULT TAsfInputPin::GetNumberOfCapabilities(int* count, int* size) {
  if (!count || !size) return E_POINTER;
  *count = 0;
  *size = FVideo ? int(sizeof(VIDEO_STREAM_CONFIG_CAPS)) : int(sizeof(AUDIO_STREAM_CONFIG_CAPS));
  return S_OK;
}

HRESULT TAsfInputPin::Receive(IMediaSample* sample) {
  if (HRESULT hr = TBCBaseInputPin::Receive(sample); hr != S_OK) return hr;
  return FWriter->Write(this, sample);
}

HRESULT TAsfInputPin::EndOfStream() {
  if (HRESULT hr = CheckStreaming(); hr != S_OK) return hr;
  FWriter->Ended(this);
  return S_OK;
}

// ---- File ---------------------------------------------------------------------------

HRESULT TAsfWriterFilter::OpenFile() {
  if (FFileName.empty() && FSinks.empty()) return E_FAIL;
  CloseFile();
  std::lock_guard<std::mutex> lock(FWriteLock);
  if (!FFileName.empty()) {
    const std::string path = Utf16ToUtf8(FFileName);
    if (avformat_alloc_output_context2(&FContext, nullptr, "asf", path.c_str()) < 0) return E_OUTOFMEMORY;
    if (avio_open(&FContext->pb, path.c_str(), AVIO_FLAG_WRITE) < 0) return HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED);
  }
  if (!FSinks.empty()) FSinkOutput = std::make_unique<TAsfSinkOutput>(FSinks);
  for (TBCBasePin* basePin : Pins()) {
    auto* pin = static_cast<TAsfInputPin*>(basePin);
    if (!pin->IsConnected()) continue;
    TAsfStream s;
    s.pin = pin;
    s.encoder = std::make_unique<TStreamEncoder>();
    TEncoderTarget target = pin->Target();
    if (FSinkOutput) target.keyFrameSeconds = kLiveKeyFrameSeconds;
    if (HRESULT hr = s.encoder->Open(target, *pin->GetCurrentMediaType()); FAILED(hr)) return hr;
    if (FContext) {
      s.stream = avformat_new_stream(FContext, nullptr);
      if (!s.stream || avcodec_parameters_from_context(s.stream->codecpar, s.encoder->Codec()) < 0)
        return E_OUTOFMEMORY;
      s.stream->time_base = s.encoder->Codec()->time_base;
      s.stream->id = pin->StreamNumber();
    }
    if (FSinkOutput) {
      if (HRESULT hr = FSinkOutput->AddStream(s.encoder->Codec(), pin->StreamNumber()); FAILED(hr)) return hr;
      s.sinkIndex = int(FStreams.size());
    }
    FStreams.push_back(std::move(s));
  }
  if (FStreams.empty()) return VFW_E_NOT_CONNECTED;
  FWritten = 0;
  if (FContext && avformat_write_header(FContext, nullptr) < 0) return STG_E_WRITEFAULT;
  if (FSinkOutput)
    if (HRESULT hr = FSinkOutput->Start(); FAILED(hr)) return hr;
  FWriting = true;
  return S_OK;
}

HRESULT TAsfWriterFilter::WritePacket(TAsfStream& s, const AVPacket& packet) {
  const AVRational base = s.encoder->Codec()->time_base;
  const REFERENCE_TIME end =
      av_rescale_q(packet.pts + std::max<int64_t>(packet.duration, 1), base, AVRational{1, int(kUnits)});
  if (end > FWritten.load()) FWritten.store(end);
  // A sink's failure leaves the file as it is.
  if (FSinkOutput) FSinkOutput->Write(packet, s.sinkIndex, base);
  if (!FContext) return S_OK;
  AVPacket* p = av_packet_clone(&packet);
  if (!p) return E_OUTOFMEMORY;
  p->stream_index = s.stream->index;
  av_packet_rescale_ts(p, base, s.stream->time_base);
  const int r = av_interleaved_write_frame(FContext, p);
  av_packet_free(&p);
  return r < 0 ? STG_E_WRITEFAULT : S_OK;
}

HRESULT TAsfWriterFilter::AddSink(IWMWriterSink* sink) {
  if (!sink) return E_POINTER;
  ComPtr<IWMWriterNetworkSink> network;
  if (SUCCEEDED(sink->QueryInterface(IID_IWMWriterNetworkSink, network.AsOut()))) {
    DWORD length = 0;
    if (HRESULT hr = network->GetHostURL(nullptr, &length); FAILED(hr)) return hr;
  }
  TBCAutoLock lock(Lock());
  if (!IsStopped()) return VFW_E_WRONG_STATE;
  if (std::any_of(FSinks.begin(), FSinks.end(), [&](const auto& s) { return s.Get() == sink; })) return E_INVALIDARG;
  FSinks.emplace_back(sink);
  return S_OK;
}

HRESULT TAsfWriterFilter::Write(TAsfInputPin* pin, IMediaSample* sample) {
  std::lock_guard<std::mutex> lock(FWriteLock);
  if (!FWriting) return VFW_E_WRONG_STATE;
  auto it = std::find_if(FStreams.begin(), FStreams.end(), [&](const TAsfStream& s) { return s.pin == pin; });
  if (it == FStreams.end() || it->ended) return S_FALSE;
  TAsfStream& s = *it;
  const HRESULT hr = s.encoder->Encode(sample, [&](const AVPacket& p) { return WritePacket(s, p); });
  if (FAILED(hr)) {
    NotifyEvent(EC_ERRORABORT, hr, 0);
    FinishLocked();
  }
  return hr;
}

void TAsfWriterFilter::Ended(TAsfInputPin* pin) {
  bool finished = false;
  {
    std::lock_guard<std::mutex> lock(FWriteLock);
    for (TAsfStream& s : FStreams)
      if (s.pin == pin) s.ended = true;
    if (FWriting && std::all_of(FStreams.begin(), FStreams.end(), [](const TAsfStream& s) { return s.ended; })) {
      FinishLocked();
      finished = true;
    }
  }
  if (finished) NotifyEvent(EC_COMPLETE, S_OK, 0);
}

void TAsfWriterFilter::FinishLocked() {
  if (!FWriting) return;
  FWriting = false;
  for (TAsfStream& s : FStreams) s.encoder->Finish([&](const AVPacket& p) { return WritePacket(s, p); });
  if (FContext) {
    av_write_trailer(FContext);
    avio_flush(FContext->pb);
  }
  if (FSinkOutput) FSinkOutput->Finish();
}

void TAsfWriterFilter::CloseFile() {
  std::lock_guard<std::mutex> lock(FWriteLock);
  if (FContext) {
    avio_closep(&FContext->pb);
    avformat_free_context(FContext);
    FContext = nullptr;
  }
  if (FSinkOutput) {
    FSinkOutput->Finish();
    FSinkOutput.reset();
  }
  FStreams.clear();
  FWriting = false;
}

// ---- Registration -------------------------------------------------------------------

const REGPINTYPES kPinTypes[] = {{&MEDIATYPE_Audio, &GUID_NULL}, {&MEDIATYPE_Video, &GUID_NULL}};
const REGFILTERPINS kPins[] = {
    {const_cast<LPWSTR>(u"Audio Input 01"), TRUE, FALSE, FALSE, FALSE, nullptr, nullptr, 1, &kPinTypes[0]},
    {const_cast<LPWSTR>(u"Video Input 01"), TRUE, FALSE, FALSE, FALSE, nullptr, nullptr, 1, &kPinTypes[1]},
};

const TBCClassFactory* const kFactory =
    new TBCClassFactory(CreateFromFactory<TAsfWriterFilter>, "WM ASF Writer", CLSID_WMAsfWriter,
                        CLSID_LegacyAmFilterCategory, MERIT_DO_NOT_USE, 2, kPins);

}  // namespace
}  // namespace kinetra::filters
