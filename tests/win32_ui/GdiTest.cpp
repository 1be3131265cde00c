// GDI objects: selection and deletion rules, DIB sections in both row orders, blits,
// object records, system colours and the desktop wallpaper setting.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "WindowTestSupport.h"
#include "win32/LastError.h"
#include "win32/Registry.h"
#include "win32/WinGdi.h"

using namespace kinetra::test;

namespace {

// Draws with known colours into small bitmaps, windows and the display context, then reads back
// pixels, raw bits or object records to check the GDI calls. Most tests follow one order: create a
// memory context, select a bitmap while keeping the object it displaced, draw, read, put the old
// object back, and only then delete. That order matters because a selected object refuses
// deletion. The headers built here describe uncompressed pixels, where a positive height means
// bottom-up rows and a negative one top-down rows. The last tests change system colours and the
// wallpaper setting, which outlive a single test, so two of them put a neutral or earlier value
// back.
BITMAPINFO Header(LONG width, LONG height, WORD bits) {
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  bi.bmiHeader.biWidth = width;
  bi.bmiHeader.biHeight = height;
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = bits;
  bi.bmiHeader.biCompression = BI_RGB;
  return bi;
}

TEST(GdiObjects, SelectedObjectsAreNotDeletedAndStockObjectsIgnoreDelete) {
  HDC dc = CreateCompatibleDC(nullptr);
  ASSERT_TRUE(dc);
  HBITMAP bmp = CreateCompatibleBitmap(dc, 8, 8);
  ASSERT_TRUE(bmp);
  // SelectObject hands back the object it displaces. It has to be kept, because selecting it again
  // is how bmp is released from the context later.
  HGDIOBJ previous = SelectObject(dc, bmp);
  ASSERT_TRUE(previous);  // the default bitmap
  EXPECT_EQ(GetObjectType(previous), OBJ_BITMAP);
  EXPECT_FALSE(DeleteObject(bmp));  // selected: refused, still valid
  EXPECT_EQ(GetObjectType(bmp), OBJ_BITMAP);
  // A bitmap can be in one memory context only.
  HDC other = CreateCompatibleDC(nullptr);
  // bmp is still selected into dc, so the second context gets null. Once the next line puts the
  // default bitmap back into dc, the same call succeeds.
  EXPECT_EQ(SelectObject(other, bmp), nullptr);
  EXPECT_EQ(SelectObject(dc, previous), bmp);
  EXPECT_NE(SelectObject(other, bmp), nullptr);
  DeleteDC(other);  // leaves the bitmap alive
  EXPECT_EQ(GetObjectType(bmp), OBJ_BITMAP);
  EXPECT_TRUE(DeleteObject(bmp));
  // Clears the error left by earlier calls, so the code checked below can only come from deleting
  // the handle a second time.
  SetLastError(0);
  EXPECT_FALSE(DeleteObject(bmp));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);

  HBRUSH brush = CreateSolidBrush(RGB(1, 2, 3));
  // A new context starts with the white stock brush, which is therefore the object displaced here.
  EXPECT_EQ(SelectObject(dc, brush), GetStockObject(WHITE_BRUSH));
  EXPECT_FALSE(DeleteObject(brush));
  // Selecting any other brush releases this one, which is what lets the deletion on the next line
  // succeed.
  SelectObject(dc, GetStockObject(BLACK_BRUSH));
  EXPECT_TRUE(DeleteObject(brush));

  HGDIOBJ stock = GetStockObject(BLACK_BRUSH);
  // Deleting a stock object reports success but does nothing: the same handle comes back
  // afterwards and still names a brush.
  EXPECT_TRUE(DeleteObject(stock));
  EXPECT_EQ(GetStockObject(BLACK_BRUSH), stock);
  EXPECT_EQ(GetObjectType(stock), OBJ_BRUSH);
  EXPECT_EQ(GetObjectType(dc), OBJ_MEMDC);
  // A bitmap cannot go into a window's context.
  HWND hwnd = MakeWindow(WS_POPUP, {0, 0, 10, 10});
  HDC wdc = GetDC(hwnd);
  HBITMAP b2 = CreateCompatibleBitmap(dc, 2, 2);
  EXPECT_EQ(SelectObject(wdc, b2), nullptr);
  ReleaseDC(hwnd, wdc);
  DestroyWindow(hwnd);
  DeleteObject(b2);
  DeleteDC(dc);
}

