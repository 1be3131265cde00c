// The video decoder on libavcodec and libswscale (see VideoDecoder.h).
#include "filters/VideoDecoder.h"

#include <cstring>

#include "Kinetra/BaseClass/ClassFactory.h"
#include "Kinetra/DSUtil/MediaTypeUtil.h"
#include "dshow/Errors.h"
#include "dshow/Evcode.h"
#include "dshow/Uuids.h"

namespace kinetra::filters {
namespace {

// How an output subtype lays out its pictures in a sample.
enum class Layout { Packed, Planar420, SwappedPlanar420, Interleaved420 };

struct OutputFormat {
  const GUID* subtype;
  WORD bits;
  DWORD compression;
  AVPixelFormat pixels;
  Layout layout;
  bool rgb;
};

// In order of preference: libavcodec's own 4:2:0 layouts first, copied as they are.
const OutputFormat kOutputs[] = {
    {&MEDIASUBTYPE_I420, 12, 0x30323449 /* 'I420' */, AV_PIX_FMT_YUV420P, Layout::Planar420, false},
    {&MEDIASUBTYPE_IYUV, 12, 0x56555949 /* 'IYUV' */, AV_PIX_FMT_YUV420P, Layout::Planar420, false},
    {&MEDIASUBTYPE_YV12, 12, 0x32315659 /* 'YV12' */, AV_PIX_FMT_YUV420P, Layout::SwappedPlanar420, false},
    {&MEDIASUBTYPE_NV12, 12, 0x3231564E /* 'NV12' */, AV_PIX_FMT_NV12, Layout::Interleaved420, false},
    {&MEDIASUBTYPE_P010, 24, 0x30313050 /* 'P010' */, AV_PIX_FMT_P010LE, Layout::Interleaved420, false},
    {&MEDIASUBTYPE_RGB32, 32, BI_RGB, AV_PIX_FMT_BGRA, Layout::Packed, true},
    {&MEDIASUBTYPE_RGB24, 24, BI_RGB, AV_PIX_FMT_BGR24, Layout::Packed, true},
    {&MEDIASUBTYPE_RGB555, 16, BI_RGB, AV_PIX_FMT_RGB555LE, Layout::Packed, true},
    {&MEDIASUBTYPE_RGB565, 16, BI_BITFIELDS, AV_PIX_FMT_RGB565LE, Layout::Packed, true},
    {&MEDIASUBTYPE_YUY2, 16, 0x32595559 /* 'YUY2' */, AV_PIX_FMT_YUYV422, Layout::Packed, false},
};

const OutputFormat* OutputFormatOf(const AM_MEDIA_TYPE& mt) {
  if (mt.majortype != MEDIATYPE_Video) return nullptr;
  for (const OutputFormat& f : kOutputs)
    if (mt.subtype == *f.subtype) return &f;
  return nullptr;
}

// The alignment of the output buffers: the scaler writes straight into aligned rows.
constexpr LONG kScalerAlign = 64;

LONG AbsHeight(const BITMAPINFOHEADER& bih) { return bih.biHeight < 0 ? -bih.biHeight : bih.biHeight; }

// The stride of the first plane: DIB rows padded to four bytes for the packed formats.
LONG StrideOf(const OutputFormat& f, const BITMAPINFOHEADER& bih) {
  if (f.layout == Layout::Packed) return ((bih.biWidth * bih.biBitCount / 8) + 3) & ~3;
  return f.pixels == AV_PIX_FMT_P010LE ? bih.biWidth * 2 : bih.biWidth;
}

// The bytes of one picture: 4:2:0 layouts carry half as many chroma bytes as luma bytes.
LONG ImageSize(const OutputFormat& f, const BITMAPINFOHEADER& bih) {
  const LONG luma = StrideOf(f, bih) * AbsHeight(bih);
  return f.layout == Layout::Packed ? luma : luma + luma / 2;
}

bool Is420(const OutputFormat& f) { return f.layout != Layout::Packed; }

// A 4:2:0 picture of whole chroma samples: even sizes only.
bool Fits420(const BITMAPINFOHEADER& bih) { return bih.biWidth % 2 == 0 && AbsHeight(bih) % 2 == 0; }

// The planes of a sample of the format (its header's size) at buffer.
TPicturePlanes SamplePlanes(const OutputFormat& f, const BITMAPINFOHEADER& bih, BYTE* buffer) {
  TPicturePlanes p;
  const LONG stride = StrideOf(f, bih), height = AbsHeight(bih);
  const ptrdiff_t luma = ptrdiff_t(stride) * height;
  switch (f.layout) {
    case Layout::Packed:
      if (f.rgb && bih.biHeight > 0) {
        p.data[0] = buffer + ptrdiff_t(height - 1) * stride;
        p.strides[0] = -stride;
      } else {
        p.data[0] = buffer;
        p.strides[0] = stride;
      }
      break;
    case Layout::Planar420:
    case Layout::SwappedPlanar420: {
      const bool swapped = f.layout == Layout::SwappedPlanar420;
      p.data[0] = buffer;
      p.data[swapped ? 2 : 1] = buffer + luma;
      p.data[swapped ? 1 : 2] = buffer + luma + luma / 4;
      p.strides[0] = stride;
      p.strides[1] = p.strides[2] = stride / 2;
      break;
    }
    case Layout::Interleaved420:
      p.data[0] = buffer;
      p.data[1] = buffer + luma;
      p.strides[0] = p.strides[1] = stride;
      break;
  }
  return p;
}

const REGPINTYPES kInputTypes = {&MEDIATYPE_Video, &MEDIASUBTYPE_NULL};
const REGPINTYPES kOutputTypes = {&MEDIATYPE_Video, &MEDIASUBTYPE_NULL};
const REGFILTERPINS kPins[] = {
    {const_cast<LPWSTR>(u"In"), FALSE, FALSE, FALSE, FALSE, nullptr, nullptr, 1, &kInputTypes},
    {const_cast<LPWSTR>(u"Out"), FALSE, TRUE, FALSE, FALSE, nullptr, nullptr, 1, &kOutputTypes},
};

const TBCClassFactory* const kFactory =
    new TBCClassFactory(CreateFromFactory<TVideoDecoderFilter>, "Kinetra Video Decoder", CLSID_KinetraVideoDecoder,
                        CLSID_LegacyAmFilterCategory, MERIT_NORMAL, static_cast<ULONG>(std::size(kPins)), kPins);

}  // namespace

TVideoDecoderFilter::TVideoDecoderFilter(TBCClassFactory* factory, IUnknown* controller)
    : TBCVideoTransformFilter(factory, controller),
      TFilterPages({CLSID_KinetraDecoderOutputPage}),
      FCore([this](const AVFrame& frame) { return DeliverFrame(frame); }) {}

TVideoDecoderFilter::~TVideoDecoderFilter() { CloseCodec(); }

void TVideoDecoderFilter::CloseCodec() {
  FCore.Close();
  FConverter.Reset();
  FRaw = nullptr;
}

HRESULT TVideoDecoderFilter::CheckInputMediaType(const AM_MEDIA_TYPE* mediaType) {
  if (!mediaType) return E_POINTER;
  if (mediaType->majortype != MEDIATYPE_Video) return VFW_E_TYPE_NOT_ACCEPTED;
  const BITMAPINFOHEADER* bih = BitmapHeaderOf(*mediaType);
  if (!bih || bih->biWidth <= 0 || bih->biWidth > 16384 || bih->biHeight == 0 || AbsHeight(*bih) > 16384)
    return VFW_E_TYPE_NOT_ACCEPTED;
  if (RawVideoFormatOf(mediaType->subtype))
    return mediaType->formattype == FORMAT_VideoInfo ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  const AVCodecID id = CodecIdForMediaType(*mediaType);
  if (id == AV_CODEC_ID_NONE || !avcodec_find_decoder(id)) return VFW_E_TYPE_NOT_ACCEPTED;
  return S_OK;
}

HRESULT TVideoDecoderFilter::CheckTransform(const AM_MEDIA_TYPE* inType, const AM_MEDIA_TYPE* outType) {
  if (!inType || !outType) return E_POINTER;
  const OutputFormat* format = OutputFormatOf(*outType);
  const BITMAPINFOHEADER* in = BitmapHeaderOf(*inType);
  const BITMAPINFOHEADER* out = BitmapHeaderOf(*outType);
  if (!format || !in || !out) return VFW_E_TYPE_NOT_ACCEPTED;
  if (out->biBitCount != format->bits || out->biWidth < in->biWidth || AbsHeight(*out) != AbsHeight(*in))
    return VFW_E_TYPE_NOT_ACCEPTED;
  if (Is420(*format) && (!Fits420(*in) || !Fits420(*out))) return VFW_E_TYPE_NOT_ACCEPTED;
  return S_OK;
}

HRESULT TVideoDecoderFilter::GetMediaType(int position, AM_MEDIA_TYPE* mediaType) {
  if (!mediaType) return E_POINTER;
  if (position < 0) return E_INVALIDARG;
  const AM_MEDIA_TYPE* inType = InputPin()->GetCurrentMediaType();
  const BITMAPINFOHEADER* in = BitmapHeaderOf(*inType);
  if (!in) return E_UNEXPECTED;
  // Pictures of odd sizes have no 4:2:0 layout: their list starts at RGB32.
  const OutputFormat* offered = std::begin(kOutputs);
  if (!Fits420(*in))
    while (Is420(*offered)) ++offered;
  if (position >= std::end(kOutputs) - offered) return VFW_S_NO_MORE_ITEMS;
  const OutputFormat& f = offered[position];
  const bool masks = f.compression == BI_BITFIELDS;
  const size_t size = sizeof(VIDEOINFOHEADER) + (masks ? 3 * sizeof(DWORD) : 0);
  auto* block = static_cast<BYTE*>(CoTaskMemAlloc(size));
  if (!block) return E_OUTOFMEMORY;
  std::memset(block, 0, size);
  auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(block);
  vih->AvgTimePerFrame = reinterpret_cast<const VIDEOINFOHEADER*>(inType->pbFormat)->AvgTimePerFrame;
  vih->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  vih->bmiHeader.biWidth = in->biWidth;
  vih->bmiHeader.biHeight = AbsHeight(*in);
  vih->bmiHeader.biPlanes = 1;
  vih->bmiHeader.biBitCount = f.bits;
  vih->bmiHeader.biCompression = f.compression;
  vih->bmiHeader.biSizeImage = static_cast<DWORD>(ImageSize(f, vih->bmiHeader));
  if (masks) {
    const DWORD bits[3] = {0xF800, 0x07E0, 0x001F};
    std::memcpy(block + sizeof(VIDEOINFOHEADER), bits, sizeof bits);
  }
  *mediaType = AM_MEDIA_TYPE{};
  mediaType->majortype = MEDIATYPE_Video;
  mediaType->subtype = *f.subtype;
  mediaType->bFixedSizeSamples = TRUE;
  mediaType->lSampleSize = vih->bmiHeader.biSizeImage;
  mediaType->formattype = FORMAT_VideoInfo;
  mediaType->cbFormat = static_cast<ULONG>(size);
  mediaType->pbFormat = block;
  return S_OK;
}

HRESULT TVideoDecoderFilter::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) {
  const AM_MEDIA_TYPE* outType = OutputPin()->GetCurrentMediaType();
  const OutputFormat* format = OutputFormatOf(*outType);
  const BITMAPINFOHEADER* out = BitmapHeaderOf(*outType);
  if (!format || !out) return E_UNEXPECTED;
  const LONG size = ImageSize(*format, *out);
  if (request->cBuffers < 2) request->cBuffers = 2;
  if (request->cbBuffer < size) request->cbBuffer = size;
  // Aligned buffers let the scaler write straight into samples whose rows suit it.
  if (request->cbAlign < kScalerAlign) request->cbAlign = kScalerAlign;
  ALLOCATOR_PROPERTIES actual{};
  const HRESULT hr = allocator->SetProperties(request, &actual);
  if (FAILED(hr)) return hr;
  return actual.cbBuffer < size ? E_FAIL : S_OK;
}

