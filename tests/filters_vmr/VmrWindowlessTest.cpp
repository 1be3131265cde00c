// Windowless mode: the renderer paints into the client area of the application's
// clipping window; the window's pixels, the current image and the alpha bitmap's blend
// are checked against ffmpeg's decode of the same frame.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>

#include "TestBitmap.h"
#include "VmrFixtures.h"
#include "WindowTestSupport.h"
#include "com/Com.h"
#include "dshow/Errors.h"
#include "dshow/Evcode.h"
#include "win32/WinGdi.h"

namespace kinetra::test {
namespace {

// Must match the size written in the clip's source in SetUp; the tests use these as the video's
// native size.
constexpr LONG kWidth = 250, kHeight = 142;  // not multiples of 16

// Each test gets a fresh graph, a visible 400 x 300 window and the clip, but nothing is connected
// yet. A test sets its position or bitmap, calls Render and then PauseForPicture, and only after
// that compares pixels.
class Windowless : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterTestClasses();
    clip = MakeClip("testsrc2", "testsrc2=size=250x142");
    ASSERT_FALSE(clip.empty());
    window = MakeWindow(WS_VISIBLE, RECT{0, 0, 400, 300});
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(g.vmr);
    ASSERT_EQ(Query(g.vmr.Get(), std::addressof(control)), S_OK);
    // The clipping window is given before any test renders, so the renderer knows where to paint
    // when its input connects.
    ASSERT_EQ(control->SetVideoClippingWindow(window), S_OK);
  }
  void TearDown() override {
    // Streaming stops before the window goes, since the renderer paints into it. The window check
    // is needed because TearDown also runs after a SetUp that failed early.
    g.control->Stop();
    if (window) DestroyWindow(window);
  }
  // The qualified name reaches the free helper; unqualified, the call would find this member
  // instead.
  TPicture CurrentImage() { return kinetra::test::CurrentImage(g.vmr.Get()); }

  TVmrGraph g{VMR9Mode_Windowless};
  std::string clip;
  HWND window = nullptr;
  ComPtr<IVMRWindowlessControl9> control;
};

TEST_F(Windowless, ConfigurationIsFixedOnceConnected) {
  DWORD mode = 0;
  ASSERT_EQ(g.config->GetRenderingMode(&mode), S_OK);
  EXPECT_EQ(mode, static_cast<DWORD>(VMR9Mode_Windowless));
  DWORD streams = 0;
  // The fixture passes no stream count, so the renderer is not in mixer mode and has no number to
  // report.
  EXPECT_EQ(g.config->GetNumberOfStreams(&streams), VFW_E_VMR_NOT_IN_MIXER_MODE);
  EXPECT_EQ(g.config->SetRenderingPrefs(0x2), E_INVALIDARG);
  EXPECT_EQ(g.config->SetRenderingPrefs(RenderPrefs9_DoNotRenderBorder), S_OK);
  // The renderer mixes at most 16 streams, so 17 is refused for its value while nothing is
  // connected. The later call with 2 is a valid number and fails only because of the connection.
  EXPECT_EQ(g.config->SetNumberOfStreams(17), E_INVALIDARG);
  LONG w = 0, h = 0;
  EXPECT_EQ(control->GetNativeVideoSize(&w, &h, nullptr, nullptr), VFW_E_NOT_CONNECTED);
  ASSERT_TRUE(SUCCEEDED(g.Render(clip)));
  ASSERT_EQ(control->GetNativeVideoSize(&w, &h, nullptr, nullptr), S_OK);
  EXPECT_EQ(w, kWidth);
  EXPECT_EQ(h, kHeight);
  // From here an input is connected, and settings that were open before are refused for the state,
  // not for their values.
  EXPECT_EQ(g.config->SetRenderingMode(VMR9Mode_Renderless), VFW_E_WRONG_STATE);
  EXPECT_EQ(g.config->SetNumberOfStreams(2), VFW_E_WRONG_STATE);
  // The render device is announced with the connection.
  const std::vector<LONG> events = DrainEvents(g.graph.Get());
  EXPECT_NE(std::find(events.begin(), events.end(), EC_VMR_RENDERDEVICE_SET), events.end());
}

struct PaintCase {
  LONG width, height;
  bool exact;  // same size: bit-exact, else PSNR >= 35 dB
};

void PrintTo(const PaintCase& c, std::ostream* os) { *os << c.width << "x" << c.height; }

class WindowlessPaint : public Windowless, public ::testing::WithParamInterface<PaintCase> {};