TEST(GdiObjects, CreateBitmapTakesRowsOfItsBitCount) {
  const uint32_t pixels[2] = {0x00FF0000, 0x000000FF};  // red, blue as B G R X
  HBITMAP bmp = CreateBitmap(2, 1, 1, 32, pixels);
  ASSERT_TRUE(bmp);
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(dc, bmp);
  // The pixel word holds red in bits 16 to 23, while a COLORREF holds it in bits 0 to 7, so
  // 0x00FF0000 must read back as 0x000000FF.
  EXPECT_EQ(GetPixel(dc, 0, 0), RGB(255, 0, 0));
  EXPECT_EQ(GetPixel(dc, 1, 0), RGB(0, 0, 255));
  SelectObject(dc, old);
  DeleteDC(dc);
  DeleteObject(bmp);
  // Two refusals: a colour depth of 8 bits, and a width of zero. Both give a null handle.
  EXPECT_EQ(CreateBitmap(2, 2, 1, 8, nullptr), nullptr);
  EXPECT_EQ(CreateBitmap(0, 2, 1, 32, nullptr), nullptr);
}

TEST(GdiObjects, GetObjectUsesTheRecordSizesOfThisBuild) {
  // Ten pixels of 3 bytes take 30 bytes, padded to a 32-byte row. Four such rows give the image
  // size of 128 checked below.
  BITMAPINFO bi = Header(10, 4, 24);
  void* bits = nullptr;
  HBITMAP dib = CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  ASSERT_TRUE(dib && bits);
  // A null buffer asks for the size of the record. For a DIB section that is the larger
  // DIBSECTION, although a buffer of only BITMAP size is accepted too.
  EXPECT_EQ(GetObject(dib, 0, nullptr), static_cast<int>(sizeof(DIBSECTION)));
  BITMAP bm{};
  // A buffer of the 32-bit record size is too small here: refused, nothing written.
  EXPECT_EQ(GetObject(dib, 24, &bm), sizeof(BITMAP) == 24 ? 24 : 0);
  ASSERT_EQ(GetObject(dib, sizeof(BITMAP), &bm), static_cast<int>(sizeof(BITMAP)));
  EXPECT_EQ(bm.bmWidth, 10);
  EXPECT_EQ(bm.bmHeight, 4);
  EXPECT_EQ(bm.bmWidthBytes, 32);  // 30 bytes rounded up to 4
  EXPECT_EQ(bm.bmBitsPixel, 24);
  EXPECT_EQ(bm.bmBits, bits);
  DIBSECTION ds{};
  ASSERT_EQ(GetObject(dib, sizeof(DIBSECTION), &ds), static_cast<int>(sizeof(DIBSECTION)));
  EXPECT_EQ(ds.dsBmih.biHeight, 4);
  EXPECT_EQ(ds.dsBmih.biSizeImage, 128u);
  DeleteObject(dib);

  HDC dc = CreateCompatibleDC(nullptr);
  HBITMAP ddb = CreateCompatibleBitmap(dc, 3, 3);
  EXPECT_EQ(GetObject(ddb, 0, nullptr), static_cast<int>(sizeof(BITMAP)));
  // A compatible bitmap has no DIB section record, so even a buffer with room for one receives
  // just the BITMAP part, and the return value says so.
  ASSERT_EQ(GetObject(ddb, sizeof(DIBSECTION), &ds), static_cast<int>(sizeof(BITMAP)));
  LOGBRUSH lb{};
  HBRUSH brush = CreateSolidBrush(RGB(9, 8, 7));
  ASSERT_EQ(GetObject(brush, sizeof lb, &lb), static_cast<int>(sizeof(LOGBRUSH)));
  EXPECT_EQ(lb.lbColor, RGB(9, 8, 7));
  DeleteObject(brush);
  DeleteObject(ddb);
  DeleteDC(dc);
}

