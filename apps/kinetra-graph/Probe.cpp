/*
 * Examines a media file and prints its container, streams and durations as text or JSON. Examine
 * first gathers everything into a FileInfo: FFmpeg's probe names the container, then the media
 * detector supplies the source filter's output type and the type and length of the streams, which
 * DescribeStream turns into plain fields. The printers only read that result. A number that was
 * not found keeps its default, which they leave out or, for a duration in JSON, write as null.
 */
#include <cmath>
#include <cstdio>
#include <iostream>
#include <sstream>

extern "C" {
#include <libavformat/avformat.h>
}

#include "GraphTool.h"
#include "GuidNames.h"
#include "Kinetra/DSUtil/MediaTypeUtil.h"
#include "com/Com.h"
#include "com/Variant.h"
#include "dshow/Qedit.h"
#include "win32/Unicode.h"

namespace kinetra::graphtool {

namespace {

struct StreamInfo {
  std::string type;   // "video", "audio", or the major type in words
  std::string codec;  // FFmpeg's codec name, or the subtype in words
  // Zero stands for unknown in the picture and sound fields, and the printers test for it.
  LONG width = 0, height = 0;
  double frameRate = 0;
  DWORD sampleRate = 0;
  WORD channels = 0;
  double duration = -1;  // seconds; negative when unknown
};

// The duration is that of the longest stream with a known length, negative when there is none.
struct FileInfo {
  std::string container, containerLongName;
  std::string source;  // the media type the source filter delivers, in words
  double duration = -1;
  std::vector<StreamInfo> streams;
};

// The container as FFmpeg's probe names it (the name ffprobe shows as format_name).
void ProbeContainer(const std::string& file, FileInfo* info) {
  AVIOContext* io = nullptr;
  // A failed probe is no error: the names stay empty, and the detector may still read the file.
  if (avio_open(&io, file.c_str(), AVIO_FLAG_READ) < 0) return;
  const AVInputFormat* format = nullptr;
  // The file name is passed along as a hint beside the content. The two zeros start the probe at
  // the beginning and keep FFmpeg's default limit on how much it reads.
  if (av_probe_input_buffer2(io, &format, file.c_str(), nullptr, 0, 0) >= 0 && format) {
    // The format description belongs to FFmpeg, so its texts are copied and nothing but the I/O
    // context is released.
    info->container = format->name ? format->name : "";
    info->containerLongName = format->long_name ? format->long_name : "";
  }
  avio_closep(&io);
}

// Copies what it needs out of the format block, so the caller may free the media type afterwards.
// A block that is missing, too short or of another kind leaves the numbers at zero.
StreamInfo DescribeStream(const AM_MEDIA_TYPE& mt) {
  StreamInfo stream;
  stream.type = mt.majortype == MEDIATYPE_Video   ? "video"
                : mt.majortype == MEDIATYPE_Audio ? "audio"
                                                  : MajorTypeName(mt.majortype);
  stream.codec = CodecName(mt);
  if (stream.codec.empty()) stream.codec = SubtypeName(mt.subtype);
  const BITMAPINFOHEADER* picture = nullptr;
  REFERENCE_TIME perFrame = 0;
  if (mt.pbFormat && mt.formattype == FORMAT_VideoInfo && mt.cbFormat >= sizeof(VIDEOINFOHEADER)) {
    const auto* vih = reinterpret_cast<const VIDEOINFOHEADER*>(mt.pbFormat);
    picture = &vih->bmiHeader;
    perFrame = vih->AvgTimePerFrame;
  } else if (mt.pbFormat && mt.formattype == FORMAT_VideoInfo2 && mt.cbFormat >= sizeof(VIDEOINFOHEADER2)) {
    const auto* vih = reinterpret_cast<const VIDEOINFOHEADER2*>(mt.pbFormat);
    picture = &vih->bmiHeader;
    perFrame = vih->AvgTimePerFrame;
  } else if (mt.pbFormat && mt.formattype == FORMAT_WaveFormatEx && mt.cbFormat >= offsetof(WAVEFORMATEX, cbSize)) {
    const auto* wave = reinterpret_cast<const WAVEFORMATEX*>(mt.pbFormat);
    stream.sampleRate = wave->nSamplesPerSec;
    stream.channels = wave->nChannels;
  }
  if (picture) {
    stream.width = picture->biWidth;
    // A negative height marks a picture stored top row first: -1080 is reported as 1080.
    stream.height = std::abs(picture->biHeight);
    // The time per frame is in units of 100 ns, so 400000 gives 25 fps. Zero means no rate is
    // stated and must not reach the division.
    if (perFrame > 0) stream.frameRate = 1e7 / double(perFrame);
  }
  return stream;
}

// Throws when the file cannot be opened or its streams cannot be counted. The container, the
// source type and single streams are optional, and a failure there only leaves a gap.
FileInfo Examine(const std::string& file) {
  CheckInputFile(file);
  FileInfo info;
  ProbeContainer(file, &info);
  ComPtr<IMediaDet> detector;
  Check(CoCreateInstance(CLSID_MediaDet, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&detector)),
        "cannot create the media detector");
  BSTR name = SysAllocString(AbsolutePath(file).c_str());
  const HRESULT opened = detector->put_Filename(name);
  // Freed before the result is checked, because Check throws on failure and the string would leak.
  SysFreeString(name);
  Check(opened, "cannot read '" + file + "'");
  ComPtr<IUnknown> sourceUnknown;
  ComPtr<IBaseFilter> source;
  if (SUCCEEDED(detector->get_Filter(&sourceUnknown)) && sourceUnknown &&
      SUCCEEDED(Query(sourceUnknown.Get(), std::addressof(source)))) {
    for (const ComPtr<IPin>& pin : PinsOf(source.Get())) {
      AM_MEDIA_TYPE mt{};
      // An unconnected pin has no connection type, so the first connected output decides what the
      // source is said to deliver.
      if (DirectionOf(pin.Get()) != PINDIR_OUTPUT || FAILED(pin->ConnectionMediaType(&mt))) continue;
      info.source = DescribeMediaType(mt);
      FreeMediaType(&mt);
      break;
    }
  }
  LONG streams = 0;
  Check(detector->get_OutputStreams(&streams), "cannot count the streams of '" + file + "'");
  for (LONG i = 0; i < streams; ++i) {
    AM_MEDIA_TYPE mt{};
    // The detector answers for its current stream, so the selection has to come before the type
    // and length are asked for. A stream that fails here is skipped, and the printed index then
    // counts only the streams kept.
    if (FAILED(detector->put_CurrentStream(i)) || FAILED(detector->get_StreamMediaType(&mt))) continue;
    StreamInfo stream = DescribeStream(mt);
    FreeMediaType(&mt);
    double length = 0;
    if (SUCCEEDED(detector->get_StreamLength(&length)) && length >= 0) {
      stream.duration = length;
      // The default of -1 is below every accepted length, so the first one replaces it. Lengths of
      // 10.0 and 10.5 give 10.5.
      info.duration = std::max(info.duration, length);
    }
    info.streams.push_back(std::move(stream));
  }
  return info;
}

// Fixed notation without an exponent: 25 becomes "25.000000".
std::string Number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.6f", value);
  return text;
}

