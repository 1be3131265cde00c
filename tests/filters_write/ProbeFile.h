// What ffprobe reads in a written file: its streams (codec, size, frame count, duration)
// and the container's format and duration.
#pragma once

#include <string>
#include <vector>

namespace kinetra::test {

void SetOutputDir(const std::string& dir);
// A path in the run's output folder.
std::string OutputPath(const std::string& name);

struct ProbedStream {
  std::string type;   // "video", "audio"
  std::string codec;  // ffprobe's codec_name
  int width = 0, height = 0;
  int frames = -1;  // decoded frames (ffprobe -count_frames), -1 when not given
  double rate = 0;  // the declared frame rate (avg_frame_rate, else r_frame_rate), 0 when none
  double duration = 0;
};

struct ProbedFile {
  bool ok = false;  // ffprobe read the file
  std::string format;
  double duration = 0;
  std::vector<ProbedStream> streams;
  const ProbedStream* Find(const std::string& type) const;
};

ProbedFile Probe(const std::string& path);
// The standard output of a shell command; empty when it failed.
std::string Output(const std::string& command);
// The exit status of a shell command (its output discarded).
int RunQuietly(const std::string& command);

}  // namespace kinetra::test
