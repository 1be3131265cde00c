// kinetra-graph run as a child process on real media files: its listings, playback,
// frame grabs, graph files, and the way it fails.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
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

const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new MediaFiles);
// The tool's windows, when it makes any, go nowhere.
const int kOffscreen = setenv("QT_QPA_PLATFORM", "offscreen", 0);

struct Result {
  bool exited = false;
  int code = -1;
  std::string output;  // stdout and stderr together
};

std::string Quote(const std::string& arg) { return "'" + arg + "'"; }

// Runs the tool with args; environment holds NAME=VALUE settings for it alone.
Result RunTool(const std::vector<std::string>& args, const std::vector<std::string>& environment = {}) {
  std::string command;
  if (!environment.empty()) command = "env ";
  for (const std::string& setting : environment) command += Quote(setting) + " ";
  command += Quote(KINETRA_GRAPH_TOOL);
  for (const std::string& arg : args) command += " " + Quote(arg);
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
      {}, {"frobnicate"}, {"render"}, {"grab", "a.mp4", "x", "out.bmp"}, {"grab", "a.mp4", "-1", "out.bmp"},
      {"play", "a.mp4", "--sideways"}, {"categories", "--all"}, {"save", "a.mp4"},
  };
  for (const auto& args : cases) {
    const Result r = RunTool(args);
    SCOPED_TRACE(r.output);
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.code, 2);
    EXPECT_TRUE(Contains(r.output, "usage: kinetra-graph"));
  }
  const Result help = RunTool({"--help"});
  EXPECT_EQ(help.code, 0);
  EXPECT_TRUE(Contains(help.output, "grab FILE N OUT.bmp"));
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
      {"play", f.mp4, "--window", "--fast"},
      {"play", f.mp4},  // in the video renderer's window, against the clock
  };
  for (const auto& args : cases) {
    const Result r = RunTool(args);
    SCOPED_TRACE(args.back());
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.code, 0) << r.output;
    EXPECT_TRUE(Contains(r.output, "/ 0:0")) << r.output;  // the progress line
  }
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
