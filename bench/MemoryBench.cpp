// Peak memory playing a 1080p H.264 clip (made by the ffmpeg tool) without a clock or a
// window: the maximum resident set of `kinetra-graph play clip.mp4 --headless --fast` as a
// child process, beside that of `gst-launch-1.0 -q playbin` with fake sinks that do not
// sync, measured the same way (wait4's ru_maxrss), in the same run. The figure is each
// side's least peak over three rounds, interleaved.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "GStreamerPeer.h"
#include "TestClip.h"

namespace {

constexpr int kRounds = 3;

double MiB(long kib) { return static_cast<double>(kib) / 1024.0; }

double Least(const std::vector<long>& v) { return v.empty() ? 0.0 : MiB(*std::min_element(v.begin(), v.end())); }

}  // namespace

int main() {
  // The tool inherits the private registry, the module just built and the null outputs.
  kinetra::bench::PrivateRegistry registry;
  setenv("KINETRA_FILTERS", KINETRA_FILTERS_PATH, 1);
  setenv("KINETRA_AUDIO", "null", 1);
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  kinetra::bench::TestClip clip;
  if (clip.path().empty()) {
    std::printf("memory: the ffmpeg tool could not make the clip: no figures\n");
    return 0;
  }
  const bool peer = kinetra::bench::GStreamerAvailable();
  if (!peer) std::printf("gst-launch-1.0 is not installed: no peer figures\n");
  const std::vector<std::string> ours = {KINETRA_GRAPH_TOOL, "play", clip.path(), "--headless", "--fast"};
  const std::vector<std::string> theirs = {"gst-launch-1.0", "-q", "playbin", "uri=file://" + clip.path(),
                                           "video-sink=fakesink sync=false", "audio-sink=fakesink sync=false"};
  std::vector<long> ourPeaks, peerPeaks;
  for (int round = 0; round < kRounds; ++round) {
    long kib = 0;
    if (kinetra::bench::RunForPeakMemory(ours, &kib))
      ourPeaks.push_back(kib);
    else
      std::printf("memory: kinetra-graph failed\n");
    if (peer && kinetra::bench::RunForPeakMemory(theirs, &kib)) peerPeaks.push_back(kib);
  }
  const double a = Least(ourPeaks), b = Least(peerPeaks);
  std::printf("memory, playing a 1080p H.264 %d s clip headless: kinetra %.1f MiB, gstreamer %.1f MiB, "
              "ratio X/Y = %.2f (goal <= 1.00)\n",
              clip.seconds(), a, b, b > 0 ? a / b : 0.0);
  std::fflush(stdout);
  return 0;
}