HRESULT TVideoDecoderFilter::StartStreaming() {
  const HRESULT hr = TBCVideoTransformFilter::StartStreaming();
  if (FAILED(hr) || FCore.IsOpen() || FRaw) return hr;
  const AM_MEDIA_TYPE* inType = InputPin()->GetCurrentMediaType();
  FRaw = RawVideoFormatOf(inType->subtype);
  if (!FRaw && !FCore.Open(*inType)) return VFW_E_TYPE_NOT_ACCEPTED;
  const REFERENCE_TIME avg = reinterpret_cast<const VIDEOINFOHEADER*>(inType->pbFormat)->AvgTimePerFrame;
  FFrameLength = avg > 0 ? avg : 400000;
  FNextTime = 0;
  FDiscontinuity = true;
  FCore.Flush();
  return S_OK;
}

HRESULT TVideoDecoderFilter::StopStreaming() {
  CloseCodec();
  return TBCVideoTransformFilter::StopStreaming();
}

HRESULT TVideoDecoderFilter::Receive(IMediaSample* sample) {
  if (!FCore.IsOpen() && !FRaw) return E_UNEXPECTED;
  if (FInput->SampleProps()->dwStreamId != AM_STREAM_MEDIA) return FOutput->Deliver(sample);
  const bool skip = ShouldSkipFrame(sample);
  if (skip || FRaw) {
    if (sample->GetActualDataLength() > 0) FCore.CountInput();
    if (!skip) return ReceiveRaw(sample);
    FSampleSkipped = true;
    return S_OK;
  }
  // A damaged packet costs its frame only: decoding goes on with the next one.
  bool refused = false;
  const HRESULT hr = FCore.Decode(sample, &refused);
  if (refused) FSampleSkipped = true;
  return hr;
}

