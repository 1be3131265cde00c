// The screen overlay: shown through the key-coloured pixels of the windows inside its
// rectangle, in screen grabs as on a display, and taken away again.
#include <gtest/gtest.h>

#include <QImage>

#include <vector>

#include "WindowTestSupport.h"
#include "win32/Overlay.h"
#include "win32/QtBridge.h"
#include "win32/WinGdi.h"

using namespace kinetra::test;

namespace {

constexpr COLORREF kKey = RGB(16, 0, 16);

// Paints the client area grey with a key-coloured band (client x 20..60, all rows).
Handler PaintKeyBand() {
  return [](HWND hwnd, UINT m, WPARAM, LPARAM) -> std::optional<LRESULT> {
    if (m != WM_PAINT) return std::nullopt;
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(hwnd, &ps);
    RECT rc;
    GetClientRect(hwnd, &rc);
    HBRUSH grey = CreateSolidBrush(RGB(128, 128, 128));
    HBRUSH key = CreateSolidBrush(kKey);
    FillRect(dc, &rc, grey);
    const RECT band{20, 0, 60, rc.bottom};
    FillRect(dc, &band, key);
    DeleteObject(grey);
    DeleteObject(key);
    EndPaint(hwnd, &ps);
    return 0;
  };
}

// A picture whose pixel (x, y) is RGB(x * 3, y * 5, 200).
std::vector<DWORD> Gradient(int width, int height) {
  std::vector<DWORD> bits(static_cast<size_t>(width) * height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) bits[static_cast<size_t>(y) * width + x] = (x * 3u) << 16 | (y * 5u) << 8 | 200u;
  return bits;
}

QRgb At(const QImage& grab, int x, int y) { return grab.pixel(x, y) & 0xFFFFFF; }

TEST(ScreenOverlay, ShowsOnlyThroughKeyColouredPixelsInsideItsRectangle) {
  // A top-level window at (100, 50), and a child window with the same band at its (0, 40).
  HWND top = MakeWindow(WS_POPUP | WS_VISIBLE, {100, 50, 220, 150}, nullptr, PaintKeyBand());
  HWND child = MakeWindow(WS_CHILD | WS_VISIBLE, {0, 40, 80, 100}, top, PaintKeyBand());
  ASSERT_TRUE(kinetra::WidgetOf(child));
  const std::vector<DWORD> picture = Gradient(40, 30);
  // The overlay covers screen (110, 60) .. (150, 90), given in the top window's client
  // coordinates: the top window's band at x 120..150 and nothing of the child (its rows
  // start at 90).
  const RECT dest{10, 10, 50, 40};
  ASSERT_TRUE(kinetra::ShowOverlay(&picture, top, reinterpret_cast<const BYTE*>(picture.data()), 40, 30, 160,
                                   RECT{0, 0, 40, 30}, dest, kKey));
  // Inside the rectangle and key-coloured: the overlay's pixel.
  const QRgb expected = (20u * 3) << 16 | (10u * 5) << 8 | 200u;
  QImage grab;
  ASSERT_TRUE(PumpUntil([&] {
    grab = kinetra::GrabScreen(RECT{0, 0, 400, 300});
    return !grab.isNull() && At(grab, 130, 70) == expected;
  }));
  EXPECT_EQ(At(grab, 149, 89), (39u * 3) << 16 | (29u * 5) << 8 | 200u);
  // Inside the rectangle but grey: the window's own pixel.
  EXPECT_EQ(At(grab, 115, 70), 0x808080u);
  // Key-coloured outside the rectangle (the band below it, the child's band): the key.
  EXPECT_EQ(At(grab, 130, 95), 0x100010u);
  EXPECT_EQ(At(grab, 130, 140), 0x100010u);

  // A second owner is refused while the first holds the screen's overlay.
  int other = 0;
  EXPECT_FALSE(kinetra::ShowOverlay(&other, top, reinterpret_cast<const BYTE*>(picture.data()), 40, 30, 160,
                                    RECT{0, 0, 40, 30}, dest, kKey));

  kinetra::HideOverlay(&picture);
  ASSERT_TRUE(PumpUntil([&] {
    grab = kinetra::GrabScreen(RECT{0, 0, 400, 300});
    return At(grab, 130, 70) == 0x100010u;
  }));
  EXPECT_EQ(At(grab, 115, 70), 0x808080u);
  EXPECT_TRUE(kinetra::ShowOverlay(&other, top, reinterpret_cast<const BYTE*>(picture.data()), 40, 30, 160,
                                   RECT{0, 0, 40, 30}, dest, kKey));
  kinetra::HideOverlay(&other);
  DestroyWindow(top);
}

TEST(ScreenOverlay, ScalesTheSourceRectangleToTheDestination) {
  HWND top = MakeWindow(WS_POPUP | WS_VISIBLE, {0, 0, 100, 60}, nullptr, PaintKeyBand());
  ASSERT_TRUE(kinetra::WidgetOf(top));
  // A 2 x 1 picture, left half red, right half blue; only its right pixel is shown,
  // stretched over the whole band.
  const DWORD picture[2] = {0xFF0000u, 0x0000FFu};
  ASSERT_TRUE(kinetra::ShowOverlay(picture, top, reinterpret_cast<const BYTE*>(picture), 2, 1, 8, RECT{1, 0, 2, 1},
                                   RECT{20, 0, 60, 60}, kKey));
  QImage grab;
  EXPECT_TRUE(PumpUntil([&] {
    grab = kinetra::GrabScreen(RECT{0, 0, 100, 60});
    return At(grab, 21, 1) == 0x0000FFu && At(grab, 58, 58) == 0x0000FFu;
  }));
  EXPECT_EQ(At(grab, 10, 10), 0x808080u);
  kinetra::HideOverlay(picture);
  DestroyWindow(top);
}

}  // namespace
