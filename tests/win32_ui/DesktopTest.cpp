// The desktop background in screen grabs: the system colour COLOR_BACKGROUND, the
// wallpaper picture placed as its style says, both followed at once when changed, and the
// screen overlay shown through the key-coloured desktop.
#include <gtest/gtest.h>

#include <QImage>
#include <QWidget>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "FixtureCache.h"
#include "WindowTestSupport.h"
#include "win32/Overlay.h"
#include "win32/QtBridge.h"
#include "win32/Registry.h"
#include "win32/Unicode.h"
#include "win32/WinGdi.h"

using namespace kinetra::test;

namespace {

QRgb At(const QImage& grab, int x, int y) { return grab.pixel(x, y) & 0xFFFFFF; }

// Whether two pixels differ by at most 4 in each channel (ffmpeg's colour sources round).
bool Near(QRgb a, QRgb b) {
  return std::abs(qRed(a) - qRed(b)) <= 4 && std::abs(qGreen(a) - qGreen(b)) <= 4 && std::abs(qBlue(a) - qBlue(b)) <= 4;
}

// COLORREF (0x00BBGGRR) as a grabbed pixel (0xRRGGBB).
QRgb Pixel(COLORREF c) { return qRgb(GetRValue(c), GetGValue(c), GetBValue(c)) & 0xFFFFFF; }

void SetDesktopColour(COLORREF colour) {
  const int index = COLOR_BACKGROUND;
  ASSERT_TRUE(SetSysColors(1, &index, &colour));
}

void SetStyle(const char16_t* style) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, u"Control Panel\\Desktop", 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key,
                           nullptr),
            ERROR_SUCCESS);
  const std::u16string value(style);
  RegSetValueEx(key, u"WallpaperStyle", 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                static_cast<DWORD>((value.size() + 1) * sizeof(WCHAR)));
  RegCloseKey(key);
}

void SetWallpaper(const std::string& path) {
  const std::u16string wide = kinetra::Utf8ToUtf16(path);
  ASSERT_TRUE(SystemParametersInfo(SPI_SETDESKWALLPAPER, 0, const_cast<WCHAR*>(wide.c_str()), SPIF_UPDATEINIFILE));
}

class Desktop : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = GetSysColor(COLOR_BACKGROUND);
    screen_ = kinetra::ScreenRects().front();
  }
  void TearDown() override {
    SetWallpaper("");
    SetStyle(u"0");
    SetDesktopColour(saved_);
  }
  QImage GrabAll() { return kinetra::GrabScreen(screen_); }

  COLORREF saved_ = 0;
  RECT screen_{};
};

