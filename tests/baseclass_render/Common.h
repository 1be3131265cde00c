// The fixture of the transform and renderer tests: a graph that can reconnect, filters
// held by references, a pushing thread, and no framework object left alive at the end.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "ExampleFilters.h"
#include "Fixture.h"
#include "RenderSupport.h"

namespace kinetra::test {

inline constexpr REFERENCE_TIME kMs = 10000;
inline constexpr REFERENCE_TIME kSecond = 10000000;
// The stream start given to Run: stream time 0 is clock time kStart.
inline constexpr REFERENCE_TIME kStart = kSecond;

class RenderTest : public ::testing::Test {
 protected:
  void TearDown() override {
    graph->inner->Clear();
    graph.Reset();
    EXPECT_EQ(TBCBaseObject::ObjectsActive(), 0) << "framework objects left alive";
  }

  // Joins the filter to the graph; enumerating its pins makes the framework create them.
  void Add(IBaseFilter* filter, const char16_t* name) {
    ASSERT_EQ(graph->AddFilter(filter, name), S_OK);
    PinsOf(filter);
  }
  HRESULT Connect(IPin* out, IPin* in) { return graph->ConnectDirect(out, in, nullptr); }
  TestGraph& Events() { return *graph->inner.Get(); }

  ComPtr<ReconnectingGraph> graph = MakeComObject<ReconnectingGraph>();
  ComPtr<ManualClock> clock = MakeComObject<ManualClock>();
};

// Runs f on a thread of its own (the upstream streaming thread) and joins it.
class Upstream {
 public:
  explicit Upstream(std::function<HRESULT()> f) : thread_([this, f] { result = f(); }) {}
  ~Upstream() { Join(); }
  HRESULT Join() {
    if (thread_.joinable()) thread_.join();
    return result;
  }
  HRESULT result = E_PENDING;

 private:
  std::thread thread_;
};

inline IPin* AsPin(TBCBasePin* pin) { return static_cast<IPin*>(pin); }

}  // namespace kinetra::test
