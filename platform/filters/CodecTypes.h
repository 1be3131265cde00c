// Media types for compressed streams read by FFmpeg, and the way back to FFmpeg's codec.
//
// The splitter describes each stream by a media type; the decoders find the codec again
// from that type alone, so any filter that produces these types can feed them:
//   video: MEDIATYPE_Video, subtype FourccGuid(tag), FORMAT_VideoInfo or FORMAT_VideoInfo2,
//          the codec's configuration bytes (extradata) right after the VIDEOINFOHEADER(2),
//          biCompression = tag, biSize = sizeof(BITMAPINFOHEADER) + extradata size;
//   audio: MEDIATYPE_Audio, subtype FourccGuid(wave tag) (MEDIASUBTYPE_PCM for 16-bit
//          little-endian PCM), FORMAT_WaveFormatEx, extradata after the WAVEFORMATEX,
//          cbSize its length.
// The tag is the stream's own when FFmpeg's AVI (RIFF) tags name it for the same codec
// (the tag can select a variant, as Ut Video's ULY0/ULRA do), else the codec's first AVI
// tag. A codec without one gets a subtype from Kinetra's codec range: Data1 = the
// AVCodecID, the rest kKinetraCodecBase's; biCompression then carries the stream's own
// tag when it has one.
//
// Uncompressed video with a standard layout (RawVideoFormat below) is announced as that
// standard type instead: its subtype, biCompression BI_RGB or the FOURCC, the sample size
// of one picture, no configuration bytes; RGB keeps the file's row order (a positive
// biHeight is bottom-up, a negative one top-down).
//
// All functions are pure and may be called on any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <span>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "dshow/MediaTypes.h"

namespace kinetra::filters {

// Subtypes {AVCodecID-4B4E-5452-A146-464D50454743}: a codec without an AVI tag.
inline constexpr GUID kKinetraCodecBase = MakeGuid("{00000000-4B4E-5452-A146-464D50454743}");

// Builds the media type of a stream (a fresh record the caller frees with
// FreeMediaTypeContents). frameRate may be {0, 1} when unknown. False for a stream that
// is neither video nor audio or whose codec is unknown.
bool MediaTypeForStream(const AVCodecParameters& par, AVRational frameRate, AM_MEDIA_TYPE* mt);

// The codec a media type of the layout above carries, AV_CODEC_ID_NONE when none.
AVCodecID CodecIdForMediaType(const AM_MEDIA_TYPE& mt);

// The configuration bytes that follow the header in the format block (empty when none or
// when the block is malformed). Points into mt's format block.
std::span<const uint8_t> ExtradataOf(const AM_MEDIA_TYPE& mt);

// A decoder context for the codec of mt, opened, with the stream parameters the type
// carries (size, channels, rate, extradata), packet times in 100 ns units and
// threads as many as the machine has cores. Null when the type names no decodable codec.
// prepare, when given, sees the context last before it is opened (to install callbacks).
AVCodecContext* OpenDecoder(const AM_MEDIA_TYPE& mt, const std::function<void(AVCodecContext*)>& prepare = {});

// An uncompressed picture layout with a standard subtype. RGB rows are padded to four
// bytes and stored bottom-up when biHeight is positive, top-down otherwise; YUV pictures
// are top-down with unpadded rows (planar chroma at half the luma stride).
struct RawVideoFormat {
  const GUID* subtype;
  AVPixelFormat pixels;
  WORD bits;
  DWORD compression;  // BI_RGB or the FOURCC
  bool rgb;
  bool swapChroma;  // YV12: the V plane comes before U
};

// The format of a standard uncompressed subtype; null for any other subtype.
const RawVideoFormat* RawVideoFormatOf(REFGUID subtype);

// The bytes of one picture of the format at the header's size.
LONG RawImageSize(const RawVideoFormat& format, const BITMAPINFOHEADER& bih);

// The planes of a picture of the format held in data, top-down (a bottom-up RGB picture
// is given from its last row with a negative stride). False when size holds less than
// one picture or the header's size is out of range.
bool RawPlanes(const RawVideoFormat& format, const BITMAPINFOHEADER& bih, const uint8_t* data, LONG size,
               const uint8_t* planes[4], int strides[4]);

// Makes packet (unreferenced first) a copy of length bytes at data, padded as decoders
// need (they may read a little past the end). False when that fails.
bool CopyToPacket(const uint8_t* data, LONG length, AVPacket* packet);

// The BITMAPINFOHEADER of a FORMAT_VideoInfo or FORMAT_VideoInfo2 type; null otherwise.
const BITMAPINFOHEADER* BitmapHeaderOf(const AM_MEDIA_TYPE& mt);

}  // namespace kinetra::filters
