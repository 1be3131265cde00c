// A push source for the tests that delivers 8-bit palettised pictures (RGB8 with a colour
// table, e.g. made by ffmpeg), each a given picture and palette; a frame marked newType
// carries its type on the sample (a dynamic format change). The stream ends after the
// last frame.
#pragma once

#include <vector>

#include "Kinetra/BaseClass/Source.h"

namespace kinetra::test {

struct TPalettedFrame {
  std::vector<BYTE> pixels;  // top-down, a byte per pixel, rows of the picture's width
  std::vector<RGBQUAD> palette;  // at most 256 entries
  bool newType = false;
};

class TPalettedSource final : public TBCSource {
 public:
  TPalettedSource(LONG width, LONG height, std::vector<TPalettedFrame> frames);
};

// The type of a bottom-up RGB8 picture of the given size with that palette (free it with
// FreeMediaType).
HRESULT PalettedType(LONG width, LONG height, const std::vector<RGBQUAD>& palette, AM_MEDIA_TYPE* mt);

}  // namespace kinetra::test
