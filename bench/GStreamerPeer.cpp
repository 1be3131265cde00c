/*
 * Times external commands and this process, and turns the results into per-unit costs and ratio
 * lines. RunGstLaunch and RunCommand both funnel into RunCommandCapturing, which takes wall and
 * CPU readings around a shell child, while RunForPeakMemory forks directly so that the memory
 * figure belongs to the program and not to a shell. Stopwatch takes the same two readings for the
 * calling process. CPU time of children is a process-wide running total, so a timed command must
 * not overlap with other children being reaped.
 */
#include "GStreamerPeer.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>

namespace kinetra::bench {

namespace {

double Seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6; }

double CpuSeconds(int who) {
  rusage usage{};
  getrusage(who, &usage);
  return Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
}

// The steady clock has an arbitrary origin: only differences between two readings mean anything.
double WallSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

bool GStreamerAvailable() { return std::system("command -v gst-launch-1.0 >/dev/null 2>&1") == 0; }

bool RunGstLaunch(const std::string& pipeline, Timing* time) {
  return RunCommand("gst-launch-1.0 -q " + pipeline, time);
}

bool RunCommand(const std::string& shellCommand, Timing* time) {
  std::string ignored;
  return RunCommandCapturing(shellCommand, time, &ignored);
}

bool RunCommandCapturing(const std::string& shellCommand, Timing* time, std::string* output) {
  const std::string command = shellCommand + " 2>&1";
  output->clear();
  // The children's CPU time grows by that of the shell and the command once pclose()
  // has reaped them.
  const double cpu = CpuSeconds(RUSAGE_CHILDREN);
  const double wall = WallSeconds();
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return false;
  char chunk[4096];
  // Draining to end of file before pclose() keeps a talkative command from blocking on a full
  // pipe.
  for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;) output->append(chunk, n);
  const int rc = pclose(pipe);
  time->wall = WallSeconds() - wall;
  time->cpu = CpuSeconds(RUSAGE_CHILDREN) - cpu;
  return rc != -1 && WIFEXITED(rc) && WEXITSTATUS(rc) == 0;
}

bool RunForPeakMemory(const std::vector<std::string>& argv, long* maxRssKiB) {
  if (argv.empty()) return false;
  std::vector<char*> args;
  // The pointers borrow argv's strings, which outlive the exec; execvp() needs the null entry that
  // follows.
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const pid_t child = fork();
  if (child < 0) return false;
  if (child == 0) {
    const int null = open("/dev/null", O_WRONLY);
    if (null >= 0) {
      dup2(null, STDOUT_FILENO);
      dup2(null, STDERR_FILENO);
    }
    execvp(args[0], args.data());
    // Reached only when execvp() failed. _exit skips the exit handlers and stdio buffers copied
    // from the parent, and 127 makes the parent return false.
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  pid_t done;
  // A signal can interrupt the wait, so EINTR retries. wait4 reports this child alone, whereas
  // RUSAGE_CHILDREN would give the largest of all reaped children.
  while ((done = wait4(child, &status, 0, &usage)) < 0 && errno == EINTR) {
  }
  if (done != child) return false;
  *maxRssKiB = usage.ru_maxrss;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

Stopwatch::Stopwatch() : wall_(WallSeconds()), cpu_(CpuSeconds(RUSAGE_SELF)) {}

Timing Stopwatch::Elapsed() const { return {WallSeconds() - wall_, CpuSeconds(RUSAGE_SELF) - cpu_}; }

int64_t BenchSamples(int64_t fallback) {
  const char* value = std::getenv("KINETRA_BENCH_SAMPLES");
  if (!value) return fallback;
  char* end = nullptr;
  const long long n = std::strtoll(value, &end, 10);
  // The whole string must parse: "300" is taken, while "300x", "" and "0" give fallback.
  return end != value && *end == '\0' && n > 0 ? n : fallback;
}

Timing PerUnit(const Timing& many, const Timing& one, int64_t n) {
  if (n < 2) return {};
  const double units = static_cast<double>(n - 1);
  // With 3.01 s for 301 units and 0.01 s for one, 3.0 s over 300 units gives 1e7 ns each.
  return {(many.wall - one.wall) * 1e9 / units, (many.cpu - one.cpu) * 1e9 / units};
}

void PrintRatio(const std::string& what, const std::string& unit, const Timing& ours, const Timing& peer, double goal) {
  auto ratio = [](double a, double b) { return b > 0 ? a / b : 0.0; };
  // Four characters of to_string's text keep two decimals below 10: 1.2 becomes "1.20".
  const std::string target = goal > 0 ? " (goal <= " + std::to_string(goal).substr(0, 4) + ")" : "";
  std::printf("%s: kinetra %.1f ns/%s (CPU %.1f), gstreamer %.1f ns/buffer (CPU %.1f), ratio X/Y = %.2f (CPU %.2f)%s\n",
              what.c_str(), ours.wall, unit.c_str(), ours.cpu, peer.wall, peer.cpu, ratio(ours.wall, peer.wall),
              ratio(ours.cpu, peer.cpu), target.c_str());
  std::fflush(stdout);
}

PrivateRegistry::PrivateRegistry() {
  std::string dir = (std::filesystem::temp_directory_path() / "kinetra-bench-XXXXXX").string();
  // mkdtemp rewrites the X's in place. On failure dir_ stays empty and the environment is
  // unchanged.
  if (!mkdtemp(dir.data())) return;
  dir_ = dir;
  setenv("KINETRA_REGISTRY", dir_.c_str(), 1);
}

PrivateRegistry::~PrivateRegistry() {
  std::error_code ignored;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
}

}  // namespace kinetra::bench
