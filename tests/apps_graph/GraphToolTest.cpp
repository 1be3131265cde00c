// kinetra-graph run as a child process on real media files: its listings, playback,
// frame grabs, graph files, and the way it fails.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "MediaFiles.h"
#include "com/Com.h"
#include "com/ObjIdl.h"
#include "dshow/Strmif.h"
#include "win32/Unicode.h"

namespace kinetra::test {
namespace {

const bool kEnvironment = MediaFiles::Register();
// The tool's windows, when it makes any, go nowhere.
const int kOffscreen = setenv("QT_QPA_PLATFORM", "offscreen", 0);

struct Result {
  bool exited = false;
  int code = -1;
  std::string output;  // stdout and stderr together
};

std::string Quote(const std::string& arg) { return "'" + arg + "'"; }

Result RunToolThrough(std::string command);

// Runs the tool with args; environment holds NAME=VALUE settings for it alone.
Result RunTool(const std::vector<std::string>& args, const std::vector<std::string>& environment = {}) {
  std::string command;
  if (!environment.empty()) command = "env ";
  for (const std::string& setting : environment) command += Quote(setting) + " ";
  command += Quote(KINETRA_GRAPH_TOOL);
  for (const std::string& arg : args) command += " " + Quote(arg);
  return RunToolThrough(command);
}

// Runs a shell command that runs the tool.
Result RunToolThrough(std::string command) {
  command += " 2>&1 </dev/null";
  Result result;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return result;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) result.output.append(buffer, n);
  const int status = pclose(pipe);
  result.exited = WIFEXITED(status);
  result.code = result.exited ? WEXITSTATUS(status) : -1;
  // A sanitizer's report in the child is a failure whatever its exit code.
  for (const char* report : {"Sanitizer", "runtime error:"})
    if (result.output.find(report) != std::string::npos) ADD_FAILURE() << "kinetra-graph: " << result.output;
  return result;
}

// The tool as a running child whose output (stdout and stderr together) is read line by
// line as it comes, with the time each line came.
class Child {
 public:
  explicit Child(const std::vector<std::string>& args, const std::vector<std::string>& environment = {}) {
    int fds[2];
    if (pipe(fds) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(fds[1], STDOUT_FILENO);
      dup2(fds[1], STDERR_FILENO);
      close(fds[0]);
      close(fds[1]);
      for (const std::string& setting : environment) putenv(const_cast<char*>(setting.c_str()));
      std::vector<char*> argv{const_cast<char*>(KINETRA_GRAPH_TOOL)};
      for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(fds[1]);
    out_ = fdopen(fds[0], "r");
  }
  ~Child() {
    if (out_) fclose(out_);
    if (pid_ > 0 && !waited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

  // Reads lines until one contains text; the time it came, or nothing at the end of output.
  std::optional<std::chrono::steady_clock::time_point> WaitFor(const std::string& text) {
    char line[4096];
    while (out_ && fgets(line, sizeof line, out_)) {
      output_ += line;
      if (std::string(line).find(text) != std::string::npos) return std::chrono::steady_clock::now();
    }
    return std::nullopt;
  }
  void Signal(int signal) { kill(pid_, signal); }
  // Reads the rest and waits for the end; the exit code, -1 when the child did not exit.
  int Wait() {
    WaitFor("\x01");
    int status = 0;
    waitpid(pid_, &status, 0);
    waited_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  const std::string& Output() const { return output_; }

 private:
  pid_t pid_ = -1;
  FILE* out_ = nullptr;
  bool waited_ = false;
  std::string output_;
};

// Seconds between the tool's log lines "the graph runs" and "the graph completed".
double PlayingSeconds(const std::vector<std::string>& args) {
  Child child(args, {"KINETRA_DEBUG=graphtool:3"});
  const auto runs = child.WaitFor("the graph runs");
  const auto completed = child.WaitFor("the graph completed");
  EXPECT_EQ(child.Wait(), 0) << child.Output();
  if (!runs || !completed) {
    ADD_FAILURE() << "no start or end of playing: " << child.Output();
    return 0;
  }
  return std::chrono::duration<double>(*completed - *runs).count();
}

// Each group names classes of which one is enough; the names of the groups the system
// cannot make yet (its filters come from the system filter module, written piece by piece).
using ClassGroup = std::vector<std::pair<GUID, const char*>>;
const ClassGroup kVideoRenderer = {{CLSID_VideoRendererDefault, "video renderer"},
                                   {CLSID_VideoRenderer, "video renderer"},
                                   {CLSID_VideoMixingRenderer9, "video renderer"}};
const ClassGroup kAudioRenderer = {{CLSID_DSoundRender, "audio renderer"}, {CLSID_AudioRender, "audio renderer"}};
const ClassGroup kNullRenderer = {{CLSID_NullRenderer, "null renderer"}};
const ClassGroup kSampleGrabber = {{CLSID_SampleGrabber, "sample grabber"}};

std::string MissingClasses(const std::vector<ClassGroup>& groups) {
  // Making a graph registers the system filters in this process's registry.
  ComPtr<IGraphBuilder> graph;
  CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&graph));
  std::string missing;
  for (const ClassGroup& group : groups) {
    const bool any = std::any_of(group.begin(), group.end(), [](const auto& entry) {
      ComPtr<IBaseFilter> filter;
      return SUCCEEDED(CoCreateInstance(entry.first, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&filter)));
    });
    if (!any) missing += std::string(missing.empty() ? "" : ", ") + group.front().second;
  }
  return missing;
}

#define NEED_CLASSES(...)                                                     \
  do {                                                                        \
    const std::string missing = MissingClasses({__VA_ARGS__});                \
    if (!missing.empty()) GTEST_SKIP() << "no system filter yet: " << missing; \
  } while (0)

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

void ExpectParts(const std::string& output, std::initializer_list<const char*> parts) {
  for (const char* part : parts) EXPECT_TRUE(Contains(output, part)) << "no '" << part << "' in:\n" << output;
}

// The lines of the "Filters" section that name filters (not their pins), sorted.
std::vector<std::string> FilterLines(const std::string& output) {
  std::vector<std::string> lines;
  std::istringstream in(output);
  std::string line;
  bool inFilters = false;
  while (std::getline(in, line)) {
    if (line.rfind("Filters (", 0) == 0) {
      inFilters = true;
    } else if (line.rfind("Connections (", 0) == 0) {
      inFilters = false;
    } else if (inFilters && line.rfind("  \"", 0) == 0) {
      lines.push_back(line);
    }
  }
  std::sort(lines.begin(), lines.end());
  return lines;
}

uint32_t Le32(const std::vector<unsigned char>& b, size_t at) {
  return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}
unsigned Le16(const std::vector<unsigned char>& b, size_t at) { return unsigned(b[at]) | unsigned(b[at + 1]) << 8; }

std::vector<unsigned char> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(GraphTool, UsageErrors) {
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"frobnicate"},
      {"render"},
      {"grab", "a.mp4", "x", "out.bmp"},
      {"grab", "a.mp4", "-1", "out.bmp"},
      {"grab", "a.mp4", "--time", "-1", "out.png"},
      {"grab", "a.mp4", "--time", "1:75", "out.png"},
      {"grab", "a.mp4", "3", "--time", "1", "out.png"},
      {"play", "a.mp4", "--sideways"},
      {"play", "a.mp4", "--rate"},
      {"play", "a.mp4", "--rate", "0"},
      {"play", "a.mp4", "--volume", "1.5"},
      {"play", "a.mp4", "--start", "soon"},
      {"play", "a.mp4", "--start", "2", "--stop", "1"},
      {"play", "a.mp4", "--headless", "--window"},
      {"play", "a.mp4", "b.mp4"},
      {"categories", "--all"},
      {"save", "a.mp4"},
      {"register"},
      {"unregister", "a.so", "b.so"},
  };
  for (const auto& args : cases) {
    const Result r = RunTool(args);
    SCOPED_TRACE(r.output);
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.code, 2);
    // The form of the command and a hint, not the whole usage text.
    EXPECT_TRUE(Contains(r.output, "usage: kinetra-graph"));
    EXPECT_TRUE(Contains(r.output, "Try 'kinetra-graph --help'"));
    EXPECT_FALSE(Contains(r.output, "commands"));
  }
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"--help"}, {"help"}, {"play", "--help"}, {"grab", "a.mp4", "-h"}}) {
    const Result help = RunTool(args);
    EXPECT_EQ(help.code, 0) << help.output;
    EXPECT_TRUE(Contains(help.output, "grab FILE N OUT.bmp"));
    EXPECT_TRUE(Contains(help.output, "--volume VOLUME"));
    EXPECT_TRUE(Contains(help.output, "KINETRA_DEBUG"));
  }
}