HRESULT TVideoDecoderFilter::DeliverFrame(const AVFrame& frame) {
  const bool timed = frame.best_effort_timestamp != AV_NOPTS_VALUE;
  const REFERENCE_TIME start = timed ? frame.best_effort_timestamp : FNextTime;
  const REFERENCE_TIME stop = start + (frame.pkt_duration > 0 ? frame.pkt_duration : FFrameLength);
  FNextTime = stop;
  TPictureSource picture;
  for (int i = 0; i < 4; ++i) {
    picture.data[i] = frame.data[i];
    picture.strides[i] = frame.linesize[i];
  }
  picture.format = static_cast<AVPixelFormat>(frame.format);
  picture.width = frame.width;
  picture.height = frame.height;
  return DeliverPicture(picture, start, stop);
}

HRESULT TVideoDecoderFilter::ReceiveRaw(IMediaSample* sample) {
  const BITMAPINFOHEADER* in = BitmapHeaderOf(*InputPin()->GetCurrentMediaType());
  BYTE* data = nullptr;
  sample->GetPointer(&data);
  TPictureSource picture;
  // A sample shorter than one picture is damaged: it costs its frame only.
  if (!in || !RawPlanes(*FRaw, *in, data, sample->GetActualDataLength(), picture.data, picture.strides)) {
    FSampleSkipped = true;
    return S_OK;
  }
  FCore.CountOutput();
  REFERENCE_TIME start = 0, stop = 0;
  const HRESULT times = sample->GetTime(&start, &stop);
  if (FAILED(times)) start = FNextTime;
  if (times != S_OK || stop <= start) stop = start + FFrameLength;
  FNextTime = stop;
  picture.format = FRaw->pixels;
  picture.width = in->biWidth;
  picture.height = AbsHeight(*in);
  return DeliverPicture(picture, start, stop);
}

