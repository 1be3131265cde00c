/*
 * Splits each pixel into an integer luma and two colour differences, alters them separately and
 * rebuilds the pixel in place. ApplyColorControls makes one pass to split, one to sharpen luma
 * when asked, and one to rebuild through LumaTable and a hue and saturation rotation. The fourth
 * byte of a pixel is left alone.
 */
#include "OverlayColor.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace kinetra {

namespace {

constexpr double kPi = 3.14159265358979323846;

int Clamp255(int v) { return v < 0 ? 0 : v > 255 ? 255 : v; }

// Contrast about 128, then brightness (750 neutral, 10000 adds 240), then gamma
// (1 neutral; the exponent is 1 / (1 + (gamma - 1) / 100)).
std::array<BYTE, 256> LumaTable(const DDCOLORCONTROL& c) {
  std::array<BYTE, 256> table{};
  const double contrast = c.lContrast / 10000.0;
  const double offset = (c.lBrightness - 750) * 256.0 / 10000.0;
  const double exponent = 1.0 / (1.0 + (c.lGamma - 1) / 100.0);
  for (int y = 0; y < 256; ++y) {
    double v = (y - 128) * contrast + 128 + offset;
    v = std::clamp(v, 0.0, 255.0);
    // At gamma 101 the exponent is 0.5, so 64 becomes 128.
    if (c.lGamma != 1) v = 255.0 * std::pow(v / 255.0, exponent);
    table[static_cast<size_t>(y)] = static_cast<BYTE>(Clamp255(static_cast<int>(std::lround(v))));
  }
  return table;
}

}  // namespace

// True when nothing would change; dwFlags is not consulted, and any non-zero lColorEnable counts
// as enabled.
bool ColorControlsNeutral(const DDCOLORCONTROL& c) {
  return c.lBrightness == 750 && c.lContrast == 10000 && c.lHue == 0 && c.lSaturation == 10000 && c.lSharpness == 5 &&
         c.lGamma == 1 && c.lColorEnable != 0;
}

void ApplyColorControls(BYTE* bits, LONG width, LONG height, size_t stride, const DDCOLORCONTROL& c) {
  // Returning early keeps neutral pictures exact: the integer round trip loses precision, and pure
  // red 255 would come back with green 1.
  if (!bits || width <= 0 || height <= 0 || ColorControlsNeutral(c)) return;
  const size_t w = static_cast<size_t>(width), h = static_cast<size_t>(height);
  // Luma and the colour differences B - Y and R - Y.
  std::vector<int> luma(w * h), u(w * h), v(w * h);
  for (size_t y = 0; y < h; ++y) {
    const BYTE* p = bits + stride * y;
    for (size_t x = 0; x < w; ++x, p += 4) {
      const int yy = (29 * p[0] + 150 * p[1] + 77 * p[2] + 128) >> 8;
      luma[y * w + x] = yy;
      u[y * w + x] = p[0] - yy;
      v[y * w + x] = p[2] - yy;
    }
  }
  if (c.lSharpness != 5) {
    // Neighbours come from a copy because luma is overwritten during the scan; at an edge the
    // centre replaces the missing one. Centre 100 and mean 80 give 120 at sharpness 10, 80 at 0.
    const std::vector<int> plain = luma;
    for (size_t y = 0; y < h; ++y)
      for (size_t x = 0; x < w; ++x) {
        const int centre = plain[y * w + x];
        const int mean = (plain[y * w + (x ? x - 1 : x)] + plain[y * w + (x + 1 < w ? x + 1 : x)] +
                          plain[(y ? y - 1 : y) * w + x] + plain[(y + 1 < h ? y + 1 : y) * w + x] + 2) / 4;
        luma[y * w + x] = Clamp255(centre + (centre - mean) * (c.lSharpness - 5) / 5);
      }
  }
  const std::array<BYTE, 256> table = LumaTable(c);
  const double angle = c.lHue * kPi / 180.0;
  const double scale = c.lColorEnable ? c.lSaturation / 10000.0 : 0.0;
  // Fixed point with 1024 as one; disabled colour makes both factors 0, leaving grey.
  const int cosine = static_cast<int>(std::lround(std::cos(angle) * scale * 1024));
  const int sine = static_cast<int>(std::lround(std::sin(angle) * scale * 1024));
  for (size_t y = 0; y < h; ++y) {
    BYTE* p = bits + stride * y;
    for (size_t x = 0; x < w; ++x, p += 4) {
      const size_t i = y * w + x;
      const int yy = table[static_cast<size_t>(luma[i])];
      const int uu = (u[i] * cosine - v[i] * sine) / 1024;
      const int vv = (u[i] * sine + v[i] * cosine) / 1024;
      p[0] = static_cast<BYTE>(Clamp255(yy + uu));
      p[2] = static_cast<BYTE>(Clamp255(yy + vv));
      // Green has no stored difference, so it is solved from the luma weights 29, 150 and 77.
      p[1] = static_cast<BYTE>(Clamp255(yy - (77 * vv + 29 * uu) / 150));
    }
  }
}

}  // namespace kinetra
