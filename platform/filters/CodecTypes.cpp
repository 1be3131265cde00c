// Media types of FFmpeg streams (see CodecTypes.h for the layout).
#include "filters/CodecTypes.h"

#include <algorithm>
#include <cstring>
#include <utility>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
}

#include "com/Com.h"
#include "dshow/Uuids.h"
#include "filters/FFmpegLog.h"

namespace kinetra::filters {
namespace {

// Translates between FFmpeg's stream parameters and DirectShow media types, in both directions.
// MediaTypeForStream branches into video and audio; video tries the table of uncompressed layouts
// first and falls back to a type built from a tag or codec number. On the way back, OpenDecoder
// finds the codec through CodecIdForMediaType and fills a context from the format block.
// RawImageSize measures a picture both when a type is built and when RawPlanes checks a buffer, so
// the two agree. The tables are constant and nothing is kept between calls.
const AVCodecTag* const kVideoTags[] = {avformat_get_riff_video_tags(), nullptr};
// FFmpeg's tag lookups walk a list of tables up to a null pointer, hence the closing nullptr in
// both arrays.
const AVCodecTag* const kAudioTags[] = {avformat_get_riff_audio_tags(), nullptr};

// Subtypes made from tags differ only in Data1. Comparing the other fields with those of tag 0
// tells whether Data1 may be read as a tag.
bool HasFourccBase(REFGUID g) {
  const GUID base = FourccGuid(0);
  return g.Data2 == base.Data2 && g.Data3 == base.Data3 && std::memcmp(g.Data4, base.Data4, 8) == 0;
}

bool HasKinetraBase(REFGUID g) {
  return g.Data2 == kKinetraCodecBase.Data2 && g.Data3 == kKinetraCodecBase.Data3 &&
         std::memcmp(g.Data4, kKinetraCodecBase.Data4, 8) == 0;
}

// CodecIdForMediaType reverses this by reading Data1 back, so the filters at both ends must agree
// on FFmpeg's codec numbering.
GUID KinetraCodecGuid(AVCodecID id) {
  GUID g = kKinetraCodecBase;
  g.Data1 = static_cast<uint32_t>(id);
  return g;
}

// A format block of header bytes followed by extradata, from the task allocator.
BYTE* AllocateFormat(const void* header, size_t headerSize, const AVCodecParameters& par, ULONG* size) {
  const size_t extra = par.extradata && par.extradata_size > 0 ? size_t(par.extradata_size) : 0;
  // The size is written only on success; after a null result the caller's cbFormat is unchanged.
  BYTE* block = static_cast<BYTE*>(CoTaskMemAlloc(headerSize + extra));
  if (!block) return nullptr;
  std::memcpy(block, header, headerSize);
  if (extra) std::memcpy(block + headerSize, par.extradata, extra);
  *size = static_cast<ULONG>(headerSize + extra);
  return block;
}

// A row is unique by subtype and also by pixel format together with tag, and the two searches rely
// on that. I420, IYUV and YV12 share one pixel format and differ by tag. RGB32 and RGB24 hold blue
// first in memory, hence BGRA and BGR24.
const RawVideoFormat kRawFormats[] = {
    {&MEDIASUBTYPE_RGB32, AV_PIX_FMT_BGRA, 32, BI_RGB, true, false},
    {&MEDIASUBTYPE_RGB24, AV_PIX_FMT_BGR24, 24, BI_RGB, true, false},
    {&MEDIASUBTYPE_YUY2, AV_PIX_FMT_YUYV422, 16, MKTAG('Y', 'U', 'Y', '2'), false, false},
    {&MEDIASUBTYPE_UYVY, AV_PIX_FMT_UYVY422, 16, MKTAG('U', 'Y', 'V', 'Y'), false, false},
    {&MEDIASUBTYPE_I420, AV_PIX_FMT_YUV420P, 12, MKTAG('I', '4', '2', '0'), false, false},
    {&MEDIASUBTYPE_IYUV, AV_PIX_FMT_YUV420P, 12, MKTAG('I', 'Y', 'U', 'V'), false, false},
    {&MEDIASUBTYPE_YV12, AV_PIX_FMT_YUV420P, 12, MKTAG('Y', 'V', '1', '2'), false, true},
    {&MEDIASUBTYPE_NV12, AV_PIX_FMT_NV12, 12, MKTAG('N', 'V', '1', '2'), false, false},
};

// The standard layout of an uncompressed stream: its pixel format stored under the
// layout's own tag (BI_RGB, that is tag 0, for RGB, whose rows are then padded as a DIB's).
// A raw stream under another tag may differ in row padding or sample meaning.
const RawVideoFormat* StandardRawFormatOf(const AVCodecParameters& par) {
  if (par.codec_id != AV_CODEC_ID_RAWVIDEO) return nullptr;
  for (const RawVideoFormat& f : kRawFormats)
    if (par.format == f.pixels && par.codec_tag == f.compression) return &f;
  return nullptr;
}

// FFmpeg marks uncompressed RGB stored bottom-up (an AVI bitmap of positive height) by
// configuration bytes ending in "BottomUp"; other RGB is top-down.
bool IsBottomUp(const AVCodecParameters& par) {
  static constexpr char kMark[] = "BottomUp";
  // The mark is 9 bytes long because sizeof counts the closing zero, which must be the last byte
  // of the extradata. The length test before it keeps the comparison inside the block.
  return par.extradata && par.extradata_size >= int(sizeof kMark) &&
         std::memcmp(par.extradata + par.extradata_size - sizeof kMark, kMark, sizeof kMark) == 0;
}

// An uncompressed picture per sample, in a standard layout.
bool RawVideoType(const RawVideoFormat& f, const AVCodecParameters& par, AVRational frameRate, AM_MEDIA_TYPE* mt) {
  VIDEOINFOHEADER vih{};
  vih.rcSource = {0, 0, par.width, par.height};
  vih.rcTarget = vih.rcSource;
  // An unknown rate leaves the interval at 0. Otherwise av_rescale rounds to the nearest unit:
  // 30000/1001 gives 333667.
  if (frameRate.num > 0 && frameRate.den > 0)
    vih.AvgTimePerFrame = av_rescale(10000000, frameRate.den, frameRate.num);
  vih.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  vih.bmiHeader.biWidth = par.width;
  // Only RGB uses the sign for row order: 480 top-down rows become -480. YUV keeps a positive
  // height although its rows run top-down.
  vih.bmiHeader.biHeight = f.rgb && !IsBottomUp(par) ? -par.height : par.height;
  vih.bmiHeader.biPlanes = 1;
  vih.bmiHeader.biBitCount = f.bits;
  vih.bmiHeader.biCompression = f.compression;
  // Reads the size from the header, so width and height must be set before this call. mt is still
  // untouched when the size is refused.
  const LONG size = RawImageSize(f, vih.bmiHeader);
  if (size <= 0) return false;
  vih.bmiHeader.biSizeImage = static_cast<DWORD>(size);
  // 640 by 480 in YUY2 is 614400 bytes, at 30 frames 147456000 bits per second. A result outside
  // the 32-bit range is reported as 0, and a zero denominator counts as 1.
  const int64_t bitRate = int64_t(size) * 8 * frameRate.num / std::max(frameRate.den, 1);
  vih.dwBitRate = static_cast<DWORD>(bitRate > 0 && bitRate < INT32_MAX ? bitRate : 0);
  mt->majortype = MEDIATYPE_Video;
  mt->subtype = *f.subtype;
  mt->bFixedSizeSamples = TRUE;
  mt->bTemporalCompression = FALSE;
  mt->lSampleSize = static_cast<ULONG>(size);
  mt->formattype = FORMAT_VideoInfo;
  mt->pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(sizeof vih));
  if (!mt->pbFormat) return false;
  std::memcpy(mt->pbFormat, &vih, sizeof vih);
  mt->cbFormat = sizeof vih;
  return true;
}

bool VideoType(const AVCodecParameters& par, AVRational frameRate, AM_MEDIA_TYPE* mt) {
  if (par.width <= 0 || par.height <= 0) return false;
  // Tried first, because the code below would announce uncompressed pictures as compressed samples
  // of varying size.
  if (const RawVideoFormat* raw = StandardRawFormatOf(par)) return RawVideoType(*raw, par, frameRate, mt);
  // A tag that the RIFF table gives to another codec, or to none, must not become the subtype:
  // CodecIdForMediaType would then find the wrong codec.
  const bool ownTag = par.codec_tag && av_codec_get_id(kVideoTags, par.codec_tag) == par.codec_id;
  uint32_t tag = ownTag ? par.codec_tag : av_codec_get_tag(kVideoTags, par.codec_id);
  mt->majortype = MEDIATYPE_Video;
  mt->subtype = tag ? FourccGuid(tag) : KinetraCodecGuid(par.codec_id);
  // The subtype is settled by now; this affects only biCompression, which OpenDecoder passes on as
  // the codec tag. The codec number keeps the field from being 0, which is BI_RGB.
  if (!tag) tag = par.codec_tag ? par.codec_tag : static_cast<uint32_t>(par.codec_id);
  mt->bFixedSizeSamples = FALSE;
  mt->bTemporalCompression = TRUE;
  mt->lSampleSize = 0;
  mt->formattype = FORMAT_VideoInfo;
  const size_t extra = par.extradata && par.extradata_size > 0 ? size_t(par.extradata_size) : 0;
  VIDEOINFOHEADER vih{};
  vih.rcSource = {0, 0, par.width, par.height};
  vih.rcTarget = vih.rcSource;
  vih.dwBitRate = static_cast<DWORD>(par.bit_rate > 0 && par.bit_rate < INT32_MAX ? par.bit_rate : 0);
  if (frameRate.num > 0 && frameRate.den > 0)
    vih.AvgTimePerFrame = av_rescale(10000000, frameRate.den, frameRate.num);
  // With 40 bytes of extradata biSize is 80. ExtradataOf goes by cbFormat and does not read this
  // field.
  vih.bmiHeader.biSize = static_cast<DWORD>(sizeof(BITMAPINFOHEADER) + extra);
  vih.bmiHeader.biWidth = par.width;
  vih.bmiHeader.biHeight = par.height;
  vih.bmiHeader.biPlanes = 1;
  vih.bmiHeader.biBitCount = static_cast<WORD>(par.bits_per_coded_sample > 0 ? par.bits_per_coded_sample : 24);
  vih.bmiHeader.biCompression = tag;
  // A nominal size of three bytes a pixel, not the length of a compressed sample: 1920 by 1080
  // gives 6220800.
  vih.bmiHeader.biSizeImage = static_cast<DWORD>(par.width) * static_cast<DWORD>(par.height) * 3;
  mt->pbFormat = AllocateFormat(&vih, sizeof vih, par, &mt->cbFormat);
  return mt->pbFormat != nullptr;
}

bool AudioType(const AVCodecParameters& par, AM_MEDIA_TYPE* mt) {
  const int channels = par.ch_layout.nb_channels;
  if (channels <= 0 || channels > 0xFFFF || par.sample_rate <= 0) return false;
  uint32_t tag = av_codec_get_tag(kAudioTags, par.codec_id);
  const bool pcm16 = par.codec_id == AV_CODEC_ID_PCM_S16LE;
  // wFormatTag has only 16 bits. A codec with a larger tag is treated as having none and gets a
  // subtype from the private range.
  if (tag > 0xFFFF) tag = 0;
  mt->majortype = MEDIATYPE_Audio;
  mt->subtype = pcm16 ? MEDIASUBTYPE_PCM : tag ? FourccGuid(tag) : KinetraCodecGuid(par.codec_id);
  mt->formattype = FORMAT_WaveFormatEx;
  WAVEFORMATEX wfx{};
  wfx.wFormatTag = static_cast<WORD>(pcm16 ? WAVE_FORMAT_PCM : tag);
  wfx.nChannels = static_cast<WORD>(channels);
  wfx.nSamplesPerSec = static_cast<DWORD>(par.sample_rate);
  if (pcm16) {
    wfx.wBitsPerSample = 16;
    // A stereo frame takes 4 bytes, so 48000 Hz gives 192000 bytes per second.
    wfx.nBlockAlign = static_cast<WORD>(2 * channels);
    wfx.nAvgBytesPerSec = wfx.nSamplesPerSec * wfx.nBlockAlign;
    mt->bFixedSizeSamples = TRUE;
    mt->lSampleSize = wfx.nBlockAlign;
  } else {
    wfx.wBitsPerSample = static_cast<WORD>(par.bits_per_coded_sample > 0 ? par.bits_per_coded_sample : 0);
    wfx.nBlockAlign = static_cast<WORD>(par.block_align > 0 && par.block_align <= 0xFFFF ? par.block_align : 1);
    // FFmpeg counts bits, this field bytes: 128000 becomes 16000, and OpenDecoder multiplies by 8
    // again.
    wfx.nAvgBytesPerSec = static_cast<DWORD>(par.bit_rate > 0 && par.bit_rate < INT32_MAX ? par.bit_rate / 8 : 0);
    mt->bFixedSizeSamples = FALSE;
    mt->lSampleSize = 0;
  }
  const size_t extra = !pcm16 && par.extradata && par.extradata_size > 0 ? size_t(par.extradata_size) : 0;
  // cbSize is a 16-bit field; a longer configuration is refused, since a truncated length would
  // make ExtradataOf return only part of it.
  if (extra > 0xFFFF) return false;
  wfx.cbSize = static_cast<WORD>(extra);
  // AllocateFormat would append whatever extradata the stream has, while cbSize is 0 here, so PCM
  // copies the bare header.
  if (pcm16) {
    mt->pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(sizeof wfx));
    if (!mt->pbFormat) return false;
    std::memcpy(mt->pbFormat, &wfx, sizeof wfx);
    mt->cbFormat = sizeof wfx;
    return true;
  }
  mt->pbFormat = AllocateFormat(&wfx, sizeof wfx, par, &mt->cbFormat);
  return mt->pbFormat != nullptr;
}

}  // namespace

