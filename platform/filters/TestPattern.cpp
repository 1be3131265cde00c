/*
 * Draws eight vertical colour bars with a white square that moves across them, and computes the
 * bytes such an image takes. FillTestPattern checks the buffer against TestPatternImageSize, has
 * PatternAt colour one row of each kind, and copies those to the remaining rows. Nothing is kept
 * between calls, so the same header, subtype and frame number give the same picture.
 */
#include "TestPattern.h"

#include <cstdlib>
#include <cstring>

#include "dshow/Uuids.h"

namespace kinetra {
namespace {

struct Rgb {
  BYTE r, g, b;
};

constexpr Rgb kBars[8] = {{255, 255, 255}, {255, 255, 0}, {0, 255, 255}, {0, 255, 0},
                          {255, 0, 255},   {255, 0, 0},   {0, 0, 255},   {0, 0, 0}};

// At height 240 the side is 30 and the square covers rows 180 to 209. The minimum of 1 keeps it
// visible below height 8.
LONG BoxSide(LONG height) { return std::max<LONG>(height / 8, 1); }

// Whether row y crosses the square.
bool InBoxRows(LONG y, LONG height) {
  const LONG boxY = height * 3 / 4;
  return y >= boxY && y < boxY + BoxSide(height);
}

// The square moves 4 pixels a frame and is cut off at the right edge before it restarts: at width
// 320, frame 80 is back at 0. The bar index stays below 8 because x is less than width.
Rgb PatternAt(LONG x, LONG y, LONG width, LONG height, long long frame) {
  const LONG box = BoxSide(height);
  const LONG boxX = static_cast<LONG>((frame * 4) % width);
  if (InBoxRows(y, height) && x >= boxX && x < boxX + box) return {255, 255, 255};
  return kBars[static_cast<size_t>(x) * 8 / static_cast<size_t>(width)];
}

int BytesPerPixel(const GUID& subtype) {
  if (subtype == MEDIASUBTYPE_RGB32) return 4;
  if (subtype == MEDIASUBTYPE_RGB24) return 3;
  if (subtype == MEDIASUBTYPE_YUY2) return 2;
  return 0;
}

BYTE Clamp(int v) { return static_cast<BYTE>(v < 0 ? 0 : v > 255 ? 255 : v); }

}  // namespace

size_t TestPatternImageSize(const BITMAPINFOHEADER& header, const GUID& subtype) {
  const int bpp = BytesPerPixel(subtype);
  if (bpp == 0 || header.biWidth <= 0 || header.biHeight == 0) return 0;
  // Rows are padded to a multiple of four bytes: 321 pixels of RGB24 take 963 bytes and get 964.
  const size_t stride = (static_cast<size_t>(header.biWidth) * bpp + 3) & ~size_t{3};
  return stride * static_cast<size_t>(std::labs(header.biHeight));
}

bool FillTestPattern(const BITMAPINFOHEADER& header, const GUID& subtype, long long frame, BYTE* image,
                     size_t size) {
  const size_t needed = TestPatternImageSize(header, subtype);
  if (needed == 0 || size < needed || !image) return false;
  const LONG width = header.biWidth;
  const LONG height = std::labs(header.biHeight);
  const int bpp = BytesPerPixel(subtype);
  const size_t stride = (static_cast<size_t>(width) * bpp + 3) & ~size_t{3};
  const bool yuv = subtype == MEDIASUBTYPE_YUY2;
  const bool bottomUp = !yuv && header.biHeight > 0;
  // Rows are alike but for the square's: each kind is drawn once and copied.
  const BYTE* barsRow = nullptr;
  // Copying is valid only while PatternAt depends on y through InBoxRows alone. A pattern that
  // varies in other rows needs more models.
  const BYTE* boxRow = nullptr;
  for (LONG y = 0; y < height; ++y) {
    BYTE* row = image + stride * static_cast<size_t>(bottomUp ? height - 1 - y : y);
    const BYTE*& model = InBoxRows(y, height) ? boxRow : barsRow;
    if (model) {
      std::memcpy(row, model, stride);
      continue;
    }
    model = row;
    if (yuv) {
      // An odd width pairs the last pixel with itself; the row padding has room for the full four
      // bytes.
      for (LONG x = 0; x + 1 < width + 1; x += 2) {
        const Rgb a = PatternAt(x, y, width, height, frame);
        const Rgb b = PatternAt(std::min(x + 1, width - 1), y, width, height, frame);
        // Limited-range luma: white gives 219 + 16 = 235 and black 16.
        const auto luma = [](const Rgb& c) { return Clamp(((66 * c.r + 129 * c.g + 25 * c.b + 128) >> 8) + 16); };
        const int r = (a.r + b.r) / 2, g = (a.g + b.g) / 2, bl = (a.b + b.b) / 2;
        BYTE* p = row + static_cast<size_t>(x) * 2;
        p[0] = luma(a);
        p[1] = Clamp(((-38 * r - 74 * g + 112 * bl + 128) >> 8) + 128);
        if (x + 1 < width) p[2] = luma(b);
        p[3] = Clamp(((112 * r - 94 * g - 18 * bl + 128) >> 8) + 128);
      }
    } else {
      for (LONG x = 0; x < width; ++x) {
        const Rgb c = PatternAt(x, y, width, height, frame);
        BYTE* p = row + static_cast<size_t>(x) * bpp;
        p[0] = c.b;
        p[1] = c.g;
        p[2] = c.r;
        if (bpp == 4) p[3] = 0;
      }
    }
  }
  return true;
}

}  // namespace kinetra
