// The test-pattern camera (CLSID_KinetraTestCamera): a live video capture source listed
// among the video input devices. Its one pin, "Capture" (PIN_CATEGORY_CAPTURE), delivers
// the test pattern (TestPattern.h) at the configured size, frame rate and format (RGB32,
// RGB24 or YUY2), chosen through IAMStreamConfig or by the downstream pin at connection.
// A capture graph that wants a preview puts a smart tee behind it.
//
// Threads and locks: as TLiveStream.
#include <algorithm>
#include <cstring>

#include "LiveSource.h"
#include "TestPattern.h"
#include "filters/FilterPages.h"
#include "Kinetra/DSUtil/MediaTypeUtil.h"
#include "com/Com.h"
#include "dshow/Errors.h"
#include "dshow/Uuids.h"

namespace {

using kinetra::TLiveSource;

// Intervals are in 100 ns units, so the shortest interval is the highest rate. ParseType accepts
// both limits themselves.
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

// A capability index runs through the subtypes first and then the sizes, 4 x 3 = 12 in all.
// Reordering either table changes what each index means to callers.
constexpr SIZE kSizes[] = {{320, 240}, {640, 480}, {160, 120}, {1280, 720}};
const GUID* const kSubtypes[] = {&MEDIASUBTYPE_RGB32, &MEDIASUBTYPE_RGB24, &MEDIASUBTYPE_YUY2};
constexpr int kCapabilityCount = static_cast<int>(std::size(kSizes) * std::size(kSubtypes));

// The fallback of 16 stands for YUY2, so a subtype added to kSubtypes needs its own line here
// unless it also has 16 bits.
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
  // Sized by the same function FillTestPattern checks its buffer against, so the two cannot
  // disagree. 320 x 240 in RGB32 gives 320 * 4 * 240 = 307200 bytes.
  h.biSizeImage = static_cast<DWORD>(kinetra::TestPatternImageSize(h, format.subtype));
  return h;
}

// Fills mt (empty) with the format; false when the block cannot be allocated.
bool MakeType(const TVideoFormat& format, AM_MEDIA_TYPE* mt) {
  *mt = AM_MEDIA_TYPE{};
  // The format block must come from the COM task allocator, because whoever frees a media type
  // releases it there. On failure mt stays empty and can still be passed to FreeMediaType.
  auto* vih = static_cast<VIDEOINFOHEADER*>(CoTaskMemAlloc(sizeof(VIDEOINFOHEADER)));
  if (!vih) return false;
  *vih = VIDEOINFOHEADER{};
  vih->bmiHeader = HeaderOf(format);
  vih->AvgTimePerFrame = format.interval;
  // Computed in 64 bits and capped to what a DWORD holds. The default format gives 307200 * 8 *
  // 10000000 / 333333 = 73728073 bits per second, while 4096 x 4096 RGB32 at 60 frames would need
  // about 32 billion and gets the cap.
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
  // Works on a copy, so the caller's block need not be aligned for the structure.
  VIDEOINFOHEADER vih;
  std::memcpy(&vih, mt->pbFormat, sizeof vih);
  const BITMAPINFOHEADER& h = vih.bmiHeader;
  const bool yuv = mt->subtype == MEDIASUBTYPE_YUY2;
  // Limiting both signs of the height also keeps the later absolute value and size calculations
  // within range.
  if (h.biWidth < 2 || h.biWidth > kMaxSide || h.biHeight == 0 || h.biHeight > kMaxSide || h.biHeight < -kMaxSide)
    return false;
  // YUY2 stores two pixels in four bytes, hence the even width. A negative height selects the row
  // order of RGB only.
  if (yuv && (h.biHeight < 0 || h.biWidth % 2 != 0)) return false;
  if (h.biBitCount != BitCount(mt->subtype) || h.biCompression != (yuv ? kYuy2 : BI_RGB)) return false;
  const REFERENCE_TIME interval = vih.AvgTimePerFrame == 0 ? kDefaultInterval : vih.AvgTimePerFrame;
  if (interval < kMinInterval || interval > kMaxInterval) return false;
  // Written only after every check has passed, so a refused type leaves the caller's format as it
  // was. FormatChanged relies on this.
  format->width = h.biWidth;
  format->height = h.biHeight;
  format->subtype = mt->subtype;
  format->interval = interval;
  return true;
}

// The index must be within 0 to kCapabilityCount - 1; it is not checked here. Index 4 gives size 4
// / 3 = 1 and subtype 4 % 3 = 1, that is 640 x 480 in RGB24, at the default interval.
TVideoFormat CapabilityFormat(int index) {
  TVideoFormat f;
  f.width = kSizes[index / std::size(kSubtypes)].cx;
  f.height = kSizes[index / std::size(kSubtypes)].cy;
  f.subtype = *kSubtypes[index % std::size(kSubtypes)];
  return f;
}

// The camera's pin. FFrame ties its streaming methods together: NextSampleTimes turns it into time
// stamps and moves it past missed frames, FillFrame draws the picture of that number, and
// SampleDone steps to the next. FFormat decides the size, layout and interval in all of them.
class TCameraStream final : public kinetra::TClockedLiveStream {
 public:
  TCameraStream(HRESULT* hr, TLiveSource* source) : TClockedLiveStream("Test camera stream", hr, source, u"Capture") {
    // FFormat already holds its defaults when this body runs, so the pin starts with 320 x 240
    // RGB32. If MakeType fails, type is empty and there is nothing to free.
    AM_MEDIA_TYPE type;
    if (MakeType(FFormat, &type)) SetCurrentFormat(type);
    FreeMediaType(&type);
  }

