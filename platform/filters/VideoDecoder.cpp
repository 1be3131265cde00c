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

// Where the planes of a sample of the format (its header's size) lie in its buffer.
TBufferLayout LayoutOf(const OutputFormat& f, const BITMAPINFOHEADER& bih) {
  TBufferLayout l;
  const LONG stride = StrideOf(f, bih), height = AbsHeight(bih);
  const ptrdiff_t luma = ptrdiff_t(stride) * height;
  l.format = f.pixels;
  l.width = bih.biWidth;
  l.height = height;
  l.size = static_cast<size_t>(ImageSize(f, bih));
  l.strides[0] = stride;
  switch (f.layout) {
    case Layout::Packed:
      l.planes = 1;
      if (f.rgb && bih.biHeight > 0) {
        l.offsets[0] = ptrdiff_t(height - 1) * stride;
        l.strides[0] = -stride;
      }
      break;
    case Layout::Planar420:
    case Layout::SwappedPlanar420: {
      const bool swapped = f.layout == Layout::SwappedPlanar420;
      l.planes = 3;
      l.offsets[swapped ? 2 : 1] = luma;
      l.offsets[swapped ? 1 : 2] = luma + luma / 4;
      l.strides[1] = l.strides[2] = stride / 2;
      break;
    }
    case Layout::Interleaved420:
      l.planes = 2;
      l.offsets[1] = luma;
      l.strides[1] = stride;
      break;
  }
  return l;
}

// The planes of a sample of the format (its header's size) at buffer.
TPicturePlanes SamplePlanes(const OutputFormat& f, const BITMAPINFOHEADER& bih, BYTE* buffer) {
  const TBufferLayout l = LayoutOf(f, bih);
  TPicturePlanes p;
  for (int i = 0; i < l.planes; ++i) {
    p.data[i] = buffer + l.offsets[i];
    p.strides[i] = l.strides[i];
  }
  return p;
}

constexpr LONG AlignUp(LONG v, LONG align) { return (v + align - 1) / align * align; }

// libavcodec decodes whole macroblocks of 16 x 16 pixels (pairs of them in height for
// interlaced pictures): a picture of another size is decoded into a larger one and
// cropped. The padded layout holds the whole decoded picture, rows of whole 64-byte chroma
// rows, and announces the picture in its top-left corner by rcSource and rcTarget, so
// that the decoder's own buffers can be delivered as they are.
constexpr LONG kMacroblock = 16, kPaddedRows = 32, kPaddedStride = 128;

bool DecodesPadded(const BITMAPINFOHEADER& in) {
  return in.biWidth % kMacroblock != 0 || AbsHeight(in) % kMacroblock != 0;
}

