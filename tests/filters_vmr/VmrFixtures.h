// Helpers of the mixing renderer tests: clips and decoded frames made by the ffmpeg tool,
// grabs of a window's pixels, picture comparison, and a graph holding a mixing renderer
// that renders files into it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "GraphHelpers.h"
#include "dshow/Vmr9.h"
#include "win32/WinUser.h"

namespace kinetra::test {

// A top-down picture of BGRX pixels (the unused byte cleared).
struct TPicture {
  LONG width = 0;
  LONG height = 0;
  std::vector<uint32_t> pixels;
  uint32_t At(LONG x, LONG y) const { return pixels[static_cast<size_t>(y) * static_cast<size_t>(width) + x]; }
};

// A 1 s MPEG-4 clip at 10 frames/s of the lavfi source (e.g. "testsrc2=size=250x142"),
// in the test's temporary folder; empty when ffmpeg failed.
std::string MakeClip(const std::string& name, const std::string& source);
// The clip's first frame decoded by ffmpeg, scaled when a size is given.
TPicture DecodeFirstFrame(const std::string& clip, LONG width = 0, LONG height = 0);
// The pixels of the window's client rectangle r.
TPicture GrabWindow(HWND window, const RECT& r);
// A packed 32-bit DIB (BITMAPINFOHEADER and bits) as a picture; empty when malformed.
TPicture FromPackedDib(const BYTE* dib);
// The renderer's current image (IVMRWindowlessControl9::GetCurrentImage) as a picture;
// empty (and a test failure) when it has none.
TPicture CurrentImage(IBaseFilter* vmr);
// Peak signal-to-noise ratio over the colour bytes (infinity when equal).
double Psnr(const TPicture& a, const TPicture& b);
// The colour bytes of a pixel.
inline int Channel(uint32_t pixel, int c) { return static_cast<int>(pixel >> (8 * c) & 0xFF); }

// A graph with a mixing renderer (of either generation) configured for a mode before
// anything connects.
struct TVmrGraph {
  explicit TVmrGraph(DWORD mode, DWORD streams = 0, REFCLSID renderer = CLSID_VideoMixingRenderer9);
  ~TVmrGraph();
  // Renders the file into the renderer (its free input).
  HRESULT Render(const std::string& clip);
  // Pauses and waits until the renderer shows the first picture.
  bool PauseForPicture();
  // Runs and waits for EC_COMPLETE.
  bool RunToCompletion();

  ComPtr<IGraphBuilder> graph;
  ComPtr<IBaseFilter> vmr;
  ComPtr<IVMRFilterConfig9> config;
  ComPtr<IMediaControl> control;
};

}  // namespace kinetra::test
