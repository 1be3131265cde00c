/*
 * Implements the string list on one vector of string and object pairs. Each edit ends in Changed,
 * which either calls OnChange or, inside an update, marks the change pending for the outermost
 * EndUpdate. Adding goes through AddObject, which finds the place in a sorted list, so bulk loads
 * from text, another list or a form keep the order too.
 */
#include "vcl/Strings.h"

#include <algorithm>

#include "vcl/Consts.h"
#include "vcl/Filer.h"

namespace {
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
bool LessText(const std::string& a, const std::string& b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    // Compared as unsigned bytes, so UTF-8 bytes from 0x80 up sort after ASCII even where char is
    // signed.
    return static_cast<unsigned char>(Lower(x)) < static_cast<unsigned char>(Lower(y));
  });
}
}  // namespace

void TStrings::Check(int index) const {
  if (index < 0 || index >= GetCount()) throw EListError(Format(SListIndexError, index));
}

void TStrings::Changed() {
  if (updates_ > 0) {
    pending_ = true;
    return;
  }
  if (OnChange) OnChange(this);
}

void TStrings::EndUpdate() {
  // The test for 0 comes before the decrement, so an unmatched call cannot drive the counter
  // negative.
  if (updates_ == 0 || --updates_ > 0 || !pending_) return;
  pending_ = false;
  Changed();
}

const std::string& TStrings::Get(int index) const {
  Check(index);
  return items_[static_cast<size_t>(index)].String;
}

TObject* TStrings::GetObject(int index) const {
  Check(index);
  return items_[static_cast<size_t>(index)].Object;
}

void TStrings::PutObject(int index, TObject* object) {
  Check(index);
  items_[static_cast<size_t>(index)].Object = object;
  Changed();
}

void TStrings::Put(int index, const std::string& s) {
  if (sorted_) throw EListError("Operation not allowed on sorted list");
  Check(index);
  items_[static_cast<size_t>(index)].String = s;
  Changed();
}

int TStrings::AddObject(const std::string& s, TObject* object) {
  // upper_bound puts a string after those equal to it: adding "B" to a, b, c returns index 2.
  // Duplicates are kept.
  auto at = sorted_ ? std::upper_bound(items_.begin(), items_.end(), s,
                                       [](const std::string& a, const Item& b) { return LessText(a, b.String); })
                    : items_.end();
  // Taken before the insertion, which invalidates the iterator.
  int index = static_cast<int>(at - items_.begin());
  items_.insert(at, Item{s, object});
  Changed();
  return index;
}

void TStrings::Insert(int index, const std::string& s) {
  if (sorted_) throw EListError("Operation not allowed on sorted list");
  // An index equal to the count is allowed and appends.
  if (index < 0 || index > GetCount()) throw EListError(Format(SListIndexError, index));
  items_.insert(items_.begin() + index, Item{s, nullptr});
  Changed();
}

void TStrings::Delete(int index) {
  Check(index);
  items_.erase(items_.begin() + index);
  Changed();
}

void TStrings::Clear() {
  if (items_.empty()) return;
  items_.clear();
  Changed();
}

int TStrings::IndexOf(const std::string& s) const {
  for (size_t i = 0; i < items_.size(); ++i)
    if (SameText(items_[i].String, s)) return static_cast<int>(i);
  return -1;
}

std::string TStrings::GetText() const {
  std::string text;
  for (const Item& item : items_) text += item.String + "\n";
  return text;
}

void TStrings::SetText(const std::string& text) {
  BeginUpdate();
  Clear();
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    // A "\r" just before the break is dropped, and a final break adds no empty string:
    // "a\r\n\nb\n" gives "a", "" and "b".
    size_t stop = end > start && text[end - 1] == '\r' ? end - 1 : end;
    Add(text.substr(start, stop - start));
    start = end + 1;
  }
  EndUpdate();
}

void TStrings::SetSorted(bool sorted) {
  if (sorted == sorted_) return;
  sorted_ = sorted;
  if (!sorted_) return;
  // The stable sort keeps strings that differ only in case in their former order. Turning sorting
  // off returns earlier, with the order unchanged and no notification.
  std::stable_sort(items_.begin(), items_.end(),
                   [](const Item& a, const Item& b) { return LessText(a.String, b.String); });
  Changed();
}

void TStrings::Assign(TPersistent* source) {
  auto* other = dynamic_cast<TStrings*>(source);
  if (!other) {
    TPersistent::Assign(source);
    return;
  }
  // Without this test, Clear would empty the source as well.
  if (other == this) return;
  BeginUpdate();
  Clear();
  // Copies the object pointers but not the sorted flag; a sorted target places the strings in its
  // own order.
  for (const Item& item : other->items_) AddObject(item.String, item.Object);
  EndUpdate();
}

void TStrings::DefineProperties(TFiler& filer) {
  filer.DefineProperty(
      "Strings",
      [this](TReader& r) {
        BeginUpdate();
        Clear();
        r.ReadListBegin();
        while (!r.EndOfList()) Add(r.ReadString());
        r.ReadListEnd();
        EndUpdate();
      },
      [this](TWriter& w) {
        w.WriteListBegin();
        // Only the strings are written, so items read back have null objects.
        for (const Item& item : items_) w.WriteString(item.String);
        w.WriteListEnd();
      },
      !items_.empty());
}