TEST(GraphTool, DemoHasUsage) {
  const Result help = RunToolThrough(Quote(KINETRA_DEMO) + " --help");
  EXPECT_EQ(help.code, 0) << help.output;
  EXPECT_TRUE(Contains(help.output, "usage: kinetra-demo")) << help.output;
  const Result wrong = RunToolThrough(Quote(KINETRA_DEMO) + " --frobnicate");
  EXPECT_EQ(wrong.code, 2) << wrong.output;
  EXPECT_TRUE(Contains(wrong.output, "Try 'kinetra-demo --help'")) << wrong.output;
}

TEST(GraphTool, PlayerHasUsage) {
  const Result help = RunToolThrough(Quote(KINETRA_PLAYER) + " --help");
  EXPECT_EQ(help.code, 0) << help.output;
  EXPECT_TRUE(Contains(help.output, "usage: kinetra-player")) << help.output;
  for (const char* wrong : {" --frobnicate a.mp4", " a.mp4 b.mp4", ""}) {
    const Result r = RunToolThrough(Quote(KINETRA_PLAYER) + wrong);
    EXPECT_EQ(r.code, 2) << wrong << ": " << r.output;
    EXPECT_TRUE(Contains(r.output, "Try 'kinetra-player --help'")) << r.output;
  }
}