TEST(DibSection, PixelsWrittenThroughTheBitsPointerInBothRowOrders) {
  struct Case {
    WORD bits;
    LONG height;
  };
  // Each depth runs with both signs of the height, so a mistake in row order shows up in one case
  // of the pair.
  for (Case c : {Case{32, 2}, Case{32, -2}, Case{24, 2}, Case{24, -2}, Case{16, 2}, Case{16, -2}}) {
    SCOPED_TRACE(testing::Message() << c.bits << " bpp, height " << c.height);
    BITMAPINFO bi = Header(3, c.height, c.bits);
    void* bits = nullptr;
    HBITMAP dib = CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    ASSERT_TRUE(dib && bits);
    // Rows are padded to whole 32-bit units. Three pixels take 12 bytes at 32 bits, 9 padded to 12
    // at 24 bits, and 6 padded to 8 at 16 bits.
    const size_t stride = ((3 * c.bits + 31) / 32) * 4;
    // Memory row 0 is the bottom row of a bottom-up image and the top row of a top-down one.
    auto* row0 = static_cast<BYTE*>(bits);
    switch (c.bits) {
      case 32: row0[0] = 0xFF; row0[1] = 0; row0[2] = 0; break;  // blue, as B G R X
      case 24: row0[0] = 0xFF; row0[1] = 0; row0[2] = 0; break;
      case 16: row0[0] = 0x1F; row0[1] = 0; break;               // 5-5-5 blue
    }
    (void)stride;
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(dc, dib);
    const int memoryRow0 = c.height > 0 ? 1 : 0;  // its place from the top
    EXPECT_EQ(GetPixel(dc, 0, memoryRow0), RGB(0, 0, 255));
    // The other row was never written, so this relies on a new section starting out zero-filled.
    EXPECT_EQ(GetPixel(dc, 0, 1 - memoryRow0), RGB(0, 0, 0));
    // Drawing uses top-down coordinates; the bits follow the header's row order.
    const RECT top{0, 0, 3, 1};
    HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
    FillRect(dc, &top, red);
    // The brush was passed to FillRect and never selected, so it can be deleted at once.
    DeleteObject(red);
    // Drawing may be queued, so it has to be flushed before the memory is read directly through
    // the bits pointer.
    GdiFlush();
    // With two rows, the top one is the second in memory when the image is bottom-up, one stride
    // in, and the first when it is top-down.
    const BYTE* topRow = static_cast<BYTE*>(bits) + (c.height > 0 ? stride : 0);
    if (c.bits == 16) {
      // Red is the highest of the three 5-bit fields: 31 shifted left by 10 is 0x7C00. The low
      // byte comes first in memory.
      EXPECT_EQ(topRow[0] | (topRow[1] << 8), 0x7C00);
    } else {
      EXPECT_EQ(topRow[2], 0xFF);
      EXPECT_EQ(topRow[1], 0x00);
      EXPECT_EQ(topRow[0], 0x00);
    }
    SelectObject(dc, old);
    DeleteDC(dc);
    DeleteObject(dib);
  }
}

