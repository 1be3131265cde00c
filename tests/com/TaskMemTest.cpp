/*
 * Checks the task allocator through its live block count and its failure injection. Counts are
 * compared with a baseline taken at the start of a test, because the process may already hold
 * blocks. The injection outlives the call that sets it, so the fixture clears it after each test.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "com/Com.h"

namespace {

// Each test leaves the injection cleared, whatever it asserted.
struct TaskMem : ::testing::Test {
  void TearDown() override { CoTaskMemFailClear(); }
};

TEST_F(TaskMem, CountsLiveBlocks) {
  const size_t before = CoTaskMemLiveBlocks();
  void* a = CoTaskMemAlloc(16);
  // A request for zero bytes still yields a block of its own, which counts as live and has to be
  // freed.
  void* b = CoTaskMemAlloc(0);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(a, b);
  EXPECT_EQ(CoTaskMemLiveBlocks(), before + 2);
  CoTaskMemFree(a);
  CoTaskMemFree(nullptr);
  EXPECT_EQ(CoTaskMemLiveBlocks(), before + 1);
  CoTaskMemFree(b);
  EXPECT_EQ(CoTaskMemLiveBlocks(), before);
}

TEST_F(TaskMem, ReallocOfNullAllocatesAndToZeroFrees) {
  const size_t before = CoTaskMemLiveBlocks();
  auto* p = static_cast<char*>(CoTaskMemRealloc(nullptr, 4));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(CoTaskMemLiveBlocks(), before + 1);
  std::memcpy(p, "abc", 4);
  // Growing to 65536 bytes may move the block, so p takes the result. The count stays at one
  // because the new block replaces the old.
  p = static_cast<char*>(CoTaskMemRealloc(p, 1 << 16));
  ASSERT_NE(p, nullptr);
  EXPECT_STREQ(p, "abc");
  EXPECT_EQ(CoTaskMemLiveBlocks(), before + 1);
  // Null means freed here, not failed, as the count below confirms.
  EXPECT_EQ(CoTaskMemRealloc(p, 0), nullptr);
  EXPECT_EQ(CoTaskMemLiveBlocks(), before);
}

TEST_F(TaskMem, InjectedFailureHitsTheRequestedAllocationOnly) {
  const size_t before = CoTaskMemLiveBlocks();
  // The argument is the number of allocations that still succeed: a and b pass, c fails and d
  // passes, leaving three live blocks.
  CoTaskMemFailAfter(2);
  void* a = CoTaskMemAlloc(8);
  void* b = CoTaskMemAlloc(8);
  void* c = CoTaskMemAlloc(8);
  void* d = CoTaskMemAlloc(8);
  EXPECT_NE(a, nullptr);
  EXPECT_NE(b, nullptr);
  EXPECT_EQ(c, nullptr);
  EXPECT_NE(d, nullptr) << "a non-sticky injection fails once";
  EXPECT_EQ(CoTaskMemLiveBlocks(), before + 3);
  CoTaskMemFree(a);
  CoTaskMemFree(b);
  CoTaskMemFree(d);
  EXPECT_EQ(CoTaskMemLiveBlocks(), before);
}

TEST_F(TaskMem, StickyInjectionFailsUntilCleared) {
  CoTaskMemFailAfter(0, true);
  EXPECT_EQ(CoTaskMemAlloc(1), nullptr);
  EXPECT_EQ(CoTaskMemAlloc(1), nullptr);
  EXPECT_EQ(CoTaskMemRealloc(nullptr, 1), nullptr);
  CoTaskMemFailClear();
  void* p = CoTaskMemAlloc(1);
  EXPECT_NE(p, nullptr);
  CoTaskMemFree(p);
}

TEST_F(TaskMem, FailedReallocLeavesTheBlock) {
  const size_t before = CoTaskMemLiveBlocks();
  auto* p = static_cast<char*>(CoTaskMemAlloc(4));
  ASSERT_NE(p, nullptr);
  std::memcpy(p, "xyz", 4);
  CoTaskMemFailAfter(0);
  // The result is not stored in p, since after a failure p is still the caller's block to read and
  // free.
  EXPECT_EQ(CoTaskMemRealloc(p, 4096), nullptr);
  EXPECT_STREQ(p, "xyz");
  EXPECT_EQ(CoTaskMemLiveBlocks(), before + 1);
  CoTaskMemFree(p);
  EXPECT_EQ(CoTaskMemLiveBlocks(), before);
}

}  // namespace
