// Every decoded frame, at every picture size and in every output format of the video
// decoder, against the ffmpeg tool's decode of the same file. Widths that are no multiple
// of 16 are the point: the conversion must neither write outside the output sample nor
// leave edge columns wrong. Sizes are made in batches, one tool run per batch.
#include <gtest/gtest.h>

#include <algorithm>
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
  // 1080 rows are no whole number of macroblocks: libavcodec decodes 1088 and the
  // decoder's padded layout carries its frames as they are.
  batches.push_back({"FullHd", {{1920, 1080, kH264, "mp4"}}});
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
        // The same conversion as the tool's: aligned sizes come out bit for bit, and so do
        // H.264's own pictures (I420) at every size.
        if (c.width % 16 == 0 || (c.codec == kH264 && layout.subtype == &MEDIASUBTYPE_I420)) {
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
  const std::string fullHd = dir + "/full-1920x1080.mp4", narrow = dir + "/narrow-200x120.mp4";
  for (const auto& [size, path] : {std::pair{"1920x1080", fullHd}, {"200x120", narrow}})
    ASSERT_TRUE(RunTool(std::string("-f lavfi -i testsrc2=size=") + size +
                        ":rate=25:duration=0.04 -c:v libx264 -pix_fmt yuv420p '" + path + "'"));
  struct Case {
    std::string path;
    const GUID* subtype;
    WORD bits;
    LONG width, height;  // of the header
    DWORD imageSize;
    RECT source;  // empty: none announced
  };
  const Case cases[] = {
      {FixturePath(Fixture::Mp4), &MEDIASUBTYPE_I420, 12, 320, 240, 320 * 240 * 3 / 2, {}},
      // 4:2:0 has no whole chroma sample at an odd edge: the first choice is RGB32.
      {odd, &MEDIASUBTYPE_RGB32, 32, 201, 121, 804 * 121, {}},
      // Sizes of no whole macroblocks: the padded layout, the picture in its corner.
      {fullHd, &MEDIASUBTYPE_I420, 12, 1920, 1088, 1920 * 1088 * 3 / 2, {0, 0, 1920, 1080}},
      {narrow, &MEDIASUBTYPE_I420, 12, 256, 128, 256 * 128 * 3 / 2, {0, 0, 200, 120}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    AM_MEDIA_TYPE mt = ConnectToAnyVideo(c.path);
    EXPECT_EQ(mt.subtype, *c.subtype);
    ASSERT_EQ(mt.formattype, FORMAT_VideoInfo);
    const auto* vih = reinterpret_cast<const VIDEOINFOHEADER*>(mt.pbFormat);
    const BITMAPINFOHEADER& bih = vih->bmiHeader;
    EXPECT_EQ(bih.biBitCount, c.bits);
    EXPECT_EQ(bih.biWidth, c.width);
    EXPECT_EQ(bih.biHeight, c.height);
    for (const RECT& r : {vih->rcSource, vih->rcTarget}) {
      EXPECT_EQ(r.left, c.source.left);
      EXPECT_EQ(r.top, c.source.top);
      EXPECT_EQ(r.right, c.source.right);
      EXPECT_EQ(r.bottom, c.source.bottom);
    }
    EXPECT_EQ(bih.biSizeImage, c.imageSize);
    EXPECT_EQ(mt.lSampleSize, c.imageSize);
    FreeMediaTypeContents(mt);
  }
}

// Pictures the decoder's own layout can hold travel in libavcodec's buffers: the samples
// are read-only downstream and come in more buffers than the two of the decoder's
// allocator (libavcodec keeps reference pictures and a picture per thread).
TEST(DecoderOutput, DecodedFramesTravelWithoutACopy) {
  const std::string dir = std::filesystem::path(FixturePath(Fixture::Wav)).parent_path().string();
  const std::string path = dir + "/lent-1920x1080.mp4";
  ASSERT_TRUE(RunTool("-f lavfi -i testsrc2=size=1920x1080:rate=25:duration=0.4 -c:v libx264 -pix_fmt yuv420p '" +
                      path + "'"));
  const std::string reference = path + ".yuv";
  ASSERT_TRUE(RunTool("-threads 1 -i '" + path + "' -f rawvideo -pix_fmt yuv420p '" + reference + "'"));
  const std::vector<BYTE> want = FileBytes(reference);
  const size_t pictureBytes = 1920 * 1080 * 3 / 2;
  ASSERT_EQ(want.size(), pictureBytes * 10);
  const Decoded d = DecodeFile(path, MEDIASUBTYPE_I420);
  ASSERT_EQ(d.built, S_OK);
  ASSERT_EQ(d.frames.size(), 10u);
  EXPECT_EQ(d.connectedHeader.biHeight, 1088);
  EXPECT_TRUE(d.readOnly);
  EXPECT_GT(d.buffers, 2u);
  const OutputLayout& i420 = *std::find_if(OutputLayouts().begin(), OutputLayouts().end(),
                                           [](const OutputLayout& l) { return l.subtype == &MEDIASUBTYPE_I420; });
  for (size_t f = 0; f < d.frames.size(); ++f)
    EXPECT_EQ(PictureDb(d.frames[f], want.data() + f * pictureBytes, 1920, 1080, i420, false), kEqual) << "frame " << f;
}

INSTANTIATE_TEST_SUITE_P(Sizes, FrameExactness, ::testing::ValuesIn(Batches()),
                         [](const ::testing::TestParamInfo<Batch>& info) { return info.param.name; });

}  // namespace
}  // namespace media_test
