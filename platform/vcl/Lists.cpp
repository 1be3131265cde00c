/*
 * Keeps two index-checked lists on top of std::vector: TList stores bare pointers and does nothing
 * to what they point at, while TInterfaceList stores counted references behind a recursive lock.
 * Both report a bad index through IndexError, before anything is changed. In TInterfaceList the
 * methods that drop items first move the references into a local declared ahead of the lock guard.
 * Locals are destroyed in reverse order, so the lock goes first and the references after it.
 */
#include "vcl/Lists.h"
#include "vcl/Consts.h"

#include <algorithm>

namespace {
[[noreturn]] void IndexError(int index) { throw EListError(Format(SListIndexError, index)); }
}  // namespace

// --- TList ------------------------------------------------------------------------

void TList::Check(int index) const {
  if (index < 0 || index >= GetCount()) IndexError(index);
}

int TList::Add(void* item) {
  items_.push_back(item);
  return GetCount() - 1;
}

void TList::Insert(int index, void* item) {
  // An index equal to the count is allowed here and appends.
  if (index < 0 || index > GetCount()) IndexError(index);
  items_.insert(items_.begin() + index, item);
}

void TList::Delete(int index) {
  Check(index);
  items_.erase(items_.begin() + index);
}

// Null is searched for like any other value, so Remove(nullptr) takes out the first null item.
int TList::Remove(void* item) {
  int index = IndexOf(item);
  if (index >= 0) Delete(index);
  return index;
}

void* TList::Extract(void* item) {
  int index = IndexOf(item);
  if (index < 0) return nullptr;
  Delete(index);
  return item;
}

int TList::IndexOf(void* item) const {
  auto it = std::find(items_.begin(), items_.end(), item);
  return it == items_.end() ? -1 : static_cast<int>(it - items_.begin());
}

// clear() alone would keep the storage; shrink_to_fit asks for it to be given back.
void TList::Clear() {
  items_.clear();
  items_.shrink_to_fit();
}

void TList::Pack() { std::erase(items_, nullptr); }

void TList::Exchange(int index1, int index2) {
  Check(index1);
  Check(index2);
  std::swap(items_[static_cast<size_t>(index1)], items_[static_cast<size_t>(index2)]);
}

// newIndex is the item's position in the finished list. With A, B, C, D, Move(0, 2) erases A,
// leaving B, C, D, and inserts it at 2: B, C, A, D. Both indexes are checked before the erase, so
// a bad one leaves the list as it was.
void TList::Move(int curIndex, int newIndex) {
  if (curIndex == newIndex) return;
  Check(newIndex);
  void* item = Get(curIndex);
  items_.erase(items_.begin() + curIndex);
  items_.insert(items_.begin() + newIndex, item);
}

void TList::Sort(TListSortCompare compare) {
  // Items that compare as 0 keep their present order.
  std::stable_sort(items_.begin(), items_.end(), [compare](void* a, void* b) { return compare(a, b) < 0; });
}

void TList::SetCount(int count) {
  // Tested before the cast, which would turn a negative count into a huge size.
  if (count < 0) IndexError(count);
  items_.resize(static_cast<size_t>(count), nullptr);
}

void TList::SetCapacity(int capacity) {
  if (capacity < GetCount()) IndexError(capacity);
  // reserve never shrinks, so a capacity between the count and the present capacity changes
  // nothing.
  items_.reserve(static_cast<size_t>(capacity));
}

void* TList::Get(int index) const {
  Check(index);
  return items_[static_cast<size_t>(index)];
}

void TList::Put(int index, void* item) {
  Check(index);
  items_[static_cast<size_t>(index)] = item;
}

// --- TInterfaceList ---------------------------------------------------------------

TInterfaceList::~TInterfaceList() { Clear(); }

// Takes no lock itself; the caller must hold it so that the size cannot change before the index is
// used.
void TInterfaceList::Check(int index) const {
  if (index < 0 || index >= static_cast<int>(items_.size())) IndexError(index);
}

