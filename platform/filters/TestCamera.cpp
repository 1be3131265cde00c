// The test-pattern camera (CLSID_KinetraTestCamera): a live video capture source listed
// among the video input devices. Its one pin, "Capture" (PIN_CATEGORY_CAPTURE), delivers
// the test pattern (TestPattern.h) at the configured size, frame rate and format (RGB32,
// RGB24 or YUY2), chosen through IAMStreamConfig or by the downstream pin at connection.
// A capture graph that wants a preview puts a smart tee behind it.
//
// Threads and locks: as TLiveStream. The format is changed while the filter is stopped,
// under the filter lock and the format lock; the type queries take only the format lock
// (negotiation calls them with the downstream filter's lock held), and the stream thread
// reads it only while the filter is active.
#include <algorithm>
#include <cstring>
#include <mutex>

#include "LiveSource.h"
#include "TestPattern.h"
#include "filters/FilterPages.h"
#include "Kinetra/DSUtil/MediaTypeUtil.h"
#include "com/Com.h"
#include "dshow/Errors.h"
#include "dshow/Uuids.h"

namespace {

using kinetra::TLiveSource;
using kinetra::TLiveStream;

constexpr REFERENCE_TIME kDefaultInterval = 333333;  // 30 frames per second
constexpr REFERENCE_TIME kMinInterval = 166666;      // 60 frames per second
constexpr REFERENCE_TIME kMaxInterval = 10000000;    // 1 frame per second
constexpr LONG kMaxSide = 4096;

struct TVideoFormat {
  LONG width = 320;
  LONG height = 240;  // negative: top-down RGB
  GUID subtype = MEDIASUBTYPE_RGB32;
  REFERENCE_TIME interval = kDefaultInterval;
};

constexpr SIZE kSizes[] = {{320, 240}, {640, 480}, {160, 120}, {1280, 720}};
const GUID* const kSubtypes[] = {&MEDIASUBTYPE_RGB32, &MEDIASUBTYPE_RGB24, &MEDIASUBTYPE_YUY2};
constexpr int kCapabilityCount = static_cast<int>(std::size(kSizes) * std::size(kSubtypes));

WORD BitCount(const GUID& subtype) {
  if (subtype == MEDIASUBTYPE_RGB32) return 32;
  if (subtype == MEDIASUBTYPE_RGB24) return 24;
  return 16;
}

constexpr DWORD kYuy2 = 0x32595559;

BITMAPINFOHEADER HeaderOf(const TVideoFormat& format) {
  BITMAPINFOHEADER h{};
  h.biSize = sizeof(BITMAPINFOHEADER);
  h.biWidth = format.width;
  h.biHeight = format.height;
  h.biPlanes = 1;
  h.biBitCount = BitCount(format.subtype);
  h.biCompression = format.subtype == MEDIASUBTYPE_YUY2 ? kYuy2 : BI_RGB;
  h.biSizeImage = static_cast<DWORD>(kinetra::TestPatternImageSize(h, format.subtype));
  return h;
}

// Fills mt (empty) with the format; false when the block cannot be allocated.
bool MakeType(const TVideoFormat& format, AM_MEDIA_TYPE* mt) {
  *mt = AM_MEDIA_TYPE{};
  auto* vih = static_cast<VIDEOINFOHEADER*>(CoTaskMemAlloc(sizeof(VIDEOINFOHEADER)));
  if (!vih) return false;
  *vih = VIDEOINFOHEADER{};
  vih->bmiHeader = HeaderOf(format);
  vih->AvgTimePerFrame = format.interval;
  vih->dwBitRate = static_cast<DWORD>(
      std::min<long long>(0xFFFFFFFFLL, vih->bmiHeader.biSizeImage * 8LL * 10000000LL / format.interval));
  mt->majortype = MEDIATYPE_Video;
  mt->subtype = format.subtype;
  mt->bFixedSizeSamples = TRUE;
  mt->bTemporalCompression = FALSE;
  mt->lSampleSize = vih->bmiHeader.biSizeImage;
  mt->formattype = FORMAT_VideoInfo;
  mt->cbFormat = sizeof(VIDEOINFOHEADER);
  mt->pbFormat = reinterpret_cast<BYTE*>(vih);
  return true;
}

// The format a type asks for, when the camera can deliver it. AvgTimePerFrame 0 keeps
// the default rate.
bool ParseType(const AM_MEDIA_TYPE* mt, TVideoFormat* format) {
  if (!mt || mt->majortype != MEDIATYPE_Video || mt->formattype != FORMAT_VideoInfo ||
      mt->cbFormat < sizeof(VIDEOINFOHEADER) || !mt->pbFormat)
    return false;
  const GUID* const* known = std::find_if(std::begin(kSubtypes), std::end(kSubtypes),
                                          [&](const GUID* g) { return *g == mt->subtype; });
  if (known == std::end(kSubtypes)) return false;
  VIDEOINFOHEADER vih;
  std::memcpy(&vih, mt->pbFormat, sizeof vih);
  const BITMAPINFOHEADER& h = vih.bmiHeader;
  const bool yuv = mt->subtype == MEDIASUBTYPE_YUY2;
  if (h.biWidth < 2 || h.biWidth > kMaxSide || h.biHeight == 0 || h.biHeight > kMaxSide || h.biHeight < -kMaxSide)
    return false;
  if (yuv && (h.biHeight < 0 || h.biWidth % 2 != 0)) return false;
  if (h.biBitCount != BitCount(mt->subtype) || h.biCompression != (yuv ? kYuy2 : BI_RGB)) return false;
  const REFERENCE_TIME interval = vih.AvgTimePerFrame == 0 ? kDefaultInterval : vih.AvgTimePerFrame;
  if (interval < kMinInterval || interval > kMaxInterval) return false;
  format->width = h.biWidth;
  format->height = h.biHeight;
  format->subtype = mt->subtype;
  format->interval = interval;
  return true;
}

TVideoFormat CapabilityFormat(int index) {
  TVideoFormat f;
  f.width = kSizes[index / std::size(kSubtypes)].cx;
  f.height = kSizes[index / std::size(kSubtypes)].cy;
  f.subtype = *kSubtypes[index % std::size(kSubtypes)];
  return f;
}

class TTestCameraFilter;

class TCameraStream final : public TLiveStream, public IAMStreamConfig {
 public:
  TBC_DELEGATING_UNKNOWN