// The record is overwritten, not freed, so the caller must not pass one that still owns a format
// block. After false, some fields may be set but there is no format block to free.
bool MediaTypeForStream(const AVCodecParameters& par, AVRational frameRate, AM_MEDIA_TYPE* mt) {
  *mt = AM_MEDIA_TYPE{};
  if (par.codec_id == AV_CODEC_ID_NONE) return false;
  if (par.codec_type == AVMEDIA_TYPE_VIDEO) return VideoType(par, frameRate, mt);
  if (par.codec_type == AVMEDIA_TYPE_AUDIO) return AudioType(par, mt);
  return false;
}

const RawVideoFormat* RawVideoFormatOf(REFGUID subtype) {
  for (const RawVideoFormat& f : kRawFormats)
    if (subtype == *f.subtype) return &f;
  return nullptr;
}

LONG RawImageSize(const RawVideoFormat& format, const BITMAPINFOHEADER& bih) {
  // Widened to 64 bits before the sign is dropped, because the lowest 32-bit value has no positive
  // counterpart in 32 bits.
  const int64_t width = bih.biWidth, height = bih.biHeight < 0 ? -int64_t(bih.biHeight) : int64_t(bih.biHeight);
  if (width <= 0 || height <= 0 || width > 32768 || height > 32768) return 0;
  // Rows are rounded up to whole 32-bit words: 5 pixels of 24 bits are 120 bits, which take 16
  // bytes.
  if (format.rgb) return static_cast<LONG>((width * format.bits + 31) / 32 * 4 * height);
  // The alignment of 1 must match the one given to av_image_fill_arrays in RawPlanes, or the
  // planes would not fit the size checked there.
  const int size = av_image_get_buffer_size(format.pixels, int(width), int(height), 1);
  return size > 0 ? size : 0;
}