// True when a picture of in's size, decoded whole, fits the layout.
bool HoldsDecodedPicture(const TBufferLayout& layout, const BITMAPINFOHEADER& in) {
  return layout.width >= AlignUp(in.biWidth, kMacroblock) && layout.height >= AlignUp(AbsHeight(in), kMacroblock);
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

// Buffers that may carry the decoder's own (reference) pictures must not be written
// downstream: where the connected type can carry them, the pin tries an allocator of its
// own marked read-only first.
class TVideoDecoderFilter::TOutputPin final : public TBCTransformOutputPin {
 public:
  TOutputPin(TVideoDecoderFilter* filter, HRESULT* hr)
      : TBCTransformOutputPin("Transform output pin", filter, hr, u"XForm Out"), FDecoder(filter) {}

  // Control thread, filter lock held (CompleteConnect).
  HRESULT DecideAllocator(IMemInputPin* pin, IMemAllocator** allocator) override {
    if (!pin || !allocator) return E_POINTER;
    FDecoder->FReadOnlyOutput = false;
    if (FDecoder->LendingLayout().planes > 0) {
      ComPtr<IMemAllocator> own;
      ALLOCATOR_PROPERTIES request{};
      pin->GetAllocatorRequirements(&request);
      if (request.cbAlign == 0) request.cbAlign = 1;
      if (SUCCEEDED(CreateMemoryAllocator(&own)) && SUCCEEDED(DecideBufferSize(own.Get(), &request)) &&
          SUCCEEDED(pin->NotifyAllocator(own.Get(), TRUE))) {
        if (*allocator) (*allocator)->Release();
        *allocator = own.Detach();
        FDecoder->FReadOnlyOutput = true;
        return S_OK;
      }
    }
    return TBCTransformOutputPin::DecideAllocator(pin, allocator);
  }

 private:
  TVideoDecoderFilter* const FDecoder;
};

TVideoDecoderFilter::TVideoDecoderFilter(TBCClassFactory* factory, IUnknown* controller)
    : TBCVideoTransformFilter(factory, controller),
      TFilterPages({CLSID_KinetraDecoderOutputPage}),
      FCore([this](const AVFrame& frame) { return DeliverFrame(frame); }) {}

TVideoDecoderFilter::~TVideoDecoderFilter() { CloseCodec(); }

TBCBasePin* TVideoDecoderFilter::GetPin(int index) {
  if (!FPinsCreated.load(std::memory_order_acquire)) {
    std::lock_guard<std::mutex> lock(FPinCreationLock);
    if (!FPinsCreated.load(std::memory_order_relaxed)) {
      HRESULT hr = S_OK;
      FInput = std::make_unique<TBCTransformInputPin>("Transform input pin", this, &hr, u"XForm In");
      FOutput = std::make_unique<TOutputPin>(this, &hr);
      FPinsCreated.store(true, std::memory_order_release);
    }
  }
  return TBCTransformFilter::GetPin(index);
}

void TVideoDecoderFilter::CloseCodec() {
  // The codec's threads end before the pool they take buffers from.
  FCore.Close();
  FFrames.Reset();
  FLendFrames = false;
  FConverter.Reset();
  FRaw = nullptr;
}

TBufferLayout TVideoDecoderFilter::LendingLayout() {
  const AM_MEDIA_TYPE* inType = InputPin()->GetCurrentMediaType();
  const AM_MEDIA_TYPE* outType = OutputPin()->GetCurrentMediaType();
  const OutputFormat* format = OutputFormatOf(*outType);
  const BITMAPINFOHEADER* in = BitmapHeaderOf(*inType);
  const BITMAPINFOHEADER* out = BitmapHeaderOf(*outType);
  if (!format || !in || !out || RawVideoFormatOf(inType->subtype) || format->pixels != AV_PIX_FMT_YUV420P ||
      CheckTransform(inType, outType) != S_OK)
    return TBufferLayout{};
  const TBufferLayout layout = LayoutOf(*format, *out);
  return HoldsDecodedPicture(layout, *in) && TFramePool::Suits(layout) ? layout : TBufferLayout{};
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
  if (out->biBitCount != format->bits || out->biWidth < in->biWidth || AbsHeight(*out) < AbsHeight(*in))
    return VFW_E_TYPE_NOT_ACCEPTED;
  // A taller picture announces the decoded one in its top-left corner.
  const RECT visible{0, 0, in->biWidth, AbsHeight(*in)};
  const RECT source = GetSourceRectFromMediaType(*outType);
  if (AbsHeight(*out) > AbsHeight(*in) && (source.left != visible.left || source.top != visible.top ||
                                            source.right != visible.right || source.bottom != visible.bottom))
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
  // Pictures of odd sizes have no 4:2:0 layout: their list starts at RGB32. Compressed
  // pictures that libavcodec decodes larger than they are come first in the padded I420
  // layout, which can carry the decoder's own buffers.
  size_t skipped = 0;
  if (!Fits420(*in))
    while (Is420(kOutputs[skipped])) ++skipped;
  const bool padded = Fits420(*in) && DecodesPadded(*in) && !RawVideoFormatOf(inType->subtype);
  const size_t first = padded ? 1 : 0, index = static_cast<size_t>(position);
  if (index >= first + std::size(kOutputs) - skipped) return VFW_S_NO_MORE_ITEMS;
  const bool padding = index < first;
  const OutputFormat& f = kOutputs[padding ? 0 : skipped + index - first];
  const bool masks = f.compression == BI_BITFIELDS;
  const size_t size = sizeof(VIDEOINFOHEADER) + (masks ? 3 * sizeof(DWORD) : 0);
  auto* block = static_cast<BYTE*>(CoTaskMemAlloc(size));
  if (!block) return E_OUTOFMEMORY;
  std::memset(block, 0, size);
  auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(block);
  vih->AvgTimePerFrame = reinterpret_cast<const VIDEOINFOHEADER*>(inType->pbFormat)->AvgTimePerFrame;
  vih->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  vih->bmiHeader.biWidth = padding ? AlignUp(in->biWidth, kPaddedStride) : in->biWidth;
  vih->bmiHeader.biHeight = padding ? AlignUp(AbsHeight(*in), kPaddedRows) : AbsHeight(*in);
  if (padding) vih->rcSource = vih->rcTarget = RECT{0, 0, in->biWidth, AbsHeight(*in)};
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
  FLendFrames = !FRaw && FReadOnlyOutput && FFrames.Start(LendingLayout());
  if (!FRaw && !FCore.Open(*inType, [this](AVCodecContext* codec) { FFrames.Attach(codec); })) {
    FFrames.Reset();
    FLendFrames = false;
    return VFW_E_TYPE_NOT_ACCEPTED;
  }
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
  // The frame goes as it is when it lies in the pool's layout at the connected size.
  const BITMAPINFOHEADER* in = BitmapHeaderOf(*InputPin()->GetCurrentMediaType());
  const bool lend = FLendFrames && in && frame.width == in->biWidth && frame.height == AbsHeight(*in) &&
                    FFrames.Holds(frame);
  return DeliverPicture(picture, start, stop, lend ? &frame : nullptr);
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
  return DeliverPicture(picture, start, stop, nullptr);
}

HRESULT TVideoDecoderFilter::DeliverPicture(const TPictureSource& picture, REFERENCE_TIME start, REFERENCE_TIME stop,
                                            const AVFrame* lend) {
  if (stop <= 0) return S_OK;
  ComPtr<IMediaSample> outSample;
  HRESULT hr = FOutput->GetDeliveryBuffer(&outSample, nullptr, nullptr, FSampleSkipped ? AM_GBF_PREVFRAMESKIPPED : 0);
  if (FAILED(hr)) return hr;
  // The renderer may hand out a buffer of another layout (a wider stride, the other row
  // order): the sample carries the type, which becomes the connection's.
  AM_MEDIA_TYPE* changed = nullptr;
  if (outSample->GetMediaType(&changed) == S_OK && changed) {
    if (CheckTransform(InputPin()->GetCurrentMediaType(), changed) == S_OK) {
      OutputPin()->SetMediaType(changed);
      FLendFrames = false;  // the pool's buffers have the former layout
      lend = nullptr;
    }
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
  // Only the picture is written: rows below it in a padded layout are outside rcSource.
  if (!(lend && SUCCEEDED(FFrames.Lend(*lend, outSample.Get()))) &&
      !FConverter.Convert(picture, format->pixels, in->biWidth, AbsHeight(*in), SamplePlanes(*format, *out, buffer)))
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
