// Files played in real time through the system filters (RenderFile): the video renderer
// keeps in step with the audio renderer's clock, and IMediaSeeking's current position is
// the stream position (the seek target plus the stream time), moving on with the clock
// and standing at the stop position after the end, with or without a clock. The clips
// are made by ffmpeg.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "FixtureCache.h"
#include "GraphHelpers.h"
#include "dshow/Evcode.h"

namespace kinetra::test {
namespace {

constexpr LONGLONG kSecond = 10000000;

// Under ThreadSanitizer decoding runs many times slower than the clip's rate, so a figure
// of real-time presentation tells nothing there; it is checked in the other builds.
#if defined(__SANITIZE_THREAD__)
constexpr bool kRealTimeFigures = false;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr bool kRealTimeFigures = false;
#else
constexpr bool kRealTimeFigures = true;
#endif
#else
constexpr bool kRealTimeFigures = true;
#endif

class SyncPosition : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = (std::filesystem::temp_directory_path() / ("kinetra-sync-" + std::to_string(getpid()))).string();
    std::filesystem::create_directories(dir);
  }
  void TearDown() override { std::filesystem::remove_all(dir); }

  // A clip of `seconds` made by ffmpeg from a test picture and a tone with the codec
  // arguments; empty on failure.
  std::string Make(const std::string& name, const std::string& codecs, double seconds, bool video = true) {
    const std::string path = dir + "/" + name;
    std::string command = "ffmpeg -nostdin -loglevel error -y ";
    if (video) command += "-f lavfi -i testsrc2=size=176x144:rate=25 ";
    command += "-f lavfi -i sine=frequency=440:sample_rate=44100 -t " + std::to_string(seconds) + " " + codecs + " '{out}'";
    return MakeFixtureFile(command, path) ? path : std::string();
  }

  // RenderFile of path into a new graph, with its control interfaces.
  void Render(const std::string& path) {
    graph = NewGraph();
    ASSERT_TRUE(graph);
    const std::u16string name(path.begin(), path.end());
    ASSERT_TRUE(SUCCEEDED(graph->RenderFile(name.c_str(), nullptr)));
    ASSERT_EQ(Query(graph.Get(), std::addressof(control)), S_OK);
    ASSERT_EQ(Query(graph.Get(), std::addressof(seeking)), S_OK);
    ASSERT_EQ(Query(graph.Get(), std::addressof(events)), S_OK);
  }

  bool Completed() {
    LONG code = 0;
    return events->WaitForCompletion(0, &code) == S_OK && code == EC_COMPLETE;
  }

  LONGLONG Position() {
    LONGLONG position = -1;
    EXPECT_EQ(seeking->GetCurrentPosition(&position), S_OK);
    return position;
  }

  void SeekTo(LONGLONG position) {
    ASSERT_EQ(seeking->SetPositions(&position, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning),
              S_OK);
  }

  std::string dir;
  ComPtr<IGraphBuilder> graph;
  ComPtr<IMediaControl> control;
  ComPtr<IMediaSeeking> seeking;
  ComPtr<IMediaEvent> events;
};

ComPtr<IBaseFilter> FilterOfClass(IGraphBuilder* graph, REFCLSID clsid) {
  ComPtr<IEnumFilters> filters;
  if (FAILED(graph->EnumFilters(&filters))) return nullptr;
  ComPtr<IBaseFilter> filter;
  while (filters->Next(1, &filter, nullptr) == S_OK) {
    CLSID id{};
    if (SUCCEEDED(filter->GetClassID(&id)) && id == clsid) return filter;
  }
  return nullptr;
}

// H.264 decodes with a delay of several frames (one per decoding thread): the video must
// still be presented at its time against the audio clock, not that much behind it.
TEST_F(SyncPosition, VideoKeepsInStepWithTheAudioClock) {
  const std::string clip = Make("sync.mp4", "-c:v libx264 -pix_fmt yuv420p -c:a aac", 2);
  ASSERT_FALSE(clip.empty());
  Render(clip);
  ComPtr<IBaseFilter> video = FilterOfClass(graph.Get(), CLSID_VideoRenderer);
  ComPtr<IBaseFilter> audio = FilterOfClass(graph.Get(), CLSID_DSoundRender);
  ASSERT_TRUE(video && audio);
  ASSERT_TRUE(SUCCEEDED(control->Run()));
  ComPtr<IMediaFilter> graphFilter;
  ASSERT_EQ(Query(graph.Get(), std::addressof(graphFilter)), S_OK);
  ComPtr<IReferenceClock> clock, audioClock;
  ASSERT_EQ(graphFilter->GetSyncSource(&clock), S_OK);
  ASSERT_EQ(Query(audio.Get(), std::addressof(audioClock)), S_OK);
  EXPECT_EQ(clock.Get(), audioClock.Get());
  ASSERT_TRUE(WaitUntil([&] { return Completed(); }, 10000));

  ComPtr<IQualProp> quality;
  ASSERT_EQ(Query(video.Get(), std::addressof(quality)), S_OK);
  int drawn = 0, dropped = 0, offset = 0;
  ASSERT_EQ(quality->get_FramesDrawn(&drawn), S_OK);
  ASSERT_EQ(quality->get_FramesDroppedInRenderer(&dropped), S_OK);
  ASSERT_EQ(quality->get_AvgSyncOffset(&offset), S_OK);
  control->Stop();
  EXPECT_GE(drawn + dropped, 45);
  if (kRealTimeFigures) {
    EXPECT_LE(std::abs(offset), 40) << "average sync offset in ms, " << drawn << " drawn, " << dropped << " dropped";
  }
}

