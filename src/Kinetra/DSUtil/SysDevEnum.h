// TSysDevEnum: a snapshot of the device categories the system device enumerator knows
// and of the filters registered in one of them, handing out monikers and created filters
// by position.
//
// Used on the user-interface thread (COM initialised on it); no locking. Failures of the
// platform leave the lists shorter or give null; nothing here throws for them.
#pragma once

#include <string>
#include <vector>

#include "com/ObjIdl.h"
#include "dshow/Strmif.h"
#include "vcl/Classes.h"

struct TDeviceEntry {
  // The device's "FriendlyName", cut to at most 255 bytes at a character boundary; empty
  // when the device has none.
  std::string FriendlyName;
  // The category's GUID or the filter's class; GUID_NULL when the device has no "CLSID"
  // value or its text is not a GUID in registry form.
  GUID CLSID = GUID_NULL;
};

class TSysDevEnum : public TObject {
  KINETRA_CLASS(TSysDevEnum, TObject)

 public:
  // Lists the categories (those registered under CLSID_ActiveMovieCategories); the filter
  // list starts empty.
  TSysDevEnum();
  // As TSysDevEnum(), then SelectGUIDCategory(category).
  explicit TSysDevEnum(REFGUID category);

  int GetCountCategories() const { return static_cast<int>(FCategoryList.size()); }
  // EListError for an index out of range.
  TDeviceEntry GetCategory(int index) const;
  // Lists the filters of the category, in the enumerator's order.
  void SelectGUIDCategory(REFGUID category);
  // SelectGUIDCategory of the category entry at index (EListError out of range).
  void SelectIndexCategory(int index);
  int GetCountFilters() const { return static_cast<int>(FFilterList.size()); }
  TDeviceEntry GetFilter(int index) const;
  // The index of the last filter whose name equals name, letter case ignored by the
  // user's locale; -1 when none does.
  int FilterIndexOfFriendlyName(const std::string& name) const;
  // The moniker of the filter at index, found by position in a fresh enumeration of the
  // selected category (correct while the category is unchanged); null out of range or on
  // any failure.
  ComPtr<IMoniker> GetMoniker(int index) const;
  // The filter created from the entry's moniker; null out of range or on any failure.
  ComPtr<IBaseFilter> GetBaseFilter(int index) const;
  // The filter of the first entry of that class, created; null when none has it.
  ComPtr<IBaseFilter> GetBaseFilter(REFGUID filterClass) const;

  const GUID& SelectedCategory() const { return FSelectedCategory; }

 private:
  static std::vector<TDeviceEntry> GetCat(REFGUID category);

  GUID FSelectedCategory = GUID_NULL;
  std::vector<TDeviceEntry> FCategoryList;
  std::vector<TDeviceEntry> FFilterList;
};