TEST(DibSection, UnsupportedLayoutsAreRefused) {
  // Starts as a non-null value, so the null check after the first refusal shows that the call
  // itself cleared the pointer.
  void* bits = reinterpret_cast<void*>(1);
  BITMAPINFO bi = Header(4, 4, 8);
  EXPECT_EQ(CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &bits, nullptr, 0), nullptr);
  EXPECT_EQ(bits, nullptr);
  // A zero width and then a zero height are refused at a depth that is otherwise supported, so the
  // size alone is the cause.
  bi = Header(0, 4, 32);
  EXPECT_EQ(CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &bits, nullptr, 0), nullptr);
  bi = Header(4, 0, 32);
  EXPECT_EQ(CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &bits, nullptr, 0), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(Blits, BitBltStretchBltAndGetDIBits) {
  HDC src = CreateCompatibleDC(nullptr);
  HBITMAP sb = CreateCompatibleBitmap(src, 4, 4);
  HGDIOBJ so = SelectObject(src, sb);
  const RECT all{0, 0, 4, 4};
  const RECT quarter{0, 0, 2, 2};
  HBRUSH green = CreateSolidBrush(RGB(0, 255, 0));
  HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
  FillRect(src, &all, green);
  // Only the top left quarter turns red. The picture then differs from its vertical mirror image,
  // so a flipped copy can be told apart.
  FillRect(src, &quarter, red);

  HDC dst = CreateCompatibleDC(nullptr);
  HBITMAP db = CreateCompatibleBitmap(dst, 8, 8);
  HGDIOBJ dold = SelectObject(dst, db);
  ASSERT_TRUE(BitBlt(dst, 1, 1, 4, 4, src, 0, 0, SRCCOPY));
  // The copy starts at (1, 1), so (0, 0) keeps its initial black. Source (0, 0) lands on (1, 1)
  // and source (3, 3) on (4, 4).
  EXPECT_EQ(GetPixel(dst, 0, 0), RGB(0, 0, 0));
  EXPECT_EQ(GetPixel(dst, 1, 1), RGB(255, 0, 0));
  EXPECT_EQ(GetPixel(dst, 4, 4), RGB(0, 255, 0));
  // Doubled in size.
  SetStretchBltMode(dst, COLORONCOLOR);
  EXPECT_EQ(GetStretchBltMode(dst), COLORONCOLOR);
  // At twice the size, destination pixel 3 comes from source pixel 1, still red, and pixel 4 from
  // source pixel 2, already green.
  ASSERT_TRUE(StretchBlt(dst, 0, 0, 8, 8, src, 0, 0, 4, 4, SRCCOPY));
  EXPECT_EQ(GetPixel(dst, 3, 3), RGB(255, 0, 0));
  EXPECT_EQ(GetPixel(dst, 4, 4), RGB(0, 255, 0));
  // Mirrored vertically by a negative height.
  ASSERT_TRUE(StretchBlt(dst, 0, 8, 8, -8, src, 0, 0, 4, 4, SRCCOPY));
  // The rectangle starts at y = 8 and runs upwards, so source row 0 ends up in destination row 7
  // and source row 3 in row 0.
  EXPECT_EQ(GetPixel(dst, 0, 7), RGB(255, 0, 0));
  EXPECT_EQ(GetPixel(dst, 0, 0), RGB(0, 255, 0));
  // WHITENESS takes nothing from a source, so the source context may be null.
  ASSERT_TRUE(BitBlt(dst, 0, 0, 8, 8, nullptr, 0, 0, WHITENESS));
  EXPECT_EQ(GetPixel(dst, 5, 5), RGB(255, 255, 255));

  // GetDIBits into a bottom-up 24-bit buffer: the last row comes first. The bitmap must
  // not be selected elsewhere.
  SelectObject(src, so);
  // With a bit count of 0 and no buffer, GetDIBits only fills in the header, describing the
  // bitmap's own size and depth.
  BITMAPINFO bi = Header(0, 0, 0);
  EXPECT_EQ(GetDIBits(src, sb, 0, 0, nullptr, &bi, DIB_RGB_COLORS), 4);
  EXPECT_EQ(bi.bmiHeader.biWidth, 4);
  EXPECT_EQ(bi.bmiHeader.biHeight, 4);
  EXPECT_EQ(bi.bmiHeader.biBitCount, 32);
  bi = Header(4, 4, 24);
  // The filler is neither 0x00 nor 0xFF, so the values expected below can't be leftovers. A row of
  // 12 bytes is already a multiple of 4 and needs no padding.
  std::vector<BYTE> pixels(12 * 4, 0xAA);  // rows of 4 x 3 bytes
  ASSERT_EQ(GetDIBits(src, sb, 0, 4, pixels.data(), &bi, DIB_RGB_COLORS), 4);
  const BYTE* bottomLeft = &pixels[0];
  // Three rows of 12 bytes lie before the top row, so it starts at byte 36.
  const BYTE* topLeft = &pixels[3 * 12];
  EXPECT_EQ(bottomLeft[1], 0xFF);  // green, B G R
  EXPECT_EQ(bottomLeft[2], 0x00);
  EXPECT_EQ(topLeft[2], 0xFF);  // red
  EXPECT_EQ(topLeft[1], 0x00);
  bi.bmiHeader.biHeight = -4;  // top-down
  ASSERT_EQ(GetDIBits(src, sb, 0, 4, pixels.data(), &bi, DIB_RGB_COLORS), 4);
  // The first row in memory is now the top one. This byte was 0x00 after the bottom-up read, so
  // 0xFF shows that the order changed.
  EXPECT_EQ(pixels[2], 0xFF);

  DeleteObject(green);
  DeleteObject(red);
  // db must leave its context before it can be deleted; sb already left src ahead of the GetDIBits
  // calls.
  SelectObject(dst, dold);
  DeleteObject(db);
  DeleteObject(sb);
  DeleteDC(src);
  DeleteDC(dst);
}

TEST(Blits, RasterOperations) {
  struct Case {
    DWORD rop;
    COLORREF expected;  // source 0x00F0F0 (as COLORREF) onto destination 0x0F0FF0
  };
  // As COLORREF values, source and destination combine to 0x0FFFF0 with OR, 0x0000F0 with AND and
  // 0x0FFF00 with XOR. The results all differ, so operations can't be mistaken for each other. The
  // inverted cases are masked because ~ also sets the unused top byte.
  const COLORREF src = RGB(0xF0, 0xF0, 0x00), dst = RGB(0xF0, 0x0F, 0x0F), brush = RGB(1, 2, 3);
  for (Case c : {Case{SRCCOPY, src}, Case{SRCPAINT, src | dst}, Case{SRCAND, src & dst}, Case{SRCINVERT, src ^ dst},
                 Case{NOTSRCCOPY, ~src & 0xFFFFFF}, Case{DSTINVERT, ~dst & 0xFFFFFF}, Case{PATCOPY, brush},
                 Case{BLACKNESS, 0}, Case{WHITENESS, 0xFFFFFF}}) {
    SCOPED_TRACE(testing::Message() << std::hex << c.rop);
    HDC s = CreateCompatibleDC(nullptr), d = CreateCompatibleDC(nullptr);
    HBITMAP sb = CreateCompatibleBitmap(s, 2, 2), db = CreateCompatibleBitmap(d, 2, 2);
    HGDIOBJ so = SelectObject(s, sb), dold = SelectObject(d, db);
    SetPixel(s, 0, 0, src);
    SetPixel(d, 0, 0, dst);
    HBRUSH b = CreateSolidBrush(brush);
    // Of the operations listed, only PATCOPY reads the selected brush; for the others it must make
    // no difference.
    HGDIOBJ oldBrush = SelectObject(d, b);
    ASSERT_TRUE(BitBlt(d, 0, 0, 1, 1, s, 0, 0, c.rop));
    EXPECT_EQ(GetPixel(d, 0, 0), c.expected);
    EXPECT_EQ(GetPixel(d, 1, 1), RGB(0, 0, 0));  // outside the area
    SelectObject(d, oldBrush);
    DeleteObject(b);
    SelectObject(s, so);
    SelectObject(d, dold);
    DeleteObject(sb);
    DeleteObject(db);
    DeleteDC(s);
    DeleteDC(d);
  }
}

