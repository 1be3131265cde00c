// The video renderer and 8-bit palettised video: pictures and palettes made by ffmpeg
// (palettegen and paletteuse) are shown through their palette as ffmpeg converts them,
// and a connection or type change to a palette that differs from the current one is
// announced with EC_PALETTE_CHANGED.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <string>

#include "GraphHelpers.h"
#include "Kinetra/DSUtil/MediaTypeUtil.h"
#include "PalettedSource.h"
#include "dshow/Evcode.h"

namespace kinetra::test {
namespace {

constexpr LONG kWidth = 66, kHeight = 50;

// What ffmpeg writes to its output for a picture of a lavfi source at 64 colours at most.
std::vector<BYTE> Ffmpeg(const std::string& source, const char* pixelFormat) {
  const std::string command = "ffmpeg -loglevel error -f lavfi -i " + source + "=size=" + std::to_string(kWidth) + "x" +
                              std::to_string(kHeight) +
                              ":rate=1:duration=1 -vf 'split[a][b];[a]palettegen=max_colors=64:reserve_transparent=0[p];"
                              "[b][p]paletteuse=dither=none,format=" +
                              pixelFormat + "' -frames:v 1 -f rawvideo -";
  std::vector<BYTE> out;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return out;
  BYTE buffer[4096];
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.insert(out.end(), buffer, buffer + n);
  pclose(pipe);
  return out;
}

// A picture of a lavfi source: its indices and palette (ffmpeg's pal8 output is the
// indices, then 256 palette entries of B, G, R, A) and ffmpeg's BGRA conversion.
struct TPalettedPicture {
  TPalettedFrame frame;
  std::vector<BYTE> bgra;
};

TPalettedPicture MakePicture(const std::string& source) {
  TPalettedPicture picture;
  const std::vector<BYTE> pal8 = Ffmpeg(source, "pal8");
  const size_t pixels = static_cast<size_t>(kWidth) * kHeight;
  EXPECT_EQ(pal8.size(), pixels + 256 * 4) << source;
  if (pal8.size() != pixels + 256 * 4) return picture;
  picture.frame.pixels.assign(pal8.begin(), pal8.begin() + static_cast<std::ptrdiff_t>(pixels));
  picture.frame.palette.resize(256);
  std::memcpy(picture.frame.palette.data(), pal8.data() + pixels, 256 * 4);
  for (RGBQUAD& entry : picture.frame.palette) entry.rgbReserved = 0;
  picture.bgra = Ffmpeg(source, "bgra");
  EXPECT_EQ(picture.bgra.size(), pixels * 4) << source;
  return picture;
}

size_t PaletteEvents(IGraphBuilder* graph) {
  const std::vector<LONG> codes = DrainEvents(graph);
  return static_cast<size_t>(std::count(codes.begin(), codes.end(), EC_PALETTE_CHANGED));
}

TEST(VideoRendererPalette, ChangedPalettesAreAnnouncedAndShown) {
  const TPalettedPicture bars = MakePicture("smptebars"), pattern = MakePicture("testsrc");
  ASSERT_FALSE(bars.bgra.empty() || pattern.bgra.empty());
  ASSERT_NE(std::memcmp(bars.frame.palette.data(), pattern.frame.palette.data(), 256 * sizeof(RGBQUAD)), 0);
  // The bars twice, the second time with its type again (same palette), then the pattern
  // with its own palette.
  std::vector<TPalettedFrame> frames{bars.frame, bars.frame, pattern.frame, pattern.frame};
  frames[1].newType = true;
  frames[2].newType = true;

  ComPtr<IGraphBuilder> graph = NewGraph();
  ASSERT_TRUE(graph);
  ComPtr<IBaseFilter> renderer = AddNew(graph.Get(), CLSID_VideoRenderer, u"Video");
  ASSERT_TRUE(renderer);
  ComPtr<TPalettedSource> source(new TPalettedSource(kWidth, kHeight, frames));
  ASSERT_EQ(graph->AddFilter(source.Get(), u"Paletted"), S_OK);
  ASSERT_EQ(ConnectFilters(graph.Get(), source.Get(), renderer.Get()), S_OK);
  EXPECT_EQ(PaletteEvents(graph.Get()), 1u);  // the connection's palette

  ASSERT_TRUE(RunToCompletion(graph.Get()));
  EXPECT_EQ(PaletteEvents(graph.Get()), 1u);  // the pattern's palette, not the bars' again

  // The last picture, as RGB32 in the source's (bottom-up) row order.
  ComPtr<IBasicVideo2> video;
  ASSERT_EQ(Query(renderer.Get(), std::addressof(video)), S_OK);
  LONG size = 0;
  ASSERT_EQ(video->GetCurrentImage(&size, nullptr), S_OK);
  std::vector<BYTE> image(static_cast<size_t>(size));
  ASSERT_EQ(video->GetCurrentImage(&size, reinterpret_cast<LONG*>(image.data())), S_OK);
  ASSERT_EQ(image.size(), sizeof(BITMAPINFOHEADER) + pattern.bgra.size());
  BITMAPINFOHEADER header;
  std::memcpy(&header, image.data(), sizeof header);
  EXPECT_EQ(header.biBitCount, 32);
  ASSERT_EQ(header.biHeight, kHeight);
  size_t different = 0;
  for (LONG y = 0; y < kHeight; ++y)
    for (LONG x = 0; x < kWidth; ++x) {
      const BYTE* shown = image.data() + sizeof header + (static_cast<size_t>(kHeight - 1 - y) * kWidth + x) * 4;
      const BYTE* expected = pattern.bgra.data() + (static_cast<size_t>(y) * kWidth + x) * 4;
      if (std::memcmp(shown, expected, 3) != 0) ++different;
    }
  EXPECT_EQ(different, 0u);
  ComPtr<IMediaControl> control;
  ASSERT_EQ(Query(graph.Get(), std::addressof(control)), S_OK);
  control->Stop();
}

// Colour tables the renderer takes, and tables it refuses (too many entries, or fewer
// bytes than the entries need).
struct TPaletteCase {
  size_t entries;
  DWORD clrUsed;
  HRESULT accepted;
};

void PrintTo(const TPaletteCase& c, std::ostream* os) {
  *os << c.entries << " entries, biClrUsed " << c.clrUsed;
}

class PalettedTypes : public ::testing::TestWithParam<TPaletteCase> {};

TEST_P(PalettedTypes, AreCheckedAgainstTheirColourTable) {
  const TPaletteCase& c = GetParam();
  ComPtr<IGraphBuilder> graph = NewGraph();
  ASSERT_TRUE(graph);
  ComPtr<IBaseFilter> renderer = AddNew(graph.Get(), CLSID_VideoRenderer, u"Video");
  ASSERT_TRUE(renderer);
  AM_MEDIA_TYPE mt{};
  ASSERT_EQ(PalettedType(kWidth, kHeight, std::vector<RGBQUAD>(c.entries), &mt), S_OK);
  auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(mt.pbFormat);
  vih->bmiHeader.biClrUsed = c.clrUsed;
  EXPECT_EQ(GetInPin(renderer.Get(), 0)->QueryAccept(&mt), c.accepted);
  FreeMediaType(&mt);
}

INSTANTIATE_TEST_SUITE_P(Tables, PalettedTypes,
                         ::testing::Values(TPaletteCase{256, 0, S_OK}, TPaletteCase{16, 16, S_OK},
                                           TPaletteCase{16, 0, S_FALSE}, TPaletteCase{16, 17, S_FALSE},
                                           TPaletteCase{256, 257, S_FALSE}));

}  // namespace
}  // namespace kinetra::test
