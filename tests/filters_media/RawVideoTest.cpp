// Uncompressed video and codecs whose tag selects a variant: announced with the stream's
// own subtype and tag, played to the end through the decoder and straight into a sink of
// the stream's own layout, every frame against the ffmpeg tool's decode; a stream of
// which nothing decodes ends with an error, not with success.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "Fixtures.h"
#include "FrameCompare.h"
#include "MediaUtil.h"
#include "dshow/Errors.h"
#include "dshow/Evcode.h"

namespace media_test {
namespace {

constexpr int kWidth = 202;  // BGR24 rows of 606 bytes: padded to 608 in a bitmap
constexpr int kHeight = 120;
constexpr int kFrames = 3;

constexpr DWORD Tag(const char (&code)[5]) {
  return DWORD(BYTE(code[0])) | DWORD(BYTE(code[1])) << 8 | DWORD(BYTE(code[2])) << 16 | DWORD(BYTE(code[3])) << 24;
}

std::string MediaDir() {
  const std::string dir = std::filesystem::path(FixturePath(Fixture::Wav)).parent_path().string() + "/raw";
  std::filesystem::create_directories(dir);
  return dir;
}

// Makes a clip of the test picture with these encoder arguments.
std::string MakeClip(const std::string& name, const std::string& codec) {
  const std::string path = MediaDir() + "/" + name;
  const bool made = RunTool("-f lavfi -i testsrc2=size=" + std::to_string(kWidth) + "x" + std::to_string(kHeight) +
                            ":rate=25:duration=" + std::to_string(kFrames * 0.04) + " -frames:v " +
                            std::to_string(kFrames) + " " + codec + " '" + path + "'");
  return made ? path : std::string();
}

const OutputLayout& LayoutOf(REFGUID subtype) {
  for (const OutputLayout& l : OutputLayouts())
    if (*l.subtype == subtype) return l;
  return OutputLayouts().front();
}

void ExpectFramesEqualTheTools(const Decoded& d, const std::string& path, const OutputLayout& layout) {
  ASSERT_EQ(d.built, S_OK);
  EXPECT_TRUE(d.ended);
  EXPECT_EQ(d.completion, EC_COMPLETE);
  const std::string reference = path + "." + layout.toolFormat;
  ASSERT_TRUE(RunTool("-i '" + path + "' -f rawvideo -pix_fmt " + layout.toolFormat + " '" + reference + "'"));
  const std::vector<BYTE> expected = FileBytes(reference);
  const size_t pictureBytes = PictureBytes(layout, kWidth, kHeight);
  ASSERT_EQ(expected.size(), pictureBytes * kFrames);
  ASSERT_EQ(d.frames.size(), size_t(kFrames));
  for (size_t f = 0; f < d.frames.size(); ++f)
    EXPECT_GE(PictureDb(d.frames[f], expected.data() + f * pictureBytes, kWidth, kHeight, layout, d.bottomUp), 40.0)
        << f;
}

struct RawCase {
  const char* name;
  const char* file;
  const char* codec;
  GUID subtype;       // announced by the splitter
  DWORD compression;  // its biCompression
  bool standard;      // a standard uncompressed type (else a codec's)
  bool bottomUp;      // the AVI bitmap's height made positive: the rows are read bottom-up
};

// Turns the top-down bitmap of an AVI the tool wrote into a bottom-up one (the same rows,
// now read from the bottom) by making the height in its stream format positive.
void MakeBottomUp(const std::string& path) {
  std::string bytes;
  for (BYTE b : FileBytes(path)) bytes.push_back(char(b));
  const size_t format = bytes.find("strf");
  ASSERT_NE(format, std::string::npos);
  int32_t height = 0;
  std::memcpy(&height, &bytes[format + 8 + 8], 4);
  ASSERT_EQ(height, -kHeight);
  height = kHeight;
  std::memcpy(&bytes[format + 8 + 8], &height, 4);
  std::ofstream(path, std::ios::binary) << bytes;
}

TEST(RawVideo, PlaysWithItsOwnSubtypeThroughTheDecoderAndStraight) {
  const RawCase cases[] = {
      {"BGR24 in AVI", "bgr24.avi", "-c:v rawvideo -pix_fmt bgr24", MEDIASUBTYPE_RGB24, BI_RGB, true, false},
      {"BGR24 bottom-up in AVI", "bgr24-up.avi", "-c:v rawvideo -pix_fmt bgr24", MEDIASUBTYPE_RGB24, BI_RGB, true,
       true},
      {"BGRA in AVI", "bgra.avi", "-c:v rawvideo -pix_fmt bgra", MEDIASUBTYPE_RGB32, BI_RGB, true, false},
      {"BGRA bottom-up in AVI", "bgra-up.avi", "-c:v rawvideo -pix_fmt bgra", MEDIASUBTYPE_RGB32, BI_RGB, true, true},
      {"YUY2 in AVI", "yuy2.avi", "-c:v rawvideo -pix_fmt yuyv422", MEDIASUBTYPE_YUY2, MEDIASUBTYPE_YUY2.Data1, true,
       false},
      {"UYVY in AVI", "uyvy.avi", "-c:v rawvideo -pix_fmt uyvy422", MEDIASUBTYPE_UYVY, MEDIASUBTYPE_UYVY.Data1, true,
       false},
      {"NV12 in AVI", "nv12.avi", "-c:v rawvideo -pix_fmt nv12", MEDIASUBTYPE_NV12, MEDIASUBTYPE_NV12.Data1, true,
       false},
      {"YV12 in AVI", "yv12.avi", "-c:v rawvideo -pix_fmt yuv420p -vtag YV12", MEDIASUBTYPE_YV12,
       MEDIASUBTYPE_YV12.Data1, true, false},
      {"I420 in AVI", "i420.avi", "-c:v rawvideo -pix_fmt yuv420p", MEDIASUBTYPE_I420, MEDIASUBTYPE_I420.Data1, true,
       false},
      {"I420 in Matroska", "i420.mkv", "-c:v rawvideo -pix_fmt yuv420p", MEDIASUBTYPE_I420, MEDIASUBTYPE_I420.Data1,
       true, false},
      {"RGB24 in MOV", "rgb24.mov", "-c:v rawvideo -pix_fmt rgb24", GUID_NULL, Tag("raw "), false, false},
      {"Ut Video in AVI", "utvideo.avi", "-c:v utvideo -pix_fmt yuv420p", FourccGuid(Tag("ULY0")), Tag("ULY0"), false,
       false},
  };
  for (const RawCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = MakeClip(c.file, c.codec);
    ASSERT_FALSE(path.empty());
    if (c.bottomUp) {
      ASSERT_NO_FATAL_FAILURE(MakeBottomUp(path));
    }
    // Through the decoder, into RGB32.
    const Decoded decoded = DecodeFile(path, MEDIASUBTYPE_RGB32);
    if (c.subtype != GUID_NULL) {
      EXPECT_EQ(decoded.announced, c.subtype);
    }
    EXPECT_EQ(decoded.announcedHeader.biCompression, c.compression);
    EXPECT_EQ(decoded.announcedHeader.biWidth, kWidth);
    if (c.standard) {
      // A plain bitmap header, RGB rows in the file's order, the size of one picture.
      EXPECT_EQ(decoded.announcedFormatSize, sizeof(VIDEOINFOHEADER));
      EXPECT_EQ(decoded.announcedHeader.biSize, sizeof(BITMAPINFOHEADER));
      const bool topDown = c.compression == BI_RGB && !c.bottomUp;
      EXPECT_EQ(decoded.announcedHeader.biHeight, topDown ? -kHeight : kHeight);
      const DWORD bits = decoded.announcedHeader.biBitCount;
      const DWORD stride = c.compression == BI_RGB ? (kWidth * bits / 8 + 3) & ~3u : kWidth * bits / 8;
      EXPECT_EQ(decoded.announcedHeader.biSizeImage, stride * kHeight);
      EXPECT_EQ(bits, c.subtype == MEDIASUBTYPE_RGB32 ? 32u : c.subtype == MEDIASUBTYPE_RGB24 ? 24u
                      : c.subtype == MEDIASUBTYPE_YUY2 || c.subtype == MEDIASUBTYPE_UYVY ? 16u : 12u);
    }
    ASSERT_NO_FATAL_FAILURE(ExpectFramesEqualTheTools(decoded, path, LayoutOf(MEDIASUBTYPE_RGB32)));
    // Straight into a sink of the stream's own layout, where the decoder has one.
    if (c.standard && (c.subtype == MEDIASUBTYPE_RGB24 || c.subtype == MEDIASUBTYPE_RGB32 ||
                       c.subtype == MEDIASUBTYPE_YUY2 || c.subtype == MEDIASUBTYPE_I420 ||
                       c.subtype == MEDIASUBTYPE_NV12)) {
      ASSERT_NO_FATAL_FAILURE(ExpectFramesEqualTheTools(DecodeFile(path, c.subtype), path, LayoutOf(c.subtype)));
    }
    // And the system's own graph plays it to the end.
    ComPtr<IGraphBuilder> graph;
    ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, graph.AsOut()),
              S_OK);
    ASSERT_EQ(graph->RenderFile(Utf8ToUtf16(path).c_str(), nullptr), S_OK);
    EXPECT_EQ(PlayToCompletion(graph.Get(), 30000), EC_COMPLETE);
  }
}

