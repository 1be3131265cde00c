/*
 * Runs ffprobe through a shell pipe and turns its text into a ProbedFile, and keeps the folder
 * name that output paths are built from. Probe asks twice, for the streams with their decoded
 * frame counts and for the container, and returns with ok still false when either answer is empty.
 * A stream whose own entry gives no duration costs one more ffprobe run over its packets.
 * SetOutputDir has to come before OutputPath, which puts names under "/" while the folder is
 * unset.
 */
#include "ProbeFile.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace kinetra::test {
namespace {

std::string gDir;

double Number(const std::string& s) { return s.empty() || s == "N/A" ? 0 : std::atof(s.c_str()); }

// A rate "numerator/denominator" (0 for "0/0" or none).
double Rate(const std::string& s) {
  // "30000/1001" gives about 29.97, and a plain "25" is taken as it stands.
  const size_t slash = s.find('/');
  if (slash == std::string::npos) return Number(s);
  const double denominator = Number(s.substr(slash + 1));
  return denominator == 0 ? 0 : Number(s.substr(0, slash)) / denominator;
}

// The end of the stream's last packet: for streams whose header gives no duration.
double PacketsEnd(const std::string& path, size_t index) {
  std::istringstream lines(Output("ffprobe -v error -select_streams " + std::to_string(index) +
                                  " -show_entries packet=pts_time,duration_time -of csv=p=0 '" + path + "'"));
  // The largest end is kept, not the last one, because packets come in decoding order and their
  // times can step back. A line "1.960000,0.040000" ends at 2.0.
  double end = 0;
  for (std::string line; std::getline(lines, line);) {
    const size_t comma = line.find(',');
    const double pts = Number(line.substr(0, comma));
    end = std::max(end, pts + (comma == std::string::npos ? 0 : Number(line.substr(comma + 1))));
  }
  return end;
}

}  // namespace

std::string Output(const std::string& command) {
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    // A failing command loses even its partial output, so callers need to test only for emptiness.
    if (pclose(pipe) != 0) out.clear();
  }
  return out;
}

void SetOutputDir(const std::string& dir) { gDir = dir; }
std::string OutputPath(const std::string& name) { return gDir + "/" + name; }

const ProbedStream* ProbedFile::Find(const std::string& type) const {
  for (const ProbedStream& s : streams)
    if (s.type == type) return &s;
  return nullptr;
}

ProbedFile Probe(const std::string& path) {
  ProbedFile file;
  const std::string streams = Output(
      "ffprobe -v error -count_frames -show_entries "
      "stream=codec_type,codec_name,width,height,nb_read_frames,duration,r_frame_rate,avg_frame_rate "
      "-of csv=p=0:nk=0 '" +
      path + "'");
  const std::string format =
      Output("ffprobe -v error -show_entries format=format_name,duration -of default=nw=1 '" + path + "'");
  if (streams.empty() || format.empty()) return file;
  std::istringstream lines(streams);
  for (std::string line; std::getline(lines, line);) {
    ProbedStream s;
    // nk=0 keeps the keys, so fields are matched by name and their order does not matter.
    std::istringstream fields(line);
    for (std::string field; std::getline(fields, field, ',');) {
      const size_t eq = field.find('=');
      if (eq == std::string::npos) continue;
      const std::string key = field.substr(0, eq), value = field.substr(eq + 1);
      // A nonzero avg_frame_rate overwrites the rate, while r_frame_rate fills it only when it is
      // still 0, so the average wins in either order.
      if (key == "codec_type") s.type = value;
      else if (key == "codec_name") s.codec = value;
      else if (key == "width") s.width = int(Number(value));
      else if (key == "height") s.height = int(Number(value));
      else if (key == "nb_read_frames") s.frames = value == "N/A" ? -1 : int(Number(value));
      else if (key == "duration") s.duration = Number(value);
      else if (key == "avg_frame_rate" && Rate(value) != 0) s.rate = Rate(value);
      else if (key == "r_frame_rate" && s.rate == 0) s.rate = Rate(value);
    }
    // The stream is not in the list yet, so the list's size is this stream's index for ffprobe.
    if (s.duration == 0) s.duration = PacketsEnd(path, file.streams.size());
    file.streams.push_back(s);
  }
  std::istringstream formatLines(format);
  for (std::string line; std::getline(formatLines, line);) {
    // rfind from position 0 tests for a prefix; 12 and 9 are the lengths of "format_name=" and
    // "duration=".
    if (line.rfind("format_name=", 0) == 0) file.format = line.substr(12);
    if (line.rfind("duration=", 0) == 0) file.duration = Number(line.substr(9));
  }
  file.ok = true;
  return file;
}

int RunQuietly(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

}  // namespace kinetra::test
