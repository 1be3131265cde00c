// TBCBaseList: a doubly linked list of untyped pointers whose positions are its nodes,
// with a per-list cache of free nodes (TBCNodeCache) that later insertions reuse. The list
// never owns the items. It does no locking: its owner serialises access.
//
// Operations ending in I take and return untyped items; a typed list wraps them. A null
// position stands before the head when walking forward and after the tail when walking
// backward.
#pragma once

#include <string>

class TBCNode {
 public:
  TBCNode* FBefore = nullptr;
  // The next node; while the node sits in a cache, the next cached node.
  TBCNode* FAfter = nullptr;
  void* FItem = nullptr;
};

using TBCPosition = TBCNode*;

class TBCNodeCache {
 public:
  explicit TBCNodeCache(int cacheSize) : FCapacity(cacheSize) {}
  ~TBCNodeCache();
  TBCNodeCache(const TBCNodeCache&) = delete;
  TBCNodeCache& operator=(const TBCNodeCache&) = delete;

  // Keeps the node when there is room, else frees it.
  void AddToCache(TBCNode* node);
  // A cached node, or null when the cache is empty.
  TBCNode* RemoveFromCache();
  int Held() const { return FHeld; }
  int Capacity() const { return FCapacity; }

 private:
  const int FCapacity;
  int FHeld = 0;
  TBCNode* FTop = nullptr;
};

class TBCBaseList {
 public:
  // The name is accepted and not kept.
  TBCBaseList(const std::string& name, int cacheSize);
  ~TBCBaseList();
  TBCBaseList(const TBCBaseList&) = delete;
  TBCBaseList& operator=(const TBCBaseList&) = delete;

  int GetCountI() const { return FNodeCount; }
  TBCPosition GetHeadPositionI() const { return FHeadNode; }
  TBCPosition GetTailPositionI() const { return FTailNode; }
  TBCPosition Next(TBCPosition pos) const { return pos ? pos->FAfter : FHeadNode; }
  TBCPosition Prev(TBCPosition pos) const { return pos ? pos->FBefore : FTailNode; }
  void* GetI(TBCPosition pos) const { return pos ? pos->FItem : nullptr; }
  // The item at pos, advancing pos (null after the tail); null for a null pos.
  void* GetNextI(TBCPosition& pos) const;
  // The first node holding item (pointer identity), or null.
  TBCPosition FindI(void* item) const;

  // Each returns the new node, or null when no node could be had (list unchanged).
  TBCPosition AddHeadI(void* item);
  TBCPosition AddTailI(void* item);
  TBCPosition AddAfterI(TBCPosition pos, void* item);
  TBCPosition AddBeforeI(TBCPosition pos, void* item);
  // Copy every item of list in its order; false at the first failed insertion.
  bool AddHead(const TBCBaseList& list);
  bool AddTail(const TBCBaseList& list);
  bool AddAfter(TBCPosition pos, const TBCBaseList& list);
  bool AddBefore(TBCPosition pos, const TBCBaseList& list);

  // Unlink a node and return its item; the node goes to the cache. Null changes nothing.
  void* RemoveI(TBCPosition pos);
  void* RemoveHeadI() { return RemoveI(FHeadNode); }
  void* RemoveTailI() { return RemoveI(FTailNode); }
  // Frees every node (bypassing the cache).
  void RemoveAll();
  // Move the run from the head to pos (included) to the tail of dest, or the run from pos
  // to the tail to the head of dest, without copying. Always true.
  bool MoveToTail(TBCPosition pos, TBCBaseList* dest);
  bool MoveToHead(TBCPosition pos, TBCBaseList* dest);
  void Reverse();

  const TBCNodeCache& Cache() const { return FCache; }

 private:
  TBCNode* NewNode(void* item);

  TBCNode* FHeadNode = nullptr;
  TBCNode* FTailNode = nullptr;
  int FNodeCount = 0;
  TBCNodeCache FCache;
};