struct PositionCase {
  const char* name;
  const char* codecs;
  bool video;
};

class SeekPosition : public SyncPosition, public ::testing::WithParamInterface<PositionCase> {};

// After a seek to 1 s (made while paused) the position counts from 1 s and keeps up with
// the time passed; after the end it is the stop position. Run again without a clock (as fast as the
// filters go), the end is the stop position as well.
TEST_P(SeekPosition, CountsFromTheSeekTargetAndEndsAtTheStop) {
  const PositionCase& c = GetParam();
  const std::string clip = Make(c.name, c.codecs, 2, c.video);
  ASSERT_FALSE(clip.empty());
  Render(clip);
  // Paused, every renderer gets its first sample, also the video one behind a decoder
  // that needs several packets first while the audio renderer holds its own.
  ASSERT_TRUE(SUCCEEDED(control->Pause()));
  OAFilterState state = 0;
  ASSERT_TRUE(WaitUntil([&] { return control->GetState(0, &state) == S_OK; }, 5000));
  EXPECT_EQ(state, State_Paused);
  SeekTo(kSecond);
  EXPECT_EQ(Position(), kSecond);
  ASSERT_TRUE(WaitUntil([&] { return control->GetState(0, &state) == S_OK; }, 5000));
  ASSERT_TRUE(SUCCEEDED(control->Stop()));
  EXPECT_EQ(Position(), kSecond);

  ASSERT_TRUE(SUCCEEDED(control->Run()));
  const auto started = std::chrono::steady_clock::now();
  LONGLONG last = kSecond;
  int reads = 0;
  ASSERT_TRUE(WaitUntil(
      [&] {
        const LONGLONG position = Position();
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        EXPECT_GE(position, last) << "the position went back after " << elapsed << " s";
        last = position;
        if (elapsed < 0.8) {
          ++reads;
          EXPECT_NEAR(double(position) / kSecond, 1.0 + elapsed, 0.15) << elapsed << " s after Run";
        }
        return Completed();
      },
      10000));
  EXPECT_GT(reads, 5);
  LONGLONG stop = 0;
  ASSERT_EQ(seeking->GetStopPosition(&stop), S_OK);
  EXPECT_NEAR(double(stop), 2.0 * kSecond, 0.1 * kSecond);
  EXPECT_EQ(Position(), stop);

  ASSERT_TRUE(SUCCEEDED(control->Stop()));
  ComPtr<IMediaFilter> graphFilter;
  ASSERT_EQ(Query(graph.Get(), std::addressof(graphFilter)), S_OK);
  ASSERT_EQ(graphFilter->SetSyncSource(nullptr), S_OK);
  SeekTo(kSecond);
  ASSERT_TRUE(SUCCEEDED(control->Run()));
  ASSERT_TRUE(WaitUntil([&] { return Completed(); }, 10000));
  EXPECT_EQ(Position(), stop);
  control->Stop();
}

INSTANTIATE_TEST_SUITE_P(Formats, SeekPosition,
                         ::testing::Values(PositionCase{"tone.wav", "-c:a pcm_s16le", false},
                                           PositionCase{"clip.mkv", "-c:v libx264 -pix_fmt yuv420p -c:a aac", true},
                                           PositionCase{"clip.avi", "-c:v mpeg4 -c:a pcm_s16le", true},
                                           PositionCase{"clip.ts", "-c:v libx264 -pix_fmt yuv420p -c:a aac", true}),
                         [](const ::testing::TestParamInfo<PositionCase>& info) {
                           std::string name = info.param.name;
                           return name.substr(name.find('.') + 1);
                         });

// Run as fast as the filters go and asked for the first time after the end, the position
// is the stop position, not the start of a last sample.
TEST_F(SyncPosition, WithoutAClockThePositionAfterTheEndIsTheStop) {
  const std::string clip = Make("fast.mp4", "-c:v libx264 -pix_fmt yuv420p -c:a aac", 2);
  ASSERT_FALSE(clip.empty());
  Render(clip);
  ComPtr<IMediaFilter> graphFilter;
  ASSERT_EQ(Query(graph.Get(), std::addressof(graphFilter)), S_OK);
  ASSERT_EQ(graphFilter->SetSyncSource(nullptr), S_OK);
  ASSERT_TRUE(SUCCEEDED(control->Run()));
  ASSERT_TRUE(WaitUntil([&] { return Completed(); }, 10000));
  LONGLONG stop = 0;
  ASSERT_EQ(seeking->GetStopPosition(&stop), S_OK);
  EXPECT_EQ(Position(), stop);
  control->Stop();
}

}  // namespace
}  // namespace kinetra::test
