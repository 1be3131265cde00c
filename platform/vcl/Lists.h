// TList, an ordered list of untyped pointers (items are not owned), and TInterfaceList, a
// list of counted interface references that is safe to use from several threads.
#pragma once

#include <mutex>
#include <vector>

#include "com/Unknown.h"
#include "vcl/Classes.h"

// Index errors raise EListError "List index out of bounds (<index>)". Not thread-safe.
class TList : public TObject {
  KINETRA_CLASS(TList, TObject)

 public:
  using TListSortCompare = int (*)(void* item1, void* item2);

  TList() = default;

  int Add(void* item);
  void Insert(int index, void* item);
  void Delete(int index);
  // Removes the first occurrence and returns its former index, or -1.
  int Remove(void* item);
  // Removes the first occurrence and returns it, or nullptr.
  void* Extract(void* item);
  int IndexOf(void* item) const;
  void Clear();
  // Removes every null item.
  void Pack();
  void Exchange(int index1, int index2);
  void Move(int curIndex, int newIndex);
  // Stable sort by compare (negative, zero or positive like strcmp).
  void Sort(TListSortCompare compare);
  void* First() const { return Get(0); }
  void* Last() const { return Get(GetCount() - 1); }

  int GetCount() const { return static_cast<int>(items_.size()); }
  // Grows with null items or shrinks; negative counts raise EListError.
  void SetCount(int count);
  int GetCapacity() const { return static_cast<int>(items_.capacity()); }
  void SetCapacity(int capacity);
  void* Get(int index) const;
  void Put(int index, void* item);

 private:
  void Check(int index) const;

  std::vector<void*> items_;
};

// Each item holds one reference. Every method takes the list's lock; Lock/Unlock hold it
// across several calls (it is recursive, so the list's own methods may be used meanwhile).
class TInterfaceList : public TObject {
  KINETRA_CLASS(TInterfaceList, TObject)

 public:
  TInterfaceList() = default;
  ~TInterfaceList() override;

  int Add(IUnknown* item);
  void Insert(int index, IUnknown* item);
  void Delete(int index);
  int Remove(IUnknown* item);
  int IndexOf(IUnknown* item) const;
  void Clear();
  void Exchange(int index1, int index2);
  ComPtr<IUnknown> First() const { return Get(0); }
  ComPtr<IUnknown> Last() const;

  int GetCount() const;
  void SetCount(int count);
  int GetCapacity() const;
  void SetCapacity(int capacity);
  ComPtr<IUnknown> Get(int index) const;
  void Put(int index, IUnknown* item);

  void Lock() const { lock_.lock(); }
  void Unlock() const { lock_.unlock(); }

 private:
  void Check(int index) const;

  mutable std::recursive_mutex lock_;
  std::vector<ComPtr<IUnknown>> items_;
};
