// A new graph with the test camera and the tone microphone, and a capture graph builder
// on it, for the writing tests to render into their writer.
#pragma once

#include "GraphHelpers.h"

namespace kinetra::test {

struct CaptureGraph {
  ComPtr<IGraphBuilder> graph;
  ComPtr<IMediaControl> control;
  ComPtr<ICaptureGraphBuilder2> builder;
  ComPtr<IBaseFilter> camera, microphone;

  // Everything was made (a test failure says what was not).
  bool Complete() const { return graph && control && builder && camera && microphone; }
};

CaptureGraph NewCaptureGraph();

}  // namespace kinetra::test
