// FFmpeg's messages reach the platform's log once the system filters have used FFmpeg,
// unless the application keeps FFmpeg's log for itself.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>

extern "C" {
#include <libavutil/log.h>
}

#include "Fixtures.h"
#include "MediaUtil.h"
#include "win32/Log.h"
#include "win32/Unicode.h"

namespace media_test {
namespace {

struct RoutingCase {
  const char* name;
  bool applicationSetsLevel;  // av_log_set_level before the first file
  bool applicationOptsOut;    // LogRouteFFmpeg(false) before the first file
  bool routed;
};

// In a fresh process: prepares as the case says, renders a file, then logs a message of its
// own through FFmpeg; exits with 1 when that message reached the log's sink, else 0.
[[noreturn]] void RenderAndReport(const RoutingCase& c) {
  if (c.applicationSetsLevel) av_log_set_level(AV_LOG_ERROR);
  if (c.applicationOptsOut) kinetra::LogRouteFFmpeg(false);
  kinetra::LogConfigure("ffmpeg:5");
  std::atomic<bool> seen{false};
  kinetra::LogSetSink([&](const std::string& category, kinetra::LogLevel, std::string_view message) {
    if (category == "ffmpeg" && message == "from the application") seen = true;
  });
  ComPtr<IGraphBuilder> graph;
  if (FAILED(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&graph)))) std::_Exit(2);
  graph->RenderFile(Utf8ToUtf16(FixturePath(Fixture::Wav)).c_str(), nullptr);
  av_log(nullptr, AV_LOG_ERROR, "from the application\n");
  std::_Exit(seen ? 1 : 0);
}

TEST(LogRouting, OnlyWhenTheApplicationKeepsNoFFmpegLogOfItsOwn) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const RoutingCase cases[] = {
      {"default", false, false, true},
      {"level set", true, false, false},
      {"opted out", false, true, false},
  };
  for (const RoutingCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EXIT(RenderAndReport(c), testing::ExitedWithCode(c.routed ? 1 : 0), "");
  }
}

}  // namespace
}  // namespace media_test
