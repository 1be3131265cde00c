// Pieces the benchmarks share: the peers run as black boxes (gst-launch-1.0, ffmpeg),
// the sample count a run uses, a private registry for the run, and the ratio lines.
// All of it runs on the benchmark's main thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kinetra::bench {

// Wall-clock and CPU time of one piece of work, in seconds.
struct Timing {
  double wall = 0;
  double cpu = 0;  // user + system time of every thread that did the work
};

// true when gst-launch-1.0 is on the PATH.
bool GStreamerAvailable();

// Runs `gst-launch-1.0 -q <pipeline>` (output discarded). false when the command failed;
// time then holds nothing useful.
bool RunGstLaunch(const std::string& pipeline, Timing* time);

// Runs a shell command (output discarded) and times it with its children, as RunGstLaunch
// does. false when the command failed.
bool RunCommand(const std::string& command, Timing* time);

// Runs a shell command, timed as RunCommand does, keeping what it writes to its standard
// output and error in *output. false when the command failed.
bool RunCommandCapturing(const std::string& command, Timing* time, std::string* output);

// Runs argv[0] with its arguments as a child process (output discarded) and reads its peak
// resident memory (max RSS, KiB) when it has ended. false when it could not start or failed.
bool RunForPeakMemory(const std::vector<std::string>& argv, long* maxRssKiB);

// Times work done by this process: wall time and the CPU time of all its threads.
class Stopwatch {
 public:
  Stopwatch();
  Timing Elapsed() const;

 private:
  double wall_;
  double cpu_;
};

// The number of samples a benchmark pushes: KINETRA_BENCH_SAMPLES when it is a positive
// number, otherwise fallback.
int64_t BenchSamples(int64_t fallback);

// The cost of one unit of work from a run of n units and one of a single unit (which
// carries the start-up), in nanoseconds; 0 for n < 2.
Timing PerUnit(const Timing& many, const Timing& one, int64_t n);

// Prints on one line "<what>: kinetra X ns/<unit> (CPU x), gstreamer Y ns/buffer (CPU y),
// ratio X/Y = R (CPU r) (goal <= G)"; the goal is for the wall times, and a goal of 0 or
// less prints none.
void PrintRatio(const std::string& what, const std::string& unit, const Timing& ours, const Timing& peer, double goal);

// A fresh registry directory in KINETRA_REGISTRY for the process's lifetime (set before
// the first registry call), removed at the end; the user's registry is never touched.
class PrivateRegistry {
 public:
  PrivateRegistry();
  ~PrivateRegistry();
  PrivateRegistry(const PrivateRegistry&) = delete;
  PrivateRegistry& operator=(const PrivateRegistry&) = delete;

 private:
  std::string dir_;
};

}  // namespace kinetra::bench
