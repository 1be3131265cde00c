/*
 * Links, unlinks and splices the nodes of a doubly linked list and recycles the ones that are
 * removed. An insertion gets its node from NewNode, which tries the list's cache before the heap,
 * and RemoveI gives the node back to that cache. Only AddHeadI and AddTailI deal with the ends of
 * the list on insertion; the positional forms hand those cases to them. FHeadNode, FTailNode and
 * FNodeCount have to change together: an empty list has both pointers null and a count of zero.
 */
#include "Kinetra/BaseClass/BaseList.h"

#include <new>
#include <utility>

#include "Kinetra/BaseClass/BCAssert.h"

// ---- TBCNodeCache -----------------------------------------------------------------------

TBCNodeCache::~TBCNodeCache() {
  while (TBCNode* node = FTop) {
    FTop = node->FAfter;
    delete node;
  }
}

void TBCNodeCache::AddToCache(TBCNode* node) {
  // With a capacity of 0 no node is ever kept, and with 2 the third node returned in a row is
  // deleted.
  if (FHeld >= FCapacity) {
    delete node;
    return;
  }
  node->FAfter = FTop;
  FTop = node;
  ++FHeld;
}

TBCNode* TBCNodeCache::RemoveFromCache() {
  TBCNode* node = FTop;
  if (!node) {
    BCAssert(FHeld == 0);
    return nullptr;
  }
  FTop = node->FAfter;
  --FHeld;
  BCAssert(FHeld >= 0);
  return node;
}

// ---- TBCBaseList ------------------------------------------------------------------------

TBCBaseList::TBCBaseList(const std::string&, int cacheSize) : FCache(cacheSize) {}

TBCBaseList::~TBCBaseList() { RemoveAll(); }

TBCNode* TBCBaseList::NewNode(void* item) {
  TBCNode* node = FCache.RemoveFromCache();
  if (!node) node = new (std::nothrow) TBCNode;
  // A recycled node still carries old links, so the caller must set both FBefore and FAfter.
  if (node) node->FItem = item;
  return node;
}

void* TBCBaseList::GetNextI(TBCPosition& pos) const {
  if (!pos) return nullptr;
  void* item = pos->FItem;
  // pos has left the node before the item is returned, so the caller may remove that node and go
  // on walking. A stored null item also returns null; the end shows only in pos.
  pos = pos->FAfter;
  return item;
}

TBCPosition TBCBaseList::FindI(void* item) const {
  for (TBCNode* node = FHeadNode; node; node = node->FAfter)
    if (node->FItem == item) return node;
  return nullptr;
}

TBCPosition TBCBaseList::AddHeadI(void* item) {
  TBCNode* node = NewNode(item);
  // Failing here, before any link is touched, leaves the list as it was.
  if (!node) return nullptr;
  node->FBefore = nullptr;
  node->FAfter = FHeadNode;
  if (FHeadNode)
    FHeadNode->FBefore = node;
  else
    FTailNode = node;
  FHeadNode = node;
  ++FNodeCount;
  return node;
}

TBCPosition TBCBaseList::AddTailI(void* item) {
  TBCNode* node = NewNode(item);
  if (!node) return nullptr;
  node->FAfter = nullptr;
  node->FBefore = FTailNode;
  if (FTailNode)
    FTailNode->FAfter = node;
  else
    FHeadNode = node;
  FTailNode = node;
  ++FNodeCount;
  return node;
}

TBCPosition TBCBaseList::AddAfterI(TBCPosition pos, void* item) {
  if (!pos) return AddHeadI(item);
  if (pos == FTailNode) return AddTailI(item);
  TBCNode* after = pos->FAfter;
  BCAssert(after != nullptr);
  TBCNode* node = NewNode(item);
  if (!node) return nullptr;
  node->FBefore = pos;
  node->FAfter = after;
  pos->FAfter = node;
  after->FBefore = node;
  ++FNodeCount;
  return node;
}

TBCPosition TBCBaseList::AddBeforeI(TBCPosition pos, void* item) {
  if (!pos) return AddTailI(item);
  if (pos == FHeadNode) return AddHeadI(item);
  TBCNode* before = pos->FBefore;
  BCAssert(before != nullptr);
  TBCNode* node = NewNode(item);
  if (!node) return nullptr;
  node->FBefore = before;
  node->FAfter = pos;
  before->FAfter = node;
  pos->FBefore = node;
  ++FNodeCount;
  return node;
}

