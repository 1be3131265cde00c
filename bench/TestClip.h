// The media benchmarks' clip: a 1080p, 30 frames a second H.264 MP4 made by the ffmpeg
// tool in a fresh temporary directory, removed with the object. Its length is
// KINETRA_BENCH_SECONDS when that is a positive number, otherwise ten seconds.
// Main thread of the benchmark.
#pragma once

#include <string>

namespace kinetra::bench {

class TestClip {
 public:
  TestClip();
  ~TestClip();
  TestClip(const TestClip&) = delete;
  TestClip& operator=(const TestClip&) = delete;

  // Empty when the clip could not be made (no ffmpeg tool, no temporary directory).
  const std::string& path() const { return path_; }
  int seconds() const { return seconds_; }
  int frames() const { return seconds_ * 30; }

 private:
  std::string dir_;
  std::string path_;
  int seconds_ = 10;
};

}  // namespace kinetra::bench
