// Decoding speed beside the peers, every side a whole process (start-up and exit in every
// figure) on the same clip and the same CPUs: a 1080p30 H.264 MP4 made by the ffmpeg tool,
// decoded to its end
//  - into a sink that takes the decoder's own format: bench_decode_run (the system
//    filters into a renderer that takes any video) beside `ffmpeg -f null -` and
//    `gst-launch-1.0 filesrc ! qtdemux ! avdec_h264 ! fakesink sync=false`;
//  - into a sink that requires RGB32: bench_decode_run rgb32 beside
//    `ffmpeg -pix_fmt bgra -f null -`.
// Every process runs under taskset on the first 1, the first 4 and all of the CPUs this
// benchmark may use, and every side takes its thread count from them (libavcodec's and
// libswscale's automatic count, GStreamer's): the same threads on each side. Frames are
// counted on every side (the runner's rendered count, ffmpeg's -progress report,
// fakesink's buffers in a separate verbose run) and must equal ffprobe -count_frames: a
// case whose counts differ prints no ratio and the benchmark exits with status 1.
// One untimed run of each side first, then three rounds, interleaved; each figure is its
// quickest round's frames a second.
#include <sched.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "GStreamerPeer.h"
#include "TestClip.h"

namespace {

using kinetra::bench::Timing;

constexpr int kRounds = 3;

// The CPUs this process may run on, in order.
std::vector<int> AllowedCpus() {
  cpu_set_t set;
  std::vector<int> cpus;
  if (sched_getaffinity(0, sizeof set, &set) != 0) return cpus;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
    if (CPU_ISSET(cpu, &set)) cpus.push_back(cpu);
  return cpus;
}

std::string CpuList(const std::vector<int>& cpus, size_t count) {
  std::string list;
  for (size_t i = 0; i < count; ++i) list += (i ? "," : "") + std::to_string(cpus[i]);
  return list;
}

std::string Quoted(const std::string& text) { return "'" + text + "'"; }

// The number after the last occurrence of key in text; -1 when there is none.
int LastNumberAfter(const std::string& text, const std::string& key) {
  const size_t at = text.rfind(key);
  return at == std::string::npos ? -1 : std::atoi(text.c_str() + at + key.size());
}

int Occurrences(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

// One side of a case: a command and the frame count it reports (-1 when it reports none).
struct Side {
  std::string command;
  int (*frames)(const std::string& output);
  double best = 0;  // frames a second, the quickest round
  int counted = -1;
  bool failed = false;
};

int RunnerFrames(const std::string& output) { return LastNumberAfter(output, "frames "); }
int FfmpegFrames(const std::string& output) { return LastNumberAfter(output, "frame="); }
int NoFrames(const std::string&) { return -1; }

void RunRound(Side& side) {
  Timing t;
  std::string output;
  if (!kinetra::bench::RunCommandCapturing(side.command, &t, &output)) {
    side.failed = true;
    std::fprintf(stderr, "decode: failed: %s\n%s", side.command.c_str(), output.c_str());
    return;
  }
  const int frames = side.frames(output);
  if (frames >= 0) side.counted = frames;
  if (side.counted > 0 && t.wall > 0) side.best = std::max(side.best, side.counted / t.wall);
}

// Prints one case's line; false when a side failed or counted other frames than ffprobe.
bool Report(const std::string& what, const Side& ours, const std::string& peerName, const Side& peer, int expected) {
  if (ours.failed || peer.failed || ours.counted != expected || peer.counted != expected) {
    std::printf("%s: frame counts differ or a side failed: kinetra %d, %s %d, ffprobe %d\n", what.c_str(), ours.counted,
                peerName.c_str(), peer.counted, expected);
    return false;
  }
  std::printf("%s: kinetra %.1f fps, %s %.1f fps, ratio X/Y = %.2f (goal >= 1.00)\n", what.c_str(), ours.best,
              peerName.c_str(), peer.best, peer.best > 0 ? ours.best / peer.best : 0.0);
  return true;
}

}  // namespace

int main() {
  kinetra::bench::PrivateRegistry registry;
  setenv("KINETRA_FILTERS", KINETRA_FILTERS_PATH, 1);
  setenv("KINETRA_AUDIO", "null", 1);
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  kinetra::bench::TestClip clip;
  if (clip.path().empty()) {
    std::printf("decode: the ffmpeg tool could not make the clip: no figures\n");
    return 0;
  }
  const std::string path = Quoted(clip.path());
  Timing ignored;
  std::string probed;
  kinetra::bench::RunCommandCapturing(
      "ffprobe -v error -select_streams v:0 -count_frames -show_entries stream=nb_read_frames -of csv=p=0 " + path,
      &ignored, &probed);
  const int expected = std::atoi(probed.c_str());
  const bool gstreamer = kinetra::bench::GStreamerAvailable();
  const std::vector<int> cpus = AllowedCpus();
  if (cpus.empty()) return 1;
  std::printf("decode 1080p30 H.264, %d s clip, %d frames (ffprobe -count_frames); whole processes on CPUs %s\n",
              clip.seconds(), expected, CpuList(cpus, cpus.size()).c_str());
  std::vector<size_t> counts = {1, 4, cpus.size()};
  counts.erase(std::remove_if(counts.begin(), counts.end(), [&](size_t n) { return n > cpus.size(); }), counts.end());
  counts.erase(std::unique(counts.begin(), counts.end()), counts.end());
  bool honest = true;
  for (const size_t n : counts) {
    const std::string on = "taskset -c " + CpuList(cpus, n) + " ";
    const std::string ffmpeg = on + "ffmpeg -nostdin -v error -nostats -progress pipe:1 -threads 0 -i " + path;
    const std::string gst = on + "gst-launch-1.0 filesrc location=" + path + " ! qtdemux ! avdec_h264 ! fakesink " +
                            "sync=false enable-last-sample=false";
    Side native{on + Quoted(KINETRA_DECODE_RUNNER) + " " + path + " native", RunnerFrames};
    Side rgb{on + Quoted(KINETRA_DECODE_RUNNER) + " " + path + " rgb32", RunnerFrames};
    Side plain{ffmpeg + " -f null -", FfmpegFrames};
    Side bgra{ffmpeg + " -pix_fmt bgra -f null -", FfmpegFrames};
    Side launch{gst + " -q", NoFrames};
    if (gstreamer) {
      // fakesink's buffers counted in a verbose run of its own, not timed.
      std::string output;
      kinetra::bench::RunCommandCapturing(gst + " silent=false -v", &ignored, &output);
      launch.counted = Occurrences(output, "last-message = chain");
    }
    // A first run of each, not timed: the runner's first start registers the filters, and
    // the clip comes into the page cache.
    for (Side* side : {&native, &plain, &rgb, &bgra}) {
      Side warm = *side;
      RunRound(warm);
    }
    for (int round = 0; round < kRounds; ++round) {
      for (Side* side : {&native, &plain, &rgb, &bgra}) RunRound(*side);
      if (gstreamer) RunRound(launch);
    }
    const std::string threads = std::to_string(n) + (n == 1 ? " thread" : " threads");
    honest &= Report("decode native, " + threads, native, "ffmpeg -f null", plain, expected);
    honest &= Report("decode RGB32, " + threads, rgb, "ffmpeg -pix_fmt bgra -f null", bgra, expected);
    if (gstreamer) honest &= Report("decode native, " + threads, native, "gst-launch avdec_h264", launch, expected);
    std::fflush(stdout);
  }
  return honest ? 0 : 1;
}
