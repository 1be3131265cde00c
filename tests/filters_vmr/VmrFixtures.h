// Helpers of the mixing renderer tests: clips made by the ffmpeg tool, the renderer's
// current image, and a graph holding a mixing renderer that renders files into it
// (decoded frames, grabs and picture comparison are in tests/support/Pictures.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "GraphHelpers.h"
#include "Pictures.h"
#include "dshow/Vmr9.h"
#include "win32/WinUser.h"

namespace kinetra::test {

// A 1 s MPEG-4 clip at 10 frames/s of the lavfi source (e.g. "testsrc2=size=250x142"),
// in the test's temporary folder; empty when ffmpeg failed.
std::string MakeClip(const std::string& name, const std::string& source);
// The renderer's current image (IVMRWindowlessControl9::GetCurrentImage) as a picture;
// empty (and a test failure) when it has none.
TPicture CurrentImage(IBaseFilter* vmr);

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