 protected:
  int CapabilityCount() override { return kCapabilityCount; }
  int CapabilitySize() override { return sizeof(VIDEO_STREAM_CONFIG_CAPS); }

  HRESULT GetCapability(int index, AM_MEDIA_TYPE* mt, BYTE* caps) override {
    const TVideoFormat format = CapabilityFormat(index);
    if (!MakeType(format, mt)) return E_OUTOFMEMORY;
    // The caps block is optional; the media type is already filled at this point.
    if (!caps) return S_OK;
    // The bits of one picture are also the bit rate at one frame per second, the slowest rate; 60
    // times that is the fastest. For 320 x 240 RGB32 these are 2457600 and 147456000.
    const LONGLONG bits = HeaderOf(format).biSizeImage * 8LL;
    const VIDEO_STREAM_CONFIG_CAPS c =
        kinetra::FixedSizeVideoCaps({format.width, format.height}, kMinInterval, kMaxInterval, bits, bits * 60);
    std::memcpy(caps, &c, sizeof c);
    return S_OK;
  }

  // Every size and format at the current frame rate.
  HRESULT OfferedType(int index, AM_MEDIA_TYPE* mt) override {
    TVideoFormat format = CapabilityFormat(index);
    format.interval = FFormat.interval;
    return MakeType(format, mt) ? S_OK : E_OUTOFMEMORY;
  }

  // The canonical type is rebuilt from the parsed values rather than copied, so its image size,
  // sample size and bit rate are computed here whatever the request said. A request with interval
  // 0 comes back with 333333. A null canonical only tests the request.
  HRESULT ParseFormat(const AM_MEDIA_TYPE* requested, AM_MEDIA_TYPE* canonical) override {
    TVideoFormat format;
    if (!ParseType(requested, &format)) return VFW_E_TYPE_NOT_ACCEPTED;
    if (canonical && !MakeType(format, canonical)) return E_OUTOFMEMORY;
    return S_OK;
  }

  void FormatChanged(const AM_MEDIA_TYPE& format) override { ParseType(&format, &FFormat); }

  // FillFrame fails on a buffer smaller than this image size, so both must be derived from the
  // same FFormat.
  void BufferNeeds(LONG* buffers, LONG* bytes) override {
    *buffers = 4;
    *bytes = static_cast<LONG>(HeaderOf(FFormat).biSizeImage);
  }

  // Each new streaming thread counts from frame 0 again, so its first time stamp and the square's
  // position start over.
  HRESULT OnThreadCreate() override {
    FFrame = 0;
    return S_OK;
  }

  HRESULT FillFrame(IMediaSample* sample) override {
    BYTE* data = nullptr;
    if (FAILED(sample->GetPointer(&data))) return E_UNEXPECTED;
    const BITMAPINFOHEADER header = HeaderOf(FFormat);
    if (!kinetra::FillTestPattern(header, FFormat.subtype, FFrame, data, static_cast<size_t>(sample->GetSize())))
      return E_UNEXPECTED;
    sample->SetActualDataLength(static_cast<LONG>(header.biSizeImage));
    // Uncompressed pictures do not depend on one another, so decoding can begin at each of them.
    sample->SetSyncPoint(TRUE);
    return S_OK;
  }

  // Stamps are multiples of the interval and not the clock reading, so lateness does not add up.
  // With interval 333333 and FFrame 2, now = 900000 still delivers frame 2, which ends at 999999.
  // At now = 1700000 the frame becomes 1700000 / 333333 = 5, three are counted as skipped, and the
  // sample runs from 1666665 to 1999998.
  void NextSampleTimes(REFERENCE_TIME now, REFERENCE_TIME* start, REFERENCE_TIME* stop) override {
    const REFERENCE_TIME interval = FFormat.interval;
    // A frame whose time has fully passed is not captured any more.
    if (now >= (FFrame + 1) * interval) {
      // Must come before FFrame is overwritten, as the count is the distance from the old number.
      CountSkipped(now / interval - FFrame);
      FFrame = now / interval;
    }
    *start = FFrame * interval;
    *stop = *start + interval;
  }
  void SampleDone() override { ++FFrame; }

 private:
  TVideoFormat FFormat;  // the current format, as the base's notes say
  long long FFrame = 0;  // stream thread
};

class TTestCameraFilter final : public TLiveSource, public kinetra::filters::TCaptureDialogs {
 public:
  TBC_DELEGATING_UNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    // AnswerPages goes first, and hr is read only when it returns true. A null ppv skips it and is
    // left to the base class.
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

// This merit keeps the camera out of automatic graph building; it has to be picked from its
// category.
const TBCClassFactory* const kFactory =
    new TBCClassFactory(CreateFromFactory<TTestCameraFilter>, "Kinetra Test Pattern Camera", CLSID_KinetraTestCamera,
                        CLSID_VideoInputDeviceCategory, MERIT_DO_NOT_USE, 1, kPins);

}  // namespace
