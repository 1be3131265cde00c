// Every decoded frame, at every picture size and in every output format of the video
// decoder, against the ffmpeg tool's decode of the same file. Widths that are no multiple
// of 16 are the point: the conversion must neither write outside the output sample nor
// leave edge columns wrong. Sizes are made in batches, one tool run per batch.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <sstream>

#include "Fixtures.h"
#include "FrameCompare.h"
#include "MediaUtil.h"

namespace media_test {
namespace {

constexpr int kFrames = 2;
constexpr double kEqual = 1000;  // PictureDb of equal pictures

struct Clip {
  int width, height;
  const char* codec;  // encoder arguments of the tool
  const char* extension;
};

constexpr const char* kH264 = "-c:v libx264 -pix_fmt yuv420p";
constexpr const char* kMpeg4 = "-c:v mpeg4 -q:v 2";
constexpr const char* kMjpeg = "-c:v mjpeg -q:v 2 -pix_fmt yuvj420p";

struct Batch {
  std::string name;
  std::vector<Clip> clips;
};

std::vector<Batch> Batches() {
  std::vector<Batch> batches;
  // Widths 96 to 480 in steps of 2 at height 120, 16 to a batch.
  for (int first = 96; first <= 480; first += 32) {
    char name[8];
    std::snprintf(name, sizeof name, "W%03d", first);
    Batch b{name, {}};
    for (int w = first; w < first + 32 && w <= 480; w += 2) b.clips.push_back({w, 120, kH264, "mp4"});
    batches.push_back(b);
  }
  // Pictures of 128 rows and more are converted in bands on several threads: 320 x 256
  // checks the bands' edges bit for bit.
  batches.push_back({"Large",
                     {{854, 480, kH264, "mp4"}, {1366, 768, kH264, "mp4"}, {1080, 1920, kH264, "mp4"},
                      {320, 256, kH264, "mp4"}}});
  batches.push_back({"OtherCodecs",
                     {{200, 120, kMpeg4, "avi"},
                      {322, 120, kMpeg4, "avi"},
                      {854, 480, kMpeg4, "avi"},
                      {202, 120, kMjpeg, "avi"},
                      {322, 120, kMjpeg, "avi"},
                      {1366, 768, kMjpeg, "avi"}}});
  return batches;
}

void PrintTo(const Batch& batch, std::ostream* out) { *out << batch.name; }

class FrameExactness : public ::testing::TestWithParam<Batch> {};

std::string ClipPath(const std::string& dir, size_t i, const Clip& c) {
  return dir + "/" + std::to_string(i) + "-" + std::to_string(c.width) + "x" + std::to_string(c.height) + "." +
         c.extension;
}

TEST_P(FrameExactness, EveryFrameEqualsTheToolsDecode) {
  const Batch& batch = GetParam();
  const std::string dir = std::filesystem::path(FixturePath(Fixture::Wav)).parent_path().string() + "/" + batch.name;
  std::filesystem::create_directories(dir);
  // One thread per decoder, scaler and output: dozens of outputs with a thread per core
  // each would make the tool fail to start threads when several of these run at once.
  std::ostringstream make, decode;
  decode << "-filter_threads 1 ";
  for (const Clip& c : batch.clips)
    make << "-f lavfi -i testsrc2=size=" << c.width << "x" << c.height << ":rate=25:duration=" << kFrames * 0.04
         << " ";
  for (size_t i = 0; i < batch.clips.size(); ++i) {
    make << "-map " << i << ":v -frames:v " << kFrames << " " << batch.clips[i].codec << " '"
         << ClipPath(dir, i, batch.clips[i]) << "' ";
    decode << "-threads 1 -i '" << ClipPath(dir, i, batch.clips[i]) << "' ";
  }
  for (size_t i = 0; i < batch.clips.size(); ++i)
    for (const OutputLayout& layout : OutputLayouts())
      decode << "-threads 1 -map " << i << ":v -f rawvideo -pix_fmt " << layout.toolFormat << " '"
             << ClipPath(dir, i, batch.clips[i]) << "." << layout.toolFormat << "' ";
  ASSERT_TRUE(RunTool(make.str()));
  ASSERT_TRUE(RunTool(decode.str()));

  for (size_t i = 0; i < batch.clips.size(); ++i) {
    const Clip& c = batch.clips[i];
    const std::string path = ClipPath(dir, i, c);
    for (const OutputLayout& layout : OutputLayouts()) {
      SCOPED_TRACE(path + " " + layout.name);
      const std::vector<BYTE> reference = FileBytes(path + "." + layout.toolFormat);
      const size_t pictureBytes = PictureBytes(layout, c.width, c.height);
      ASSERT_EQ(reference.size(), pictureBytes * kFrames);
      const Decoded d = DecodeFile(path, *layout.subtype);
      ASSERT_EQ(d.built, S_OK);
      EXPECT_TRUE(d.ended);
      EXPECT_EQ(d.completion, EC_COMPLETE);
      ASSERT_EQ(d.frames.size(), size_t(kFrames));
      EXPECT_EQ(d.bottomUp, layout.rgb);
      for (size_t f = 0; f < d.frames.size(); ++f) {
        const double db = PictureDb(d.frames[f], reference.data() + f * pictureBytes, c.width, c.height, layout,
                                  d.bottomUp);
        EXPECT_GE(db, 40.0) << "frame " << f;
        // The same conversion as the tool's: aligned sizes come out bit for bit.
        if (c.width % 16 == 0) {
          EXPECT_EQ(db, kEqual) << "frame " << f;
        }
      }
    }
  }
}

// The subtype and header the decoder connects with to a renderer that takes any video.
AM_MEDIA_TYPE ConnectToAnyVideo(const std::string& path) {
  ComPtr<IGraphBuilder> graph;
  EXPECT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, graph.AsOut()), S_OK);
  ComPtr<IBaseFilter> source, splitter = Create(CLSID_Splitter), decoder = Create(CLSID_VideoDecoder),
                              sink = Create(CLSID_NullRenderer);
  AM_MEDIA_TYPE connected{};
  if (!graph || !splitter || !decoder || !sink) return connected;
  EXPECT_EQ(graph->AddSourceFilter(Utf8ToUtf16(path).c_str(), u"Source", &source), S_OK);
  for (const auto& [filter, name] : {std::pair{splitter.Get(), u"Splitter"}, {decoder.Get(), u"Decoder"}, {sink.Get(), u"Sink"}})
    EXPECT_EQ(graph->AddFilter(filter, name), S_OK);
  auto connect = [&](IBaseFilter* from, IBaseFilter* to) {
    return graph->ConnectDirect(PinsOf(from, PINDIR_OUTPUT).at(0).Get(), PinsOf(to, PINDIR_INPUT).at(0).Get(), nullptr);
  };
  EXPECT_EQ(connect(source.Get(), splitter.Get()), S_OK);
  EXPECT_EQ(connect(splitter.Get(), decoder.Get()), S_OK);
  EXPECT_EQ(connect(decoder.Get(), sink.Get()), S_OK);
  EXPECT_EQ(PinsOf(sink.Get(), PINDIR_INPUT).at(0)->ConnectionMediaType(&connected), S_OK);
  return connected;
}

