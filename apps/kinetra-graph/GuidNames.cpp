/*
 * Turns the GUIDs and format blocks of media types into words for the tool's output. Lookups go
 * through tables of known types, then through the FourCC pattern for subtypes, and end at the
 * plain GUID text, so an unknown type still prints something exact. The description of a whole
 * media type joins the major type, a codec or subtype name and, when the format block is present
 * and long enough, picture or sound details.
 */
#include "GuidNames.h"

#include <cmath>
#include <cstdio>
#include <iterator>

#include "com/Com.h"
#include "dshow/Uuids.h"
#include "filters/CodecTypes.h"
#include "win32/Unicode.h"

namespace kinetra::graphtool {

namespace {

// Refers to the GUID constant instead of copying it, so the constant must outlive the table.
struct Named {
  const GUID& guid;
  const char* name;
};

// A major type missing here is printed as its GUID.
const Named kMajorTypes[] = {
    {MEDIATYPE_Video, "Video"},
    {MEDIATYPE_Audio, "Audio"},
    {MEDIATYPE_Text, "Text"},
    {MEDIATYPE_Midi, "Midi"},
    {MEDIATYPE_Stream, "Stream"},
    {MEDIATYPE_Interleaved, "Interleaved"},
    {MEDIATYPE_File, "File"},
    {MEDIATYPE_ScriptCommand, "ScriptCommand"},
    {MEDIATYPE_AUXLine21Data, "Line21"},
    {MEDIATYPE_VBI, "VBI"},
    {MEDIATYPE_Timecode, "Timecode"},
    {MEDIATYPE_AnalogVideo, "AnalogVideo"},
    {MEDIATYPE_AnalogAudio, "AnalogAudio"},
    {MEDIATYPE_MPEG1SystemStream, "MPEG1SystemStream"},
    {MEDIATYPE_MPEG2_PES, "MPEG2_PES"},
    {MEDIATYPE_MPEG2_PACK, "MPEG2_PACK"},
    {MEDIATYPE_DVD_ENCRYPTED_PACK, "DVD_ENCRYPTED_PACK"},
    {MEDIATYPE_URL_STREAM, "URL_STREAM"},
};

// Subtypes that are not plain FourCC codes, or whose name says more than their code.
const Named kSubtypes[] = {
    {MEDIASUBTYPE_RGB1, "RGB1"},
    {MEDIASUBTYPE_RGB4, "RGB4"},
    {MEDIASUBTYPE_RGB8, "RGB8"},
    {MEDIASUBTYPE_RGB555, "RGB555"},
    {MEDIASUBTYPE_RGB565, "RGB565"},
    {MEDIASUBTYPE_RGB24, "RGB24"},
    {MEDIASUBTYPE_RGB32, "RGB32"},
    {MEDIASUBTYPE_ARGB32, "ARGB32"},
    {MEDIASUBTYPE_ARGB1555, "ARGB1555"},
    {MEDIASUBTYPE_ARGB4444, "ARGB4444"},
    {MEDIASUBTYPE_PCM, "PCM"},
    {MEDIASUBTYPE_IEEE_FLOAT, "IEEE_FLOAT"},
    {MEDIASUBTYPE_MP3, "MP3"},
    {MEDIASUBTYPE_MPEG1AudioPayload, "MPEG1AudioPayload"},
    {MEDIASUBTYPE_MPEG1Audio, "MPEG1Audio"},
    {MEDIASUBTYPE_MPEG1Video, "MPEG1Video"},
    {MEDIASUBTYPE_MPEG1Payload, "MPEG1Payload"},
    {MEDIASUBTYPE_MPEG1Packet, "MPEG1Packet"},
    {MEDIASUBTYPE_MPEG1System, "MPEG1System"},
    {MEDIASUBTYPE_MPEG2_VIDEO, "MPEG2_VIDEO"},
    {MEDIASUBTYPE_MPEG2_AUDIO, "MPEG2_AUDIO"},
    {MEDIASUBTYPE_MPEG2_PROGRAM, "MPEG2_PROGRAM"},
    {MEDIASUBTYPE_MPEG2_TRANSPORT, "MPEG2_TRANSPORT"},
    {MEDIASUBTYPE_MPEG_ADTS_AAC, "AAC (ADTS)"},
    {MEDIASUBTYPE_MPEG_HEAAC, "HE-AAC"},
    {MEDIASUBTYPE_RAW_AAC1, "AAC"},
    {MEDIASUBTYPE_DOLBY_AC3, "AC3"},
    {MEDIASUBTYPE_DTS, "DTS"},
    {MEDIASUBTYPE_DVD_LPCM_AUDIO, "DVD_LPCM"},
    {MEDIASUBTYPE_WAVE, "WAVE"},
    {MEDIASUBTYPE_AU, "AU"},
    {MEDIASUBTYPE_AIFF, "AIFF"},
    {MEDIASUBTYPE_Avi, "AVI"},
    {MEDIASUBTYPE_Asf, "ASF"},
    {MEDIASUBTYPE_QTMovie, "QuickTime"},
    {MEDIASUBTYPE_NULL, "NULL"},
};

// Names for display only: adding an entry does not make DescribeMediaType read that format's
// block.
const Named kFormats[] = {
    {FORMAT_None, "None"},
    {FORMAT_VideoInfo, "VideoInfo"},
    {FORMAT_VideoInfo2, "VideoInfo2"},
    {FORMAT_WaveFormatEx, "WaveFormatEx"},
    {FORMAT_MPEGVideo, "MPEGVideo"},
    {FORMAT_MPEG2Video, "MPEG2Video"},
    {FORMAT_MPEGStreams, "MPEGStreams"},
    {FORMAT_DvInfo, "DvInfo"},
    {FORMAT_DolbyAC3, "DolbyAC3"},
    {FORMAT_MPEG2Audio, "MPEG2Audio"},
    {FORMAT_AnalogVideo, "AnalogVideo"},
};

// The table's length is deduced from the array, so entries can be added freely. The first match
// wins, and nullptr means that the caller must fall back.
template <size_t N>
const char* Find(const Named (&table)[N], REFGUID guid) {
  for (const Named& entry : table)
    if (entry.guid == guid) return entry.name;
  return nullptr;
}

// The base of FourCC subtypes: XXXXXXXX-0000-0010-8000-00AA00389B71.
bool IsFourccGuid(REFGUID guid) {
  static constexpr BYTE tail[8] = {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
  // Data1 is left out of the comparison because it carries the code itself.
  return guid.Data2 == 0 && guid.Data3 == 0x10 && std::equal(std::begin(tail), std::end(tail), guid.Data4);
}

// The arguments must match fmt as for printf, so strings go in as const char*. Results longer than
// 127 characters are cut.
std::string Format(const char* fmt, auto... args) {
  char text[128];
  std::snprintf(text, sizeof text, fmt, args...);
  return text;
}

std::string DescribePicture(const BITMAPINFOHEADER& bmi, REFERENCE_TIME perFrame) {
  // A negative height marks a top-down picture, not a size, so its sign is dropped.
  std::string text = Format(" %dx%d", int(bmi.biWidth), int(std::abs(bmi.biHeight)));
  // The frame time is in 100-ns units: 400000 gives 1e7 / 400000 = 25 fps. Three significant
  // digits remain, so 333667 prints as 30. Zero means no known rate and would divide by zero.
  if (perFrame > 0) text += Format(" @%.3g fps", 1e7 / double(perFrame));
  if (bmi.biBitCount) text += Format(", %d bits", int(bmi.biBitCount));
  return text;
}

}  // namespace

std::string GuidText(REFGUID guid) {
  // The text form takes 38 characters with its braces and hyphens, plus the terminating null.
  OLECHAR text[39];
  StringFromGUID2(guid, text, 39);
  return Utf16ToUtf8(text);
}

std::string MajorTypeName(REFGUID major) {
  const char* name = Find(kMajorTypes, major);
  return name ? name : GuidText(major);
}

std::string SubtypeName(REFGUID subtype) {
  // The table goes first because some named subtypes, such as PCM, also fit the FourCC pattern and
  // would otherwise be shown as bare tags.
  if (const char* name = Find(kSubtypes, subtype)) return name;
  if (IsFourccGuid(subtype)) {
    const DWORD code = subtype.Data1;
    // Values that fit in 16 bits are wave format tags rather than four characters.
    if (code < 0x10000) return Format("WAVE tag 0x%04x", unsigned(code));
    std::string fourcc;
    for (int i = 0; i < 4; ++i) {
      // The first character is in the lowest byte: 0x32595559 yields 59, 55, 59, 32 in hex, which
      // reads "YUY2".
      const char c = char((code >> (8 * i)) & 0xFF);
      // One unprintable byte rules out the whole code, so the GUID is shown instead.
      if (c < 0x20 || c > 0x7E) return GuidText(subtype);
      fourcc += c;
    }
    return fourcc;
  }
  return GuidText(subtype);
}

std::string FormatTypeName(REFGUID format) {
  const char* name = Find(kFormats, format);
  return name ? name : GuidText(format);
}

std::string CodecName(const AM_MEDIA_TYPE& mt) {
  // Only video and audio types are mapped to codecs; others give an empty string, which callers
  // take as no name.
  if (mt.majortype != MEDIATYPE_Video && mt.majortype != MEDIATYPE_Audio) return {};
  const AVCodecID id = filters::CodecIdForMediaType(mt);
  // The empty string stands in for the "none" that FFmpeg would return as a name.
  return id == AV_CODEC_ID_NONE ? std::string() : avcodec_get_name(id);
}

std::string DescribeMediaType(const AM_MEDIA_TYPE& mt) {
  if (mt.majortype == MEDIATYPE_Stream && mt.subtype == MEDIASUBTYPE_NULL) return "byte stream";
  // A subtype without a name of its own (a FourCC, a WAVE tag) is named after its codec;
  // uncompressed pictures keep their FourCC ("YUY2"), which says more than "rawvideo".
  std::string codec = Find(kSubtypes, mt.subtype) ? std::string() : CodecName(mt);
  // Clearing the name makes the next line fall back to SubtypeName.
  if (codec == "rawvideo") codec.clear();
  std::string text = MajorTypeName(mt.majortype) + " " + (codec.empty() ? SubtypeName(mt.subtype) : codec);
  if (!mt.pbFormat) return text;
  if ((mt.formattype == FORMAT_VideoInfo || mt.formattype == FORMAT_MPEGVideo) &&
      mt.cbFormat >= sizeof(VIDEOINFOHEADER)) {
    // An MPEG-1 format block begins with a VIDEOINFOHEADER, so both formats can be read through
    // it. A block that is too short adds no details.
    const auto* vih = reinterpret_cast<const VIDEOINFOHEADER*>(mt.pbFormat);
    text += DescribePicture(vih->bmiHeader, vih->AvgTimePerFrame);
  } else if ((mt.formattype == FORMAT_VideoInfo2 || mt.formattype == FORMAT_MPEG2Video) &&
             mt.cbFormat >= sizeof(VIDEOINFOHEADER2)) {
    // In the same way, an MPEG-2 video block begins with a VIDEOINFOHEADER2.
    const auto* vih = reinterpret_cast<const VIDEOINFOHEADER2*>(mt.pbFormat);
    text += DescribePicture(vih->bmiHeader, vih->AvgTimePerFrame);
  } else if (mt.formattype == FORMAT_WaveFormatEx && mt.cbFormat >= offsetof(WAVEFORMATEX, cbSize)) {
    // The size test stops before cbSize, so the 16-byte PCM form without that field is accepted
    // too; cbSize must therefore not be read here.
    const auto* wave = reinterpret_cast<const WAVEFORMATEX*>(mt.pbFormat);
    text += Format(" %u Hz, %u channel%s", unsigned(wave->nSamplesPerSec), unsigned(wave->nChannels),
                   wave->nChannels == 1 ? "" : "s");
    // Compressed formats often leave the sample size at zero, which is then not shown.
    if (wave->wBitsPerSample) text += Format(", %u bits", unsigned(wave->wBitsPerSample));
  }
  return text;
}

}  // namespace kinetra::graphtool
