// The framework's linked list and its node cache.
#include <gtest/gtest.h>

#include <vector>

#include "Kinetra/BaseClass/BaseList.h"
#include "vcl/SysUtils.h"

namespace {

// Exercises a doubly linked list of untyped pointers and the bounded node cache that serves it.
// The items are addresses inside one static array, so subtracting the array start turns a stored
// pointer back into a small number and expected contents can be written as number lists. After a
// change, ExpectList walks the list in both directions, which exposes a broken link even when the
// count is right. The list must not free its items, since they are static; it handles only nodes.
int items[10];
void* Item(int i) { return &items[i]; }

std::vector<int> Forward(const TBCBaseList& list) {
  std::vector<int> out;
  // GetNextI returns the item at pos and moves pos on, so pos turns null once the tail has been
  // read.
  for (TBCPosition pos = list.GetHeadPositionI(); pos;) out.push_back(static_cast<int*>(list.GetNextI(pos)) - items);
  return out;
}

std::vector<int> Backward(const TBCBaseList& list) {
  std::vector<int> out;
  // Prev of null gives the tail, so null acts as the place beyond either end of the list.
  for (TBCPosition pos = list.Prev(nullptr); pos; pos = list.Prev(pos))
    out.push_back(static_cast<int*>(list.GetI(pos)) - items);
  return out;
}

// Forward and backward walks agree with the count.
void ExpectList(const TBCBaseList& list, std::vector<int> expected) {
  EXPECT_EQ(Forward(list), expected);
  std::vector<int> reversed(expected.rbegin(), expected.rend());
  EXPECT_EQ(Backward(list), reversed);
  EXPECT_EQ(list.GetCountI(), static_cast<int>(expected.size()));
  // Head and tail must be null together; one alone would mean that a removal updated just one end.
  EXPECT_EQ(list.GetHeadPositionI() == nullptr, list.GetTailPositionI() == nullptr);
}

TEST(BaseList, InsertionsAtEveryPlace) {
  TBCBaseList list("list", 4);
  TBCPosition one = list.AddHeadI(Item(1));
  EXPECT_EQ(list.GetHeadPositionI(), one);
  EXPECT_EQ(list.GetTailPositionI(), one);
  ExpectList(list, {1});
  list.AddTailI(Item(3));
  list.AddAfterI(one, Item(2));
  list.AddAfterI(nullptr, Item(0));    // at the head
  list.AddBeforeI(nullptr, Item(5));   // at the tail
  // The tail is 5 at this point, so 4 lands between 3 and 5.
  list.AddBeforeI(list.GetTailPositionI(), Item(4));
  ExpectList(list, {0, 1, 2, 3, 4, 5});
  EXPECT_EQ(list.Next(nullptr), list.GetHeadPositionI());
  EXPECT_EQ(list.Prev(nullptr), list.GetTailPositionI());
  EXPECT_EQ(list.GetI(nullptr), nullptr);
  TBCPosition none = nullptr;
  EXPECT_EQ(list.GetNextI(none), nullptr);
  EXPECT_EQ(none, nullptr);
}

TEST(BaseList, FindRemoveAndTheCache) {
  TBCBaseList list("list", 2);
  for (int i : {1, 2, 1, 3}) list.AddTailI(Item(i));
  EXPECT_EQ(list.FindI(Item(1)), list.GetHeadPositionI()) << "the first of equal items";
  EXPECT_EQ(list.FindI(Item(7)), nullptr);
  EXPECT_EQ(list.RemoveI(list.FindI(Item(2))), Item(2));
  ExpectList(list, {1, 1, 3});
  EXPECT_EQ(list.RemoveHeadI(), Item(1));
  EXPECT_EQ(list.RemoveTailI(), Item(3));
  // Three nodes have been removed by now. The first two filled the cache, and the one from the
  // tail found no room.
  EXPECT_EQ(list.Cache().Held(), 2);
  EXPECT_EQ(list.RemoveHeadI(), Item(1));
  EXPECT_EQ(list.Cache().Held(), 2) << "capacity 2: the third node is freed";
  EXPECT_EQ(list.RemoveHeadI(), nullptr);
  EXPECT_EQ(list.RemoveI(nullptr), nullptr);
  ExpectList(list, {});
  // Insertions take cached nodes first.
  list.AddTailI(Item(4));
  // One of the two cached nodes was used again, which leaves 2 - 1 = 1.
  EXPECT_EQ(list.Cache().Held(), 1);
  // RemoveAll bypasses the cache.
  list.AddTailI(Item(5));
  list.AddTailI(Item(6));
  list.RemoveAll();
  // Item 5 took the last cached node and item 6 a new one, so the cache was already empty. Had
  // RemoveAll used it, it would hold 2 nodes now.
  EXPECT_EQ(list.Cache().Held(), 0);
  ExpectList(list, {});
}

TEST(BaseList, ZeroSizedCacheFreesEveryNode) {
  TBCBaseList list("list", 0);
  list.AddTailI(Item(1));
  list.RemoveHeadI();
  EXPECT_EQ(list.Cache().Held(), 0);
}

TEST(BaseList, CopyingOtherLists) {
  TBCBaseList source("source", 4);
  for (int i : {7, 8, 9}) source.AddTailI(Item(i));
  TBCBaseList list("list", 4);
  list.AddTailI(Item(1));
  list.AddTailI(Item(2));
  // Copies the items in their own order with new nodes, so the source stays as it is and can be
  // added again below.
  ASSERT_TRUE(list.AddHead(source));
  ExpectList(list, {7, 8, 9, 1, 2});
  ASSERT_TRUE(list.AddTail(source));
  ExpectList(list, {7, 8, 9, 1, 2, 7, 8, 9});
  TBCBaseList small("small", 4);
  small.AddTailI(Item(1));
  small.AddTailI(Item(2));
  ASSERT_TRUE(small.AddAfter(small.GetHeadPositionI(), source));
  ExpectList(small, {1, 7, 8, 9, 2});
  ASSERT_TRUE(small.AddBefore(small.GetTailPositionI(), source));
  ExpectList(small, {1, 7, 8, 9, 7, 8, 9, 2});
  ExpectList(source, {7, 8, 9});
}

TEST(BaseList, MoveToTail) {
  struct Case {
    int upTo;  // index of Pos in {0,1,2}
    std::vector<int> left;
    std::vector<int> dest;
  };
  for (const Case& c : {Case{0, {1, 2}, {5, 0}}, Case{2, {}, {5, 0, 1, 2}}, Case{1, {2}, {5, 0, 1}}}) {
    TBCBaseList list("list", 4);
    TBCPosition pos[3];
    for (int i = 0; i < 3; ++i) pos[i] = list.AddTailI(Item(i));
    TBCBaseList dest("dest", 4);
    dest.AddTailI(Item(5));
    // Moves the nodes from the head up to and including the given position. With upTo 1, {0, 1, 2}
    // leaves {2} behind and dest becomes {5, 0, 1}.
    EXPECT_TRUE(list.MoveToTail(pos[c.upTo], &dest));
    ExpectList(list, c.left);
    ExpectList(dest, c.dest);
  }
  TBCBaseList list("list", 4);
  list.AddTailI(Item(1));
  TBCBaseList empty("empty", 4);
  // A null position moves nothing and still counts as success.
  EXPECT_TRUE(list.MoveToTail(nullptr, &empty));
  ExpectList(list, {1});
  EXPECT_TRUE(list.MoveToTail(list.GetHeadPositionI(), &empty));
  ExpectList(empty, {1});
  ExpectList(list, {});
}

TEST(BaseList, MoveToHead) {
  TBCBaseList list("list", 4);
  TBCPosition pos[3];
  for (int i = 0; i < 3; ++i) pos[i] = list.AddTailI(Item(i));
  TBCBaseList dest("dest", 4);
  // Works from the other end: the given position through the tail moves, so pos[1] takes items 1
  // and 2.
  EXPECT_TRUE(list.MoveToHead(pos[1], &dest));
  // The node itself changes lists, so a position taken before the move remains valid, now in dest.
  EXPECT_EQ(dest.GetHeadPositionI(), pos[1]);
  ExpectList(dest, {1, 2});
  ExpectList(list, {0});
  EXPECT_TRUE(list.MoveToHead(pos[0], &dest));
  ExpectList(dest, {0, 1, 2});
  ExpectList(list, {});
}

TEST(BaseList, Reverse) {
  TBCBaseList list("list", 4);
  list.Reverse();
  ExpectList(list, {});
  list.AddTailI(Item(1));
  list.Reverse();
  ExpectList(list, {1});
  list.AddTailI(Item(2));
  list.AddTailI(Item(3));
  list.Reverse();
  ExpectList(list, {3, 2, 1});
}

TEST(NodeCache, HoldsUpToItsCapacity) {
  TBCNodeCache cache(1);
  EXPECT_EQ(cache.RemoveFromCache(), nullptr);
  auto* a = new TBCNode;
  cache.AddToCache(a);
  cache.AddToCache(new TBCNode);  // freed at once
  EXPECT_EQ(cache.Held(), 1);
  // The cache owns a node while holding it and gives ownership back here, so the test has to
  // delete it.
  EXPECT_EQ(cache.RemoveFromCache(), a);
  EXPECT_EQ(cache.Held(), 0);
  delete a;
}

}  // namespace
