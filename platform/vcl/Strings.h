// TStrings: an ordered list of UTF-8 strings, each with an object pointer for the program
// (not owned, never read by the list), the item lists of list boxes, combo boxes and
// memos. A sorted list keeps its strings in ascending order (ASCII case-insensitive) and
// inserts added strings in place. OnChange runs after every change, or once at the
// outermost EndUpdate for changes made between BeginUpdate and EndUpdate. Forms store the
// strings as the list property "Strings". Index errors raise EListError "List index out
// of bounds (<index>)". User-interface thread only (no lock).
#pragma once

#include <string>
#include <vector>

#include "vcl/Classes.h"

class TStrings : public TPersistent {
  KINETRA_CLASS(TStrings, TPersistent)

 public:
  TStrings() = default;

  int GetCount() const { return static_cast<int>(items_.size()); }
  const std::string& Get(int index) const;
  // EListError on a sorted list (the position is the sort's to decide).
  void Put(int index, const std::string& s);
  // The index the string went to.
  int Add(const std::string& s) { return AddObject(s, nullptr); }
  int AddObject(const std::string& s, TObject* object);
  TObject* GetObject(int index) const;
  void PutObject(int index, TObject* object);
  // EListError on a sorted list.
  void Insert(int index, const std::string& s);
  void Delete(int index);
  void Clear();
  // The first string equal to s (ASCII case-insensitive), or -1.
  int IndexOf(const std::string& s) const;

  // The strings joined, each followed by a line break; SetText splits at "\n" ("\r\n"
  // counts as one break).
  std::string GetText() const;
  void SetText(const std::string& text);

  bool GetSorted() const { return sorted_; }
  void SetSorted(bool sorted);

  void BeginUpdate() { ++updates_; }
  void EndUpdate();

  void Assign(TPersistent* source) override;
  void DefineProperties(TFiler& filer) override;

  TNotifyEvent OnChange;

 private:
  void Check(int index) const;
  void Changed();

  struct Item {
    std::string String;
    TObject* Object;
  };
  std::vector<Item> items_;
  bool sorted_ = false;
  int updates_ = 0;
  bool pending_ = false;  // a change made during an update
};