TEST(GraphTool, Categories) {
  const Result plain = RunTool({"categories"});
  ASSERT_EQ(plain.code, 0) << plain.output;
  EXPECT_TRUE(Contains(plain.output, "Video Capture Sources {860BB310-5D01-11D0-BD3B-00A0C911CE86}"));
  EXPECT_TRUE(Contains(plain.output, "DirectShow Filters {083863F1-70DE-11D0-BD40-00A0C911CE86}"));
  EXPECT_FALSE(Contains(plain.output, "File Source (Async)"));
  const Result filters = RunTool({"categories", "--filters"});
  ASSERT_EQ(filters.code, 0) << filters.output;
  EXPECT_TRUE(Contains(filters.output, "    File Source (Async) {E436EBB5-524F-11CE-9F53-0020AF0BA770} merit 0x"));
}

// inspect finds a filter by name in any case or by class identifier, and shows its module,
// registration and, created, its pins and interfaces.
TEST(GraphTool, InspectsAFilter) {
  NEED_CLASSES(kSampleGrabber);
  const std::string clsid = "{C1F400A0-3F08-11D3-9F0B-006008039E37}";
  const Result listed = RunTool({"categories", "--filters"});
  ASSERT_EQ(listed.code, 0) << listed.output;
  const size_t at = listed.output.find("SampleGrabber " + clsid + " merit ");
  ASSERT_NE(at, std::string::npos) << listed.output;
  const std::string merit = listed.output.substr(at + listed.output.substr(at).find("merit ") + 6, 10);
  for (const std::string& name : {std::string("samplegrabber"), clsid}) {
    const Result r = RunTool({"inspect", name});
    SCOPED_TRACE(name);
    ASSERT_EQ(r.code, 0) << r.output;
    EXPECT_TRUE(Contains(r.output, "SampleGrabber " + clsid + "\n")) << r.output;
    EXPECT_TRUE(Contains(r.output, "  module: " + std::string(KINETRA_SYSTEM_FILTERS) + "\n")) << r.output;
    EXPECT_TRUE(Contains(r.output, "  merit: " + merit + "\n")) << r.output;
    EXPECT_TRUE(Contains(r.output, "  categories: DirectShow Filters\n")) << r.output;
    EXPECT_TRUE(Contains(r.output, "registered pins (2):\n    in  \"Input\"")) << r.output;
    EXPECT_TRUE(Contains(r.output, "  interfaces: ") && Contains(r.output, "ISampleGrabber")) << r.output;
    EXPECT_TRUE(Contains(r.output, "    in  \"Input\": IMemInputPin")) << r.output;
  }
  const Result splitter = RunTool({"inspect", "Kinetra Media Splitter"});
  ASSERT_EQ(splitter.code, 0) << splitter.output;
  EXPECT_TRUE(Contains(splitter.output, "    in  \"Input\"\n        Stream")) << splitter.output;
  const Result unknown = RunTool({"inspect", "No Such Filter"});
  EXPECT_EQ(unknown.code, 1) << unknown.output;
  EXPECT_TRUE(Contains(unknown.output, "no registered filter is called 'No Such Filter'")) << unknown.output;
}

// devices lists the test camera and the tone microphone with the formats they offer.
TEST(GraphTool, ListsDevicesWithTheirFormats) {
  const Result r = RunTool({"devices"});
  ASSERT_EQ(r.code, 0) << r.output;
  // Each format with the ranges its capability record allows.
  ExpectParts(r.output, {"video capture: Kinetra Test Pattern Camera {", "    Video RGB24 320x240 @30 fps, 24 bits; ",
                         " to 60 fps\n", "    Video YUY2 ", "audio capture: Kinetra Tone Microphone {",
                         "    Audio PCM 44100 Hz, 2 channels, 16 bits; 1 to 2 channels; 8000 to 48000 Hz\n"});
}

TEST(GraphTool, RenderPrintsTheGraph) {
  KINETRA_NEED_MEDIA();
  NEED_CLASSES(kVideoRenderer, kAudioRenderer);
  const Result r = RunTool({"render", MediaFiles::Get().mp4});
  ASSERT_EQ(r.code, 0) << r.output;
  EXPECT_TRUE(Contains(r.output, "{E436EBB5-524F-11CE-9F53-0020AF0BA770}")) << r.output;  // file source
  EXPECT_TRUE(Contains(r.output, "Splitter")) << r.output;
  EXPECT_TRUE(Contains(r.output, "Video Decoder")) << r.output;
  EXPECT_TRUE(Contains(r.output, "Audio Decoder")) << r.output;
  // Source, splitter, two decoders and two renderers.
  EXPECT_TRUE(Contains(r.output, "Connections (5):")) << r.output;
  EXPECT_TRUE(Contains(r.output, "out \"")) << r.output;
  EXPECT_TRUE(Contains(r.output, ": Video ")) << r.output;
  EXPECT_TRUE(Contains(r.output, "320x240 @25 fps")) << r.output;
  EXPECT_TRUE(Contains(r.output, ": Audio ")) << r.output;
  EXPECT_TRUE(Contains(r.output, "44100 Hz")) << r.output;
}