TEST(DecoderOutput, ItsOwnLayoutComesFirstAndOddSizesGetRgb) {
  const std::string dir = std::filesystem::path(FixturePath(Fixture::Wav)).parent_path().string();
  const std::string odd = dir + "/odd-201x121.avi";
  ASSERT_TRUE(RunTool("-f lavfi -i testsrc2=size=202x122:rate=25:duration=0.08 -vf scale=201:121 -c:v mjpeg "
                      "-pix_fmt yuvj420p '" + odd + "'"));
  struct Case {
    std::string path;
    const GUID* subtype;
    WORD bits;
    DWORD imageSize;
  };
  const Case cases[] = {
      {FixturePath(Fixture::Mp4), &MEDIASUBTYPE_I420, 12, 320 * 240 * 3 / 2},
      // 4:2:0 has no whole chroma sample at an odd edge: the first choice is RGB32.
      {odd, &MEDIASUBTYPE_RGB32, 32, 804 * 121},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    AM_MEDIA_TYPE mt = ConnectToAnyVideo(c.path);
    EXPECT_EQ(mt.subtype, *c.subtype);
    ASSERT_EQ(mt.formattype, FORMAT_VideoInfo);
    const BITMAPINFOHEADER& bih = reinterpret_cast<const VIDEOINFOHEADER*>(mt.pbFormat)->bmiHeader;
    EXPECT_EQ(bih.biBitCount, c.bits);
    EXPECT_GT(bih.biHeight, 0);
    EXPECT_EQ(bih.biSizeImage, c.imageSize);
    EXPECT_EQ(mt.lSampleSize, c.imageSize);
    FreeMediaTypeContents(mt);
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, FrameExactness, ::testing::ValuesIn(Batches()),
                         [](const ::testing::TestParamInfo<Batch>& info) { return info.param.name; });

}  // namespace
}  // namespace media_test
