// TOverlayLayers: the pictures laid over the overlay mixer's main video, one per further
// input. Each keeps its latest picture (premultiplied alpha, top-down) until the next
// one or until its input disconnects; Compose lays them, in input order, over a frame,
// each scaled (bilinear) to the whole frame.
//
// Threads: any; every method takes FLock, a leaf lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "win32/WinGdi.h"

namespace kinetra {

class TOverlayLayers {
 public:
  // A picture of 32-bit pixels (0xAARRGGBB, bottom-up when bottomUp). withAlpha: the
  // alpha bytes count; otherwise the picture is opaque but for pixels of the key colour
  // (0x00BBGGRR), which are transparent. pixels holds width x height of them.
  void Store(size_t layer, const uint32_t* pixels, LONG width, LONG height, bool bottomUp, bool withAlpha,
             COLORREF key);
  void Clear(size_t layer);
  // frame: width x height top-down 0x00RRGGBB pixels, rows stride bytes apart.
  void Compose(BYTE* frame, LONG width, LONG height, size_t stride);

 private:
  struct TLayer {
    LONG width = 0;
    LONG height = 0;
    std::vector<uint32_t> pixels;  // premultiplied; empty: nothing to lay over
  };

  std::mutex FLock;
  std::vector<TLayer> FLayers;
};

}  // namespace kinetra
