// Readable names of the common media type GUIDs, for printing graphs.
#pragma once

#include <string>

#include "dshow/MediaTypes.h"

namespace kinetra::graphtool {

// "Video", "Audio", ...; the GUID in text for an unknown major type.
std::string MajorTypeName(REFGUID major);
// "RGB24", "H264", ...; a FourCC subtype by its code ("FourCC 'abcd'", "WAVE tag 0x00ff"),
// else the GUID in text.
std::string SubtypeName(REFGUID subtype);
std::string FormatTypeName(REFGUID format);
std::string GuidText(REFGUID guid);

// FFmpeg's name of the codec of a video or audio type ("h264", "vorbis", "pcm_s16le"),
// empty when there is none.
std::string CodecName(const AM_MEDIA_TYPE& mt);

// The media type in words ("byte stream" for a stream of unknown content): major and sub type, then the picture (WxH @fps, bits) or the
// sound (rate, channels, bits) when the format block describes one.
std::string DescribeMediaType(const AM_MEDIA_TYPE& mt);

}  // namespace kinetra::graphtool