HRESULT TVideoDecoderFilter::DeliverPicture(const TPictureSource& picture, REFERENCE_TIME start, REFERENCE_TIME stop) {
  if (stop <= 0) return S_OK;
  ComPtr<IMediaSample> outSample;
  HRESULT hr = FOutput->GetDeliveryBuffer(&outSample, nullptr, nullptr, FSampleSkipped ? AM_GBF_PREVFRAMESKIPPED : 0);
  if (FAILED(hr)) return hr;
  // The renderer may hand out a buffer of another layout (a wider stride, the other row
  // order): the sample carries the type, which becomes the connection's.
  AM_MEDIA_TYPE* changed = nullptr;
  if (outSample->GetMediaType(&changed) == S_OK && changed) {
    if (CheckTransform(InputPin()->GetCurrentMediaType(), changed) == S_OK) OutputPin()->SetMediaType(changed);
    DeleteMediaType(changed);
  }
  const AM_MEDIA_TYPE* outType = OutputPin()->GetCurrentMediaType();
  const OutputFormat* format = OutputFormatOf(*outType);
  const BITMAPINFOHEADER* out = BitmapHeaderOf(*outType);
  const BITMAPINFOHEADER* in = BitmapHeaderOf(*InputPin()->GetCurrentMediaType());
  if (!format || !out || !in) return E_UNEXPECTED;
  const LONG size = ImageSize(*format, *out);
  BYTE* buffer = nullptr;
  outSample->GetPointer(&buffer);
  if (!buffer || outSample->GetSize() < size) return E_FAIL;
  if (!FConverter.Convert(picture, format->pixels, in->biWidth, AbsHeight(*out), SamplePlanes(*format, *out, buffer)))
    return E_FAIL;
  outSample->SetActualDataLength(size);
  REFERENCE_TIME s = start, e = stop;
  outSample->SetTime(&s, &e);
  outSample->SetMediaTime(nullptr, nullptr);
  outSample->SetSyncPoint(TRUE);
  outSample->SetPreroll(FALSE);
  outSample->SetDiscontinuity(FDiscontinuity ? TRUE : FALSE);
  FDiscontinuity = false;
  hr = FOutput->Deliver(outSample.Get());
  FSampleSkipped = false;
  return hr;
}

HRESULT TVideoDecoderFilter::EndOfStream() {
  {
    TBCAutoLock lock(ReceiveLock());
    FCore.Drain();
    if (FCore.DecodedNothing()) NotifyEvent(EC_ERRORABORT, VFW_E_UNSUPPORTED_VIDEO, 0);
  }
  return TBCVideoTransformFilter::EndOfStream();
}

HRESULT TVideoDecoderFilter::EndFlush() {
  {
    TBCAutoLock lock(ReceiveLock());
    FCore.Flush();
    FDiscontinuity = true;
    FNextTime = 0;
  }
  return TBCVideoTransformFilter::EndFlush();
}

}  // namespace kinetra::filters