TEST(Blits, SetDIBitsAndShapes) {
  HDC dc = CreateCompatibleDC(nullptr);
  HBITMAP bmp = CreateCompatibleBitmap(dc, 4, 4);
  // Bottom-up 16-bit 5-6-5 rows: the first row given is the bottom one.
  struct {
    BITMAPINFOHEADER h;
    // The masks directly follow the header, where BITMAPINFO has its colour table. BI_BITFIELDS
    // makes the call read them there, which is why the struct can be cast to BITMAPINFO.
    DWORD masks[3];
  } info{{sizeof(BITMAPINFOHEADER), 4, 4, 1, 16, BI_BITFIELDS, 0, 0, 0, 0, 0}, {0xF800, 0x07E0, 0x001F}};
  std::vector<uint16_t> rows(4 * 4, 0);
  for (int x = 0; x < 4; ++x) rows[x] = 0xF800;  // bottom row red
  // The bitmap is filled before it is selected, because SetDIBits expects a bitmap that is in no
  // context. Four 2-byte pixels make 8 bytes, so the rows need no padding.
  ASSERT_EQ(SetDIBits(dc, bmp, 0, 4, rows.data(), reinterpret_cast<BITMAPINFO*>(&info), DIB_RGB_COLORS), 4);
  HGDIOBJ old = SelectObject(dc, bmp);
  EXPECT_EQ(GetPixel(dc, 2, 3), RGB(255, 0, 0));
  EXPECT_EQ(GetPixel(dc, 2, 0), RGB(0, 0, 0));
  // A frame in the brush colour; a rectangle with the selected pen and brush.
  const RECT all{0, 0, 4, 4};
  HBRUSH green = CreateSolidBrush(RGB(0, 255, 0));
  // The frame is one pixel wide and leaves the inside alone, so (1, 1) stays black.
  ASSERT_TRUE(FrameRect(dc, &all, green));
  EXPECT_EQ(GetPixel(dc, 0, 0), RGB(0, 255, 0));
  EXPECT_EQ(GetPixel(dc, 1, 1), RGB(0, 0, 0));
  HPEN pen = CreatePen(PS_SOLID, 1, RGB(0, 0, 255));
  HGDIOBJ oldPen = SelectObject(dc, pen);
  HGDIOBJ oldBrush = SelectObject(dc, green);
  EXPECT_EQ(GetCurrentObject(dc, OBJ_PEN), pen);
  // The right and bottom edges are exclusive, so a rectangle to (4, 4) draws its last border pixel
  // at (3, 3). The inside is filled with the green brush.
  ASSERT_TRUE(Rectangle(dc, 0, 0, 4, 4));
  EXPECT_EQ(GetPixel(dc, 0, 0), RGB(0, 0, 255));
  EXPECT_EQ(GetPixel(dc, 3, 3), RGB(0, 0, 255));
  EXPECT_EQ(GetPixel(dc, 1, 2), RGB(0, 255, 0));
  LOGPEN lp{};
  ASSERT_EQ(GetObject(pen, sizeof lp, &lp), static_cast<int>(sizeof(LOGPEN)));
  EXPECT_EQ(lp.lopnColor, RGB(0, 0, 255));
  // Pen, brush and bitmap are all still selected; each is displaced first so that the deletions
  // below can succeed.
  SelectObject(dc, oldPen);
  SelectObject(dc, oldBrush);
  SelectObject(dc, old);
  DeleteObject(pen);
  DeleteObject(green);
  DeleteObject(bmp);
  DeleteDC(dc);
}