bool RawPlanes(const RawVideoFormat& format, const BITMAPINFOHEADER& bih, const uint8_t* data, LONG size,
               const uint8_t* planes[4], int strides[4]) {
  // This check also bounds width and height, so the 32-bit arithmetic below cannot overflow. On
  // failure here planes and strides are left unwritten.
  const LONG needed = RawImageSize(format, bih);
  if (needed <= 0 || !data || size < needed) return false;
  const int width = bih.biWidth, height = bih.biHeight < 0 ? -bih.biHeight : bih.biHeight;
  for (int i = 0; i < 4; ++i) {
    planes[i] = nullptr;
    strides[i] = 0;
  }
  if (format.rgb) {
    const int stride = (width * format.bits + 31) / 32 * 4;
    const bool bottomUp = bih.biHeight > 0;
    // With 4 rows of 16 bytes the first plane starts at data + 48 and each step of -16 moves one
    // row down the picture.
    planes[0] = bottomUp ? data + ptrdiff_t(height - 1) * stride : data;
    strides[0] = bottomUp ? -stride : stride;
    return true;
  }
  uint8_t* filled[4] = {};
  // Only computes addresses inside data; no pixels are copied, so the planes are valid as long as
  // the caller's buffer.
  if (av_image_fill_arrays(filled, strides, data, format.pixels, width, height, 1) < 0) return false;
  for (int i = 0; i < 4; ++i) planes[i] = filled[i];
  // FFmpeg assigns the planes in U, V order, but here V comes first. At 640 by 480, U ends up at
  // data + 384000 and V at data + 307200.
  if (format.swapChroma) {
    std::swap(planes[1], planes[2]);
    std::swap(strides[1], strides[2]);
  }
  return true;
}