TEST_P(WindowlessPaint, ClippingWindowShowsTheDecodedFrame) {
  const PaintCase c = GetParam();
  const RECT dest{0, 0, c.width, c.height};
  // Set before rendering, so the first picture painted already has the target size.
  ASSERT_EQ(control->SetVideoPosition(nullptr, &dest), S_OK);
  ASSERT_TRUE(SUCCEEDED(g.Render(clip)));
  ASSERT_TRUE(g.PauseForPicture());
  // Zeros ask for the frame unscaled, which the width check below confirms; other cases get the
  // reference scaled to the destination.
  const TPicture expected = DecodeFirstFrame(clip, c.exact ? 0 : c.width, c.exact ? 0 : c.height);
  ASSERT_EQ(expected.width, c.width);
  const TPicture shown = GrabWindow(window, dest);
  if (c.exact) {
    EXPECT_EQ(shown.pixels, expected.pixels);
  } else {
    // Two scalers rarely agree on every pixel, so scaled pictures are held to a PSNR floor.
    EXPECT_GE(Psnr(shown, expected), 35.0);
  }
  // The current image is the composed frame at its own size.
  const TPicture current = CurrentImage();
  const TPicture native = DecodeFirstFrame(clip);
  // The destination does not affect this image: with a 400 x 300 window it is still 250 x 142 and
  // bit-exact.
  EXPECT_EQ(current.pixels, native.pixels);
}

// Covers the native size, an enlargement that also changes the proportions (1.76 to 1.33), and a
// reduction to an odd width and height.
INSTANTIATE_TEST_SUITE_P(Sizes, WindowlessPaint,
                         ::testing::Values(PaintCase{kWidth, kHeight, true}, PaintCase{400, 300, false},
                                           PaintCase{123, 71, false}));

TEST_F(Windowless, LetterBoxKeepsTheProportionsAndPaintsTheBorder) {
  ASSERT_EQ(Query(g.vmr.Get(), std::addressof(control)), S_OK);
  ComPtr<IVMRAspectRatioControl9> aspect;
  ASSERT_EQ(Query(g.vmr.Get(), std::addressof(aspect)), S_OK);
  ASSERT_EQ(aspect->SetAspectRatioMode(VMR9ARMode_LetterBox), S_OK);
  DWORD mode = 0;
  ASSERT_EQ(control->GetAspectRatioMode(&mode), S_OK);
  EXPECT_EQ(mode, static_cast<DWORD>(VMR9ARMode_LetterBox));
  ASSERT_EQ(control->SetBorderColor(RGB(0, 0, 255)), S_OK);
  const RECT dest{0, 0, 400, 300};
  ASSERT_EQ(control->SetVideoPosition(nullptr, &dest), S_OK);
  ASSERT_TRUE(SUCCEEDED(g.Render(clip)));
  ASSERT_TRUE(g.PauseForPicture());
  // 250x142 in 400x300: 400x227, bands of 36 rows above and below.
  const TPicture shown = GrabWindow(window, dest);
  // The probes at rows 10 and 290 lie inside the bands, which cover rows 0 to 35 and 263 to 299.
  // The grabbed pixel has blue in its low byte, whereas a COLORREF keeps red there, so RGB(0, 0,
  // 255) reads as 0x0000FF here.
  EXPECT_EQ(shown.At(200, 10), 0x0000FFu);  // blue, as BGRX
  EXPECT_EQ(shown.At(200, 290), 0x0000FFu);
  // The width limits the scale: 142 x 400 / 250 = 227.2, taken as 227 rows. The 73 rows left over
  // split into 36 above and 37 below.
  const TPicture expected = DecodeFirstFrame(clip, 400, 227);
  // Cuts rows 36 to 262 out of the grab, so the border does not count in the comparison with the
  // scaled frame.
  TPicture middle{400, 227, {}};
  for (LONG y = 0; y < 227; ++y)
    for (LONG x = 0; x < 400; ++x) middle.pixels.push_back(shown.At(x, y + 36));
  EXPECT_GE(Psnr(middle, expected), 30.0);
}