TEST(Blits, StretchDIBitsMeasuresABottomUpSourceFromItsBottom) {
  HDC dc = CreateCompatibleDC(nullptr);
  HBITMAP bmp = CreateCompatibleBitmap(dc, 2, 2);
  HGDIOBJ old = SelectObject(dc, bmp);
  // 1 x 2 bottom-up: memory row 0 (the bottom) blue, row 1 (the top) red.
  const uint32_t pixels[2] = {0x000000FF, 0x00FF0000};
  BITMAPINFO bi = Header(1, 2, 32);
  // Source rectangle y = 0, height 1: the bottom row.
  ASSERT_EQ(StretchDIBits(dc, 0, 0, 2, 2, 0, 0, 1, 1, pixels, &bi, DIB_RGB_COLORS, SRCCOPY), 1);
  EXPECT_EQ(GetPixel(dc, 1, 1), RGB(0, 0, 255));
  SelectObject(dc, old);
  DeleteObject(bmp);
  DeleteDC(dc);
}

TEST(Blits, DibHeadersWithTheMostNegativeHeightAreRefused) {
  // A header from outside input: the row count cannot be made positive.
  HDC dc = CreateCompatibleDC(nullptr);
  HBITMAP bmp = CreateCompatibleBitmap(dc, 2, 2);
  const uint32_t pixels[4] = {};
  BITMAPINFO bi = Header(1, 2, 32);
  // The lowest 32-bit value is -2147483648, while the highest is 2147483647, so negating it to get
  // a row count would overflow.
  bi.bmiHeader.biHeight = INT32_MIN;
  // SetDIBits runs before the bitmap is selected and StretchDIBits after, as the first takes a
  // bitmap in no context and the second draws through the context. Both report 0 rows.
  EXPECT_EQ(SetDIBits(dc, bmp, 0, 1, pixels, &bi, DIB_RGB_COLORS), 0);
  HGDIOBJ old = SelectObject(dc, bmp);
  EXPECT_EQ(StretchDIBits(dc, 0, 0, 2, 2, 0, 0, 1, 1, pixels, &bi, DIB_RGB_COLORS, SRCCOPY), 0);
  SelectObject(dc, old);
  DeleteObject(bmp);
  DeleteDC(dc);
}

TEST(Blits, StretchDIBitsDrawsAFrameIntoAWindow) {
  // The window procedure counts into this local by reference, so the window is destroyed before
  // the test returns.
  int paints = 0;
  HWND hwnd = MakeWindow(WS_POPUP | WS_VISIBLE, {0, 0, 20, 20}, nullptr,
                         [&](HWND h, UINT m, WPARAM, LPARAM) -> std::optional<LRESULT> {
                           if (m != WM_PAINT) return std::nullopt;
                           PAINTSTRUCT ps;
                           HDC dc = BeginPaint(h, &ps);
                           std::vector<uint32_t> frame(2 * 2, 0x00FF00FF);  // magenta pixels, B G R X
                           BITMAPINFO bi = Header(2, 2, 32);
                           // Two source rows are reported although twenty are drawn.
                           EXPECT_EQ(StretchDIBits(dc, 0, 0, 20, 20, 0, 0, 2, 2, frame.data(), &bi, DIB_RGB_COLORS,
                                                   SRCCOPY),
                                     2);
                           EndPaint(h, &ps);
                           // Counted after EndPaint, so the wait below ends only once a whole
                           // paint has finished.
                           ++paints;
                           return 0;
                         });
  ASSERT_TRUE(PumpUntil([&] { return paints > 0; }));
  HDC dc = GetDC(hwnd);
  // The far corner of the 20 x 20 window is magenta only if the 2 x 2 frame was stretched over its
  // full size.
  EXPECT_EQ(GetPixel(dc, 19, 19), RGB(255, 0, 255));
  ReleaseDC(hwnd, dc);
  DestroyWindow(hwnd);
}

TEST(Gdi, TheDisplayContextCopiesTheScreenIntoABitmap) {
  HDC screen = CreateDC(u"DISPLAY", nullptr, nullptr, nullptr);
  ASSERT_TRUE(screen);
  EXPECT_EQ(GetDeviceCaps(screen, HORZRES), GetSystemMetrics(SM_CXSCREEN));
  EXPECT_EQ(GetDeviceCaps(screen, VERTRES), GetSystemMetrics(SM_CYSCREEN));
  HDC mem = CreateCompatibleDC(screen);
  HBITMAP bmp = CreateCompatibleBitmap(screen, 16, 8);
  HGDIOBJ old = SelectObject(mem, bmp);
  // What the screen shows isn't known here, so the copy is judged by its return value and the row
  // count below, not by its pixels.
  EXPECT_TRUE(BitBlt(mem, 0, 0, 16, 8, screen, 0, 0, SRCCOPY));
  // The bitmap leaves the context first, since GetDIBits needs it unselected.
  SelectObject(mem, old);
  BITMAPINFO bi = Header(16, 8, 32);
  std::vector<uint32_t> pixels(16 * 8);
  EXPECT_EQ(GetDIBits(mem, bmp, 0, 8, pixels.data(), &bi, DIB_RGB_COLORS), 8);
  DeleteObject(bmp);
  DeleteDC(mem);
  DeleteDC(screen);
  EXPECT_EQ(CreateDC(u"PRINTER", nullptr, nullptr, nullptr), nullptr);
}