// The order of the tests matters. Exact subtypes come first, then the private range, then PCM,
// whose subtype also has the FOURCC base but does not tell the sample width, and the tag tables
// last.
AVCodecID CodecIdForMediaType(const AM_MEDIA_TYPE& mt) {
  if (mt.majortype == MEDIATYPE_Video && RawVideoFormatOf(mt.subtype)) return AV_CODEC_ID_RAWVIDEO;
  // The elementary streams of DVD-Video, as the DVD navigator types them.
  if (mt.majortype == MEDIATYPE_Video && mt.subtype == MEDIASUBTYPE_MPEG2_VIDEO) return AV_CODEC_ID_MPEG2VIDEO;
  if (mt.majortype == MEDIATYPE_Video && mt.subtype == MEDIASUBTYPE_MPEG1Payload) return AV_CODEC_ID_MPEG1VIDEO;
  if (mt.majortype == MEDIATYPE_Audio) {
    if (mt.subtype == MEDIASUBTYPE_DOLBY_AC3) return AV_CODEC_ID_AC3;
    if (mt.subtype == MEDIASUBTYPE_MPEG2_AUDIO) return AV_CODEC_ID_MP2;
    if (mt.subtype == MEDIASUBTYPE_DVD_LPCM_AUDIO) return AV_CODEC_ID_PCM_DVD;
    if (mt.subtype == MEDIASUBTYPE_DTS) return AV_CODEC_ID_DTS;
  }
  if (HasKinetraBase(mt.subtype)) {
    const AVCodecID id = static_cast<AVCodecID>(mt.subtype.Data1);
    // Data1 can hold any number, so only one that this FFmpeg has a descriptor for is let through.
    return avcodec_descriptor_get(id) ? id : AV_CODEC_ID_NONE;
  }
  if (mt.majortype == MEDIATYPE_Audio && (mt.subtype == MEDIASUBTYPE_PCM || mt.subtype == MEDIASUBTYPE_IEEE_FLOAT)) {
    if (mt.formattype != FORMAT_WaveFormatEx || mt.cbFormat < sizeof(WAVEFORMATEX) || !mt.pbFormat)
      return AV_CODEC_ID_NONE;
    const WORD bits = reinterpret_cast<const WAVEFORMATEX*>(mt.pbFormat)->wBitsPerSample;
    if (mt.subtype == MEDIASUBTYPE_IEEE_FLOAT)
      return bits == 32 ? AV_CODEC_ID_PCM_F32LE : bits == 64 ? AV_CODEC_ID_PCM_F64LE : AV_CODEC_ID_NONE;
    switch (bits) {
      case 8: return AV_CODEC_ID_PCM_U8;
      case 16: return AV_CODEC_ID_PCM_S16LE;
      case 24: return AV_CODEC_ID_PCM_S24LE;
      case 32: return AV_CODEC_ID_PCM_S32LE;
      default: return AV_CODEC_ID_NONE;
    }
  }
  if (!HasFourccBase(mt.subtype)) return AV_CODEC_ID_NONE;
  if (mt.majortype == MEDIATYPE_Video) {
    const AVCodecID id = av_codec_get_id(kVideoTags, mt.subtype.Data1);
    if (id != AV_CODEC_ID_NONE) return id;
    // The QuickTime tags come second, so a tag found in both tables keeps its RIFF meaning.
    const AVCodecTag* const mov[] = {avformat_get_mov_video_tags(), nullptr};
    return av_codec_get_id(mov, mt.subtype.Data1);
  }
  if (mt.majortype == MEDIATYPE_Audio) return av_codec_get_id(kAudioTags, mt.subtype.Data1);
  return AV_CODEC_ID_NONE;
}

