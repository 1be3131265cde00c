/*
 * Drives TBitmap through its public calls and checks the memory behind it. A bitmap gets its
 * pixels from SetSize, from a stream or from an adopted section handle; the canvas paints on those
 * same pixels, and ScanLine and GetPixel read them back. A stream has to be rewound between saving
 * and loading. The later tests build sections with Section, hand them over through SetHandle, and
 * check who deletes the handle, both when the bitmap takes it and when it throws.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "vcl/Graphics.h"

namespace {

TEST(Bitmap, CanvasScanLinesAndFiles) {
  TBitmap bmp;
  EXPECT_TRUE(bmp.Empty());
  bmp.SetSize(5, 3);
  ASSERT_NE(bmp.GetHandle(), nullptr);
  // Five pixels of 24 bits take 15 bytes, and rows are padded to a multiple of four, so 16.
  EXPECT_EQ(bmp.BytesPerRow(), 16);
  bmp.GetCanvas()->BrushColor = clRed;
  // Right and bottom are exclusive, so this paints the whole of row 0 and leaves row 1 black.
  bmp.GetCanvas()->FillRect(RECT{0, 0, 5, 1});
  const uint8_t* top = bmp.ScanLine(0);
  EXPECT_EQ(top[0], 0);  // blue, green, red
  EXPECT_EQ(top[1], 0);
  EXPECT_EQ(top[2], 255);
  EXPECT_EQ(bmp.ScanLine(1)[2], 0);
  EXPECT_THROW(bmp.ScanLine(3), EInvalidGraphic);
  EXPECT_EQ(bmp.GetCanvas()->GetPixel(4, 0), RGB(255, 0, 0));

  TMemoryStream file;
  bmp.SaveToStream(file);
  // A 14-byte file header and a 40-byte info header come before three rows of 16 bytes: 102 in
  // all.
  EXPECT_EQ(file.GetSize(), 54 + 16 * 3);
  EXPECT_EQ(file.Bytes()[0], 'B');
  file.SetPosition(0);
  TBitmap back;
  back.LoadFromStream(file);
  EXPECT_EQ(back.GetWidth(), 5);
  EXPECT_EQ(back.GetHeight(), 3);
  EXPECT_EQ(back.GetPixelFormat(), pf24bit);
  EXPECT_EQ(back.ScanLine(0)[2], 255);
  TMemoryStream again;
  back.SaveToStream(again);
  EXPECT_EQ(again.Bytes(), file.Bytes());

  // A top-down file is turned the right way up.
  std::vector<uint8_t> topDown = file.Bytes();
  // The height sits at offset 22, 8 bytes into the info header, and a negative one marks the first
  // stored row as the top. The pixel bytes stay as they were, with the red row stored last, so red
  // now belongs in row 2.
  int32_t h = -3;
  std::memcpy(topDown.data() + 22, &h, 4);
  TMemoryStream td;
  td.WriteBuffer(topDown.data(), static_cast<int64_t>(topDown.size()));
  td.SetPosition(0);
  back.LoadFromStream(td);
  EXPECT_EQ(back.ScanLine(0)[2], 0);
  EXPECT_EQ(back.ScanLine(2)[2], 255);
}

TEST(Bitmap, TheLargestSizeIsRefusedWithoutOverflow) {
  // 32768 x 32768 at 32 bits is 4 GiB: more than a device-independent bitmap may hold.
  TBitmap bmp;
  bmp.SetPixelFormat(pf32bit);
  // One row is 131072 bytes, and 32768 of them make 2^32, which wraps to 0 in 32 bits, so the
  // product has to be formed in a wider type.
  EXPECT_THROW(bmp.SetSize(32768, 32768), EOutOfResources);
  EXPECT_TRUE(bmp.Empty());
}

TEST(Bitmap, DamagedFilesAreRefused) {
  TBitmap good;
  good.SetSize(4, 4);
  good.SetPixelFormat(pf32bit);
  TMemoryStream file;
  good.SaveToStream(file);
  const std::vector<uint8_t> bytes = file.Bytes();
  auto load = [](std::vector<uint8_t> b) {
    TMemoryStream s;
    s.WriteBuffer(b.data(), static_cast<int64_t>(b.size()));
    s.SetPosition(0);
    TBitmap bmp;
    bmp.LoadFromStream(s);
  };
  // Overwrites four bytes even where the field is shorter: the patch at 28 sets the two-byte bit
  // count to 8 and also clears the low half of the compression field behind it.
  auto patched = [&](size_t offset, uint32_t value) {
    std::vector<uint8_t> b = bytes;
    std::memcpy(b.data() + offset, &value, 4);
    return b;
  };
  EXPECT_NO_THROW(load(bytes));
  EXPECT_THROW(load({}), EInvalidGraphic);
  EXPECT_THROW(load(std::vector<uint8_t>(bytes.begin(), bytes.end() - 1)), EInvalidGraphic);
  EXPECT_THROW(load(patched(0, 0x4D42 + 1)), EInvalidGraphic);       // signature
  EXPECT_THROW(load(patched(18, 1u << 30)), EInvalidGraphic);        // width
  EXPECT_THROW(load(patched(22, 0x7FFFFFFF)), EInvalidGraphic);      // height
  // Read as a signed number this is -2147483648, whose positive counterpart does not fit in 32
  // bits, so flipping the sign as for a top-down file would overflow.
  EXPECT_THROW(load(patched(22, 0x80000000u)), EInvalidGraphic);     // most negative height
  EXPECT_THROW(load(patched(28, 8)), EInvalidGraphic);               // bits per pixel
  EXPECT_THROW(load(patched(30, 1)), EInvalidGraphic);               // compression
  EXPECT_THROW(load(patched(10, 0xFFFFFFF0u)), EInvalidGraphic);     // pixel offset
}

TEST(Bitmap, DrawAssignAndResize) {
  TBitmap src;
  src.SetSize(2, 2);
  src.GetCanvas()->BrushColor = clBlue;
  src.GetCanvas()->FillRect(RECT{0, 0, 2, 2});
  TBitmap dst;
  dst.SetSize(4, 4);
  dst.GetCanvas()->Draw(2, 2, &src);
  EXPECT_EQ(dst.GetCanvas()->GetPixel(3, 3), RGB(0, 0, 255));
  EXPECT_EQ(dst.GetCanvas()->GetPixel(1, 1), RGB(0, 0, 0));
  TBitmap copy;
  copy.Assign(&dst);
  EXPECT_EQ(copy.GetCanvas()->GetPixel(3, 3), RGB(0, 0, 255));
  // Painting the source after Assign shows that the copy has pixels of its own.
  dst.GetCanvas()->SetPixel(3, 3, clWhite);
  EXPECT_EQ(copy.GetCanvas()->GetPixel(3, 3), RGB(0, 0, 255));
  copy.SetSize(8, 8);  // keeps the common area
  EXPECT_EQ(copy.GetCanvas()->GetPixel(3, 3), RGB(0, 0, 255));
  EXPECT_EQ(copy.GetCanvas()->GetPixel(7, 7), RGB(0, 0, 0));
  TCanvas loose;
  EXPECT_THROW(loose.FillRect(RECT{0, 0, 1, 1}), EInvalidOperation);
}

// A section made as an application (or the sample grabber) makes one: rows of `width`
// pixels of `bitCount` bits, each row r filled with the byte r + 1.
HBITMAP Section(int width, int height, int bitCount, void** bits) {
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = static_cast<WORD>(bitCount);
  info.bmiHeader.biCompression = BI_RGB;
  HBITMAP section = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, bits, nullptr, 0);
  // Rounds the row up to whole 32-bit units: 5 pixels of 16 bits are 80 bits, so 3 units or 12
  // bytes.
  const size_t stride = ((static_cast<size_t>(width) * bitCount + 31) / 32) * 4;
  const int rows = height < 0 ? -height : height;
  for (int r = 0; r < rows; ++r) std::memset(static_cast<uint8_t*>(*bits) + r * stride, r + 1, stride);
  return section;
}

TEST(Bitmap, AdoptsADibSectionThroughItsHandle) {
  struct Case {
    int height;  // negative: top-down
    int bitCount;
    TPixelFormat format;
  };
  for (const Case c : {Case{3, 24, pf24bit}, Case{-3, 24, pf24bit}, Case{-3, 32, pf32bit}, Case{3, 16, pf16bit}}) {
    SCOPED_TRACE(testing::Message() << c.height << " rows of " << c.bitCount << " bits");
    void* bits = nullptr;
    HBITMAP section = Section(5, c.height, c.bitCount, &bits);
    ASSERT_NE(section, nullptr);
    TBitmap bmp;
    // Gives the bitmap pixels first, so that adoption has to replace them.
    bmp.SetSize(2, 2);
    bmp.SetHandle(section);
    EXPECT_EQ(bmp.GetHandle(), section);
    EXPECT_EQ(bmp.GetWidth(), 5);
    EXPECT_EQ(bmp.GetHeight(), 3);
    EXPECT_EQ(bmp.GetPixelFormat(), c.format);
    // Memory row 0 is the top row of a top-down section and the bottom row of a bottom-up one.
    const int topMemoryRow = c.height < 0 ? 0 : 2;
    EXPECT_EQ(bmp.ScanLine(0), static_cast<uint8_t*>(bits) + topMemoryRow * bmp.BytesPerRow());
    EXPECT_EQ(bmp.ScanLine(0)[0], topMemoryRow + 1);
    // The canvas draws on the section itself.
    bmp.GetCanvas()->SetPixel(0, 0, clWhite);
    // White in 16 bits is 0x7FFF, five bits per colour with the top bit clear, so its second byte
    // is 0x7F.
    EXPECT_EQ(static_cast<uint8_t*>(bits)[topMemoryRow * bmp.BytesPerRow() + 1], c.bitCount == 16 ? 0x7F : 0xFF);
    // Files and copies keep the picture the right way up.
    TMemoryStream file;
    bmp.SaveToStream(file);
    file.SetPosition(0);
    TBitmap back;
    back.LoadFromStream(file);
    TBitmap copy;
    copy.Assign(&bmp);
    for (TBitmap* other : {&back, &copy})
      for (int y = 0; y < 3; ++y)
        EXPECT_EQ(std::memcmp(other->ScanLine(y), bmp.ScanLine(y), static_cast<size_t>(bmp.BytesPerRow())), 0) << y;
  }
}

TEST(Bitmap, OwnsTheAdoptedSectionAndRefusesOtherHandles) {
  void* bits = nullptr;
  HBITMAP section = Section(4, 4, 24, &bits);
  {
    TBitmap bmp;
    bmp.SetHandle(section);
    bmp.SetHandle(section);  // the same handle again changes nothing
    EXPECT_EQ(bmp.GetHandle(), section);
  }
  EXPECT_EQ(GetObjectType(section), 0u);  // deleted with the bitmap

  TBitmap bmp;
  bmp.SetSize(3, 3);
  bmp.GetCanvas()->SetPixel(1, 1, clRed);
  const HBITMAP own = bmp.GetHandle();
  HBITMAP device = CreateBitmap(8, 8, 1, 32, nullptr);
  ASSERT_NE(device, nullptr);
  EXPECT_THROW(bmp.SetHandle(device), EInvalidGraphic);
  HBITMAP busy = Section(4, 4, 32, &bits);
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(dc, busy);
  EXPECT_THROW(bmp.SetHandle(busy), EInvalidGraphic);
  // Both stay the caller's, and the bitmap keeps its own pixels.
  EXPECT_EQ(bmp.GetHandle(), own);
  EXPECT_EQ(bmp.GetCanvas()->GetPixel(1, 1), RGB(255, 0, 0));
  // GDI does not delete a bitmap while it is selected, so it must leave the context before
  // DeleteObject.
  SelectObject(dc, old);
  DeleteDC(dc);
  EXPECT_TRUE(DeleteObject(busy));
  EXPECT_TRUE(DeleteObject(device));
  bmp.SetHandle(nullptr);
  EXPECT_TRUE(bmp.Empty());
  EXPECT_EQ(GetObjectType(own), 0u);
}

}  // namespace