TEST(Gdi, SaveAndRestoreTheContextState) {
  HDC dc = CreateCompatibleDC(nullptr);
  // The setter returns the colour it replaces, which for a new context is black.
  EXPECT_EQ(SetTextColor(dc, RGB(1, 1, 1)), RGB(0, 0, 0));
  const int saved = SaveDC(dc);
  EXPECT_EQ(saved, 1);
  SetTextColor(dc, RGB(2, 2, 2));
  SetBkColor(dc, RGB(3, 3, 3));
  HBRUSH brush = CreateSolidBrush(RGB(4, 4, 4));
  SelectObject(dc, brush);
  // -1 names the most recently saved state. Text colour, background colour and brush were all
  // changed after the save, so all three must go back.
  ASSERT_TRUE(RestoreDC(dc, -1));
  EXPECT_EQ(GetTextColor(dc), RGB(1, 1, 1));
  EXPECT_EQ(GetBkColor(dc), RGB(255, 255, 255));
  EXPECT_EQ(GetCurrentObject(dc, OBJ_BRUSH), GetStockObject(WHITE_BRUSH));
  EXPECT_TRUE(DeleteObject(brush));  // no longer selected
  // The one saved state was used up by the first restore, so a second one has nothing to return
  // to.
  EXPECT_FALSE(RestoreDC(dc, -1));
  DeleteDC(dc);
}

TEST(SystemColors, DefaultsChangesAndBrushesThatFollow) {
  // System colours are shared beyond this test, so the original is kept and set again at the end.
  const COLORREF original = GetSysColor(COLOR_BACKGROUND);
  EXPECT_EQ(GetSysColor(COLOR_WINDOW), RGB(255, 255, 255));
  EXPECT_EQ(GetSysColor(COLOR_WINDOWTEXT), RGB(0, 0, 0));
  HBRUSH brush = GetSysColorBrush(COLOR_BACKGROUND);
  ASSERT_TRUE(brush);
  // The window exists to receive the colour change message. The log is cleared after its creation,
  // so the count covers only what follows.
  HWND hwnd = MakeWindow(WS_POPUP, {0, 0, 1, 1});
  Log().Clear();
  const int index = COLOR_BACKGROUND;
  const COLORREF key = RGB(16, 0, 16);
  ASSERT_TRUE(SetSysColors(1, &index, &key));
  EXPECT_EQ(GetSysColor(COLOR_BACKGROUND), key);
  EXPECT_EQ(Log().Count(hwnd, WM_SYSCOLORCHANGE), 1u);
  LOGBRUSH lb{};
  // The brush was fetched before the change, yet its record shows the new colour: it follows the
  // system colour instead of keeping a copy.
  GetObject(brush, sizeof lb, &lb);
  EXPECT_EQ(lb.lbColor, key);
  EXPECT_TRUE(DeleteObject(brush));  // stock: ignored
  EXPECT_EQ(GetObjectType(brush), OBJ_BRUSH);
  // A class brush given as COLOR_xxx + 1 paints the system colour.
  HDC dc = CreateCompatibleDC(nullptr);
  HBITMAP bmp = CreateCompatibleBitmap(dc, 2, 2);
  HGDIOBJ old = SelectObject(dc, bmp);
  const RECT all{0, 0, 2, 2};
  // The added 1 keeps colour index 0 from looking like a null brush. FillRect accepts this form as
  // well as a real handle.
  FillRect(dc, &all, reinterpret_cast<HBRUSH>(static_cast<intptr_t>(COLOR_BACKGROUND + 1)));
  EXPECT_EQ(GetPixel(dc, 1, 1), key);
  SelectObject(dc, old);
  DeleteObject(bmp);
  DeleteDC(dc);
  SetSysColors(1, &index, &original);
  DestroyWindow(hwnd);
}

