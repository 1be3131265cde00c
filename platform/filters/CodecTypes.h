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
// The tag is FFmpeg's AVI (RIFF) tag of the codec. A codec without one gets a subtype
// from Kinetra's codec range: Data1 = the AVCodecID, the rest kKinetraCodecBase's.
//
// All functions are pure and may be called on any thread.
#pragma once

#include <cstdint>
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
AVCodecContext* OpenDecoder(const AM_MEDIA_TYPE& mt);

// The BITMAPINFOHEADER of a FORMAT_VideoInfo or FORMAT_VideoInfo2 type; null otherwise.
const BITMAPINFOHEADER* BitmapHeaderOf(const AM_MEDIA_TYPE& mt);

}  // namespace kinetra::filters