bool CopyToPacket(const uint8_t* data, LONG length, AVPacket* packet) {
  av_packet_unref(packet);
  // Length 0 is valid even with a null pointer and gives an empty packet. The old contents are
  // already gone when this fails.
  if (length < 0 || (length > 0 && !data) || av_new_packet(packet, length) < 0) return false;
  if (length > 0) std::memcpy(packet->data, data, size_t(length));
  return true;
}

const BITMAPINFOHEADER* BitmapHeaderOf(const AM_MEDIA_TYPE& mt) {
  if (!mt.pbFormat) return nullptr;
  if (mt.formattype == FORMAT_VideoInfo && mt.cbFormat >= sizeof(VIDEOINFOHEADER))
    return &reinterpret_cast<const VIDEOINFOHEADER*>(mt.pbFormat)->bmiHeader;
  if (mt.formattype == FORMAT_VideoInfo2 && mt.cbFormat >= sizeof(VIDEOINFOHEADER2))
    return &reinterpret_cast<const VIDEOINFOHEADER2*>(mt.pbFormat)->bmiHeader;
  return nullptr;
}

std::span<const uint8_t> ExtradataOf(const AM_MEDIA_TYPE& mt) {
  if (!mt.pbFormat) return {};
  size_t header = 0;
  if (mt.formattype == FORMAT_VideoInfo && mt.cbFormat >= sizeof(VIDEOINFOHEADER))
    header = sizeof(VIDEOINFOHEADER);
  else if (mt.formattype == FORMAT_VideoInfo2 && mt.cbFormat >= sizeof(VIDEOINFOHEADER2))
    header = sizeof(VIDEOINFOHEADER2);
  else if (mt.formattype == FORMAT_WaveFormatEx && mt.cbFormat >= sizeof(WAVEFORMATEX)) {
    const size_t declared = reinterpret_cast<const WAVEFORMATEX*>(mt.pbFormat)->cbSize;
    // A block of 28 bytes leaves 10 after the 18-byte header: cbSize 4 returns four of them,
    // cbSize 12 returns none.
    if (sizeof(WAVEFORMATEX) + declared > mt.cbFormat) return {};
    return {mt.pbFormat + sizeof(WAVEFORMATEX), declared};
  }
  if (!header) return {};
  // For video all bytes after the header count as configuration; a block of just the header gives
  // an empty span.
  return {mt.pbFormat + header, mt.cbFormat - header};
}