int TInterfaceList::Add(IUnknown* item) {
  std::lock_guard guard(lock_);
  items_.emplace_back(item);
  return static_cast<int>(items_.size()) - 1;
}

void TInterfaceList::Insert(int index, IUnknown* item) {
  std::lock_guard guard(lock_);
  if (index < 0 || index > static_cast<int>(items_.size())) IndexError(index);
  items_.insert(items_.begin() + index, ComPtr<IUnknown>(item));
}

void TInterfaceList::Delete(int index) {
  // A last Release may run the object's destructor, which must be free to use this list or wait
  // for another thread. If the caller holds Lock, the release still happens under that outer lock.
  ComPtr<IUnknown> released;  // released after the lock is dropped
  std::lock_guard guard(lock_);
  Check(index);
  released = std::move(items_[static_cast<size_t>(index)]);
  items_.erase(items_.begin() + index);
}

int TInterfaceList::Remove(IUnknown* item) {
  ComPtr<IUnknown> released;  // released after the lock is dropped
  std::lock_guard guard(lock_);
  // Locks again inside the held lock, which works because the mutex is recursive. Search and erase
  // share one lock, so the index cannot go stale.
  int index = IndexOf(item);
  if (index >= 0) {
    released = std::move(items_[static_cast<size_t>(index)]);
    items_.erase(items_.begin() + index);
  }
  return index;
}

// Compares interface pointers, not COM identity: two interfaces of one object can count as
// different items.
int TInterfaceList::IndexOf(IUnknown* item) const {
  std::lock_guard guard(lock_);
  for (size_t i = 0; i < items_.size(); ++i)
    if (items_[i].Get() == item) return static_cast<int>(i);
  return -1;
}

void TInterfaceList::Clear() {
  std::vector<ComPtr<IUnknown>> released;
  std::lock_guard guard(lock_);
  released.swap(items_);
}

void TInterfaceList::Exchange(int index1, int index2) {
  std::lock_guard guard(lock_);
  Check(index1);
  Check(index2);
  items_[static_cast<size_t>(index1)].Swap(items_[static_cast<size_t>(index2)]);
}

ComPtr<IUnknown> TInterfaceList::Last() const {
  std::lock_guard guard(lock_);
  // An empty list gives index -1, which Get rejects with EListError.
  return Get(static_cast<int>(items_.size()) - 1);
}

// The count may be out of date on return; hold Lock around a loop that relies on it.
int TInterfaceList::GetCount() const {
  std::lock_guard guard(lock_);
  return static_cast<int>(items_.size());
}

void TInterfaceList::SetCount(int count) {
  std::vector<ComPtr<IUnknown>> released;
  std::lock_guard guard(lock_);
  if (count < 0) IndexError(count);
  while (static_cast<int>(items_.size()) > count) {
    released.push_back(std::move(items_.back()));
    items_.pop_back();
  }
  items_.resize(static_cast<size_t>(count));
}

int TInterfaceList::GetCapacity() const {
  std::lock_guard guard(lock_);
  return static_cast<int>(items_.capacity());
}

void TInterfaceList::SetCapacity(int capacity) {
  std::lock_guard guard(lock_);
  if (capacity < static_cast<int>(items_.size())) IndexError(capacity);
  items_.reserve(static_cast<size_t>(capacity));
}

ComPtr<IUnknown> TInterfaceList::Get(int index) const {
  std::lock_guard guard(lock_);
  Check(index);
  // The copy is made under the lock and holds its own reference, so the object stays alive even if
  // another thread deletes the item.
  return items_[static_cast<size_t>(index)];
}

void TInterfaceList::Put(int index, IUnknown* item) {
  ComPtr<IUnknown> released;
  std::lock_guard guard(lock_);
  Check(index);
  released = std::move(items_[static_cast<size_t>(index)]);
  items_[static_cast<size_t>(index)] = item;
}