TEST_F(Desktop, ShowsTheBackgroundColourWhereNoWindowCoversIt) {
  SetWallpaper("");
  SetDesktopColour(RGB(10, 120, 200));
  HWND top = MakeWindow(WS_POPUP | WS_VISIBLE, {40, 30, 140, 110}, nullptr,
                        [](HWND hwnd, UINT m, WPARAM, LPARAM) -> std::optional<LRESULT> {
                          if (m != WM_PAINT) return std::nullopt;
                          PAINTSTRUCT ps;
                          HDC dc = BeginPaint(hwnd, &ps);
                          FillRect(dc, &ps.rcPaint, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
                          EndPaint(hwnd, &ps);
                          return 0;
                        });
  ASSERT_TRUE(kinetra::WidgetOf(top));
  QImage grab;
  ASSERT_TRUE(PumpUntil([&] {
    grab = GrabAll();
    return !grab.isNull() && At(grab, 60, 50) == 0;
  }));
  EXPECT_EQ(At(grab, 10, 10), Pixel(RGB(10, 120, 200)));
  EXPECT_EQ(At(grab, 200, 50), Pixel(RGB(10, 120, 200)));
  EXPECT_EQ(At(grab, 139, 109), 0u);

  // A new colour shows at once, also through a display device context.
  SetDesktopColour(RGB(250, 5, 90));
  EXPECT_EQ(At(GrabAll(), 10, 10), Pixel(RGB(250, 5, 90)));
  HDC screen = GetDC(nullptr);
  EXPECT_EQ(GetPixel(screen, 200, 50), RGB(250, 5, 90));
  ReleaseDC(nullptr, screen);
  DestroyWindow(top);
  ASSERT_TRUE(PumpUntil([&] { return At(GrabAll(), 60, 50) == Pixel(RGB(250, 5, 90)); }));
}

TEST_F(Desktop, ShowsTheWallpaperPlacedAsItsStyleSays) {
  // A 64 x 48 picture, left half red, right half blue, made by ffmpeg.
  std::string dir = (std::filesystem::temp_directory_path() / "kinetra-desktop-XXXXXX").string();
  ASSERT_NE(mkdtemp(dir.data()), nullptr);
  const std::string png = dir + "/wallpaper.png";
  ASSERT_TRUE(MakeFixtureFile("ffmpeg -nostdin -loglevel error -y -f lavfi -i color=c=0xFF0000:s=32x48 -f lavfi -i "
                              "color=c=0x0000FF:s=32x48 -filter_complex hstack -frames:v 1 '{out}'",
                              png));
  SetDesktopColour(RGB(0, 200, 0));
  SetStyle(u"0");
  SetWallpaper(png);
  const int cx = (screen_.left + screen_.right) / 2, cy = (screen_.top + screen_.bottom) / 2;
  struct Case {
    const char16_t* style;
    QPoint red, blue, colour;  // where each shows; colour (0, 0) when covered by the picture
  };
  const std::vector<Case> cases = {
      {u"0", {cx - 20, cy}, {cx + 20, cy}, {cx - 40, cy}},  // centred
      {u"2", {2, 2}, {screen_.right - 3, screen_.bottom - 3}, {}},  // stretched over the screen
  };
  for (const Case& c : cases) {
    SetStyle(c.style);
    SetWallpaper(png);  // the style is read again when the wallpaper is set
    const QImage grab = GrabAll();
    ASSERT_FALSE(grab.isNull());
    EXPECT_TRUE(Near(At(grab, c.red.x(), c.red.y()), 0xFF0000u)) << std::hex << At(grab, c.red.x(), c.red.y());
    EXPECT_TRUE(Near(At(grab, c.blue.x(), c.blue.y()), 0x0000FFu)) << std::hex << At(grab, c.blue.x(), c.blue.y());
    if (!c.colour.isNull()) {
      EXPECT_EQ(At(grab, c.colour.x(), c.colour.y()), 0x00C800u);
    }
  }
  // Without wallpaper: the colour everywhere.
  SetWallpaper("");
  EXPECT_EQ(At(GrabAll(), cx, cy), 0x00C800u);
  std::filesystem::remove_all(dir);
}

TEST_F(Desktop, ShowsTheOverlayThroughTheKeyColouredDesktop) {
  constexpr COLORREF kKey = RGB(16, 0, 16);
  SetWallpaper("");
  SetDesktopColour(kKey);
  HWND top = MakeWindow(WS_POPUP | WS_VISIBLE, {100, 100, 140, 140});
  ASSERT_TRUE(kinetra::WidgetOf(top));
  // A blue picture on a rectangle reaching past the window's right edge onto the desktop.
  const std::vector<DWORD> picture(8 * 8, 0x0000FFu);
  ASSERT_TRUE(kinetra::ShowOverlay(&picture, top, reinterpret_cast<const BYTE*>(picture.data()), 8, 8, 32,
                                   RECT{0, 0, 8, 8}, RECT{0, 0, 100, 40}, kKey));
  QImage grab;
  ASSERT_TRUE(PumpUntil([&] {
    grab = GrabAll();
    return !grab.isNull() && At(grab, 170, 120) == 0x0000FFu;
  }));
  // The desktop outside the rectangle keeps the key.
  EXPECT_EQ(At(grab, 170, 150), Pixel(kKey));
  // A hidden window leaves its overlay where it was shown.
  ShowWindow(top, SW_HIDE);
  ASSERT_TRUE(PumpUntil([&] { return !kinetra::WidgetOf(top) || !kinetra::WidgetOf(top)->isVisible(); }));
  EXPECT_EQ(At(GrabAll(), 120, 120), 0x0000FFu);
  kinetra::HideOverlay(&picture);
  EXPECT_EQ(At(GrabAll(), 170, 120), Pixel(kKey));
  DestroyWindow(top);
}

}  // namespace
