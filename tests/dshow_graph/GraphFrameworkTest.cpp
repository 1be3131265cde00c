// The graph manager running filters of the framework: a test-pattern push source into a
// null renderer, with the graph's own clock, to the renderer's EC_COMPLETE, more than once.
#include <gtest/gtest.h>

#include "ExampleSources.h"
#include "../dshow_core/PrivateRegistry.h"
#include "ExampleFilters.h"
#include "GraphTestSupport.h"
#include "Kinetra/BaseClass/ComBase.h"

using namespace kinetra;
using namespace kinetra::test;

namespace {

const auto* const registryEnvironment = ::testing::AddGlobalTestEnvironment(new PrivateRegistry);

TEST(GraphWithFrameworkFilters, PlaysToCompletionAgainAndAgain) {
  {
    auto graph = NewGraph();
    ComPtr<examples::TTestPatternSource> source(new examples::TTestPatternSource(nullptr));
    ComPtr<examples::TNullRenderer> renderer(new examples::TNullRenderer());
    ComPtr<IKinetraVideoPatternConfig> config;
    ASSERT_EQ(source->QueryInterface(IID_IKinetraVideoPatternConfig, config.AsOut()), S_OK);
    ASSERT_EQ(config->SetVideoFormat(16, 16, 100, 1, 10), S_OK);  // 10 frames of 10 ms

    IBaseFilter* src = static_cast<IBaseFilter*>(source.Get());
    IBaseFilter* rend = static_cast<IBaseFilter*>(renderer.Get());
    ASSERT_EQ(graph->AddFilter(src, u"Pattern"), S_OK);
    ASSERT_EQ(graph->AddFilter(rend, u"Null renderer"), S_OK);
    ASSERT_EQ(graph->Connect(PinsOf(src).at(0).Get(), PinsOf(rend).at(0).Get()), S_OK);

    auto control = graph.As<IMediaControl>();
    auto events = graph.As<IMediaEventEx>();
    for (int round = 0; round < 3; ++round) {
      ASSERT_TRUE(SUCCEEDED(control->Run())) << round;
      LONG code = 0;
      ASSERT_EQ(events->WaitForCompletion(30000, &code), S_OK) << round;
      EXPECT_EQ(code, EC_COMPLETE);
      EXPECT_EQ(renderer->rendered, 10 * (round + 1));
      ASSERT_EQ(control->Stop(), S_OK);
    }
    // A paused graph is ready once the renderer holds its first frame.
    ASSERT_TRUE(SUCCEEDED(control->Pause()));
    OAFilterState state;
    EXPECT_EQ(control->GetState(30000, &state), S_OK);
    EXPECT_EQ(state, State_Paused);
    control->Stop();
    // The framework filters leave with the graph.
    ASSERT_EQ(graph->RemoveFilter(src), S_OK);
    ASSERT_EQ(graph->RemoveFilter(rend), S_OK);
  }
  EXPECT_EQ(TBCBaseObject::ObjectsActive(), 0);
}

}  // namespace