std::string JsonString(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    // With a signed char the bytes of a non-ASCII character would be negative and be taken for
    // control characters below.
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", unsigned(byte));
      out += escape;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// A duration of 0 is a real length and is printed as a number. Only a negative one becomes null.
void PrintJson(const std::string& file, const FileInfo& info, std::ostream& out) {
  out << "{\n  \"file\": " << JsonString(file) << ",\n  \"format_name\": " << JsonString(info.container)
      << ",\n  \"format_long_name\": " << JsonString(info.containerLongName)
      << ",\n  \"source_type\": " << JsonString(info.source) << ",\n  \"duration\": "
      << (info.duration >= 0 ? Number(info.duration) : "null") << ",\n  \"streams\": [";
  for (size_t i = 0; i < info.streams.size(); ++i) {
    const StreamInfo& s = info.streams[i];
    out << (i ? "," : "") << "\n    {\"index\": " << i << ", \"codec_type\": " << JsonString(s.type)
        << ", \"codec_name\": " << JsonString(s.codec);
    if (s.width > 0) out << ", \"width\": " << s.width << ", \"height\": " << s.height;
    if (s.frameRate > 0) out << ", \"frame_rate\": " << Number(s.frameRate);
    // The channel count depends on the sample rate, as DescribeStream sets both from the same
    // block.
    if (s.sampleRate > 0) out << ", \"sample_rate\": " << s.sampleRate << ", \"channels\": " << s.channels;
    out << ", \"duration\": " << (s.duration >= 0 ? Number(s.duration) : "null") << "}";
  }
  // Without streams the bracket closes on the same line, giving an empty array.
  out << (info.streams.empty() ? "" : "\n  ") << "]\n}\n";
}

void PrintText(const std::string& file, const FileInfo& info, std::ostream& out) {
  // Holds only formatted numbers. Names of any length go straight to the stream.
  char line[256];
  out << file << ": " << (info.container.empty() ? "unknown container" : info.container);
  if (!info.containerLongName.empty()) out << " (" << info.containerLongName << ")";
  if (info.duration >= 0) {
    std::snprintf(line, sizeof line, ", %.3f s", info.duration);
    out << line;
  }
  out << "\n";
  if (!info.source.empty()) out << "  source delivers: " << info.source << "\n";
  for (size_t i = 0; i < info.streams.size(); ++i) {
    const StreamInfo& s = info.streams[i];
    out << "  stream " << i << ": " << s.type << " " << s.codec;
    if (s.width > 0) out << ", " << s.width << "x" << s.height;
    if (s.frameRate > 0) {
      // Five significant digits keep 29.97 apart from 30, while 25 prints without decimals.
      std::snprintf(line, sizeof line, ", %.5g fps", s.frameRate);
      out << line;
    }
    if (s.sampleRate > 0)
      out << ", " << s.sampleRate << " Hz, " << s.channels << (s.channels == 1 ? " channel" : " channels");
    if (s.duration >= 0) {
      std::snprintf(line, sizeof line, ", %.3f s", s.duration);
      out << line;
    }
    out << "\n";
  }
}

}  // namespace

// Printing starts only after the whole examination succeeded, so a file that cannot be read leaves
// no partial output.
int Probe(const std::string& file, bool json) {
  const FileInfo info = Examine(file);
  if (json)
    PrintJson(file, info, std::cout);
  else
    PrintText(file, info, std::cout);
  return 0;
}

}  // namespace kinetra::graphtool
