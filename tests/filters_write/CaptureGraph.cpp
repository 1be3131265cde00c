/*
 * Assembles a capture graph in steps, recording a failure without throwing and returning whatever
 * was made, so callers check Complete() before using it.
 */
#include "CaptureGraph.h"

#include <gtest/gtest.h>

#include <memory>

namespace kinetra::test {

CaptureGraph NewCaptureGraph() {
  CaptureGraph g;
  g.graph = NewGraph();
  if (!g.graph) return g;
  // EXPECT, since gtest's fatal ASSERT macros return no value and so cannot be used in a function
  // returning CaptureGraph.
  EXPECT_EQ(Query(g.graph.Get(), std::addressof(g.control)), S_OK);
  EXPECT_EQ(CoCreateInstance(CLSID_CaptureGraphBuilder2, nullptr, CLSCTX_INPROC_SERVER, IID_ICaptureGraphBuilder2,
                             g.builder.AsOut()),
            S_OK);
  if (g.builder) {
    EXPECT_EQ(g.builder->SetFiltergraph(g.graph.Get()), S_OK);
  }
  g.camera = AddNew(g.graph.Get(), CLSID_KinetraTestCamera, u"Camera");
  g.microphone = AddNew(g.graph.Get(), CLSID_KinetraToneMicrophone, u"Microphone");
  return g;
}

}  // namespace kinetra::test
