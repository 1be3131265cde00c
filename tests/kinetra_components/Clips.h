// Clips for the component tests, made by the ffmpeg tool on first use into a private
// folder, with their durations as ffprobe reports them.
#pragma once

#include <string>
#include <vector>

namespace components_test {

enum class Clip {
  Movie,  // 3 s 250x142 (odd sizes) 25 fps H.264 + AAC 44.1 kHz in MP4
  Ramp,   // 4 s 66x38 25 fps H.264 video only, grey level 2 x frame number (a clock to read)
  Short,  // 0.4 s of 16-bit PCM in WAV, shorter than one track bar interval
  Odd,    // 2 s 147x83 (odd sizes) 25 fps H.264 4:4:4 video only, moving test picture,
          // no B-frames
  Still,  // 2 s 147x83 (odd sizes) 25 fps H.264 4:4:4 video only, one test picture held
};

void SetClipDir(const std::string& dir);
// The clip's path; empty when the tool failed (the test then fails).
std::string ClipPath(Clip clip);
// ffprobe's duration of the container, in milliseconds (truncated); -1 on failure.
long long ProbeDurationMs(const std::string& path);
// ffprobe's streams of a file in the file's order, one line each: "codec,video,width,height"
// or "codec,audio"; empty on failure. inputOptions go before the input (a format, say).
std::vector<std::string> ProbeStreams(const std::string& path, const std::string& inputOptions = "");
// ffprobe's name of the container format; empty on failure.
std::string ProbeFormat(const std::string& path);
// ffprobe's count of the decoded frames of the first video stream; -1 on failure.
long long ProbeFrameCount(const std::string& path);
// The frame ffmpeg decodes at `seconds` as packed BGR bytes, top row first (3 bytes per
// pixel, no row padding); empty on failure.
std::string DecodedFrameBgr(const std::string& path, double seconds);
// The grey level of the first pixel of the frame ffmpeg decodes at `seconds`; -1 on failure.
int DecodedGreyAt(const std::string& path, double seconds);

}  // namespace components_test
