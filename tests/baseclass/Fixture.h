// The tests' common fixture: every test ends with no framework object of this program
// alive, and a test graph is at hand.
#pragma once

#include <gtest/gtest.h>

#include "Kinetra/BaseClass/ComBase.h"
#include "PrivateRegistry.h"
#include "TestFilters.h"
#include "TestGraph.h"

namespace kinetra::test {

class BaseClassTest : public ::testing::Test {
 protected:
  void TearDown() override {
    graph.Reset();
    EXPECT_EQ(TBCBaseObject::ObjectsActive(), 0) << "framework objects left alive";
  }
  ComPtr<TestGraph> graph = MakeComObject<TestGraph>();
};

// A filter held by a reference (a new framework filter starts at count 0).
template <class T>
ComPtr<T> Hold(T* filter) {
  return ComPtr<T>(filter);
}

}  // namespace kinetra::test