TEST(GraphTool, PlaysToTheEnd) {
  KINETRA_NEED_MEDIA();
  NEED_CLASSES(kVideoRenderer, kAudioRenderer, kNullRenderer);
  const MediaFiles& f = MediaFiles::Get();
  const std::vector<std::vector<std::string>> cases = {
      {"play", f.mp4, "--fast", "--headless"},
      {"play", f.wav, "--headless", "--fast"},
      {"play", "--fast", "--headless", f.mp4},  // options in any order
      {"play", "--fast", f.mp4, "--volume", "0.25", "--headless"},
      {"play", f.mp4, "--window", "--fast"},
      {"play", f.mp4},  // in the video renderer's window, against the clock
  };
  for (const auto& args : cases) {
    const Result r = RunTool(args);
    SCOPED_TRACE(args.back());
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.code, 0) << r.output;
    EXPECT_FALSE(Contains(r.output, "/ 0:0")) << r.output;  // no progress line into a pipe
  }
}

// The progress line is there for a terminal (script gives the tool one).
TEST(GraphTool, ShowsProgressOnATerminal) {
  KINETRA_NEED_MEDIA();
  NEED_CLASSES(kNullRenderer);
  if (std::system("script --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "no script tool";
  const std::string command = Quote(KINETRA_GRAPH_TOOL) + " play --headless --fast " + Quote(MediaFiles::Get().mp4);
  const Result r = RunToolThrough("script -qec " + Quote(command) + " /dev/null");
  EXPECT_EQ(r.code, 0) << r.output;
  EXPECT_TRUE(Contains(r.output, "\r0:0")) << r.output;
  EXPECT_TRUE(Contains(r.output, "/ 0:02.00")) << r.output;
}

// Start, stop and rate change how long the clip plays against the clock.
TEST(GraphTool, PlaysFromStartToStopAtARate) {
  KINETRA_NEED_MEDIA();
  NEED_CLASSES(kNullRenderer);
  const std::string& mp4 = MediaFiles::Get().mp4;
  const double whole = PlayingSeconds({"play", mp4, "--headless"});
  const double part = PlayingSeconds({"play", "--start", "1", mp4, "--stop", "1.5", "--headless"});
  const double slow = PlayingSeconds({"play", mp4, "--headless", "--stop", "0:01", "--rate", "0.5"});
  // The clock sets a floor (less the last frame's time on screen); a busy machine only adds.
  EXPECT_GE(whole, 1.6);
  EXPECT_GE(part, 0.25);
  EXPECT_LT(part, 1.15) << "half a second of the clip, not the second and a half up to the stop";
  EXPECT_GE(slow, 1.5) << "the first second at half speed";
}

// Ctrl-C stops the graph, and the tool exits with 130.
TEST(GraphTool, InterruptStopsPlaying) {
  KINETRA_NEED_MEDIA();
  NEED_CLASSES(kNullRenderer);
  Child child({"play", MediaFiles::Get().mp4, "--headless", "--rate", "0.1"}, {"KINETRA_DEBUG=graphtool:3"});
  ASSERT_TRUE(child.WaitFor("the graph runs")) << child.Output();
  child.Signal(SIGINT);
  EXPECT_EQ(child.Wait(), 130) << child.Output();
  EXPECT_TRUE(Contains(child.Output(), "kinetra-graph: interrupted")) << child.Output();
  EXPECT_FALSE(Contains(child.Output(), "the graph completed")) << child.Output();
}

TEST(GraphTool, GrabsAFrame) {
  KINETRA_NEED_MEDIA();
  NEED_CLASSES(kSampleGrabber, kNullRenderer);
  const std::string bmp = MediaFiles::Get().Dir() + "/frame.bmp";
  const Result r = RunTool({"grab", MediaFiles::Get().mp4, "10", bmp});
  ASSERT_EQ(r.code, 0) << r.output;
  const std::vector<unsigned char> b = ReadFile(bmp);
  ASSERT_GE(b.size(), 54u);
  EXPECT_EQ(b[0], 'B');
  EXPECT_EQ(b[1], 'M');
  EXPECT_EQ(Le32(b, 2), b.size());
  const uint32_t offset = Le32(b, 10);
  EXPECT_EQ(Le32(b, 14), 40u);
  EXPECT_EQ(Le32(b, 18), 320u);
  EXPECT_EQ(Le32(b, 22), 240u);  // bottom-up
  EXPECT_EQ(Le16(b, 26), 1u);
  const unsigned bits = Le16(b, 28);
  ASSERT_TRUE(bits == 24 || bits == 32) << bits;
  EXPECT_EQ(Le32(b, 30), 0u);  // BI_RGB
  const size_t stride = (320 * bits / 8 + 3) / 4 * 4;
  ASSERT_EQ(b.size(), offset + stride * 240);
  // The test picture has colour bars and a moving pattern: many colours, and rows that differ.
  std::set<uint32_t> colours;
  const size_t bytes = bits / 8;
  for (size_t row = 0; row < 240; row += 4)
    for (size_t x = 0; x < 320; x += 4) {
      const unsigned char* p = &b[offset + row * stride + x * bytes];
      colours.insert(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16);
    }
  EXPECT_GT(colours.size(), 16u);

  // The same frame as ffmpeg decodes it, as a 24-bit bottom-up BMP: close, pixel by pixel.
  const std::string reference = MediaFiles::Get().Dir() + "/reference.bmp";
  ASSERT_EQ(std::system(("ffmpeg -nostdin -loglevel error -y -i '" + MediaFiles::Get().mp4 +
                         "' -vf 'select=eq(n\\,10)' -vframes 1 -pix_fmt bgr24 '" + reference + "'")
                            .c_str()),
            0);
  const std::vector<unsigned char> ref = ReadFile(reference);
  ASSERT_GE(ref.size(), 54u);
  ASSERT_EQ(Le32(ref, 18), 320u);
  ASSERT_EQ(Le32(ref, 22), 240u);
  const uint32_t refOffset = Le32(ref, 10);
  ASSERT_EQ(ref.size(), refOffset + 320 * 3 * 240);
  uint64_t difference = 0;
  for (size_t row = 0; row < 240; ++row)
    for (size_t x = 0; x < 320; ++x)
      for (size_t c = 0; c < 3; ++c)
        difference += uint64_t(std::abs(int(b[offset + row * stride + x * bytes + c]) -
                                        int(ref[refOffset + row * 320 * 3 + x * 3 + c])));
  EXPECT_LT(double(difference) / (320 * 240 * 3), 6.0);

  const Result beyond = RunTool({"grab", MediaFiles::Get().mp4, "1000", bmp});
  EXPECT_TRUE(beyond.exited);
  EXPECT_NE(beyond.code, 0);
  EXPECT_TRUE(Contains(beyond.output, "beyond the end")) << beyond.output;
}

// 1.5 s of 318x178 VP8 at 30 frames/s with two channels of Vorbis at 48 kHz in Matroska,
// made on first use; empty when ffmpeg fails.
std::string OddClip() {
  const std::string mkv = MediaFiles::Get().Dir() + "/odd.mkv";
  if (!std::filesystem::exists(mkv) &&
      std::system(("ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=size=318x178:rate=30 -f lavfi -i "
                   "sine=sample_rate=48000 -t 1.5 -ac 2 -c:v libvpx -c:a libvorbis '" + mkv + "'")
                      .c_str()) != 0)
    return {};
  return mkv;
}

// The pixels of an image file, or of frame n (from 0) of a video, as ffmpeg decodes them:
// 8-bit red, green, blue, top row first. Empty when ffmpeg fails.
std::vector<unsigned char> Rgb24(const std::string& file, const std::string& n) {
  const std::string raw = MediaFiles::Get().Dir() + "/decoded.rgb";
  const std::string select = n.empty() ? "" : " -vf 'select=eq(n\\," + n + ")' -vframes 1";
  if (std::system(("ffmpeg -nostdin -loglevel error -y -i '" + file + "'" + select + " -f rawvideo -pix_fmt rgb24 '" +
                   raw + "'")
                      .c_str()) != 0)
    return {};
  return ReadFile(raw);
}

double MeanDifference(const std::vector<unsigned char>& a, const std::vector<unsigned char>& b) {
  uint64_t sum = 0;
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) sum += uint64_t(std::abs(int(a[i]) - int(b[i])));
  return a.empty() ? 0 : double(sum) / double(a.size());
}

// By time and to PNG: the frame shown at 1.2 s (frame 30 at 25 frames/s), compared with
// ffmpeg's decoding of the clip and ffmpeg's reading of the PNG file.
TEST(GraphTool, GrabsAFrameByTimeToPng) {
  KINETRA_NEED_MEDIA();
  NEED_CLASSES(kSampleGrabber, kNullRenderer);
  const MediaFiles& f = MediaFiles::Get();
  const std::string odd = OddClip();
  ASSERT_FALSE(odd.empty());
  const struct {
    std::string file, time;
    int frame;  // the frame shown at the time
    size_t width, height;
  } cases[] = {
      {f.mp4, "1.2", 30, 320, 240},
      // Rows of 954 bytes, padded to 956 in the sample; Matroska's times are milliseconds, so
      // frame 15 starts at 0.503 s and frame 14 is the one shown at 0.5 s.
      {odd, "0:00.5", 14, 318, 178},
      {odd, "0.52", 15, 318, 178},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string png = f.Dir() + "/frame.PNG";
    const Result r = RunTool({"grab", "--time", c.time, c.file, png});
    ASSERT_EQ(r.code, 0) << r.output;
    const std::vector<unsigned char> head = ReadFile(png);
    const unsigned char signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    ASSERT_GE(head.size(), 8u);
    ASSERT_TRUE(std::equal(std::begin(signature), std::end(signature), head.begin()));

    const std::vector<unsigned char> ours = Rgb24(png, ""), shown = Rgb24(c.file, std::to_string(c.frame));
    ASSERT_EQ(ours.size(), c.width * c.height * 3);
    ASSERT_EQ(shown.size(), ours.size());
    const double difference = MeanDifference(ours, shown);
    EXPECT_LT(difference, 6.0);
    // The pattern moves: the neighbouring frames are further away, so the time picked this one.
    for (const int neighbour : {c.frame - 1, c.frame + 1})
      EXPECT_GT(MeanDifference(ours, Rgb24(c.file, std::to_string(neighbour))), difference) << neighbour;
  }

  const Result beyond = RunTool({"grab", f.mp4, "--time", "0:05", f.Dir() + "/beyond.png"});
  EXPECT_EQ(beyond.code, 1) << beyond.output;
  EXPECT_TRUE(Contains(beyond.output, "beyond the end")) << beyond.output;
}

// Reads the tool's JSON (argv[1]) and ffprobe's (argv[2]) and prints each difference in
// the figures they share; prints nothing when they agree. Fails on JSON that does not parse.
constexpr const char* kCompareProbes = R"(
import json, sys
ours, theirs = json.load(open(sys.argv[1])), json.load(open(sys.argv[2]))
def rate(text):
    n, d = text.split('/')
    return float(n) / float(d) if float(d) else 0.0
def near(a, b, slack):
    return a is not None and b is not None and abs(float(a) - float(b)) <= slack
fmt = theirs['format']
if ours['format_name'] != fmt['format_name']: print('format_name', ours['format_name'], fmt['format_name'])
if not near(ours['duration'], fmt['duration'], 0.0015): print('duration', ours['duration'], fmt['duration'])
if len(ours['streams']) != len(theirs['streams']): print('streams', len(ours['streams']), len(theirs['streams']))
for o, t in zip(ours['streams'], theirs['streams']):
    for key in ('codec_type', 'codec_name', 'width', 'height', 'channels'):
        if key in t and o.get(key) != t[key]: print(o['index'], key, o.get(key), t[key])
    if 'sample_rate' in t and o.get('sample_rate') != int(t['sample_rate']):
        print(o['index'], 'sample_rate', o.get('sample_rate'), t['sample_rate'])
    if t['codec_type'] == 'video' and not near(o.get('frame_rate'), rate(t['avg_frame_rate']), 0.001):
        print(o['index'], 'frame_rate', o.get('frame_rate'), t['avg_frame_rate'])
)";

