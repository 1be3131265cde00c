/*
 * Turns uncompressed pictures or PCM sound into encoded packets with libavcodec and hands them to
 * a callback. Open builds the codec context and, for sound, a resampler and a sample FIFO; whether
 * the FIFO exists then decides which path Encode takes. Pictures are scaled and sent one by one,
 * sound is resampled and cut into codec frames, and both paths end in Drain. Finish has to come
 * after the last Encode and before Close, or what the FIFO and the encoder still hold is lost.
 */
#include "StreamEncoder.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

#include "CodecTypes.h"
#include "dshow/MediaTypeCopy.h"
#include "dshow/Uuids.h"

namespace kinetra::filters {
namespace {

constexpr int64_t kUnits = 10000000;
// Samples per frame for codecs that report no frame size; also the FIFO's first capacity, which
// grows on writing.
constexpr int kPcmFrameSamples = 4096;

// RGB32 and RGB24 samples store blue first, hence the BGR formats. AV_PIX_FMT_NONE makes
// OpenEncoder refuse the input.
AVPixelFormat InputPixels(const AM_MEDIA_TYPE& mt) {
  if (mt.majortype != MEDIATYPE_Video) return AV_PIX_FMT_NONE;
  if (mt.subtype == MEDIASUBTYPE_RGB32) return AV_PIX_FMT_BGRA;
  if (mt.subtype == MEDIASUBTYPE_RGB24) return AV_PIX_FMT_BGR24;
  if (mt.subtype == MEDIASUBTYPE_YUY2) return AV_PIX_FMT_YUYV422;
  return AV_PIX_FMT_NONE;
}

// The result points into mt's format block and lives no longer than it. A zero nBlockAlign is
// refused because EncodeSound divides by it.
const WAVEFORMATEX* PcmInput(const AM_MEDIA_TYPE& mt) {
  if (mt.majortype != MEDIATYPE_Audio || mt.subtype != MEDIASUBTYPE_PCM || mt.formattype != FORMAT_WaveFormatEx ||
      !mt.pbFormat || mt.cbFormat < sizeof(WAVEFORMATEX))
    return nullptr;
  const auto* wfx = reinterpret_cast<const WAVEFORMATEX*>(mt.pbFormat);
  if ((wfx->wBitsPerSample != 16 && wfx->wBitsPerSample != 8) || wfx->nChannels == 0 || wfx->nChannels > 8 ||
      wfx->nSamplesPerSec == 0 || wfx->nBlockAlign == 0)
    return nullptr;
  return wfx;
}

// Without a positive frame time in a VIDEOINFOHEADER the interval is 1/30 s, 333333 units.
REFERENCE_TIME FrameInterval(const AM_MEDIA_TYPE& mt) {
  if (mt.formattype == FORMAT_VideoInfo && mt.cbFormat >= sizeof(VIDEOINFOHEADER)) {
    const REFERENCE_TIME t = reinterpret_cast<const VIDEOINFOHEADER*>(mt.pbFormat)->AvgTimePerFrame;
    if (t > 0) return t;
  }
  return kUnits / 30;
}

// The codec's list ends with 0; no list means the codec names no restriction.
bool RateSupported(const AVCodec& codec, int rate) {
  if (!codec.supported_samplerates) return true;
  for (const int* r = codec.supported_samplerates; *r; ++r)
    if (*r == rate) return true;
  return false;
}

// Rows are padded to 4 bytes: 322 pixels of 24 bits take 966 bytes, so the stride is 968.
LONG StrideOf(const BITMAPINFOHEADER& bih) { return ((bih.biWidth * bih.biBitCount / 8) + 3) & ~3; }

}  // namespace

// The caller owns the returned context; nullptr means the encoder is absent, the input unsuitable
// or the open failed. Zero fields in target take their value from the input or a default.
AVCodecContext* OpenEncoder(const TEncoderTarget& target, const AM_MEDIA_TYPE& in) {
  // The codecs report their settings and statistics on every open and close; failures
  // reach the graph as HRESULTs, so only fatal messages are printed.
  static std::once_flag quiet;
  std::call_once(quiet, [] { av_log_set_level(AV_LOG_FATAL); });
  const AVCodec* codec = avcodec_find_encoder_by_name(target.encoder);
  if (!codec) return nullptr;
  AVCodecContext* c = avcodec_alloc_context3(codec);
  if (!c) return nullptr;
  AVDictionary* options = nullptr;
  if (codec->type == AVMEDIA_TYPE_VIDEO) {
    const BITMAPINFOHEADER* bih = BitmapHeaderOf(in);
    if (!bih || InputPixels(in) == AV_PIX_FMT_NONE || bih->biWidth < 2 || bih->biHeight == 0 ||
        std::abs(bih->biHeight) < 2) {
      avcodec_free_context(&c);
      return nullptr;
    }
    // Sizes are rounded down to even numbers, as 4:2:0 chroma needs; EncodePicture scales the
    // whole picture to them, so 321 wide becomes 320 without cropping.
    c->width = (target.width ? target.width : bih->biWidth) & ~1;
    c->height = (target.height ? target.height : std::abs(bih->biHeight)) & ~1;
    c->pix_fmt = codec->pix_fmts ? codec->pix_fmts[0] : AV_PIX_FMT_YUV420P;
    const REFERENCE_TIME interval = target.frameInterval ? target.frameInterval : FrameInterval(in);
    // The time base is one frame interval: 333333 units reduce to 1/30. MPEG-4 allows no
    // denominator above 65535.
    av_reduce(&c->time_base.num, &c->time_base.den, interval, kUnits, 65535);
    c->framerate = av_inv_q(c->time_base);
    // Without B-frames packets leave in presentation order.
    c->max_b_frames = 0;
    // Two seconds between key frames: 60 at 30/1, but 58 at 30000/1001, since the division
    // truncates to 29.
    c->gop_size = 2 * std::max(1, c->framerate.num / std::max(1, c->framerate.den));
    // Frame threading would delay the output by several pictures; slice threading does not.
    c->thread_type = FF_THREAD_SLICE;
    c->bit_rate = target.bitRate;
    switch (target.tuning) {
      case TEncoderTuning::Mjpeg:
        c->flags |= AV_CODEC_FLAG_QSCALE;
        c->global_quality = FF_QP2LAMBDA * 3;
        break;
      case TEncoderTuning::Mpeg4:
        c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        if (!c->bit_rate) c->bit_rate = int64_t(c->width) * c->height * 8;  // 600 kbit/s at 320x240
        break;
      case TEncoderTuning::H264:
        c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        av_dict_set(&options, "preset", "veryfast", 0);
        av_dict_set(&options, "tune", "zerolatency", 0);
        av_dict_set(&options, "crf", "23", 0);
        break;
      case TEncoderTuning::Wmv:
        c->gop_size = 10 * std::max(1, c->framerate.num / std::max(1, c->framerate.den));
        break;
      case TEncoderTuning::Audio:
        break;
    }
    // An explicit key frame distance overrides the one chosen by any tuning above.
    if (target.keyFrameSeconds)
      c->gop_size = target.keyFrameSeconds * std::max(1, c->framerate.num / std::max(1, c->framerate.den));
  } else {
    const WAVEFORMATEX* wfx = PcmInput(in);
    const int rate = target.sampleRate ? target.sampleRate : wfx ? int(wfx->nSamplesPerSec) : 0;
    if (!wfx || !RateSupported(*codec, rate)) {
      avcodec_free_context(&c);
      return nullptr;
    }
    const int channels = target.channels ? target.channels : wfx->nChannels;
    c->sample_rate = rate;
    av_channel_layout_default(&c->ch_layout, channels);
    c->sample_fmt = codec->sample_fmts ? codec->sample_fmts[0] : AV_SAMPLE_FMT_S16;
    // One tick is one sample, which lets SendAudio advance the pts by its sample count.
    c->time_base = AVRational{1, c->sample_rate};
    c->bit_rate = target.bitRate ? target.bitRate : 64000 * std::min(channels, 2);
    c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  }
  // avcodec_open2 leaves unrecognised entries in options, so the dictionary is freed on success
  // and failure alike.
  const int r = avcodec_open2(c, codec, &options);
  av_dict_free(&options);
  if (r < 0) avcodec_free_context(&c);
  return c;
}

HRESULT TStreamEncoder::Open(const TEncoderTarget& target, const AM_MEDIA_TYPE& in) {
  Close();
  if (HRESULT hr = CopyMediaTypeInto(&FIn, in); FAILED(hr)) return hr;
  FDropToRate = target.dropToRate;
  FCodec = OpenEncoder(target, in);
  FFrame = av_frame_alloc();
  FPacket = av_packet_alloc();
  if (!FCodec || !FFrame || !FPacket) return E_FAIL;
  FNextPts = 0;
  FLastPts = AV_NOPTS_VALUE;
  // Only PCM input gets a FIFO. 8-bit PCM is unsigned, 16-bit signed.
  if (const WAVEFORMATEX* wfx = PcmInput(in)) {
    AVChannelLayout layout{};
    av_channel_layout_default(&layout, wfx->nChannels);
    const AVSampleFormat inFormat = wfx->wBitsPerSample == 8 ? AV_SAMPLE_FMT_U8 : AV_SAMPLE_FMT_S16;
    if (swr_alloc_set_opts2(&FResampler, &FCodec->ch_layout, FCodec->sample_fmt, FCodec->sample_rate, &layout,
                            inFormat, int(wfx->nSamplesPerSec), 0, nullptr) < 0 ||
        swr_init(FResampler) < 0)
      return E_FAIL;
    FFifo = av_audio_fifo_alloc(FCodec->sample_fmt, FCodec->ch_layout.nb_channels, kPcmFrameSamples);
    if (!FFifo) return E_OUTOFMEMORY;
  }
  return S_OK;
}

// Can be called repeatedly: the calls given a pointer's address reset it themselves, while the
// scaler and the FIFO are passed by value and need resetting here.
void TStreamEncoder::Close() {
  avcodec_free_context(&FCodec);
  av_frame_free(&FFrame);
  av_packet_free(&FPacket);
  sws_freeContext(FScaler);
  FScaler = nullptr;
  swr_free(&FResampler);
  if (FFifo) av_audio_fifo_free(FFifo);
  FFifo = nullptr;
  FreeMediaTypeContents(FIn);
}

HRESULT TStreamEncoder::Encode(IMediaSample* sample, const TPacketSink& sink) {
  if (!FCodec) return E_UNEXPECTED;
  BYTE* data = nullptr;
  if (HRESULT hr = sample->GetPointer(&data); FAILED(hr)) return hr;
  const LONG size = sample->GetActualDataLength();
  return FFifo ? EncodeSound(data, size, sink) : EncodePicture(sample, data, size, sink);
}

HRESULT TStreamEncoder::EncodePicture(IMediaSample* sample, const BYTE* data, LONG size, const TPacketSink& sink) {
  const BITMAPINFOHEADER* bih = BitmapHeaderOf(FIn);
  const AVPixelFormat pixels = InputPixels(FIn);
  const LONG height = std::abs(bih->biHeight);
  const LONG stride = StrideOf(*bih);
  if (size < stride * height) return S_OK;  // a short picture is skipped
  REFERENCE_TIME start = 0, stop = 0;
  // With a 1/30 time base a start of 333333 rounds to pts 1. An untimed picture follows directly
  // after the last one.
  int64_t pts = SUCCEEDED(sample->GetTime(&start, &stop))
                    ? av_rescale_q(start, AVRational{1, int(kUnits)}, FCodec->time_base)
                    : FNextPts;
  // Encoders need rising pts. Pictures at 0 and 100000 both round to 0 at 1/30: the second is
  // dropped when FDropToRate is set, otherwise moved to 1.
  if (FLastPts != AV_NOPTS_VALUE && pts <= FLastPts) {
    if (FDropToRate) return S_OK;
    pts = FLastPts + 1;
  }
  FScaler = sws_getCachedContext(FScaler, bih->biWidth, int(height), pixels, FCodec->width, FCodec->height,
                                 FCodec->pix_fmt, SWS_BILINEAR, nullptr, nullptr, nullptr);
  if (!FScaler) return E_FAIL;
  // The encoder may still reference the previous picture's buffer, so each picture gets a new one.
  // Unref also clears the fields, which is why they are set again.
  av_frame_unref(FFrame);
  FFrame->format = FCodec->pix_fmt;
  FFrame->width = FCodec->width;
  FFrame->height = FCodec->height;
  if (av_frame_get_buffer(FFrame, 0) < 0) return E_OUTOFMEMORY;
  const uint8_t* planes[4] = {data, nullptr, nullptr, nullptr};
  int strides[4] = {int(stride), 0, 0, 0};
  // A positive height means the last row comes first for RGB, while YUY2 is top-down whatever the
  // sign. For 240 rows of 1280 bytes reading starts at offset 305920 and steps by -1280.
  if (pixels != AV_PIX_FMT_YUYV422 && bih->biHeight > 0) {  // bottom-up rows
    planes[0] = data + ptrdiff_t(height - 1) * stride;
    strides[0] = -int(stride);
  }
  sws_scale(FScaler, planes, strides, 0, int(height), FFrame->data, FFrame->linesize);
  FLastPts = pts;
  FNextPts = pts + 1;
  FFrame->pts = pts;
  if (avcodec_send_frame(FCodec, FFrame) < 0) return E_FAIL;
  return Drain(sink);
}

// Sample times play no part here: the pts counts output samples from 0. Bytes beyond the last
// whole block are ignored.
HRESULT TStreamEncoder::EncodeSound(const BYTE* data, LONG size, const TPacketSink& sink) {
  const int inSamples = size / PcmInput(FIn)->nBlockAlign;
  if (inSamples <= 0) return S_OK;
  // An upper bound that includes samples the resampler still holds; swr_convert returns the real
  // count.
  const int outSamples = swr_get_out_samples(FResampler, inSamples);
  uint8_t** converted = nullptr;
  if (av_samples_alloc_array_and_samples(&converted, nullptr, FCodec->ch_layout.nb_channels, outSamples,
                                         FCodec->sample_fmt, 0) < 0)
    return E_OUTOFMEMORY;
  const uint8_t* input[1] = {data};
  const int got = swr_convert(FResampler, converted, outSamples, input, inSamples);
  if (got > 0) av_audio_fifo_write(FFifo, reinterpret_cast<void**>(converted), got);
  // The samples are one block starting at converted[0], the pointer array another, so both are
  // freed.
  av_freep(&converted[0]);
  av_freep(&converted);
  const int frameSize = FCodec->frame_size > 0 ? FCodec->frame_size : kPcmFrameSamples;
  // With a frame size of 1024, 2500 waiting samples give two frames and 452 stay for the next
  // call.
  while (av_audio_fifo_size(FFifo) >= frameSize)
    if (HRESULT hr = SendAudio(frameSize, sink); FAILED(hr)) return hr;
  return S_OK;
}

// The FIFO must hold at least count samples; both callers check its size first.
HRESULT TStreamEncoder::SendAudio(int count, const TPacketSink& sink) {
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
  return Drain(sink);
}

HRESULT TStreamEncoder::Finish(const TPacketSink& sink) {
  if (!FCodec) return S_OK;
  if (FFifo && av_audio_fifo_size(FFifo) > 0) {
    // Codecs of a fixed frame size take a short last frame only when they say so.
    const bool variable = FCodec->codec->capabilities & (AV_CODEC_CAP_VARIABLE_FRAME_SIZE | AV_CODEC_CAP_SMALL_LAST_FRAME);
    // Otherwise the remainder, shorter than a frame, is not encoded.
    if (variable || FCodec->frame_size == 0) SendAudio(av_audio_fifo_size(FFifo), sink);
  }
  // A null frame starts the final drain; the encoder takes no further input until it is opened
  // again.
  avcodec_send_frame(FCodec, nullptr);
  return Drain(sink);
}

// EAGAIN means the encoder wants more input, EOF that the drain after Finish is complete; both are
// success.
HRESULT TStreamEncoder::Drain(const TPacketSink& sink) {
  for (;;) {
    const int r = avcodec_receive_packet(FCodec, FPacket);
    if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return S_OK;
    if (r < 0) return E_FAIL;
    const HRESULT hr = sink(*FPacket);
    // The sink may use the packet only during its call. Unref comes before the check so that a
    // failing sink leaves no data behind.
    av_packet_unref(FPacket);
    if (FAILED(hr)) return hr;
  }
}

}  // namespace kinetra::filters
