// Media files for the tests, made by the ffmpeg tool on first use into a private folder.
#pragma once

#include <string>

namespace media_test {

enum class Fixture {
  Mp4,        // 2 s 320x240 25 fps H.264 (testsrc) + AAC 44.1 kHz stereo (sine), index first
  Avi,        // 2 s 320x240 MPEG-4 Part 2 + MP3
  Wav,        // 2 s 16-bit PCM 44.1 kHz stereo
  Mkv,        // 2 s 320x240 VP8 + Vorbis in Matroska
  Mp3,        // 2 s MP3, audio only
  Red,        // 1 s 320x240 solid red H.264 in MP4
  Truncated,  // the first 40 % of Mp4
  Random,     // 64 KiB of pseudo-random bytes
  Large,      // 4 s 640x480 MPEG-4 Part 2 at high quality in AVI (a few hundred KiB)
};

void SetFixtureDir(const std::string& dir);
// The file's path; an empty string when the tool failed (the test then fails).
std::string FixturePath(Fixture f);

}  // namespace media_test
