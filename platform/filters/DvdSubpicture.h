// DVD subpictures: the decoding of a subpicture unit (its run-length coded fields and its
// display control sequences) and the drawing of a decoded unit over a picture, with the
// colours of the program chain's colour table and, inside a menu button's area, those of
// the button's highlight. IDvdSubpictureSink is how the DVD navigator hands the colour
// table, the highlight and the display state to the subpicture mixer, beside the units
// themselves on the subpicture stream.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "com/Unknown.h"
#include "dshow/Strmif.h"

// The selected button's highlight: its area (inclusive, in picture pixels) and the colours
// and contrasts that replace the unit's own there, packed as the disc stores them: four
// colour-table indices in the high 16 bits and four contrasts (0 transparent .. 15 opaque)
// in the low 16, each as four nibbles from pixel value 3 down to pixel value 0.
struct DvdHighlight {
  BOOL active;
  LONG left, top, right, bottom;
  DWORD colours;
};

// Answered by the subpicture mixer's subpicture input pin; called by the navigator's
// delivery thread of that stream, in order with the units it delivers.
struct IDvdSubpictureSink : IUnknown {
  // The program chain's colour table: 16 entries 0x00YYCrCb.
  virtual HRESULT SetPalette(const DWORD* entries) = 0;
  virtual HRESULT SetHighlight(const DvdHighlight* highlight) = 0;
  // Whether units that are not forced are shown; whether the video rests on a still
  // picture (the mixer then shows each change on the picture it last received).
  virtual HRESULT SetDisplay(BOOL shown, BOOL still) = 0;
};
KINETRA_INTERFACE_IID(IDvdSubpictureSink, "{3C6E2A91-5D7B-4F08-B1E4-7A9C2D5E8F14}");

namespace kinetra::filters {

// A colour of the drawing: Y, Cb, Cr (studio range) and an opacity of 0 .. 16.
struct DvdPixelColour {
  uint8_t y = 16, cb = 128, cr = 128;
  uint8_t alpha = 0;
};

// A decoded subpicture unit: a pixel value (0..3) per pixel of its area, the colour-table
// indices and contrasts of the values, and its display times after the unit's time stamp
// (in 100 ns; stop < 0 when no stop command ends it).
struct DvdSubpictureUnit {
  LONG left = 0, top = 0, width = 0, height = 0;
  std::vector<uint8_t> pixels;
  uint16_t colours = 0, contrasts = 0;  // nibbles from value 3 down to value 0
  REFERENCE_TIME start = 0, stop = -1;
  bool forced = false;
};

// Decodes one whole unit (its size in its first two bytes); false when it is damaged: a
// size or offset out of bounds, or no start command. Lines that run short of data stay
// transparent.
bool DecodeSubpictureUnit(const uint8_t* data, size_t size, DvdSubpictureUnit* unit);

// The drawing colours of the four pixel values, from the colour table (16 entries
// 0x00YYCrCb), packed colour indices and contrasts (nibbles from value 3 down to value 0).
std::array<DvdPixelColour, 4> ColoursOf(const DWORD* palette, uint16_t colours, uint16_t contrasts);

// The layout of a picture the mixer draws on.
enum class TMixPixels { Rgb24, Rgb32, Yuy2 };
struct DvdPicture {
  TMixPixels pixels;
  LONG width, height;
  bool bottomUp;  // RGB with a positive biHeight
  BYTE* data;
  size_t stride;
};

// Draws the unit over the picture; inside the highlight's area (when active) the pixel
// values take `highlighted` instead of `normal`. Parts outside the picture are clipped.
void DrawSubpicture(const DvdSubpictureUnit& unit, const std::array<DvdPixelColour, 4>& normal,
                    const DvdHighlight& highlight, const std::array<DvdPixelColour, 4>& highlighted,
                    const DvdPicture& picture);

}  // namespace kinetra::filters