// probe's figures are ffprobe's, and its JSON parses.
TEST(GraphTool, ProbeAgreesWithFFprobe) {
  KINETRA_NEED_MEDIA();
  const MediaFiles& f = MediaFiles::Get();
  const std::string mkv = OddClip(), script = f.Dir() + "/compare.py";
  ASSERT_FALSE(mkv.empty());
  std::ofstream(script) << kCompareProbes;
  for (const std::string& file : {f.mp4, f.wav, mkv}) {
    SCOPED_TRACE(file);
    const std::string ours = f.Dir() + "/ours.json", theirs = f.Dir() + "/theirs.json";
    const Result r = RunToolThrough(Quote(KINETRA_GRAPH_TOOL) + " probe --json " + Quote(file) + " >" + Quote(ours));
    ASSERT_EQ(r.code, 0) << r.output;
    ASSERT_EQ(std::system(("ffprobe -v error -of json -show_format -show_streams " + Quote(file) + " >" +
                           Quote(theirs)).c_str()),
              0);
    const Result compared = RunToolThrough("python3 " + Quote(script) + " " + Quote(ours) + " " + Quote(theirs));
    EXPECT_EQ(compared.code, 0) << compared.output;
    EXPECT_EQ(compared.output, "") << compared.output;
  }

  const Result text = RunTool({"probe", mkv});
  ASSERT_EQ(text.code, 0) << text.output;
  ExpectParts(text.output, {"matroska,webm", "video vp8, 318x178, 30 fps", "audio vorbis, 48000 Hz, 2 channels",
                            "source delivers: byte stream"});
  EXPECT_FALSE(Contains(text.output, "WAVE tag")) << text.output;
  const Result noise = RunTool({"probe", f.noise, "--json"});
  EXPECT_EQ(noise.code, 1) << noise.output;
  EXPECT_TRUE(Contains(noise.output, "kinetra-graph: cannot read")) << noise.output;
}