TEST_F(Windowless, AlphaBitmapBlendsOverTheTopLeftQuarterWithoutKeyColour) {
  ComPtr<IVMRMixerBitmap9> mixer;
  ASSERT_EQ(Query(g.vmr.Get(), std::addressof(mixer)), S_OK);
  VMR9AlphaBitmap params{};
  // The first flag takes the pixels from hdc; the second makes clrSrcKey count, so the green right
  // half of the bitmap is left out of the blend.
  params.dwFlags = VMR9AlphaBitmap_hDC | VMR9AlphaBitmap_SrcColorKey;
  params.rDest = VMR9NormalizedRect{0.0f, 0.0f, 0.5f, 0.5f};
  params.fAlpha = 0.5f;
  params.clrSrcKey = RGB(0, 255, 0);
  {
    // The renderer keeps a copy: the application frees its bitmap right away.
    kinetra::test::TTestBitmap red(100, 50, RGB(255, 0, 0), RGB(0, 255, 0));
    params.hdc = red.dc;
    ASSERT_EQ(mixer->SetAlphaBitmap(&params), S_OK);
  }
  VMR9AlphaBitmap read{};
  ASSERT_EQ(mixer->GetAlphaBitmapParameters(&read), S_OK);
  EXPECT_EQ(read.fAlpha, 0.5f);
  EXPECT_EQ(read.rDest.right, 0.5f);
  EXPECT_EQ(read.dwFlags, params.dwFlags);
  // The device context is not handed back, as the renderer works from its own copy.
  EXPECT_EQ(read.hdc, nullptr);
  // Bad parameters are refused.
  VMR9AlphaBitmap bad = read;
  bad.fAlpha = 1.5f;
  // Alpha may not exceed 1. The refused updates must leave the accepted values in place, because
  // the pixel checks below still expect alpha 0.5.
  EXPECT_EQ(mixer->UpdateAlphaBitmapParameters(&bad), E_INVALIDARG);
  bad = read;
  bad.dwFlags |= VMR9AlphaBitmap_SrcRect;
  // One column wider than the 100 x 50 bitmap, the smallest step outside it.
  bad.rSrc = RECT{0, 0, 101, 50};
  EXPECT_EQ(mixer->UpdateAlphaBitmapParameters(&bad), E_INVALIDARG);

  const RECT dest{0, 0, kWidth, kHeight};
  ASSERT_EQ(control->SetVideoPosition(nullptr, &dest), S_OK);
  ASSERT_TRUE(SUCCEEDED(g.Render(clip)));
  ASSERT_TRUE(g.PauseForPicture());
  const TPicture video = DecodeFirstFrame(clip);
  const TPicture current = CurrentImage();
  ASSERT_EQ(current.width, kWidth);
  const LONG qw = kWidth / 2, qh = kHeight / 2;  // 125 x 71: red on the left, key on the right
  for (LONG y = 0; y < kHeight; ++y)
    for (LONG x = 0; x < kWidth; ++x) {
      const uint32_t v = video.At(x, y), p = current.At(x, y);
      // The 100 x 50 bitmap is stretched to 125 x 71, so its colour edge falls at x = 62.5 and
      // scaling may mix colours there. Red is checked for x below 61 and y below 70, plain video
      // for x above 63 or y above 72, and the strip between is left out.
      if (x < qw / 2 - 1 && y < qh - 1) {
        // Channels run blue, green, red. At alpha 0.5 pure red halves the first two and averages
        // the third with 255: a video pixel of 100, 100, 100 becomes 50, 50, 177.
        const int expected[3] = {Channel(v, 0) / 2, Channel(v, 1) / 2, (Channel(v, 2) + 255) / 2};
        for (int c = 0; c < 3; ++c) ASSERT_NEAR(Channel(p, c), expected[c], 1) << x << "," << y << " " << c;
      } else if (x > qw / 2 + 1 || y > qh + 1) {
        ASSERT_EQ(p, v) << x << "," << y;
      }
    }
  // The clipping window shows the same picture.
  EXPECT_EQ(GrabWindow(window, dest).pixels, current.pixels);
  // Every pixel of the image handed out is opaque, blended or not: readers of 32-bit bitmaps
  // take mixed fourth bytes for transparency.
  BYTE* dib = nullptr;
  ASSERT_EQ(control->GetCurrentImage(&dib), S_OK);
  const auto* header = reinterpret_cast<const BITMAPINFOHEADER*>(dib);
  const BYTE* bits = dib + header->biSize;
  size_t transparent = 0;
  // Starts at byte 3 and steps by 4, visiting just the fourth byte of each 32-bit pixel.
  for (DWORD i = 3; i < header->biSizeImage; i += 4) transparent += bits[i] != 0xFF;
  CoTaskMemFree(dib);
  EXPECT_EQ(transparent, 0u);
}

