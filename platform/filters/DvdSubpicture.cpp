/*
 * Turns a DVD subpicture unit into a grid of pixel values 0..3 and blends such a grid onto a
 * picture. The control sequences are walked first, because they give the area, the times and the
 * offsets of the two fields; the grid is allocated after that and each field fills every second
 * line of it. The grid holds values rather than colours, so the same decoded unit can be drawn
 * with other colours or a highlight without decoding it again. No state is kept between calls.
 */
#include "filters/DvdSubpicture.h"

#include <algorithm>

namespace kinetra::filters {
namespace {

uint16_t Be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

// Reads the nibbles of one field's run-length codes.
class NibbleReader {
 public:
  // The position counts nibbles, hence the doubled byte offset, while the end stays in bytes.
  NibbleReader(const uint8_t* data, size_t end, size_t start) : FData(data), FEnd(end), FAt(start * 2) {}
  bool More() const { return FAt / 2 < FEnd; }
  // Takes a byte's high nibble first. Past the end it yields 0, so a code cut short is completed
  // with zeros.
  unsigned Next() {
    if (!More()) return 0;
    const uint8_t b = FData[FAt / 2];
    const unsigned n = (FAt & 1) ? (b & 0xF) : (b >> 4);
    ++FAt;
    return n;
  }
  // Rounds up to an even nibble: 5 becomes 6, and 6 stays.
  void AlignToByte() { FAt = (FAt + 1) & ~size_t{1}; }

