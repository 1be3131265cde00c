// The video decoder on libavcodec and libswscale (see VideoDecoder.h).
#include "filters/VideoDecoder.h"

#include <algorithm>
#include <cstring>

extern "C" {
#include <libavutil/imgutils.h>
}

#include "Kinetra/BaseClass/ClassFactory.h"
#include "Kinetra/DSUtil/MediaTypeUtil.h"
#include "dshow/Errors.h"
#include "dshow/Evcode.h"
#include "dshow/Uuids.h"

namespace kinetra::filters {
namespace {

struct OutputFormat {
  const GUID* subtype;
  WORD bits;
  DWORD compression;
  AVPixelFormat pixels;
  bool rgb;
};

const OutputFormat kOutputs[] = {
    {&MEDIASUBTYPE_RGB32, 32, BI_RGB, AV_PIX_FMT_BGRA, true},
    {&MEDIASUBTYPE_RGB24, 24, BI_RGB, AV_PIX_FMT_BGR24, true},
    {&MEDIASUBTYPE_RGB555, 16, BI_RGB, AV_PIX_FMT_RGB555LE, true},
    {&MEDIASUBTYPE_RGB565, 16, BI_BITFIELDS, AV_PIX_FMT_RGB565LE, true},
    {&MEDIASUBTYPE_YUY2, 16, 0x32595559 /* 'YUY2' */, AV_PIX_FMT_YUYV422, false},
};

const OutputFormat* OutputFormatOf(const AM_MEDIA_TYPE& mt) {
  if (mt.majortype != MEDIATYPE_Video) return nullptr;
  for (const OutputFormat& f : kOutputs)
    if (mt.subtype == *f.subtype) return &f;
  return nullptr;
}

// The alignment of the scaler's rows and of the output buffers.
constexpr LONG kScalerAlign = 64;

LONG StrideOf(const BITMAPINFOHEADER& bih) { return ((bih.biWidth * bih.biBitCount / 8) + 3) & ~3; }

LONG AbsHeight(const BITMAPINFOHEADER& bih) { return bih.biHeight < 0 ? -bih.biHeight : bih.biHeight; }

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
    : TBCVideoTransformFilter(factory, controller), TFilterPages({CLSID_KinetraDecoderOutputPage}) {}

TVideoDecoderFilter::~TVideoDecoderFilter() { CloseCodec(); }

void TVideoDecoderFilter::CloseCodec() {
  avcodec_free_context(&FCodec);
  sws_freeContext(FScaler);
  FScaler = nullptr;
  av_packet_free(&FPacket);
  av_frame_free(&FFrame);
  av_frame_free(&FScaled);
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
  return S_OK;
}

HRESULT TVideoDecoderFilter::GetMediaType(int position, AM_MEDIA_TYPE* mediaType) {
  if (!mediaType) return E_POINTER;
  if (position < 0) return E_INVALIDARG;
  if (position >= static_cast<int>(std::size(kOutputs))) return VFW_S_NO_MORE_ITEMS;
  const AM_MEDIA_TYPE* inType = InputPin()->GetCurrentMediaType();
  const BITMAPINFOHEADER* in = BitmapHeaderOf(*inType);
  if (!in) return E_UNEXPECTED;
  const OutputFormat& f = kOutputs[position];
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
  vih->bmiHeader.biSizeImage = static_cast<DWORD>(StrideOf(vih->bmiHeader) * AbsHeight(*in));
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
  const BITMAPINFOHEADER* out = BitmapHeaderOf(*OutputPin()->GetCurrentMediaType());
  if (!out) return E_UNEXPECTED;
  const LONG size = StrideOf(*out) * AbsHeight(*out);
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
  if (FAILED(hr) || FCodec || FRaw) return hr;
  const AM_MEDIA_TYPE* inType = InputPin()->GetCurrentMediaType();
  FRaw = RawVideoFormatOf(inType->subtype);
  if (!FRaw) {
    FCodec = OpenDecoder(*inType);
    FPacket = av_packet_alloc();
    FFrame = av_frame_alloc();
  }
  FScaled = av_frame_alloc();
  if ((!FRaw && (!FCodec || !FPacket || !FFrame)) || !FScaled) {
    CloseCodec();
    return VFW_E_TYPE_NOT_ACCEPTED;
  }
  const REFERENCE_TIME avg = reinterpret_cast<const VIDEOINFOHEADER*>(inType->pbFormat)->AvgTimePerFrame;
  FFrameLength = avg > 0 ? avg : 400000;
  FNextTime = 0;
  FDiscontinuity = true;
  FPacketsIn = FPicturesOut = 0;
  return S_OK;
}

HRESULT TVideoDecoderFilter::StopStreaming() {
  CloseCodec();
  return TBCVideoTransformFilter::StopStreaming();
}

HRESULT TVideoDecoderFilter::Receive(IMediaSample* sample) {
  if (!FCodec && !FRaw) return E_UNEXPECTED;
  if (FInput->SampleProps()->dwStreamId != AM_STREAM_MEDIA) return FOutput->Deliver(sample);
  if (sample->GetActualDataLength() > 0) ++FPacketsIn;
  if (ShouldSkipFrame(sample)) {
    FSampleSkipped = true;
    return S_OK;
  }
  if (FRaw) return ReceiveRaw(sample);
  BYTE* data = nullptr;
  sample->GetPointer(&data);
  const LONG length = sample->GetActualDataLength();
  if (!CopyToPacket(data, length, FPacket)) return E_OUTOFMEMORY;
  REFERENCE_TIME start = 0, stop = 0;
  const HRESULT times = sample->GetTime(&start, &stop);
  FPacket->pts = SUCCEEDED(times) ? start : AV_NOPTS_VALUE;
  FPacket->duration = times == S_OK && stop > start ? stop - start : 0;
  if (sample->IsSyncPoint() == S_OK) FPacket->flags |= AV_PKT_FLAG_KEY;
  int r = avcodec_send_packet(FCodec, FPacket);
  if (r == AVERROR(EAGAIN)) {
    if (const HRESULT hr = DeliverFrames(); FAILED(hr)) return hr;
    r = avcodec_send_packet(FCodec, FPacket);
  }
  av_packet_unref(FPacket);
  // A damaged packet costs its frame only: decoding goes on with the next one.
  FSampleSkipped = r < 0;
  return DeliverFrames();
}

HRESULT TVideoDecoderFilter::DeliverFrames() {
  for (;;) {
    const int r = avcodec_receive_frame(FCodec, FFrame);
    if (r < 0) return S_OK;
    ++FPicturesOut;
    const HRESULT hr = DeliverFrame(*FFrame);
    av_frame_unref(FFrame);
    if (FAILED(hr)) return hr;
  }
}

HRESULT TVideoDecoderFilter::DeliverFrame(const AVFrame& frame) {
  const bool timed = frame.best_effort_timestamp != AV_NOPTS_VALUE;
  const REFERENCE_TIME start = timed ? frame.best_effort_timestamp : FNextTime;
  const REFERENCE_TIME stop = start + (frame.pkt_duration > 0 ? frame.pkt_duration : FFrameLength);
  FNextTime = stop;
  return DeliverPicture(frame.data, frame.linesize, frame.width, frame.height,
                        static_cast<AVPixelFormat>(frame.format), start, stop);
}

HRESULT TVideoDecoderFilter::ReceiveRaw(IMediaSample* sample) {
  const BITMAPINFOHEADER* in = BitmapHeaderOf(*InputPin()->GetCurrentMediaType());
  BYTE* data = nullptr;
  sample->GetPointer(&data);
  const uint8_t* planes[4];
  int strides[4];
  // A sample shorter than one picture is damaged: it costs its frame only.
  if (!in || !RawPlanes(*FRaw, *in, data, sample->GetActualDataLength(), planes, strides)) {
    FSampleSkipped = true;
    return S_OK;
  }
  ++FPicturesOut;
  REFERENCE_TIME start = 0, stop = 0;
  const HRESULT times = sample->GetTime(&start, &stop);
  if (FAILED(times)) start = FNextTime;
  if (times != S_OK || stop <= start) stop = start + FFrameLength;
  FNextTime = stop;
  const LONG height = in->biHeight < 0 ? -in->biHeight : in->biHeight;
  return DeliverPicture(planes, strides, in->biWidth, height, FRaw->pixels, start, stop);
}

HRESULT TVideoDecoderFilter::DeliverPicture(const uint8_t* const planes[4], const int strides[4], int width,
                                            int height, AVPixelFormat pixels, REFERENCE_TIME start,
                                            REFERENCE_TIME stop) {
  if (stop <= 0) return S_OK;
  IMediaSample* outSample = nullptr;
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
  if (!format || !out || !in) {
    outSample->Release();
    return E_UNEXPECTED;
  }
  const LONG outWidth = in->biWidth;
  const LONG outHeight = AbsHeight(*out);
  const LONG stride = StrideOf(*out);
  BYTE* buffer = nullptr;
  outSample->GetPointer(&buffer);
  if (!buffer || outSample->GetSize() < stride * outHeight) {
    outSample->Release();
    return E_FAIL;
  }
  FScaler = sws_getCachedContext(FScaler, width, height, pixels, outWidth, outHeight, format->pixels, SWS_BICUBIC,
                                 nullptr, nullptr, nullptr);
  if (!FScaler) {
    outSample->Release();
    return E_FAIL;
  }
  // The sample's rows: bottom-up for RGB with a positive height, top-down otherwise.
  const bool bottomUp = format->rgb && out->biHeight > 0;
  const size_t rowBytes = std::min<size_t>(size_t(stride), size_t(av_image_get_linesize(format->pixels, outWidth, 0)));
  // The scaler writes whole blocks of pixels, past the end of a row whose length is no
  // multiple of its block: straight into the sample only when the rows are unpadded and
  // aligned as its own frames' rows are, else into its own frame and then row by row.
  const bool direct = rowBytes == size_t(stride) && stride % kScalerAlign == 0 &&
                      reinterpret_cast<uintptr_t>(buffer) % kScalerAlign == 0;
  if (direct) {
    uint8_t* rows[4] = {bottomUp ? buffer + ptrdiff_t(outHeight - 1) * stride : buffer, nullptr, nullptr, nullptr};
    const int rowStrides[4] = {bottomUp ? -stride : stride, 0, 0, 0};
    sws_scale(FScaler, planes, strides, 0, height, rows, rowStrides);
  } else {
    if (FScaled->width != outWidth || FScaled->height != outHeight || FScaled->format != format->pixels) {
      av_frame_unref(FScaled);
      FScaled->width = outWidth;
      FScaled->height = outHeight;
      FScaled->format = format->pixels;
      if (av_frame_get_buffer(FScaled, kScalerAlign) < 0) av_frame_unref(FScaled);
    }
    if (!FScaled->data[0]) {
      outSample->Release();
      return E_FAIL;
    }
    sws_scale(FScaler, planes, strides, 0, height, FScaled->data, FScaled->linesize);
    for (LONG y = 0; y < outHeight; ++y) {
      BYTE* row = buffer + ptrdiff_t(bottomUp ? outHeight - 1 - y : y) * stride;
      std::memcpy(row, FScaled->data[0] + ptrdiff_t(y) * FScaled->linesize[0], rowBytes);
    }
  }
  outSample->SetActualDataLength(stride * outHeight);
  REFERENCE_TIME s = start, e = stop;
  outSample->SetTime(&s, &e);
  outSample->SetMediaTime(nullptr, nullptr);
  outSample->SetSyncPoint(TRUE);
  outSample->SetPreroll(FALSE);
  outSample->SetDiscontinuity(FDiscontinuity ? TRUE : FALSE);
  FDiscontinuity = false;
  hr = FOutput->Deliver(outSample);
  outSample->Release();
  FSampleSkipped = false;
  return hr;
}

HRESULT TVideoDecoderFilter::EndOfStream() {
  {
    TBCAutoLock lock(ReceiveLock());
    if (FCodec) {
      avcodec_send_packet(FCodec, nullptr);
      DeliverFrames();
      avcodec_flush_buffers(FCodec);
    }
    if (FPacketsIn > 0 && FPicturesOut == 0) NotifyEvent(EC_ERRORABORT, VFW_E_UNSUPPORTED_VIDEO, 0);
  }
  return TBCVideoTransformFilter::EndOfStream();
}

HRESULT TVideoDecoderFilter::EndFlush() {
  {
    TBCAutoLock lock(ReceiveLock());
    if (FCodec) avcodec_flush_buffers(FCodec);
    FDiscontinuity = true;
    FNextTime = 0;
    FPacketsIn = FPicturesOut = 0;
  }
  return TBCVideoTransformFilter::EndFlush();
}

}  // namespace kinetra::filters
