// A file played by the graph's RenderFile into the system renderers: the video reaches
// the video renderer's window, the sound the audio output, and the end of the file
// completes the graph. The clip is made by ffmpeg.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "FixtureCache.h"
#include "GraphHelpers.h"
#include "com/Variant.h"
#include "dshow/Evcode.h"

namespace kinetra::test {
namespace {

// Gives each test a one-second clip with picture and tone, and a file to capture the audio output.
// The process id in the names keeps test processes running at the same time from sharing files.
class Playback : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto dir = std::filesystem::temp_directory_path();
    const std::string stem = "kinetra-playback-" + std::to_string(getpid());
    clip = (dir / (stem + ".avi")).string();
    capture = (dir / (stem + ".raw")).string();
    const std::string command = "ffmpeg -loglevel error -y -f lavfi -i testsrc=size=160x120:rate=10 -f lavfi -i "
                                "sine=frequency=440:sample_rate=44100 -t 1 -c:v mpeg4 -c:a pcm_s16le '{out}'";
    ASSERT_TRUE(MakeFixtureFile(command, clip));
    // Set before the test body builds its graph, so the capture path is already in place when the
    // audio output is created.
    setenv("KINETRA_AUDIO_CAPTURE", capture.c_str(), 1);
  }
  void TearDown() override {
    // The environment belongs to the whole process, so later tests would otherwise inherit the
    // capture path.
    unsetenv("KINETRA_AUDIO_CAPTURE");
    std::filesystem::remove(clip);
    std::filesystem::remove(capture);
  }
  std::string clip, capture;
};

// Stops at the first filter whose class matches; without a match, found is left untouched.
bool HasFilterOfClass(IGraphBuilder* graph, REFCLSID clsid, ComPtr<IBaseFilter>* found) {
  const TFilterList filters(graph);
  for (int i = 0; i < filters.GetCount(); ++i) {
    const ComPtr<IBaseFilter> filter = filters.GetFilter(i);
    CLSID id{};
    if (filter && SUCCEEDED(filter->GetClassID(&id)) && id == clsid) {
      *found = filter;
      return true;
    }
  }
  return false;
}

TEST_F(Playback, RenderFileEndsInTheSystemRenderers) {
  ComPtr<IGraphBuilder> graph = NewGraph();
  const std::u16string name(clip.begin(), clip.end());
  // RenderFile can also succeed with only some of the streams rendered, so the two renderer checks
  // below are what show that both picture and sound were connected.
  ASSERT_TRUE(SUCCEEDED(graph->RenderFile(name.c_str(), nullptr)));
  ComPtr<IBaseFilter> videoRenderer, audioRenderer;
  ASSERT_TRUE(HasFilterOfClass(graph.Get(), CLSID_VideoRenderer, std::addressof(videoRenderer)));
  ASSERT_TRUE(HasFilterOfClass(graph.Get(), CLSID_DSoundRender, std::addressof(audioRenderer)));

  ComPtr<IMediaControl> control;
  ComPtr<IMediaEvent> events;
  ASSERT_EQ(Query(graph.Get(), std::addressof(control)), S_OK);
  ASSERT_EQ(Query(graph.Get(), std::addressof(events)), S_OK);
  ASSERT_TRUE(SUCCEEDED(control->Run()));
  LONG code = 0;
  // Polls with a zero timeout while events are pumped, for 20 s at most. On a timeout the code
  // normally stays 0, so both expectations below fail.
  bool completed = WaitUntil([&] { return events->WaitForCompletion(0, &code) == S_OK; }, 20000);
  EXPECT_TRUE(completed);
  EXPECT_EQ(code, EC_COMPLETE);

  ComPtr<IBasicVideo> video;
  ASSERT_EQ(Query(videoRenderer.Get(), std::addressof(video)), S_OK);
  LONG width = 0, height = 0, size = 0;
  ASSERT_EQ(video->GetVideoSize(&width, &height), S_OK);
  EXPECT_EQ(width, 160);
  EXPECT_EQ(height, 120);
  // With a null buffer the call only reports the size an image needs; no pixels are compared here.
  EXPECT_EQ(video->GetCurrentImage(&size, nullptr), S_OK);
  control->Stop();
  // About a second of the mono 16-bit sound reached the output.
  std::error_code ec;
  // A full second is 44100 samples of 2 bytes, 88200 bytes; nine tenths of it, 79380 bytes, is
  // enough.
  EXPECT_GE(std::filesystem::file_size(capture, ec), 44100u * 2u * 9u / 10u);
}

}  // namespace
}  // namespace kinetra::test