TEST(Wallpaper, AStoredValueOfOddLengthWithoutTerminatorIsReadWithinItsBytes) {
  // A registry file may hold a string value of any byte count.
  HKEY key;
  ASSERT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, u"Control Panel\\Desktop", 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key,
                           nullptr),
            ERROR_SUCCESS);
  const std::u16string units(20, u'A');
  std::string bytes(reinterpret_cast<const char*>(units.data()), units.size() * sizeof(WCHAR));
  // Twenty units make 40 bytes, and this one makes 41: an odd length with no terminator. A reader
  // that trusted the string to end itself would run past the value.
  bytes += 'B';
  ASSERT_EQ(RegSetValueEx(key, u"Wallpaper", 0, REG_SZ, reinterpret_cast<const BYTE*>(bytes.data()),
                          static_cast<DWORD>(bytes.size())),
            ERROR_SUCCESS);
  // A null path makes the call take the wallpaper from the registry value just written.
  ASSERT_TRUE(SystemParametersInfo(SPI_SETDESKWALLPAPER, 0, nullptr, 0));
  WCHAR buffer[260];
  ASSERT_TRUE(SystemParametersInfo(SPI_GETDESKWALLPAPER, 260, buffer, 0));
  const std::u16string read(buffer);
  EXPECT_EQ(read.substr(0, units.size()), units);
  // The odd last byte may add at most one unit; anything longer would come from beyond the stored
  // bytes.
  EXPECT_LE(read.size(), units.size() + 1);
  // Just the terminator, 2 bytes. Storing and applying it leaves no wallpaper set for later tests.
  const WCHAR empty[] = u"";
  RegSetValueEx(key, u"Wallpaper", 0, REG_SZ, reinterpret_cast<const BYTE*>(empty), sizeof empty);
  SystemParametersInfo(SPI_SETDESKWALLPAPER, 0, nullptr, 0);
  RegCloseKey(key);
}

TEST(Wallpaper, KeptInTheRegistryAndReadBackOnRequest) {
  WCHAR buffer[260];
  ASSERT_TRUE(SystemParametersInfo(SPI_SETDESKWALLPAPER, 0, const_cast<WCHAR*>(u"/usr/share/wall.png"),
                                   SPIF_UPDATEINIFILE | SPIF_SENDCHANGE));
  ASSERT_TRUE(SystemParametersInfo(SPI_GETDESKWALLPAPER, 260, buffer, 0));
  EXPECT_EQ(std::u16string(buffer), u"/usr/share/wall.png");
  // The setting, as the registry holds it.
  HKEY key;
  ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, u"Control Panel\\Desktop", 0, KEY_READ | KEY_SET_VALUE, &key),
            ERROR_SUCCESS);
  WCHAR value[260];
  // The size is in bytes, not characters: 260 units give 520. The call replaces it with the stored
  // length.
  DWORD size = sizeof value, type = 0;
  ASSERT_EQ(RegQueryValueEx(key, u"Wallpaper", nullptr, &type, reinterpret_cast<BYTE*>(value), &size), ERROR_SUCCESS);
  EXPECT_EQ(std::u16string(value), u"/usr/share/wall.png");
  // Turning the wallpaper off: empty value, then "apply the stored setting".
  const WCHAR empty[] = u"";
  // Value names ignore case, so this spelling overwrites the same value that was read as
  // "Wallpaper" above. The empty result below depends on that.
  ASSERT_EQ(RegSetValueEx(key, u"WallPaper", 0, REG_SZ, reinterpret_cast<const BYTE*>(empty), sizeof empty),
            ERROR_SUCCESS);
  ASSERT_TRUE(SystemParametersInfoA(SPI_SETDESKWALLPAPER, 0, nullptr, SPIF_SENDCHANGE));
  char narrow[260];
  ASSERT_TRUE(SystemParametersInfoA(SPI_GETDESKWALLPAPER, 260, narrow, 0));
  EXPECT_STREQ(narrow, "");
  // Restoring it.
  const std::u16string saved = u"/usr/share/wall.png";
  // The length includes the terminator: 19 characters and 1 more, at 2 bytes each, make 40.
  RegSetValueEx(key, u"Wallpaper", 0, REG_SZ, reinterpret_cast<const BYTE*>(saved.c_str()),
                static_cast<DWORD>((saved.size() + 1) * sizeof(WCHAR)));
  SystemParametersInfoA(SPI_SETDESKWALLPAPER, 0, nullptr, SPIF_SENDCHANGE);
  // The value was stored as UTF-16 and is read here through the narrow call, so this also checks
  // the conversion.
  ASSERT_TRUE(SystemParametersInfoA(SPI_GETDESKWALLPAPER, 260, narrow, 0));
  EXPECT_STREQ(narrow, "/usr/share/wall.png");
  RegCloseKey(key);
}

}  // namespace