// The caller owns the returned context. Each failure after the allocation frees it, along with any
// extradata already attached.
AVCodecContext* OpenDecoder(const AM_MEDIA_TYPE& mt, const std::function<void(AVCodecContext*)>& prepare) {
  RouteFFmpegLog();
  const AVCodecID id = CodecIdForMediaType(mt);
  const AVCodec* codec = id == AV_CODEC_ID_NONE ? nullptr : avcodec_find_decoder(id);
  if (!codec) return nullptr;
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  if (!ctx) return nullptr;
  if (const BITMAPINFOHEADER* bih = BitmapHeaderOf(mt)) {
    ctx->width = bih->biWidth;
    ctx->height = bih->biHeight < 0 ? -bih->biHeight : bih->biHeight;
    ctx->codec_tag = bih->biCompression;
    ctx->bits_per_coded_sample = bih->biBitCount;
  } else if (mt.formattype == FORMAT_WaveFormatEx && mt.pbFormat && mt.cbFormat >= sizeof(WAVEFORMATEX)) {
    const auto* wfx = reinterpret_cast<const WAVEFORMATEX*>(mt.pbFormat);
    // The type carries only a channel count, so FFmpeg's default speaker layout for that count is
    // used.
    av_channel_layout_default(&ctx->ch_layout, wfx->nChannels);
    ctx->sample_rate = static_cast<int>(wfx->nSamplesPerSec);
    ctx->block_align = wfx->nBlockAlign;
    ctx->bits_per_coded_sample = wfx->wBitsPerSample;
    ctx->bit_rate = int64_t(wfx->nAvgBytesPerSec) * 8;
    ctx->codec_tag = wfx->wFormatTag;
  } else {
    avcodec_free_context(&ctx);
    return nullptr;
  }
  const std::span<const uint8_t> extra = ExtradataOf(mt);
  if (!extra.empty()) {
    // The context frees its extradata with FFmpeg's allocator, so it must come from there. The
    // zeroed padding is required because decoders may read past the end.
    ctx->extradata = static_cast<uint8_t*>(av_mallocz(extra.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    if (!ctx->extradata) {
      avcodec_free_context(&ctx);
      return nullptr;
    }
    std::memcpy(ctx->extradata, extra.data(), extra.size());
    ctx->extradata_size = static_cast<int>(extra.size());
  }
  // Matches REFERENCE_TIME, so TDecoderCore can copy sample times into packets unscaled.
  ctx->pkt_timebase = AVRational{1, 10000000};
  ctx->thread_count = 0;  // one per core
  // Frame threads hold back several frames, which come out only with later input or a drain.
  ctx->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
  if (prepare) prepare(ctx);
  if (avcodec_open2(ctx, codec, nullptr) < 0) {
    avcodec_free_context(&ctx);
    return nullptr;
  }
  return ctx;
}

}  // namespace kinetra::filters
