// The inputs take the decoder's YUV formats as well as RGB32: one raw picture made by
// ffmpeg in each format is converted once in the mixer; ffmpeg's conversion of the same
// bytes is the oracle.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>

#include "RawFrameSource.h"
#include "VmrFixtures.h"
#include "com/Com.h"

namespace kinetra::test {
namespace {

struct FormatCase {
  const char* pixelFormat;  // ffmpeg's name
  // Has to describe the same byte layout as pixelFormat, since the source delivers ffmpeg's bytes
  // under this format unchanged.
  TRawFormat format;
};

void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.pixelFormat; }

class InputFormats : public ::testing::TestWithParam<FormatCase> {};

// A file that cannot be opened gives an empty vector, not an error, so callers have to check the
// size.
std::vector<BYTE> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<BYTE>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST_P(InputFormats, ArePresentedAsFfmpegConvertsThem) {
  const FormatCase c = GetParam();
  // The clip itself is not played here; the call supplies the temporary folder. After a failed
  // encode the path is empty, and so is its parent, which the next assertion catches.
  const std::string dir = std::filesystem::path(MakeClip("testsrc2", "testsrc2=size=250x142")).parent_path();
  ASSERT_FALSE(dir.empty());
  const std::string raw = dir + "/picture." + c.pixelFormat, rgb = raw + ".bgr0";
  const std::string make = "ffmpeg -loglevel error -y -f lavfi -i testsrc2=size=250x142 -frames:v 1 -f rawvideo "
                           "-pix_fmt " + std::string(c.pixelFormat) + " '" + raw + "'";
  const std::string convert = "ffmpeg -loglevel error -y -f rawvideo -pix_fmt " + std::string(c.pixelFormat) +
                              " -s 250x142 -i '" + raw + "' -f rawvideo -pix_fmt bgr0 '" + rgb + "'";
  ASSERT_EQ(std::system(make.c_str()), 0);
  ASSERT_EQ(std::system(convert.c_str()), 0);
  const std::vector<BYTE> picture = ReadFile(raw), expectedBytes = ReadFile(rgb);
  // 250 x 142 pixels of 4 bytes are 142000 bytes, exactly what the copy below writes into the
  // picture.
  ASSERT_EQ(expectedBytes.size(), 250u * 142u * 4u);
  TPicture expected{250, 142, std::vector<uint32_t>(250 * 142)};
  std::memcpy(expected.pixels.data(), expectedBytes.data(), expectedBytes.size());
  // Clears the unused fourth byte, so each pixel is 0x00RRGGBB.
  for (uint32_t& p : expected.pixels) p &= 0xFFFFFF;

  TVmrGraph g(VMR9Mode_Windowless);
  ASSERT_TRUE(g.vmr);
  ComPtr<TRawFrameSource> source(new TRawFrameSource(c.format, picture, 2));
  ASSERT_EQ(g.graph->AddFilter(source.Get(), u"Raw"), S_OK);
  ASSERT_EQ(ConnectFilters(g.graph.Get(), source.Get(), g.vmr.Get()), S_OK);
  ASSERT_TRUE(g.RunToCompletion());
  // A PSNR floor instead of equality leaves room for rounding differences between two YUV to RGB
  // conversions.
  EXPECT_GE(Psnr(CurrentImage(g.vmr.Get()), expected), 35.0);
}

// The bit counts are averages per pixel: YUY2 takes 16, while I420 and NV12 take 12 because their
// chroma is halved both ways, so a picture is 250 x 142 x 12 / 8 = 53250 bytes. The RGB32 height
// is negative because ffmpeg writes the top row first and a positive height would mean bottom-up
// rows.
INSTANTIATE_TEST_SUITE_P(
    Yuv, InputFormats,
    ::testing::Values(FormatCase{"yuyv422", {MEDIASUBTYPE_YUY2, 16, 0x32595559, 250, 142}},
                      FormatCase{"yuv420p", {MEDIASUBTYPE_I420, 12, 0x30323449, 250, 142}},
                      FormatCase{"nv12", {MEDIASUBTYPE_NV12, 12, 0x3231564E, 250, 142}},
                      FormatCase{"bgr0", {MEDIASUBTYPE_RGB32, 32, BI_RGB, 250, -142}}));

}  // namespace
}  // namespace kinetra::test
