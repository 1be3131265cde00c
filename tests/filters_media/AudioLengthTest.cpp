// Audio files whose length the container does not state: every sample of the data reaches
// the sink, as many as the ffmpeg tool decodes from the whole file, not the number its
// bit-rate estimate of the duration would allow.
#include <gtest/gtest.h>

#include <filesystem>

#include "Fixtures.h"
#include "FrameCompare.h"
#include "MediaUtil.h"

namespace media_test {
namespace {

// 3 s of noise, then 5 s of silence: a bit rate that falls by far after the start.
constexpr const char* kFalling =
    "-filter_complex 'anoisesrc=d=3:a=0.5:r=44100[a];aevalsrc=0:d=5:s=44100[b];[a][b]concat=v=0:a=1' -ac 2 ";
constexpr const char* kSteady = "-f lavfi -i sine=frequency=440:sample_rate=44100:duration=2 -ac 2 ";

struct LengthCase {
  const char* name;
  const char* file;
  std::string arguments;
};

TEST(AudioLength, EverySampleOfTheDataReachesTheSink) {
  const LengthCase cases[] = {
      {"ADTS AAC, constant bit rate", "cbr.aac", std::string(kSteady) + "-c:a aac -b:a 128k"},
      {"ADTS AAC, variable bit rate", "vbr.aac", std::string(kFalling) + "-c:a aac -q:a 2"},
      {"MP3, variable bit rate without a Xing header", "vbr.mp3",
       std::string(kFalling) + "-c:a libmp3lame -q:a 4 -write_xing 0"},
  };
  const std::string dir = std::filesystem::path(FixturePath(Fixture::Wav)).parent_path().string() + "/length";
  std::filesystem::create_directories(dir);
  for (const LengthCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir + "/" + c.file;
    ASSERT_TRUE(RunTool(c.arguments + " '" + path + "'"));
    ASSERT_TRUE(RunTool("-i '" + path + "' -f s16le '" + path + ".pcm'"));
    const size_t expected = FileBytes(path + ".pcm").size();
    ASSERT_GT(expected, size_t(44100 * 4));
    const Decoded d = DecodeFile(path, MEDIASUBTYPE_PCM);
    ASSERT_EQ(d.built, S_OK);
    EXPECT_TRUE(d.ended);
    size_t bytes = 0;
    for (const std::vector<BYTE>& block : d.frames) bytes += block.size();
    // Stereo 16-bit: four bytes a sample.
    EXPECT_EQ(bytes / 4, expected / 4);
  }
}

}  // namespace
}  // namespace media_test