// The usual mistakes get a message that names them.
TEST(GraphTool, SaysWhatIsWrongWithTheInput) {
  KINETRA_NEED_MEDIA();
  NEED_CLASSES(kSampleGrabber, kNullRenderer);
  const MediaFiles& f = MediaFiles::Get();
  const std::string out = f.Dir() + "/out.bmp";
  const struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"render", f.Dir()}, "is a directory"},
      {{"play", f.Dir(), "--headless"}, "is a directory"},
      {{"grab", f.Dir(), "0", out}, "is a directory"},
      {{"render", f.empty}, "is empty"},
      {{"probe", f.empty, "--json"}, "is empty"},
      {{"probe", f.Dir()}, "is a directory"},
      {{"grab", f.empty, "0", out}, "is empty"},
      {{"play", f.missing}, "does not exist"},
      {{"grab", f.wav, "0", out}, "has no video stream"},
      {{"grab", f.wav, "--time", "0.5", out}, "has no video stream"},
  };
  for (const auto& c : cases) {
    const Result r = RunTool(c.args);
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    EXPECT_EQ(r.code, 1) << r.output;
    EXPECT_TRUE(Contains(r.output, "kinetra-graph: '" + c.args[1] + "' " + c.message)) << r.output;
  }
}

// A filter module's filters come and go with register and unregister.
TEST(GraphTool, RegistersAndUnregistersAModule) {
  const std::string registry = MediaFiles::Get().Dir() + "/module-registry";
  std::filesystem::create_directories(registry);
  const std::vector<std::string> environment = {"KINETRA_REGISTRY=" + registry};
  const std::string listed = "Kinetra Test Pass-Through A {6B1E0C55-8E57-4D0A-9A7B-2C41D5F0F00A}";
  const Result registered = RunTool({"register", KINETRA_FILTER_MODULE}, environment);
  ASSERT_EQ(registered.code, 0) << registered.output;
  EXPECT_TRUE(Contains(RunTool({"categories", "--filters"}, environment).output, listed));
  const Result unregistered = RunTool({"unregister", KINETRA_FILTER_MODULE}, environment);
  ASSERT_EQ(unregistered.code, 0) << unregistered.output;
  const Result after = RunTool({"categories", "--filters"}, environment);
  EXPECT_FALSE(Contains(after.output, listed)) << after.output;

  const Result noModule = RunTool({"register", KINETRA_NOT_A_MODULE}, environment);
  EXPECT_EQ(noModule.code, 1) << noModule.output;
  EXPECT_TRUE(Contains(noModule.output, "has no DllRegisterServer")) << noModule.output;
  const Result missing = RunTool({"unregister", MediaFiles::Get().missing}, environment);
  EXPECT_EQ(missing.code, 1) << missing.output;
  EXPECT_TRUE(Contains(missing.output, "does not exist")) << missing.output;
}

