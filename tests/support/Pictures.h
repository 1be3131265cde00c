// Pictures for tests that compare what a window or a renderer shows with what the ffmpeg
// tool decodes: decoded frames, grabs of a window's pixels, packed bitmaps and the peak
// signal-to-noise ratio between two pictures.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "win32/WinUser.h"

namespace kinetra::test {

// A top-down picture of BGRX pixels (the unused byte cleared).
struct TPicture {
  LONG width = 0;
  LONG height = 0;
  std::vector<uint32_t> pixels;
  uint32_t At(LONG x, LONG y) const { return pixels[static_cast<size_t>(y) * static_cast<size_t>(width) + x]; }
};

// The frame ffmpeg decodes at `seconds` into the clip, scaled when a size is given; empty
// when ffmpeg failed.
TPicture DecodeFrameAt(const std::string& clip, double seconds, LONG width = 0, LONG height = 0);
// The clip's first frame decoded by ffmpeg, scaled when a size is given.
inline TPicture DecodeFirstFrame(const std::string& clip, LONG width = 0, LONG height = 0) {
  return DecodeFrameAt(clip, 0, width, height);
}
// The pixels of the window's client rectangle r.
TPicture GrabWindow(HWND window, const RECT& r);
// A packed 32-bit DIB (BITMAPINFOHEADER and bits) as a picture; empty when malformed.
TPicture FromPackedDib(const BYTE* dib);
// The part of p inside r (which lies within p).
TPicture Crop(const TPicture& p, const RECT& r);
// The mean luma of the pixels (BT.601 weights), 0 for an empty picture.
double MeanLuma(const TPicture& p);
// Peak signal-to-noise ratio over the colour bytes (infinity when equal).
double Psnr(const TPicture& a, const TPicture& b);
// The colour bytes of a pixel.
inline int Channel(uint32_t pixel, int c) { return static_cast<int>(pixel >> (8 * c) & 0xFF); }

}  // namespace kinetra::test
