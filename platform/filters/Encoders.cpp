// The compressors on libavcodec, listed by the device enumerator in their categories:
// video (CLSID_VideoCompressorCategory) MJPEG, MPEG-4 Part 2 and H.264 (libx264); audio
// (CLSID_AudioCompressorCategory) PCM, MP3 (libmp3lame) and AAC.
//
// Video compressors take RGB32, RGB24 (either row order) and YUY2 and put out one packet
// per picture: no B-frames, no look-ahead and slice threads only, so a capture graph
// stopped at any moment loses no picture inside the encoder. Output times are the input
// times on the codec's clock (the input's frame rate). Audio compressors take 8/16-bit PCM
// at a rate the codec supports and put out the codec's frames, timed by the samples
// counted. The output type carries the codec's configuration bytes (CodecTypes.h), made
// when the input connects by opening the codec once.
//
// Threads and locks: as TBCTransformFilter. Receive and EndOfStream run on the streaming
// thread under the receive lock and own the codec state; StartStreaming and StopStreaming
// open and close it on the control thread with both locks held; the output type is made
// under the filter lock at connection.
#include <algorithm>
#include <cstring>
#include <mutex>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include "CodecTypes.h"
#include "Kinetra/BaseClass/ClassFactory.h"
#include "Kinetra/BaseClass/Transform.h"
#include "Kinetra/DSUtil/MediaTypeUtil.h"
#include "WriterClasses.h"
#include "dshow/Errors.h"
#include "dshow/MediaTypeCopy.h"
#include "dshow/Uuids.h"