 private:
  const uint8_t* FData;
  size_t FEnd;
  size_t FAt;
};

// Decodes the lines of one field (every second line from `first`) until the data ends.
void DecodeField(const uint8_t* data, size_t end, size_t offset, LONG first, DvdSubpictureUnit* unit) {
  NibbleReader r(data, end, offset);
  for (LONG y = first; y < unit->height && r.More(); y += 2) {
    uint8_t* line = unit->pixels.data() + static_cast<size_t>(y) * static_cast<size_t>(unit->width);
    LONG x = 0;
    while (x < unit->width && r.More()) {
      // Codes of 4, 8, 12 or 16 bits: a run length, then the two bits of the pixel value.
      unsigned v = r.Next();
      // Leading zeros tell the code's length, so each test asks whether another nibble belongs to
      // it. Nibbles 1, 2 give 0x12: a run of 4 pixels of value 2. Nibbles 0, 0, 0, 2 give 2: run
      // 0, value 2.
      if (v < 0x4) {
        v = v << 4 | r.Next();
        if (v < 0x10) {
          v = v << 4 | r.Next();
          if (v < 0x40) v = v << 4 | r.Next();
        }
      }
      const LONG run = static_cast<LONG>(v >> 2);
      // Run 0 fills the rest of the line. Longer runs are cut at the width, so a damaged code
      // can't write into the next line.
      const LONG to = run == 0 ? unit->width : std::min(unit->width, x + run);
      std::fill(line + x, line + to, static_cast<uint8_t>(v & 3));
      x = to;
    }
    // Each line's codes start on a byte boundary; without this an odd nibble count would shift all
    // later lines of the field.
    r.AlignToByte();
  }
}

BYTE Clamp(int v) { return static_cast<BYTE>(v < 0 ? 0 : v > 255 ? 255 : v); }

struct Rgb {
  int r, g, b;
};

// BT.601, studio range.
Rgb ToRgb(const DvdPixelColour& c) {
  // The results may fall outside 0..255; Clamp is applied only after blending.
  const int y = (c.y - 16) * 298, u = c.cb - 128, v = c.cr - 128;
  return {(y + 409 * v + 128) >> 8, (y - 100 * u - 208 * v + 128) >> 8, (y + 516 * u + 128) >> 8};
}

// Mixes in sixteenths with rounding: 100 under 200 at alpha 8 gives 2408 / 16 = 150. Alpha 16
// replaces the old value entirely.
int Blend(int under, int over, int alpha) { return (under * (16 - alpha) + over * alpha + 8) / 16; }

}  // namespace

// The output may be partly filled when this returns false, so it may be used only after true.
bool DecodeSubpictureUnit(const uint8_t* data, size_t size, DvdSubpictureUnit* unit) {
  if (size < 4) return false;
  const size_t unitSize = Be16(data);
  size_t control = Be16(data + 2);
  if (unitSize > size || unitSize < 4 || control + 4 > unitSize) return false;
  *unit = DvdSubpictureUnit{};
  bool started = false;
  size_t fields[2] = {0, 0};
  // The area starts out empty, so a unit without an area command is rejected below.
  LONG x1 = 0, x2 = -1, y1 = 0, y2 = -1;
  // The display control sequences, each pointing at the next (the last at itself).
  for (int sequences = 0; sequences < 64 && control + 4 <= unitSize; ++sequences) {
    // Delays count 1024 ticks of a 90 kHz clock. Multiplying first keeps precision: 90 gives
    // 10,240,000, or 1.024 s.
    const REFERENCE_TIME at = REFERENCE_TIME{Be16(data + control)} * 1024 * 1000 / 9;
    const size_t next = Be16(data + control + 2);
    size_t p = control + 4;
    bool end = false;
    while (!end && p < unitSize) {
      const uint8_t command = data[p++];
      switch (command) {
        case 0x00:
        case 0x01:
          // The first start command sets the time; later ones can only add the forced flag.
          if (!started) unit->start = at;
          started = true;
          unit->forced = unit->forced || command == 0x00;
          break;
        case 0x02:
          // Only the first stop after a start counts.
          if (started && unit->stop < 0) unit->stop = at;
          break;
        case 0x03:
        case 0x04:
          if (p + 2 > unitSize) return false;
          (command == 0x03 ? unit->colours : unit->contrasts) = Be16(data + p);
          p += 2;
          break;
        case 0x05:
          if (p + 6 > unitSize) return false;
          // Three bytes pack two 12-bit coordinates: 12 34 56 (hex) gives 0x123 and 0x456.
          x1 = data[p] << 4 | data[p + 1] >> 4;
          x2 = (data[p + 1] & 0xF) << 8 | data[p + 2];
          y1 = data[p + 3] << 4 | data[p + 4] >> 4;
          y2 = (data[p + 4] & 0xF) << 8 | data[p + 5];
          p += 6;
          break;
        case 0x06:
          if (p + 4 > unitSize) return false;
          fields[0] = Be16(data + p);
          fields[1] = Be16(data + p + 2);
          p += 4;
          break;
        case 0x07:
          // A change of colours and contrasts within the area: not drawn, skipped whole.
          if (p + 2 > unitSize) return false;
          // The length includes its own two bytes, so p isn't moved past them separately.
          p += Be16(data + p);
          break;
        default: end = true; break;  // 0xFF ends the sequence; anything else is damage
      }
    }
    // Offsets must grow, which ends the walk at a sequence that points to itself and prevents a
    // loop backwards.
    if (next <= control) break;
    control = next;
  }
  if (!started || x2 < x1 || y2 < y1) return false;
  unit->left = x1;
  unit->top = y1;
  // Both corners belong to the area, hence the added 1. Coordinates of 12 bits limit each side to
  // 4096 pixels.
  unit->width = x2 - x1 + 1;
  unit->height = y2 - y1 + 1;
  unit->pixels.assign(static_cast<size_t>(unit->width) * static_cast<size_t>(unit->height), 0);
  const size_t pixelEnd = Be16(data + 2);
  // Run-length data lies between the four header bytes and the first control sequence. A field
  // whose offset was never set stays 0 here and is skipped, leaving its lines at value 0.
  for (int f = 0; f < 2; ++f)
    if (fields[f] >= 4 && fields[f] < pixelEnd) DecodeField(data, pixelEnd, fields[f], f, unit);
  return true;
}

std::array<DvdPixelColour, 4> ColoursOf(const DWORD* palette, uint16_t colours, uint16_t contrasts) {
  std::array<DvdPixelColour, 4> out{};
  for (int value = 0; value < 4; ++value) {
    const unsigned index = colours >> (4 * value) & 0xF;
    const unsigned contrast = contrasts >> (4 * value) & 0xF;
    const DWORD e = palette[index];
    // Contrast 1..15 becomes alpha 2..16, so that 15 is fully opaque in Blend's sixteenths, and 0
    // stays transparent.
    out[static_cast<size_t>(value)] = {static_cast<uint8_t>(e >> 16), static_cast<uint8_t>(e),
                                       static_cast<uint8_t>(e >> 8),
                                       static_cast<uint8_t>(contrast == 0 ? 0 : contrast + 1)};
  }
  return out;
}

void DrawSubpicture(const DvdSubpictureUnit& unit, const std::array<DvdPixelColour, 4>& normal,
                    const DvdHighlight& highlight, const std::array<DvdPixelColour, 4>& highlighted,
                    const DvdPicture& picture) {
  std::array<Rgb, 4> rgbNormal{}, rgbHighlighted{};
  for (size_t i = 0; i < 4; ++i) {
    rgbNormal[i] = ToRgb(normal[i]);
    rgbHighlighted[i] = ToRgb(highlighted[i]);
  }
  // Clipping to the picture first keeps both the grid index and the picture address in range; a
  // unit wholly outside leaves the loops empty.
  const LONG x0 = std::max<LONG>(unit.left, 0), x1 = std::min(unit.left + unit.width, picture.width);
  const LONG y0 = std::max<LONG>(unit.top, 0), y1 = std::min(unit.top + unit.height, picture.height);
  for (LONG y = y0; y < y1; ++y) {
    const uint8_t* values = unit.pixels.data() + static_cast<size_t>(y - unit.top) * unit.width;
    const LONG row = picture.bottomUp ? picture.height - 1 - y : y;
    BYTE* line = picture.data + static_cast<size_t>(row) * picture.stride;
    const bool rowLit = highlight.active && y >= highlight.top && y <= highlight.bottom;
    for (LONG x = x0; x < x1; ++x) {
      const uint8_t value = values[x - unit.left];
      const bool lit = rowLit && x >= highlight.left && x <= highlight.right;
      const DvdPixelColour& c = (lit ? highlighted : normal)[value];
      if (c.alpha == 0) continue;
      if (picture.pixels == TMixPixels::Yuy2) {
        // Luma per pixel; the pair's shared chroma blended by each of its pixels.
        BYTE* px = line + static_cast<size_t>(x) * 2;
        px[0] = Clamp(Blend(px[0], c.y, c.alpha));
        // Clearing the low bit finds the pair's first pixel: x = 7 goes to 6, whose four bytes
        // start at 12, with Cb at 13 and Cr at 15.
        BYTE* chroma = line + static_cast<size_t>(x & ~LONG{1}) * 2;
        chroma[1] = Clamp(Blend(chroma[1], c.cb, c.alpha / 2));
        chroma[3] = Clamp(Blend(chroma[3], c.cr, c.alpha / 2));
        continue;
      }
      const Rgb& rgb = (lit ? rgbHighlighted : rgbNormal)[value];
      BYTE* px = line + static_cast<size_t>(x) * (picture.pixels == TMixPixels::Rgb32 ? 4 : 3);
      // RGB bytes are stored blue, green, red; the fourth byte of a 32-bit pixel is left alone.
      px[0] = Clamp(Blend(px[0], rgb.b, c.alpha));
      px[1] = Clamp(Blend(px[1], rgb.g, c.alpha));
      px[2] = Clamp(Blend(px[2], rgb.r, c.alpha));
    }
  }
}

}  // namespace kinetra::filters