// launch builds the graph of a description, with labels, pins and intelligent connect, and
// plays it; a description that cannot be built says where and why.
TEST(GraphTool, LaunchesADescribedGraph) {
  KINETRA_NEED_MEDIA();
  NEED_CLASSES(kVideoRenderer, kNullRenderer);
  const std::string& mp4 = MediaFiles::Get().mp4;
  const std::string description = "\"" + mp4 +
                                  "\" ! s=\"Kinetra Media Splitter\":Video ! \"kinetra video decoder\" ! \"Null "
                                  "Renderer\"; s:Audio ! \"Kinetra Audio Decoder\" ! {C1F400A4-3F08-11D3-9F0B-006008039E37}";
  const Result r = RunTool({"launch", "--fast", description});
  ASSERT_EQ(r.code, 0) << r.output;
  ExpectParts(r.output, {"Connections (5):", "\"Kinetra Media Splitter\".\"Video\" -> \"Kinetra Video Decoder\"",
                         "\"Kinetra Media Splitter\".\"Audio\" -> \"Kinetra Audio Decoder\"",
                         "\"Kinetra Video Decoder\".\"XForm Out\" -> \"Null Renderer", ": Audio PCM 44100 Hz"});

  // As the shell splits it, and with the decoder put in by intelligent connect.
  const Result split = RunTool({"launch", mp4, "!", "Kinetra Media Splitter", "!", "Video Renderer", "--fast"});
  ASSERT_EQ(split.code, 0) << split.output;
  ExpectParts(split.output, {"Connections (3):", "-> \"Video Renderer\".\"In\": Video RGB", "\"Kinetra Video Decoder\""});

  const struct {
    std::string description, message;
  } failures[] = {
      {"\"" + mp4 + "\" ! \"Kinetra Media Splitter\":Nope ! \"Null Renderer\"", "has no pin \"Nope\""},
      {"\"" + mp4 + "\" ! \"No Such Filter\"", "no file or registered filter is called 'No Such Filter'"},
      {"\"" + mp4 + "\" ! ! \"Null Renderer\"", "cannot read the description at"},
      {"\"" + mp4 + "\" ! \"Null Renderer", "is not closed"},
      {"\"Null Renderer\" ! \"" + mp4 + "\"", "has no free output pin"},
      {"x=\"Null Renderer\"; x=\"Null Renderer\"", "the label 'x' is taken"},
  };
  for (const auto& failure : failures) {
    const Result bad = RunTool({"launch", failure.description});
    SCOPED_TRACE(failure.description);
    EXPECT_EQ(bad.code, 1) << bad.output;
    EXPECT_TRUE(Contains(bad.output, failure.message)) << bad.output;
  }
}