namespace kinetra::filters {
namespace {

constexpr int64_t kUnits = 10000000;
constexpr int kPcmFrameSamples = 4096;

enum class TTuning { Mjpeg, Mpeg4, H264, Audio };

struct TEncoderKind {
  const char* name;
  const GUID* classId;
  const char* encoder;  // libavcodec's encoder name
  AVMediaType type;
  TTuning tuning;
};

const TEncoderKind kMjpeg = {"Kinetra MJPEG Compressor", &CLSID_KinetraMjpegCompressor, "mjpeg", AVMEDIA_TYPE_VIDEO,
                             TTuning::Mjpeg};
const TEncoderKind kMpeg4 = {"Kinetra MPEG-4 Compressor", &CLSID_KinetraMpeg4Compressor, "mpeg4", AVMEDIA_TYPE_VIDEO,
                             TTuning::Mpeg4};
const TEncoderKind kH264 = {"Kinetra H.264 Compressor", &CLSID_KinetraH264Compressor, "libx264", AVMEDIA_TYPE_VIDEO,
                            TTuning::H264};
const TEncoderKind kPcm = {"Kinetra PCM Compressor", &CLSID_KinetraPcmCompressor, "pcm_s16le", AVMEDIA_TYPE_AUDIO,
                           TTuning::Audio};
const TEncoderKind kMp3 = {"Kinetra MP3 Compressor", &CLSID_KinetraMp3Compressor, "libmp3lame", AVMEDIA_TYPE_AUDIO,
                           TTuning::Audio};
const TEncoderKind kAac = {"Kinetra AAC Compressor", &CLSID_KinetraAacCompressor, "aac", AVMEDIA_TYPE_AUDIO,
                           TTuning::Audio};

// The raw layout of a video input; AV_PIX_FMT_NONE for other types.
AVPixelFormat InputPixels(const AM_MEDIA_TYPE& mt) {
  if (mt.majortype != MEDIATYPE_Video) return AV_PIX_FMT_NONE;
  if (mt.subtype == MEDIASUBTYPE_RGB32) return AV_PIX_FMT_BGRA;
  if (mt.subtype == MEDIASUBTYPE_RGB24) return AV_PIX_FMT_BGR24;
  if (mt.subtype == MEDIASUBTYPE_YUY2) return AV_PIX_FMT_YUYV422;
  return AV_PIX_FMT_NONE;
}

const WAVEFORMATEX* PcmInput(const AM_MEDIA_TYPE& mt) {
  if (mt.majortype != MEDIATYPE_Audio || mt.subtype != MEDIASUBTYPE_PCM || mt.formattype != FORMAT_WaveFormatEx ||
      !mt.pbFormat || mt.cbFormat < sizeof(WAVEFORMATEX))
    return nullptr;
  const auto* wfx = reinterpret_cast<const WAVEFORMATEX*>(mt.pbFormat);
  if ((wfx->wBitsPerSample != 16 && wfx->wBitsPerSample != 8) || wfx->nChannels == 0 || wfx->nChannels > 8)
    return nullptr;
  return wfx;
}

REFERENCE_TIME FrameInterval(const AM_MEDIA_TYPE& mt) {
  if (mt.formattype == FORMAT_VideoInfo && mt.cbFormat >= sizeof(VIDEOINFOHEADER)) {
    const REFERENCE_TIME t = reinterpret_cast<const VIDEOINFOHEADER*>(mt.pbFormat)->AvgTimePerFrame;
    if (t > 0) return t;
  }
  return kUnits / 30;
}

bool RateSupported(const AVCodec& codec, int rate) {
  if (!codec.supported_samplerates) return true;
  for (const int* r = codec.supported_samplerates; *r; ++r)
    if (*r == rate) return true;
  return false;
}

// An opened encoder for the input type, null when the type or the codec does not fit.
AVCodecContext* OpenEncoder(const TEncoderKind& kind, const AM_MEDIA_TYPE& in) {
  // The codecs report their settings and statistics on every open and close; failures
  // reach the graph as HRESULTs, so only fatal messages are printed.
  static std::once_flag quiet;
  std::call_once(quiet, [] { av_log_set_level(AV_LOG_FATAL); });
  const AVCodec* codec = avcodec_find_encoder_by_name(kind.encoder);
  if (!codec) return nullptr;
  AVCodecContext* c = avcodec_alloc_context3(codec);
  if (!c) return nullptr;
  AVDictionary* options = nullptr;
  if (kind.type == AVMEDIA_TYPE_VIDEO) {
    const BITMAPINFOHEADER* bih = BitmapHeaderOf(in);
    if (!bih || InputPixels(in) == AV_PIX_FMT_NONE || bih->biWidth < 2 || bih->biHeight == 0) {
      avcodec_free_context(&c);
      return nullptr;
    }
    c->width = bih->biWidth & ~1;
    c->height = std::abs(bih->biHeight) & ~1;
    c->pix_fmt = codec->pix_fmts ? codec->pix_fmts[0] : AV_PIX_FMT_YUV420P;
    av_reduce(&c->time_base.num, &c->time_base.den, FrameInterval(in), kUnits, 65535);
    c->framerate = av_inv_q(c->time_base);
    c->max_b_frames = 0;
    c->gop_size = 2 * std::max(1, c->framerate.num / std::max(1, c->framerate.den));
    c->thread_type = FF_THREAD_SLICE;
    switch (kind.tuning) {
      case TTuning::Mjpeg:
        c->flags |= AV_CODEC_FLAG_QSCALE;
        c->global_quality = FF_QP2LAMBDA * 3;
        break;
      case TTuning::Mpeg4:
        c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        c->bit_rate = int64_t(c->width) * c->height * 8;  // 600 kbit/s at 320x240
        break;
      case TTuning::H264:
        c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        av_dict_set(&options, "preset", "veryfast", 0);
        av_dict_set(&options, "tune", "zerolatency", 0);
        av_dict_set(&options, "crf", "23", 0);
        break;
      case TTuning::Audio:
        break;
    }
  } else {
    const WAVEFORMATEX* wfx = PcmInput(in);
    if (!wfx || !RateSupported(*codec, int(wfx->nSamplesPerSec))) {
      avcodec_free_context(&c);
      return nullptr;
    }
    c->sample_rate = int(wfx->nSamplesPerSec);
    av_channel_layout_default(&c->ch_layout, wfx->nChannels);
    c->sample_fmt = codec->sample_fmts ? codec->sample_fmts[0] : AV_SAMPLE_FMT_S16;
    c->time_base = AVRational{1, c->sample_rate};
    c->bit_rate = 64000 * std::min<int>(wfx->nChannels, 2);
    c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  }
  const int r = avcodec_open2(c, codec, &options);
  av_dict_free(&options);
  if (r < 0) avcodec_free_context(&c);
  return c;
}

class TEncoderFilter final : public TBCTransformFilter {
 public:
  TEncoderFilter(TBCClassFactory* factory, IUnknown* controller, const TEncoderKind& kind)
      : TBCTransformFilter(factory, controller), FKind(kind) {}
  ~TEncoderFilter() override {
    CloseCodec();
    FreeMediaTypeContents(FOutType);
  }