// Paused, a bitmap set, moved or taken away shows at once: the window is painted again over the
// current frame without waiting for another.
TEST_F(Windowless, AlphaBitmapSetWhilePausedShowsAtOnce) {
  const RECT dest{0, 0, kWidth, kHeight};
  ASSERT_EQ(control->SetVideoPosition(nullptr, &dest), S_OK);
  ASSERT_TRUE(SUCCEEDED(g.Render(clip)));
  ASSERT_TRUE(g.PauseForPicture());
  const TPicture video = DecodeFirstFrame(clip);
  // The baseline: the window shows the plain frame first, so later differences come from the
  // bitmap.
  ASSERT_EQ(GrabWindow(window, dest).pixels, video.pixels);
  ComPtr<IVMRMixerBitmap9> mixer;
  ASSERT_EQ(Query(g.vmr.Get(), std::addressof(mixer)), S_OK);
  // Both halves are red, so no colour key is needed.
  kinetra::test::TTestBitmap red(100, 50, RGB(255, 0, 0), RGB(255, 0, 0));
  VMR9AlphaBitmap params{};
  params.dwFlags = VMR9AlphaBitmap_hDC;
  params.hdc = red.dc;
  params.rDest = VMR9NormalizedRect{0.0f, 0.0f, 0.5f, 0.5f};
  params.fAlpha = 0.5f;
  ASSERT_EQ(mixer->SetAlphaBitmap(&params), S_OK);
  // Grabs the window anew on each call, so it sees the latest repaint. The expected colour is
  // video x (1 - alpha) plus red x alpha, rounded: a red channel of 100 at alpha 0.5 gives 50 +
  // 127.5 + 0.5 = 178. Alpha 0 expects the untouched video and alpha 1 pure red.
  const auto expectAt = [&](LONG x, LONG y, float alpha) {
    const uint32_t v = video.At(x, y), p = GrabWindow(window, dest).At(x, y);
    const int expected[3] = {int(Channel(v, 0) * (1 - alpha) + 0.5f), int(Channel(v, 1) * (1 - alpha) + 0.5f),
                             int(Channel(v, 2) * (1 - alpha) + 255 * alpha + 0.5f)};
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(Channel(p, c), expected[c], 1) << x << "," << y << " alpha " << alpha;
  };
  // The bitmap covers x below 125 and y below 71, so the first probe is inside it and the second,
  // at 240, 132, is outside.
  expectAt(10, 10, 0.5f);
  expectAt(kWidth - 10, kHeight - 10, 0.0f);
  // Moved to the bottom-right quarter and opaque.
  params.dwFlags = 0;
  // Without the device context flag the update changes only placement and alpha; the bitmap set
  // earlier is kept.
  params.hdc = nullptr;
  params.rDest = VMR9NormalizedRect{0.5f, 0.5f, 1.0f, 1.0f};
  params.fAlpha = 1.0f;
  ASSERT_EQ(mixer->UpdateAlphaBitmapParameters(&params), S_OK);
  expectAt(10, 10, 0.0f);
  expectAt(kWidth - 10, kHeight - 10, 1.0f);
  // The destination has the video's native size, so the window and the current image can be
  // compared without scaling.
  EXPECT_EQ(CurrentImage().pixels, GrabWindow(window, dest).pixels);
  // Taken away.
  params.dwFlags = VMR9AlphaBitmap_Disable;
  ASSERT_EQ(mixer->UpdateAlphaBitmapParameters(&params), S_OK);
  // With the bitmap disabled the original frame must return exactly, which shows the blend did not
  // alter the stored picture.
  EXPECT_EQ(GrabWindow(window, dest).pixels, video.pixels);
}

TEST_F(Windowless, RepaintVideoPaintsTheLastPictureIntoTheGivenContext) {
  ASSERT_TRUE(SUCCEEDED(g.Render(clip)));
  ASSERT_TRUE(g.PauseForPicture());
  const RECT dest{0, 0, kWidth, kHeight};
  const HDC dc = GetDC(window);
  const HBRUSH black = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
  FillRect(dc, &dest, black);
  ASSERT_EQ(control->SetVideoPosition(nullptr, &dest), S_OK);
  // Blackened again because setting the position may itself repaint; the video grabbed at the end
  // then has to come from RepaintVideo.
  FillRect(dc, &dest, black);
  EXPECT_EQ(control->RepaintVideo(window, dc), S_OK);
  // The context is given back before the window is grabbed for the comparison.
  ReleaseDC(window, dc);
  EXPECT_EQ(GrabWindow(window, dest).pixels, DecodeFirstFrame(clip).pixels);
}

}  // namespace
}  // namespace kinetra::test