TEST(RawVideo, AStreamOfWhichNothingDecodesEndsWithAnError) {
  // Ut Video under the tag of another of its variants: the tool decodes no frame of it.
  const std::string good = MakeClip("variant.avi", "-c:v utvideo -pix_fmt yuv420p");
  ASSERT_FALSE(good.empty());
  std::string bytes;
  for (BYTE b : FileBytes(good)) bytes.push_back(char(b));
  size_t tags = 0;
  for (size_t at = bytes.find("ULY0"); at != std::string::npos; at = bytes.find("ULY0", at + 4), ++tags)
    bytes.replace(at, 4, "ULRA");
  ASSERT_GT(tags, 0u);
  const std::string path = MediaDir() + "/wrong-variant.avi";
  std::ofstream(path, std::ios::binary) << bytes;
  RunTool("-i '" + path + "' -f rawvideo -pix_fmt bgra '" + path + ".bgra'");
  ASSERT_TRUE(FileBytes(path + ".bgra").empty());

  const Decoded d = DecodeFile(path, MEDIASUBTYPE_RGB32);
  ASSERT_EQ(d.built, S_OK);
  EXPECT_EQ(d.announced, FourccGuid(Tag("ULRA")));
  EXPECT_TRUE(d.frames.empty());
  EXPECT_EQ(d.completion, EC_ERRORABORT);
  EXPECT_EQ(HRESULT(d.completionParam), VFW_E_UNSUPPORTED_VIDEO);
}

}  // namespace
}  // namespace media_test