  HRESULT CheckInputMediaType(const AM_MEDIA_TYPE* mt) override {
    if (!mt) return E_POINTER;
    AVCodecContext* c = OpenEncoder(FKind, *mt);
    const bool ok = c != nullptr;
    avcodec_free_context(&c);
    return ok ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }
  HRESULT SetMediaType(PIN_DIRECTION direction, const AM_MEDIA_TYPE* mt) override {
    if (direction != PINDIR_INPUT) return S_OK;
    AVCodecContext* c = OpenEncoder(FKind, *mt);
    if (!c) return VFW_E_TYPE_NOT_ACCEPTED;
    AVCodecParameters* par = avcodec_parameters_alloc();
    AM_MEDIA_TYPE out{};
    const bool made = par && avcodec_parameters_from_context(par, c) >= 0 &&
                      MediaTypeForStream(*par, c->framerate, &out);
    if (made && out.majortype == MEDIATYPE_Video && out.formattype == FORMAT_VideoInfo)
      reinterpret_cast<VIDEOINFOHEADER*>(out.pbFormat)->AvgTimePerFrame = FrameInterval(*mt);
    avcodec_parameters_free(&par);
    avcodec_free_context(&c);
    if (!made) return E_FAIL;
    FreeMediaTypeContents(FOutType);
    FOutType = out;
    return S_OK;
  }
  HRESULT CheckTransform(const AM_MEDIA_TYPE* in, const AM_MEDIA_TYPE* out) override {
    if (!in || !out) return E_POINTER;
    if (!FInput || !FInput->IsConnected()) return VFW_E_NOT_CONNECTED;
    return out->majortype == FOutType.majortype && out->subtype == FOutType.subtype ? S_OK
                                                                                     : VFW_E_TYPE_NOT_ACCEPTED;
  }
  HRESULT GetMediaType(int position, AM_MEDIA_TYPE* mt) override {
    if (!mt) return E_POINTER;
    if (position < 0) return E_INVALIDARG;
    if (!FInput || !FInput->IsConnected()) return VFW_E_NOT_CONNECTED;
    if (position > 0) return VFW_S_NO_MORE_ITEMS;
    return CopyMediaTypeInto(mt, FOutType);
  }
  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override {
    LONG size = 256 * 1024;
    if (const BITMAPINFOHEADER* bih = BitmapHeaderOf(*FInput->GetCurrentMediaType()))
      size = std::max<LONG>(size, bih->biWidth * std::abs(bih->biHeight) * 4);
    request->cBuffers = std::max<LONG>(request->cBuffers, 4);
    request->cbBuffer = std::max(request->cbBuffer, size);
    request->cbAlign = std::max<LONG>(request->cbAlign, 1);
    ALLOCATOR_PROPERTIES actual{};
    if (HRESULT hr = allocator->SetProperties(request, &actual); FAILED(hr)) return hr;
    return actual.cbBuffer >= size ? S_OK : E_FAIL;
  }

  HRESULT StartStreaming() override {
    CloseCodec();
    FCodec = OpenEncoder(FKind, *FInput->GetCurrentMediaType());
    FFrame = av_frame_alloc();
    FPacket = av_packet_alloc();
    if (!FCodec || !FFrame || !FPacket) return E_FAIL;
    FNextPts = 0;
    FLastPts = AV_NOPTS_VALUE;
    if (FKind.type == AVMEDIA_TYPE_AUDIO) {
      const auto* wfx = PcmInput(*FInput->GetCurrentMediaType());
      AVChannelLayout layout{};
      av_channel_layout_default(&layout, wfx->nChannels);
      const AVSampleFormat inFormat = wfx->wBitsPerSample == 8 ? AV_SAMPLE_FMT_U8 : AV_SAMPLE_FMT_S16;
      if (swr_alloc_set_opts2(&FResampler, &FCodec->ch_layout, FCodec->sample_fmt, FCodec->sample_rate, &layout,
                              inFormat, int(wfx->nSamplesPerSec), 0, nullptr) < 0 ||
          swr_init(FResampler) < 0)
        return E_FAIL;
      FFifo = av_audio_fifo_alloc(FCodec->sample_fmt, FCodec->ch_layout.nb_channels, kPcmFrameSamples);
      if (!FFifo) return E_FAIL;
    }
    return S_OK;
  }
  HRESULT StopStreaming() override {
    CloseCodec();
    return S_OK;
  }

