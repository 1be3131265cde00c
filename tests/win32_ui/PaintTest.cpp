// Painting: WM_PAINT and WM_ERASEBKGND from Qt paint events, drawing through device
// contexts of the window, and what the widget shows.
#include <gtest/gtest.h>

#include <QImage>
#include <QPixmap>
#include <QWidget>

#include <thread>

#include "WindowTestSupport.h"
#include "win32/QtBridge.h"
#include "win32/WinGdi.h"

using namespace kinetra::test;
using kinetra::WidgetOf;

namespace {

QRgb Shown(HWND hwnd, int x, int y) {
  QWidget* w = WidgetOf(hwnd);
  if (!w) return 0;
  return w->grab().toImage().pixel(x, y) & 0xFFFFFF;
}

// Paints its client area in `color` from WM_PAINT.
Handler PaintIn(COLORREF color, int* paints) {
  return [color, paints](HWND hwnd, UINT m, WPARAM, LPARAM) -> std::optional<LRESULT> {
    if (m != WM_PAINT) return std::nullopt;
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(hwnd, &ps);
    HBRUSH brush = CreateSolidBrush(color);
    RECT rc;
    GetClientRect(hwnd, &rc);
    FillRect(dc, &rc, brush);
    DeleteObject(brush);
    EndPaint(hwnd, &ps);
    if (paints) ++*paints;
    return 0;
  };
}

TEST(Painting, AWindowPaintedRedShowsRed) {
  int paints = 0;
  HWND hwnd = MakeWindow(WS_POPUP | WS_VISIBLE, {0, 0, 64, 48}, nullptr, PaintIn(RGB(255, 0, 0), &paints));
  ASSERT_TRUE(WidgetOf(hwnd));
  EXPECT_EQ(Shown(hwnd, 10, 10), 0xFF0000u);
  EXPECT_EQ(Shown(hwnd, 63, 47), 0xFF0000u);
  EXPECT_GE(paints, 1);
  // A repaint request from Qt runs WM_PAINT again.
  const int before = paints;
  WidgetOf(hwnd)->update();
  EXPECT_TRUE(PumpUntil([&] { return paints > before; }));
  DestroyWindow(hwnd);
}

TEST(Painting, EraseFillsTheClassBrushUnlessTheProcedureErases) {
  HWND blue = MakeWindow(WS_POPUP | WS_VISIBLE, {0, 0, 32, 32}, nullptr, {}, u"KinetraTestBlue");
  ASSERT_TRUE(WidgetOf(blue));
  EXPECT_EQ(Shown(blue, 5, 5), 0x0000FFu);
  EXPECT_GE(Log().Count(blue, WM_ERASEBKGND), 1u);
  // The procedure answers WM_ERASEBKGND itself (non-zero: erased): the brush is not used.
  SetHandler(blue, [](HWND hwnd, UINT m, WPARAM w, LPARAM) -> std::optional<LRESULT> {
    if (m != WM_ERASEBKGND) return std::nullopt;
    RECT rc;
    GetClientRect(hwnd, &rc);
    FillRect(reinterpret_cast<HDC>(w), &rc, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    return 1;
  });
  InvalidateRect(blue, nullptr, TRUE);
  EXPECT_TRUE(PumpUntil([&] { return Shown(blue, 5, 5) == 0u; }));
  DestroyWindow(blue);
}

TEST(Painting, InvalidateValidateAndUpdate) {
  int paints = 0;
  HWND hwnd = MakeWindow(WS_POPUP | WS_VISIBLE, {0, 0, 40, 40}, nullptr, PaintIn(RGB(0, 255, 0), &paints));
  ASSERT_TRUE(PumpUntil([&] { return paints > 0; }));
  RECT r;
  EXPECT_FALSE(GetUpdateRect(hwnd, &r, FALSE));
  const RECT part{5, 5, 15, 15};
  InvalidateRect(hwnd, &part, FALSE);
  EXPECT_TRUE(GetUpdateRect(hwnd, &r, FALSE));
  EXPECT_EQ(r, part);
  ValidateRect(hwnd, nullptr);
  EXPECT_FALSE(GetUpdateRect(hwnd, &r, FALSE));
  // UpdateWindow paints at once when something is invalid.
  InvalidateRect(hwnd, nullptr, FALSE);
  const int before = paints;
  UpdateWindow(hwnd);
  EXPECT_EQ(paints, before + 1);
  EXPECT_FALSE(GetUpdateRect(hwnd, &r, FALSE));
  DestroyWindow(hwnd);
}

TEST(Painting, DrawingThroughGetDcStaysInTheWindow) {
  HWND hwnd = MakeWindow(WS_POPUP | WS_VISIBLE, {0, 0, 50, 50}, nullptr, PaintIn(RGB(0, 0, 0), nullptr));
  ASSERT_TRUE(WidgetOf(hwnd));
  ASSERT_TRUE(PumpUntil([&] { return Shown(hwnd, 1, 1) == 0u; }));
  HDC dc = GetDC(hwnd);
  ASSERT_TRUE(dc);
  const RECT square{10, 10, 20, 20};
  HBRUSH brush = CreateSolidBrush(RGB(255, 255, 0));
  FillRect(dc, &square, brush);
  EXPECT_EQ(GetPixel(dc, 15, 15), RGB(255, 255, 0));
  EXPECT_EQ(ReleaseDC(hwnd, dc), 1);
  DeleteObject(brush);
  // The window keeps the pixels (a later WM_PAINT would paint black over them).
  HDC read = GetDC(hwnd);
  EXPECT_EQ(GetPixel(read, 15, 15), RGB(255, 255, 0));
  ReleaseDC(hwnd, read);
  DestroyWindow(hwnd);
}

TEST(Painting, AStreamingThreadDrawsThroughTheWindowsDc) {
  // No WM_PAINT drawing and no background brush: the window shows what was drawn into it.
  HWND hwnd = MakeWindow(WS_POPUP | WS_VISIBLE, {0, 0, 40, 30});
  ASSERT_TRUE(WidgetOf(hwnd));
  std::thread streaming([hwnd] {
    std::vector<uint32_t> frame(4 * 3, 0x0000FF00);  // green, B G R X
    BITMAPINFO bi{};
    bi.bmiHeader = BITMAPINFOHEADER{sizeof(BITMAPINFOHEADER), 4, -3, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    HDC dc = GetDC(hwnd);
    ASSERT_TRUE(dc);
    EXPECT_EQ(StretchDIBits(dc, 0, 0, 40, 30, 0, 0, 4, 3, frame.data(), &bi, DIB_RGB_COLORS, SRCCOPY), 3);
    ReleaseDC(hwnd, dc);
  });
  streaming.join();
  EXPECT_TRUE(PumpUntil([&] { return Shown(hwnd, 20, 15) == 0x00FF00u; }));
  DestroyWindow(hwnd);
}

TEST(Painting, WhatWasNeverDrawnShowsWhite) {
  HWND hwnd = MakeWindow(WS_POPUP | WS_VISIBLE, {0, 0, 20, 20});
  ASSERT_TRUE(WidgetOf(hwnd));
  EXPECT_EQ(Shown(hwnd, 5, 5), 0xFFFFFFu);
  HDC dc = GetDC(hwnd);
  const RECT all{0, 0, 20, 20};
  FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
  ReleaseDC(hwnd, dc);
  EXPECT_TRUE(PumpUntil([&] { return Shown(hwnd, 5, 5) == 0u; }));
  // Grown: the old pixels stay, the new area is white until drawn.
  SetWindowPos(hwnd, nullptr, 0, 0, 40, 40, SWP_NOMOVE | SWP_NOZORDER);
  EXPECT_EQ(Shown(hwnd, 5, 5), 0u);
  EXPECT_EQ(Shown(hwnd, 30, 30), 0xFFFFFFu);
  DestroyWindow(hwnd);
}

TEST(Painting, ChildrenShowOverTheirParent) {
  HWND parent = MakeWindow(WS_POPUP | WS_VISIBLE, {0, 0, 100, 100}, nullptr, PaintIn(RGB(255, 0, 0), nullptr));
  HWND child = MakeWindow(WS_CHILD | WS_VISIBLE, {50, 50, 90, 90}, parent, PaintIn(RGB(0, 0, 255), nullptr));
  ASSERT_TRUE(WidgetOf(child));
  EXPECT_EQ(Shown(parent, 10, 10), 0xFF0000u);
  EXPECT_EQ(Shown(parent, 60, 60), 0x0000FFu);
  DestroyWindow(parent);
}

}  // namespace
