// The audio renderer fed by the tone microphone, on the null output: volume and balance
// act on the samples that reach the output (read back through the output's capture
// file), and the renderer is the graph's clock, driven by the output.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "GraphHelpers.h"
#include "dshow/Errors.h"
#include "win32/Synch.h"

namespace kinetra::test {
namespace {

// 176400 bytes. The tests wait for fractions of it: a fifth is 35280 bytes, which is 8820 frames
// or 17640 samples.
constexpr size_t kBytesPerSecond = 44100 * 4;  // the microphone's default: stereo 16-bit

class AudioGraph : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run at the same time from sharing a capture file.
    capture = (std::filesystem::temp_directory_path() / ("kinetra-audio-" + std::to_string(getpid()) + ".raw")).string();
    // A file left by an earlier run would make Captured() report bytes before anything has played.
    std::filesystem::remove(capture);
    // Set before the renderer exists, so the path is in place whenever the output looks for it.
    setenv("KINETRA_AUDIO_CAPTURE", capture.c_str(), 1);
    graph = NewGraph();
    ASSERT_TRUE(graph);
    microphone = AddNew(graph.Get(), CLSID_KinetraToneMicrophone, u"Microphone");
    renderer = AddNew(graph.Get(), CLSID_DSoundRender, u"Audio");
    ASSERT_TRUE(microphone && renderer);
    ASSERT_EQ(Query(renderer.Get(), std::addressof(audio)), S_OK);
    ASSERT_EQ(Query(graph.Get(), std::addressof(control)), S_OK);
    ASSERT_EQ(ConnectFilters(graph.Get(), microphone.Get(), renderer.Get()), S_OK);
  }
  void TearDown() override {
    // SetUp may have stopped early, so control can be null. The graph is stopped before its
    // capture file is removed.
    if (control) control->Stop();
    unsetenv("KINETRA_AUDIO_CAPTURE");
    std::filesystem::remove(capture);
  }
  // Polled while the output is writing. The error_code overload does not throw, so a file that
  // does not exist yet counts as 0 bytes.
  size_t Captured() {
    std::error_code ec;
    const auto size = std::filesystem::file_size(capture, ec);
    return ec ? 0 : static_cast<size_t>(size);
  }
  // Runs until a fifth of a second has reached the output; its 16-bit samples.
  std::vector<int16_t> Play() {
    EXPECT_TRUE(SUCCEEDED(control->Run()));
    EXPECT_TRUE(WaitUntil([&] { return Captured() >= kBytesPerSecond / 5; }));
    // Stopping first means the file is read after playback has ended, not while it grows.
    control->Stop();
    std::ifstream in(capture, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The division drops an odd last byte, so the copy takes whole 16-bit samples only.
    std::vector<int16_t> samples(bytes.size() / 2);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    return samples;
  }

  std::string capture;
  ComPtr<IGraphBuilder> graph;
  ComPtr<IBaseFilter> microphone, renderer;
  ComPtr<IBasicAudio> audio;
  ComPtr<IMediaControl> control;
};

// Samples are interleaved, so a stride of 2 starting at 0 is the left channel and at 1 the right.
// An empty vector gives 0, the same as silence, so tests that expect 0 check the size as well.
int16_t Peak(const std::vector<int16_t>& samples, size_t channel) {
  int peak = 0;
  for (size_t i = channel; i < samples.size(); i += 2) peak = std::max(peak, std::abs(static_cast<int>(samples[i])));
  return static_cast<int16_t>(peak);
}

TEST_F(AudioGraph, FullVolumePassesTheTone) {
  const std::vector<int16_t> samples = Play();
  ASSERT_FALSE(samples.empty());
  // The tone is at half of full scale on both channels.
  EXPECT_NEAR(Peak(samples, 0), 16384, 200);
  EXPECT_NEAR(Peak(samples, 1), 16384, 200);
}

TEST_F(AudioGraph, SilentVolumeGivesZeroSamples) {
  // -10000 is the lowest volume accepted and means silence, not merely -100 dB.
  ASSERT_EQ(audio->put_Volume(-10000), S_OK);
  const std::vector<int16_t> samples = Play();
  // At least 17640 samples must have arrived; without this an output that wrote nothing would pass
  // as silent.
  ASSERT_GE(samples.size(), kBytesPerSecond / 5 / 2);
  EXPECT_EQ(Peak(samples, 0), 0);
  EXPECT_EQ(Peak(samples, 1), 0);
}

TEST_F(AudioGraph, VolumeInHundredthsOfADecibel) {
  ASSERT_EQ(audio->put_Volume(-600), S_OK);  // -6 dB: about half
  const std::vector<int16_t> samples = Play();
  // 10 to the power -6/20 is 0.501, so the peak should be near 8208.
  EXPECT_NEAR(Peak(samples, 0), 16384 * 0.501, 200);
}

TEST_F(AudioGraph, BalanceSilencesTheOtherSide) {
  // A negative balance attenuates the right channel and leaves the left at full level; at the
  // limit the right is silent.
  ASSERT_EQ(audio->put_Balance(-10000), S_OK);
  const std::vector<int16_t> samples = Play();
  ASSERT_FALSE(samples.empty());
  EXPECT_NEAR(Peak(samples, 0), 16384, 200);
  EXPECT_EQ(Peak(samples, 1), 0);
}

TEST_F(AudioGraph, VolumeAndBalanceRanges) {
  // Starts at a value other than the expected 0, so the check shows that get_Volume wrote it.
  LONG value = 1;
  ASSERT_EQ(audio->get_Volume(&value), S_OK);
  EXPECT_EQ(value, 0);
  // Volume goes from -10000 to 0 and balance from -10000 to 10000; the calls here are one step
  // outside each limit.
  EXPECT_EQ(audio->put_Volume(1), E_INVALIDARG);
  EXPECT_EQ(audio->put_Volume(-10001), E_INVALIDARG);
  EXPECT_EQ(audio->put_Balance(10001), E_INVALIDARG);
  EXPECT_EQ(audio->put_Balance(-10001), E_INVALIDARG);
  ASSERT_EQ(audio->put_Balance(2500), S_OK);
  ASSERT_EQ(audio->get_Balance(&value), S_OK);
  EXPECT_EQ(value, 2500);
  ASSERT_EQ(audio->put_Volume(-10000), S_OK);
  ASSERT_EQ(audio->get_Volume(&value), S_OK);
  EXPECT_EQ(value, -10000);
}

TEST_F(AudioGraph, TheRendererIsTheGraphsClockAndAdvancesWithTheStream) {
  ASSERT_TRUE(SUCCEEDED(control->Run()));
  ComPtr<IMediaFilter> graphFilter;
  ASSERT_EQ(Query(graph.Get(), std::addressof(graphFilter)), S_OK);
  ComPtr<IReferenceClock> clock;
  ASSERT_EQ(graphFilter->GetSyncSource(&clock), S_OK);
  ASSERT_TRUE(clock);
  // Two interfaces of one COM object may have different addresses, so identity is tested instead
  // of comparing pointers.
  EXPECT_TRUE(IsSameObject(clock.Get(), renderer.Get()));

  // Waits for a tenth of a second of output first, so the clock is read while the stream is
  // already moving.
  ASSERT_TRUE(WaitUntil([&] { return Captured() >= kBytesPerSecond / 10; }));
  REFERENCE_TIME before = 0;
  clock->GetTime(&before);
  const size_t played = Captured();
  // Counts from what had been captured at the first reading, so a further fifth of a second of
  // sound lies between the two clock readings.
  ASSERT_TRUE(WaitUntil([&] { return Captured() >= played + kBytesPerSecond / 5; }));
  REFERENCE_TIME after = 0;
  clock->GetTime(&after);
  EXPECT_GT(after, before);

  // Its advises fire.
  const HANDLE event = CreateEvent(nullptr, FALSE, FALSE, nullptr);
  DWORD_PTR cookie = 0;
  // The due time is the sum of both arguments, so the event is due 20 ms after the second reading.
  ASSERT_EQ(clock->AdviseTime(after, 200000, reinterpret_cast<HEVENT>(event), &cookie), S_OK);
  EXPECT_TRUE(WaitUntil([&] { return WaitForSingleObject(event, 0) == WAIT_OBJECT_0; }));
  CloseHandle(event);
}

}  // namespace
}  // namespace kinetra::test