  TCameraStream(HRESULT* hr, TLiveSource* source) : TLiveStream("Test camera stream", hr, source, u"Capture") {}

  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IAMStreamConfig) return GetInterface(static_cast<IAMStreamConfig*>(this), ppv);
    return TLiveStream::NonDelegatingQueryInterface(riid, ppv);
  }

  // Position 0: the current format; then every capability's format.
  HRESULT GetMediaType(int position, AM_MEDIA_TYPE* mediaType) override {
    if (position < 0) return E_INVALIDARG;
    if (position > kCapabilityCount) return VFW_S_NO_MORE_ITEMS;
    std::lock_guard<std::mutex> lock(FFormatLock);
    const TVideoFormat format = position == 0 ? FFormat : WithRate(CapabilityFormat(position - 1));
    return MakeType(format, mediaType) ? S_OK : E_OUTOFMEMORY;
  }
  HRESULT GetMediaType(AM_MEDIA_TYPE* mediaType) override { return GetMediaType(0, mediaType); }

  HRESULT CheckMediaType(const AM_MEDIA_TYPE* mediaType) override {
    TVideoFormat format;
    return ParseType(mediaType, &format) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }

  // The connection's type becomes the camera's format. Filter lock held.
  HRESULT SetMediaType(const AM_MEDIA_TYPE* mediaType) override {
    TVideoFormat format;
    if (!ParseType(mediaType, &format)) return VFW_E_TYPE_NOT_ACCEPTED;
    const HRESULT hr = TLiveStream::SetMediaType(mediaType);
    if (SUCCEEDED(hr)) SetFormatValue(format);
    return hr;
  }

  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override {
    const LONG image = static_cast<LONG>(HeaderOf(FFormat).biSizeImage);
    request->cBuffers = std::max<LONG>(request->cBuffers, 4);
    request->cbBuffer = std::max(request->cbBuffer, image);
    request->cbAlign = std::max<LONG>(request->cbAlign, 1);
    ALLOCATOR_PROPERTIES actual{};
    const HRESULT hr = allocator->SetProperties(request, &actual);
    if (FAILED(hr)) return hr;
    return actual.cbBuffer < image ? E_FAIL : S_OK;
  }

  HRESULT OnThreadCreate() override {
    FFrame = 0;
    return S_OK;
  }

  HRESULT FillSampleData(IMediaSample* sample) override {
    BYTE* data = nullptr;
    if (FAILED(sample->GetPointer(&data))) return E_UNEXPECTED;
    const BITMAPINFOHEADER header = HeaderOf(FFormat);
    if (!kinetra::FillTestPattern(header, FFormat.subtype, FFrame, data, static_cast<size_t>(sample->GetSize())))
      return E_UNEXPECTED;
    sample->SetActualDataLength(static_cast<LONG>(header.biSizeImage));
    sample->SetSyncPoint(TRUE);
    return S_OK;
  }

  // IAMStreamConfig
  HRESULT SetFormat(AM_MEDIA_TYPE* pmt) override {
    if (!pmt) return E_POINTER;
    kinetra::TBCAutoLock lock(FLock);
    if (!IsStopped()) return VFW_E_NOT_STOPPED;
    TVideoFormat format;
    if (!ParseType(pmt, &format)) return VFW_E_INVALIDMEDIATYPE;
    AM_MEDIA_TYPE type;
    if (!MakeType(format, &type)) return E_OUTOFMEMORY;
    HRESULT hr = S_OK;
    if (IsConnected()) {
      if (FConnected->QueryAccept(&type) != S_OK) hr = VFW_E_INVALIDMEDIATYPE;
    }
    if (SUCCEEDED(hr)) {
      SetFormatValue(format);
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
    *count = kCapabilityCount;
    *size = sizeof(VIDEO_STREAM_CONFIG_CAPS);
    return S_OK;
  }

  HRESULT GetStreamCaps(int index, AM_MEDIA_TYPE** pmt, BYTE* caps) override {
    if (!pmt || !caps) return E_POINTER;
    *pmt = nullptr;
    if (index < 0 || index >= kCapabilityCount) return S_FALSE;
    const TVideoFormat format = CapabilityFormat(index);
    AM_MEDIA_TYPE type;
    if (!MakeType(format, &type)) return E_OUTOFMEMORY;
    *pmt = CreateMediaType(&type);
    FreeMediaType(&type);
    if (!*pmt) return E_OUTOFMEMORY;
    VIDEO_STREAM_CONFIG_CAPS c{};
    c.guid = FORMAT_VideoInfo;
    c.InputSize = {format.width, format.height};
    c.MinCroppingSize = c.MaxCroppingSize = c.InputSize;
    c.CropGranularityX = c.CropGranularityY = 1;
    c.CropAlignX = c.CropAlignY = 1;
    c.MinOutputSize = c.MaxOutputSize = c.InputSize;
    c.OutputGranularityX = c.OutputGranularityY = 1;
    c.MinFrameInterval = kMinInterval;
    c.MaxFrameInterval = kMaxInterval;
    const LONGLONG bits = HeaderOf(format).biSizeImage * 8LL;
    c.MinBitsPerSecond = static_cast<LONG>(std::min<LONGLONG>(0x7FFFFFFF, bits));
    c.MaxBitsPerSecond = static_cast<LONG>(std::min<LONGLONG>(0x7FFFFFFF, bits * 60));
    std::memcpy(caps, &c, sizeof c);
    return S_OK;
  }

 protected:
  void NextSampleTimes(REFERENCE_TIME now, REFERENCE_TIME* start, REFERENCE_TIME* stop) override {
    const REFERENCE_TIME interval = FFormat.interval;
    // A frame whose time has fully passed is not captured any more.
    if (now >= (FFrame + 1) * interval) FFrame = now / interval;
    *start = FFrame * interval;
    *stop = *start + interval;
  }
  void SampleDone() override { ++FFrame; }

 private:
  TVideoFormat WithRate(TVideoFormat f) const {
    f.interval = FFormat.interval;
    return f;
  }

  // Written under the filter lock and FFormatLock (a leaf lock, so that the type
  // queries of negotiation take no filter lock); read under either, or by the stream
  // thread, which runs only while the format cannot change.
  void SetFormatValue(const TVideoFormat& format) {
    std::lock_guard<std::mutex> lock(FFormatLock);
    FFormat = format;
  }

  std::mutex FFormatLock;
  TVideoFormat FFormat;
  long long FFrame = 0;  // stream thread
};

class TTestCameraFilter final : public TLiveSource, public kinetra::filters::TCaptureDialogs {
 public:
  TBC_DELEGATING_UNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    HRESULT hr;
    return ppv && AnswerPages(riid, ppv, &hr) ? hr : TLiveSource::NonDelegatingQueryInterface(riid, ppv);
  }
  TTestCameraFilter(TBCClassFactory* factory, IUnknown* controller)
      : TLiveSource(factory->FName, controller, CLSID_KinetraTestCamera) {
    HRESULT hr = S_OK;
    new TCameraStream(&hr, this);  // joins the source, which frees it
  }
};

const REGPINTYPES kVideoType = {&MEDIATYPE_Video, &GUID_NULL};
const REGFILTERPINS kPins[] = {
    {const_cast<LPWSTR>(u"Capture"), FALSE, TRUE, FALSE, FALSE, nullptr, nullptr, 1, &kVideoType},
};

const TBCClassFactory* const kFactory =
    new TBCClassFactory(CreateFromFactory<TTestCameraFilter>, "Kinetra Test Pattern Camera", CLSID_KinetraTestCamera,
                        CLSID_VideoInputDeviceCategory, MERIT_DO_NOT_USE, 1, kPins);

}  // namespace