  HRESULT Receive(IMediaSample* sample) override {
    if (!FCodec) return E_UNEXPECTED;
    if (FInput->SampleProps()->dwStreamId != AM_STREAM_MEDIA) return FOutput->Deliver(sample);
    BYTE* data = nullptr;
    if (HRESULT hr = sample->GetPointer(&data); FAILED(hr)) return hr;
    const LONG size = sample->GetActualDataLength();
    return FKind.type == AVMEDIA_TYPE_VIDEO ? EncodePicture(sample, data, size) : EncodeSound(data, size);
  }
  HRESULT EndOfStream() override {
    {
      TBCAutoLock lock(ReceiveLock());
      if (FCodec) {
        if (FFifo && av_audio_fifo_size(FFifo) > 0) SendAudio(av_audio_fifo_size(FFifo));
        avcodec_send_frame(FCodec, nullptr);
        DeliverPackets();
      }
    }
    return TBCTransformFilter::EndOfStream();
  }

 private:
  HRESULT EncodePicture(IMediaSample* sample, const BYTE* data, LONG size) {
    const AM_MEDIA_TYPE& in = *FInput->GetCurrentMediaType();
    const BITMAPINFOHEADER* bih = BitmapHeaderOf(in);
    const AVPixelFormat pixels = InputPixels(in);
    const LONG height = std::abs(bih->biHeight);
    const LONG stride = ((bih->biWidth * bih->biBitCount / 8) + 3) & ~3;
    if (size < stride * height) return S_OK;  // a short picture is skipped
    FScaler = sws_getCachedContext(FScaler, FCodec->width, FCodec->height, pixels, FCodec->width, FCodec->height,
                                   FCodec->pix_fmt, SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (!FScaler) return E_FAIL;
    av_frame_unref(FFrame);
    FFrame->format = FCodec->pix_fmt;
    FFrame->width = FCodec->width;
    FFrame->height = FCodec->height;
    if (av_frame_get_buffer(FFrame, 0) < 0) return E_OUTOFMEMORY;
    const uint8_t* planes[4] = {data, nullptr, nullptr, nullptr};
    int strides[4] = {int(stride), 0, 0, 0};
    if (pixels != AV_PIX_FMT_YUYV422 && bih->biHeight > 0) {  // bottom-up rows
      planes[0] = data + ptrdiff_t(height - 1) * stride;
      strides[0] = -int(stride);
    }
    sws_scale(FScaler, planes, strides, 0, FCodec->height, FFrame->data, FFrame->linesize);
    REFERENCE_TIME start = 0, stop = 0;
    int64_t pts = SUCCEEDED(sample->GetTime(&start, &stop))
                      ? av_rescale_q(start, AVRational{1, int(kUnits)}, FCodec->time_base)
                      : FNextPts;
    if (FLastPts != AV_NOPTS_VALUE && pts <= FLastPts) pts = FLastPts + 1;
    FLastPts = pts;
    FNextPts = pts + 1;
    FFrame->pts = pts;
    if (avcodec_send_frame(FCodec, FFrame) < 0) return E_FAIL;
    return DeliverPackets();
  }

  HRESULT EncodeSound(const BYTE* data, LONG size) {
    const int blockAlign = std::max<int>(1, PcmInput(*FInput->GetCurrentMediaType())->nBlockAlign);
    const int inSamples = size / blockAlign;
    if (inSamples <= 0) return S_OK;
    const int outSamples = swr_get_out_samples(FResampler, inSamples);
    uint8_t** converted = nullptr;
    if (av_samples_alloc_array_and_samples(&converted, nullptr, FCodec->ch_layout.nb_channels, outSamples,
                                           FCodec->sample_fmt, 0) < 0)
      return E_OUTOFMEMORY;
    const uint8_t* input[1] = {data};
    const int got = swr_convert(FResampler, converted, outSamples, input, inSamples);
    if (got > 0) av_audio_fifo_write(FFifo, reinterpret_cast<void**>(converted), got);
    av_freep(&converted[0]);
    av_freep(&converted);
    const int frameSize = FCodec->frame_size > 0 ? FCodec->frame_size : kPcmFrameSamples;
    while (av_audio_fifo_size(FFifo) >= frameSize)
      if (HRESULT hr = SendAudio(frameSize); FAILED(hr)) return hr;
    return S_OK;
  }

  // Receive lock held: count samples from the FIFO as one codec frame.
  HRESULT SendAudio(int count) {
    av_frame_unref(FFrame);
    FFrame->format = FCodec->sample_fmt;
    FFrame->nb_samples = count;
    FFrame->sample_rate = FCodec->sample_rate;
    if (av_channel_layout_copy(&FFrame->ch_layout, &FCodec->ch_layout) < 0 || av_frame_get_buffer(FFrame, 0) < 0)
      return E_OUTOFMEMORY;
    av_audio_fifo_read(FFifo, reinterpret_cast<void**>(FFrame->data), count);
    FFrame->pts = FNextPts;
    FNextPts += count;
    if (avcodec_send_frame(FCodec, FFrame) < 0) return E_FAIL;
    return DeliverPackets();
  }

  HRESULT DeliverPackets() {
    for (;;) {
      const int r = avcodec_receive_packet(FCodec, FPacket);
      if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return S_OK;
      if (r < 0) return E_FAIL;
      const HRESULT hr = DeliverPacket(*FPacket);
      av_packet_unref(FPacket);
      if (FAILED(hr)) return hr;
    }
  }

  HRESULT DeliverPacket(const AVPacket& packet) {
    IMediaSample* out = nullptr;
    if (HRESULT hr = FOutput->GetDeliveryBuffer(&out, nullptr, nullptr, 0); FAILED(hr)) return hr;
    BYTE* buffer = nullptr;
    out->GetPointer(&buffer);
    if (out->GetSize() < packet.size) {
      out->Release();
      return E_FAIL;
    }
    std::memcpy(buffer, packet.data, size_t(packet.size));
    out->SetActualDataLength(packet.size);
    const AVRational units{1, int(kUnits)};
    REFERENCE_TIME start = av_rescale_q(packet.pts, FCodec->time_base, units);
    REFERENCE_TIME stop = av_rescale_q(packet.pts + std::max<int64_t>(packet.duration, 1), FCodec->time_base, units);
    out->SetTime(&start, &stop);
    out->SetSyncPoint((packet.flags & AV_PKT_FLAG_KEY) ? TRUE : FALSE);
    out->SetDiscontinuity(FALSE);
    out->SetPreroll(FALSE);
    const HRESULT hr = FOutput->Deliver(out);
    out->Release();
    return hr;
  }

  void CloseCodec() {
    avcodec_free_context(&FCodec);
    av_frame_free(&FFrame);
    av_packet_free(&FPacket);
    sws_freeContext(FScaler);
    FScaler = nullptr;
    swr_free(&FResampler);
    if (FFifo) av_audio_fifo_free(FFifo);
    FFifo = nullptr;
  }

  const TEncoderKind& FKind;
  AM_MEDIA_TYPE FOutType{};
  AVCodecContext* FCodec = nullptr;
  AVFrame* FFrame = nullptr;
  AVPacket* FPacket = nullptr;
  SwsContext* FScaler = nullptr;
  SwrContext* FResampler = nullptr;
  AVAudioFifo* FFifo = nullptr;
  int64_t FNextPts = 0;
  int64_t FLastPts = AV_NOPTS_VALUE;
};

template <const TEncoderKind& K>
TBCUnknown* CreateEncoder(TBCClassFactory* factory, IUnknown* controller) {
  return new TEncoderFilter(factory, controller, K);
}

const REGPINTYPES kVideoType = {&MEDIATYPE_Video, &GUID_NULL};
const REGPINTYPES kAudioType = {&MEDIATYPE_Audio, &GUID_NULL};
const REGFILTERPINS kVideoPins[] = {
    {const_cast<LPWSTR>(u"In"), FALSE, FALSE, FALSE, FALSE, nullptr, nullptr, 1, &kVideoType},
    {const_cast<LPWSTR>(u"Out"), FALSE, TRUE, FALSE, FALSE, nullptr, nullptr, 1, &kVideoType},
};
const REGFILTERPINS kAudioPins[] = {
    {const_cast<LPWSTR>(u"In"), FALSE, FALSE, FALSE, FALSE, nullptr, nullptr, 1, &kAudioType},
    {const_cast<LPWSTR>(u"Out"), FALSE, TRUE, FALSE, FALSE, nullptr, nullptr, 1, &kAudioType},
};

template <const TEncoderKind& K>
TBCClassFactory* Factory(REFCLSID category, const REGFILTERPINS* pins) {
  return new TBCClassFactory(CreateEncoder<K>, K.name, *K.classId, category, MERIT_DO_NOT_USE, 2, pins);
}

const TBCClassFactory* const kFactories[] = {
    Factory<kMjpeg>(CLSID_VideoCompressorCategory, kVideoPins), Factory<kMpeg4>(CLSID_VideoCompressorCategory, kVideoPins),
    Factory<kH264>(CLSID_VideoCompressorCategory, kVideoPins),  Factory<kPcm>(CLSID_AudioCompressorCategory, kAudioPins),
    Factory<kMp3>(CLSID_AudioCompressorCategory, kAudioPins),   Factory<kAac>(CLSID_AudioCompressorCategory, kAudioPins),
};

}  // namespace
}  // namespace kinetra::filters