TEST(GraphTool, SavedGraphLoadsAgain) {
  KINETRA_NEED_MEDIA();
  NEED_CLASSES(kVideoRenderer, kAudioRenderer, kNullRenderer);
  const std::string grf = MediaFiles::Get().Dir() + "/clip.grf";
  const Result rendered = RunTool({"render", MediaFiles::Get().mp4});
  ASSERT_EQ(rendered.code, 0) << rendered.output;
  const Result saved = RunTool({"save", MediaFiles::Get().mp4, grf});
  ASSERT_EQ(saved.code, 0) << saved.output;
  const std::vector<unsigned char> file = ReadFile(grf);
  const unsigned char signature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
  ASSERT_GE(file.size(), 512u);
  EXPECT_TRUE(std::equal(std::begin(signature), std::end(signature), file.begin()));

  const Result loaded = RunTool({"load", grf});
  ASSERT_EQ(loaded.code, 0) << loaded.output;
  EXPECT_FALSE(FilterLines(loaded.output).empty());
  EXPECT_EQ(FilterLines(loaded.output), FilterLines(rendered.output)) << loaded.output;
  EXPECT_TRUE(Contains(loaded.output, "Connections (5):")) << loaded.output;

  const Result played = RunTool({"load", grf, "--play", "--headless", "--fast"});
  EXPECT_EQ(played.code, 0) << played.output;

  // A graph file whose media file is gone fails to load.
  const std::string copy = MediaFiles::Get().Dir() + "/gone.mp4";
  const std::string goneGrf = MediaFiles::Get().Dir() + "/gone.grf";
  std::filesystem::copy_file(MediaFiles::Get().mp4, copy);
  ASSERT_EQ(RunTool({"save", copy, goneGrf}).code, 0);
  std::filesystem::remove(copy);
  const Result gone = RunTool({"load", goneGrf});
  EXPECT_EQ(gone.code, 1) << gone.output;
  EXPECT_TRUE(Contains(gone.output, "kinetra-graph: cannot load the graph")) << gone.output;
}

// Every failure exits with a message and a non-zero code, never a crash.
TEST(GraphTool, BadFilesFail) {
  KINETRA_NEED_MEDIA();
  const MediaFiles& f = MediaFiles::Get();
  const std::string out = f.Dir() + "/bad.out";
  // A compound file without a graph stream.
  const std::string noGraph = f.Dir() + "/empty.grf";
  {
    ComPtr<IStorage> storage;
    ASSERT_EQ(StgCreateDocfile(Utf8ToUtf16(noGraph).c_str(),
                               STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, &storage),
              S_OK);
    ASSERT_EQ(storage->Commit(STGC_DEFAULT), S_OK);
  }
  const std::vector<std::vector<std::string>> cases = {
      {"render", f.noise},
      {"render", f.missing},
      {"render", f.empty},
      {"play", f.noise, "--headless", "--fast"},
      {"play", f.missing, "--headless"},
      {"grab", f.noise, "0", out},
      {"grab", f.wav, "0", out},
      {"grab", f.mp4, "0", f.Dir() + "/no/such/dir/frame.bmp"},
      {"save", f.noise, out},
      {"save", f.mp4, f.Dir() + "/no/such/dir/clip.grf"},
      {"load", f.noise},
      {"load", f.missing},
      {"load", noGraph},
  };
  for (const auto& args : cases) {
    const Result r = RunTool(args);
    SCOPED_TRACE(args[0] + " " + args[1] + ": " + r.output);
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(Contains(r.output, "kinetra-graph: "));
  }
}

// FFmpeg's complaints about a damaged file reach the log under their class's category,
// and only when asked for.
TEST(GraphTool, FFmpegMessagesFollowTheLogSettings) {
  KINETRA_NEED_MEDIA();
  const MediaFiles& f = MediaFiles::Get();
  // The first half of the clip: its index (written at the end) is gone.
  const std::string cut = f.Dir() + "/cut.mp4";
  std::vector<unsigned char> bytes = ReadFile(f.mp4);
  bytes.resize(bytes.size() / 2);
  std::ofstream(cut, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  const std::string complaint = "moov atom not found";

  const Result quiet = RunTool({"render", cut});
  EXPECT_EQ(quiet.code, 1) << quiet.output;
  EXPECT_FALSE(Contains(quiet.output, complaint)) << quiet.output;

  const Result told = RunTool({"render", cut}, {"KINETRA_DEBUG=AVFormat*:error"});
  EXPECT_EQ(told.code, 1) << told.output;
  EXPECT_TRUE(Contains(told.output, "kinetra: error: AVFormatContext: [mov,mp4,m4a,3gp,3g2,mj2] " + complaint))
      << told.output;

  const Result others = RunTool({"render", cut}, {"KINETRA_DEBUG=*:2,AVFormatContext:0"});
  EXPECT_FALSE(Contains(others.output, complaint)) << others.output;
}

}  // namespace
}  // namespace kinetra::test