bool TBCBaseList::AddHead(const TBCBaseList& list) {
  // Walks the source backwards because each insertion lands in front of the last: adding [a, b] to
  // [x] inserts b, then a, giving [a, b, x].
  for (TBCNode* node = list.FTailNode; node; node = node->FBefore)
    if (!AddHeadI(node->FItem)) return false;
  return true;
}

bool TBCBaseList::AddTail(const TBCBaseList& list) {
  for (TBCNode* node = list.FHeadNode; node; node = node->FAfter)
    if (!AddTailI(node->FItem)) return false;
  return true;
}

bool TBCBaseList::AddAfter(TBCPosition pos, const TBCBaseList& list) {
  // pos follows the node just inserted, which keeps the source order. A null pos puts the first
  // item at the head and the rest behind it. After a failure the items already inserted stay.
  for (TBCNode* node = list.FHeadNode; node; node = node->FAfter) {
    pos = AddAfterI(pos, node->FItem);
    if (!pos) return false;
  }
  return true;
}

bool TBCBaseList::AddBefore(TBCPosition pos, const TBCBaseList& list) {
  for (TBCNode* node = list.FTailNode; node; node = node->FBefore) {
    pos = AddBeforeI(pos, node->FItem);
    if (!pos) return false;
  }
  return true;
}

void* TBCBaseList::RemoveI(TBCPosition pos) {
  if (!pos) return nullptr;
  if (pos->FBefore)
    pos->FBefore->FAfter = pos->FAfter;
  else
    FHeadNode = pos->FAfter;
  if (pos->FAfter)
    pos->FAfter->FBefore = pos->FBefore;
  else
    FTailNode = pos->FBefore;
  // The item is read before the node goes to the cache, which may delete it; pos is no longer
  // valid afterwards.
  void* item = pos->FItem;
  FCache.AddToCache(pos);
  --FNodeCount;
  BCAssert(FNodeCount >= 0);
  return item;
}

void TBCBaseList::RemoveAll() {
  while (TBCNode* node = FHeadNode) {
    FHeadNode = node->FAfter;
    delete node;
  }
  FTailNode = nullptr;
  FNodeCount = 0;
}

bool TBCBaseList::MoveToTail(TBCPosition pos, TBCBaseList* dest) {
  if (!pos) return true;
  int moved = 0;
  // Counted before the splice, while the head's FBefore is still null and ends the walk. Moving up
  // to B from [A, B, C] to [X] counts 2 and leaves [C] and [X, A, B].
  for (TBCNode* node = pos; node; node = node->FBefore) ++moved;
  if (dest->FTailNode) dest->FTailNode->FAfter = FHeadNode;
  if (FHeadNode) FHeadNode->FBefore = dest->FTailNode;
  if (!dest->FHeadNode) dest->FHeadNode = FHeadNode;
  FHeadNode = pos->FAfter;
  if (!FHeadNode) FTailNode = nullptr;
  dest->FTailNode = pos;
  if (FHeadNode) FHeadNode->FBefore = nullptr;
  pos->FAfter = nullptr;
  FNodeCount -= moved;
  dest->FNodeCount += moved;
  return true;
}

bool TBCBaseList::MoveToHead(TBCPosition pos, TBCBaseList* dest) {
  if (!pos) return true;
  int moved = 0;
  // The mirror case: moving from B in [A, B, C] to [X] counts 2 and leaves [A] and [B, C, X].
  for (TBCNode* node = pos; node; node = node->FAfter) ++moved;
  if (dest->FHeadNode) dest->FHeadNode->FBefore = FTailNode;
  if (FTailNode) FTailNode->FAfter = dest->FHeadNode;
  if (!dest->FTailNode) dest->FTailNode = FTailNode;
  FTailNode = pos->FBefore;
  if (!FTailNode) FHeadNode = nullptr;
  dest->FHeadNode = pos;
  if (FTailNode) FTailNode->FAfter = nullptr;
  pos->FBefore = nullptr;
  FNodeCount -= moved;
  dest->FNodeCount += moved;
  return true;
}

void TBCBaseList::Reverse() {
  for (TBCNode* node = FHeadNode; node;) {
    // Saved first, since after the swap FAfter leads back to the node before.
    TBCNode* next = node->FAfter;
    std::swap(node->FBefore, node->FAfter);
    node = next;
  }
  std::swap(FHeadNode, FTailNode);
}
