/*
 * Makes the component tests' clips with ffmpeg on demand and reads media files back through
 * ffprobe and ffmpeg. ClipPath turns a Clip into a file name and an ffmpeg argument list, passes
 * the command to MakeFixtureFile and remembers the result for the rest of the process. The probing
 * and decoding functions share Capture, which hands back a command's output whatever its exit
 * status, so they report failure by an empty result or -1. SetClipDir must be called before the
 * first ClipPath.
 */
#include "Clips.h"

#include "FixtureCache.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>

namespace components_test {
namespace {

std::string clipDir;
std::map<Clip, std::string> made;

std::string Capture(const std::string& command) {
  std::string out;
  // pclose as the deleter closes the pipe and waits for the command on the way out; a null pipe is
  // not closed.
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  if (!pipe) return out;
  char buffer[256];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe.get())) > 0) out.append(buffer, n);
  return out;
}

}  // namespace

void SetClipDir(const std::string& dir) { clipDir = dir; }

std::string ClipPath(Clip clip) {
  // A failed clip is remembered too, as an empty path, so later calls return at once without a new
  // attempt.
  if (auto it = made.find(clip); it != made.end()) return it->second;
  std::filesystem::create_directories(clipDir);
  std::string path, args;
  switch (clip) {
    case Clip::Movie:
      path = clipDir + "/movie.mp4";
      // Both generated sources are endless, so -t sets the length.
      args = "-f lavfi -i testsrc=size=320x240:rate=25 -f lavfi -i sine=frequency=440:sample_rate=44100 -t 3 "
             "-c:v libx264 -pix_fmt yuv420p -c:a aac";
      break;
    case Clip::Ramp:
      path = clipDir + "/ramp.mp4";
      // 4 s at 25 frames/s are frames 0 to 99, so the luma runs from 0 to 198 and stays within 8
      // bits. Neutral chroma makes the picture grey, and -g 5 puts key frames at most five frames
      // apart.
      args = "-f lavfi -i \"nullsrc=size=66x38:rate=25,geq=lum='2*N':cb=128:cr=128\" -t 4 -c:v libx264 "
             "-pix_fmt yuv420p -g 5";
      break;
    case Clip::Short:
      path = clipDir + "/short.wav";
      args = "-f lavfi -i sine=frequency=440:sample_rate=44100 -t 0.4 -c:a pcm_s16le";
      break;
    case Clip::Odd:
      path = clipDir + "/odd.mp4";
      // 4:4:4, since 4:2:0 pictures have even sizes.
      args = "-f lavfi -i testsrc2=size=160x90:rate=25 -vf scale=147:83 -t 2 -c:v libx264 -pix_fmt yuv444p -bf 0";
      break;
    case Clip::Still:
      path = clipDir + "/still.mp4";
      // One frame is kept and repeated 49 times: 50 frames, which fill 2 s at 25 frames/s.
      args = "-f lavfi -i testsrc2=size=160x90:rate=25 -vf trim=end_frame=1,loop=loop=49:size=1,scale=147:83 -t 2 "
             "-c:v libx264 -pix_fmt yuv444p -bf 0";
      break;
  }
  if (!kinetra::test::MakeFixtureFile("ffmpeg -nostdin -loglevel error -y " + args + " '{out}'", path)) path.clear();
  made[clip] = path;
  return path;
}

long long ProbeDurationMs(const std::string& path) {
  const std::string out = Capture("ffprobe -v error -show_entries format=duration -of csv=p=0 '" + path + "'");
  if (out.empty()) return -1;
  // Whole milliseconds from the decimal text, without floating-point rounding.
  const size_t dot = out.find('.');
  // "3.023000" gives 3 * 1000 + 23 = 3023. Without a dot the whole text counts as seconds.
  long long ms = std::atoll(out.substr(0, dot).c_str()) * 1000;
  if (dot != std::string::npos) {
    // Digits after the third are cut off and short fractions are padded: "5" becomes "500", not 5
    // ms.
    std::string frac = out.substr(dot + 1, 3);
    while (frac.size() < 3) frac += '0';
    ms += std::atoll(frac.c_str());
  }
  return ms;
}

std::vector<std::string> ProbeStreams(const std::string& path, const std::string& inputOptions) {
  // The time limit ends a probe whose input, such as a network stream, does not come to an end.
  const std::string out = Capture("timeout 30 ffprobe -v error " + inputOptions +
                                  " -show_entries stream=codec_name,codec_type,width,height -of csv=p=0 '" + path + "'");
  std::vector<std::string> streams;
  for (size_t at = 0; at < out.size();) {
    // A last line without a newline ends at the end of the text; blank lines are skipped below.
    const size_t end = std::min(out.find('\n', at), out.size());
    if (end > at) streams.push_back(out.substr(at, end - at));
    at = end + 1;
  }
  return streams;
}

std::string ProbeFormat(const std::string& path) {
  std::string out = Capture("ffprobe -v error -show_entries format=format_name -of csv=p=0 '" + path + "'");
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

long long ProbeFrameCount(const std::string& path) {
  const std::string out = Capture("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                                  "stream=nb_read_frames -of csv=p=0 '" + path + "'");
  return out.empty() ? -1 : std::atoll(out.c_str());
}

std::string DecodedFrameBgr(const std::string& path, double seconds) {
  char at[32];
  std::snprintf(at, sizeof at, "%.3f", seconds);
  // Placed before -i, -ss seeks in the input, and ffmpeg drops the decoded frames before that
  // time.
  return Capture(std::string("ffmpeg -nostdin -loglevel error -threads 1 -ss ") + at + " -i '" + path +
                 "' -frames:v 1 -f rawvideo -pix_fmt bgr24 -");
}

int DecodedGreyAt(const std::string& path, double seconds) {
  char at[32];
  std::snprintf(at, sizeof at, "%.3f", seconds);
  const std::string out = Capture(std::string("ffmpeg -nostdin -loglevel error -ss ") + at + " -i '" + path +
                                  "' -frames:v 1 -f rawvideo -pix_fmt rgb24 -");
  // In a grey picture the three bytes of a pixel agree, so the first is enough. The cast keeps
  // levels above 127 from turning negative.
  return out.empty() ? -1 : static_cast<unsigned char>(out[0]);
}

}  // namespace components_test
