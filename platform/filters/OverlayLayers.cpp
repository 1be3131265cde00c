/*
 * Turns incoming pictures into premultiplied pixels once, when stored, so that composing needs
 * only scaling and one blend per frame pixel. Store converts through Premultiply or the colour key
 * and swaps the result in; Compose samples it with Taps and Mix and adds it to the frame. FLock
 * guards the layer list that Store, Clear and Compose share.
 */
#include "OverlayLayers.h"

#include <algorithm>
#include <cmath>

namespace kinetra {
namespace {

uint32_t Premultiply(uint32_t p) {
  const uint32_t a = p >> 24;
  if (a == 255) return p;
  if (a == 0) return 0;
  // Rounds to nearest: 200 at alpha 128 becomes 100. No colour ends up above its alpha, which
  // Compose's sum relies on.
  const auto scale = [a](uint32_t c) { return (c * a + 127) / 255; };
  return (a << 24) | (scale(p >> 16 & 0xFF) << 16) | (scale(p >> 8 & 0xFF) << 8) | scale(p & 0xFF);
}

// For each destination index: the two source indices and the weight (0..256) of the
// second, sampling at pixel centres.
struct TTap {
  LONG first, second;
  uint32_t weight;
};

std::vector<TTap> Taps(LONG source, LONG destination) {
  std::vector<TTap> taps(static_cast<size_t>(destination));
  const double scale = static_cast<double>(source) / static_cast<double>(destination);
  for (LONG d = 0; d < destination; ++d) {
    // Clamping makes the border pixels repeat. Scaling 2 to 4 gives positions 0, 0.25, 0.75 and 1,
    // so weights 0, 64, 192 and 0. Source must be at least 1.
    const double at = std::clamp((d + 0.5) * scale - 0.5, 0.0, static_cast<double>(source - 1));
    const LONG first = static_cast<LONG>(at);
    taps[static_cast<size_t>(d)] = {first, std::min(first + 1, source - 1),
                                    static_cast<uint32_t>(std::lround((at - first) * 256))};
  }
  return taps;
}

uint32_t Mix(uint32_t a, uint32_t b, uint32_t weight) {
  uint32_t out = 0;
  for (int shift = 0; shift < 32; shift += 8) {
    const uint32_t ca = a >> shift & 0xFF, cb = b >> shift & 0xFF;
    // The weights add up to 256, so a channel stays within 255 and cannot carry into the next.
    out |= ((ca * (256 - weight) + cb * weight + 128) >> 8) << shift;
  }
  return out;
}

}  // namespace

void TOverlayLayers::Store(size_t layer, const uint32_t* pixels, LONG width, LONG height, bool bottomUp,
                           bool withAlpha, COLORREF key) {
  // Swaps red and blue to match the pixels: 0x00112233 becomes 0x00332211.
  const uint32_t keyPixel = ((key & 0xFF) << 16) | (key & 0xFF00) | ((key >> 16) & 0xFF);
  std::vector<uint32_t> stored(static_cast<size_t>(width) * static_cast<size_t>(height));
  for (LONG y = 0; y < height; ++y) {
    const uint32_t* src = pixels + static_cast<size_t>(bottomUp ? height - 1 - y : y) * static_cast<size_t>(width);
    uint32_t* dst = stored.data() + static_cast<size_t>(y) * static_cast<size_t>(width);
    for (LONG x = 0; x < width; ++x) {
      const uint32_t p = src[x];
      if (withAlpha)
        dst[x] = Premultiply(p);
      else
        dst[x] = (p & 0xFFFFFF) == keyPixel ? 0 : (p | 0xFF000000);
    }
  }
  // The conversion above runs unlocked, so a Compose on another thread waits only for the swap.
  std::lock_guard<std::mutex> lock(FLock);
  // Slots added below this layer stay empty and Compose skips them.
  if (FLayers.size() <= layer) FLayers.resize(layer + 1);
  TLayer& l = FLayers[layer];
  l.width = width;
  l.height = height;
  l.pixels = std::move(stored);
}

void TOverlayLayers::Clear(size_t layer) {
  std::lock_guard<std::mutex> lock(FLock);
  // The slot itself remains, so the other layers keep their indices.
  if (layer < FLayers.size()) FLayers[layer] = TLayer{};
}

void TOverlayLayers::Compose(BYTE* frame, LONG width, LONG height, size_t stride) {
  std::lock_guard<std::mutex> lock(FLock);
  for (const TLayer& l : FLayers) {
    if (l.pixels.empty()) continue;
    const std::vector<TTap> columns = Taps(l.width, width);
    const std::vector<TTap> rows = Taps(l.height, height);
    for (LONG y = 0; y < height; ++y) {
      const TTap& ty = rows[static_cast<size_t>(y)];
      const uint32_t* top = l.pixels.data() + static_cast<size_t>(ty.first) * static_cast<size_t>(l.width);
      const uint32_t* bottom = l.pixels.data() + static_cast<size_t>(ty.second) * static_cast<size_t>(l.width);
      auto* out = reinterpret_cast<uint32_t*>(frame + stride * static_cast<size_t>(y));
      for (LONG x = 0; x < width; ++x) {
        const TTap& tx = columns[static_cast<size_t>(x)];
        const uint32_t src = Mix(Mix(top[tx.first], top[tx.second], tx.weight),
                                 Mix(bottom[tx.first], bottom[tx.second], tx.weight), ty.weight);
        const uint32_t alpha = src >> 24;
        if (alpha == 0) continue;
        const uint32_t keep = 255 - alpha;
        uint32_t blended = 0;
        for (int shift = 0; shift < 24; shift += 8) {
          // Colour 100 at alpha 128 over 200 gives 100 + 100 = 200. The source part is at most
          // alpha and the frame's at most 255 - alpha.
          const uint32_t c = (src >> shift & 0xFF) + ((out[x] >> shift & 0xFF) * keep + 127) / 255;
          blended |= std::min<uint32_t>(c, 255) << shift;
        }
        out[x] = (out[x] & 0xFF000000) | blended;
      }
    }
  }
}

}  // namespace kinetra
