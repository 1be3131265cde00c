/*
 * Keeps filter registrations in the registry under HKEY_CLASSES_ROOT and answers queries for
 * filters whose pins fit given media types. Registration calls turn their input into a
 * FilterRegistration and store it through WriteEntry; the older pin-by-pin calls read the stored
 * record, change it and write it back through Edit. Queries cache nothing: Matching reads the
 * whole legacy filter category, filters it by merit and pins, and sorts it. The newer interface
 * returns the result as device monikers, the older one as REGFILTER records. Changes to filter
 * registrations hold one process-wide lock, while queries take none.
 */
#include "dshow/FilterMapper.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "com/Com.h"
#include "com/ComObject.h"
#include "com/MonikerEnumerator.h"
#include "dshow/BuiltinClass.h"
#include "dshow/DeviceMoniker.h"
#include "dshow/FilterData.h"
#include "dshow/RegKey.h"
#include "dshow/SystemFilters.h"

namespace kinetra {

namespace {

// Both class ids create the same object, which answers the newer and the older mapper interface
// alike.
const BuiltinClassRegistration registration2(CLSID_FilterMapper2, &BuiltinClassObject<&CreateFilterMapper>);
const BuiltinClassRegistration registration1(CLSID_FilterMapper, &BuiltinClassObject<&CreateFilterMapper>);

// Serialises read-modify-write of registrations within the process.
std::mutex& EditLock() {
  // The mutex is not recursive, so a method that holds it must not call another one that takes it.
  // ReadEntry, WriteEntry and DeleteEntry therefore leave locking to their callers.
  static std::mutex lock;
  return lock;
}

HRESULT FromWin32(LONG r) { return r == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(static_cast<DWORD>(r)); }

// Replaces non-ASCII characters instead of cutting them to a byte. U+0141 cut to 8 bits would
// become 'A' and could turn a malformed class id into one that parses; '?' makes GuidFromString
// reject it.
std::string Ascii(const std::u16string& s) {
  std::string out;
  for (char16_t c : s) out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
  return out;
}

std::u16string ClassKeyPath(REFCLSID clsid) { return u"CLSID\\" + GuidToWString(clsid); }

// One registration as stored. `instance` is the name of its key under the category, `clsid` the
// class it creates; they agree for a default registration but differ for one made by
// RegisterFilterInstance, so several instances can name one class.
struct Entry {
  std::u16string instance;
  CLSID clsid;
  std::u16string name;
  FilterRegistration reg;
};

// Creates the instance key or overwrites its values, so registering again under the same category
// and instance replaces the record. The merit is also stored as a value of its own, which
// ReadEntry reads last.
HRESULT WriteEntry(REFCLSID category, const std::u16string& instance, REFCLSID clsid, const std::u16string& name,
                   const FilterRegistration& reg) {
  RegKey key;
  if (LONG r = key.Create(HKEY_CLASSES_ROOT, InstanceKeyPath(category, instance)); r != ERROR_SUCCESS)
    return FromWin32(r);
  LONG r = key.WriteString(u"FriendlyName", name);
  if (r == ERROR_SUCCESS) r = key.WriteString(u"CLSID", GuidToWString(clsid));
  if (r == ERROR_SUCCESS) r = key.WriteBinary(u"FilterData", EncodeFilterData(reg));
  if (r == ERROR_SUCCESS) r = key.WriteDword(u"Merit", reg.merit);
  if (r != ERROR_SUCCESS) return FromWin32(r);
  // The class key's default value receives the name too; this is the registered name that a filter
  // graph falls back on when a filter is added without one.
  RegKey classKey;
  if (r = classKey.Create(HKEY_CLASSES_ROOT, ClassKeyPath(clsid)); r != ERROR_SUCCESS) return FromWin32(r);
  return FromWin32(classKey.WriteString(u"", name));
}

// False when the instance is missing or names no class.
bool ReadEntry(REFCLSID category, const std::u16string& instance, Entry* out) {
  RegKey key;
  if (key.Open(HKEY_CLASSES_ROOT, InstanceKeyPath(category, instance)) != ERROR_SUCCESS) return false;
  std::u16string text;
  Entry e;
  e.instance = instance;
  // Without a stored merit the filter is not a candidate unless asked for explicitly.
  e.reg.merit = MERIT_DO_NOT_USE;
  // The class id is the one value an entry cannot do without. A missing friendly name leaves the
  // name empty, and missing filter data leaves the registration without pins, but the entry still
  // counts.
  if (!key.ReadString(u"CLSID", &text) || !GuidFromString(Ascii(text), &e.clsid)) return false;
  key.ReadString(u"FriendlyName", &e.name);
  std::vector<BYTE> data;
  if (key.ReadBinary(u"FilterData", &data)) DecodeFilterData(data.data(), data.size(), &e.reg);
  // Read after the filter data so that a stored Merit value has the last word over any merit set
  // before it.
  key.ReadDword(u"Merit", &e.reg.merit);
  *out = std::move(e);
  return true;
}

// Returns an empty list when the category has no Instance key, and passes over subkeys that
// ReadEntry rejects, so one bad entry does not hide the others.
std::vector<Entry> ReadCategory(REFCLSID category) {
  std::vector<Entry> entries;
  RegKey key;
  if (key.Open(HKEY_CLASSES_ROOT, u"CLSID\\" + GuidToWString(category) + u"\\Instance") != ERROR_SUCCESS)
    return entries;
  for (const std::u16string& instance : key.SubKeys()) {
    Entry e;
    if (ReadEntry(category, instance, &e)) entries.push_back(std::move(e));
  }
  return entries;
}

// Looks the instance up first, so that a missing one is reported as ERROR_FILE_NOT_FOUND. The
// class key that WriteEntry also wrote stays in place.
HRESULT DeleteEntry(REFCLSID category, const std::u16string& instance) {
  RegKey parent;
  if (parent.Open(HKEY_CLASSES_ROOT, u"CLSID\\" + GuidToWString(category) + u"\\Instance", KEY_ALL_ACCESS) !=
      ERROR_SUCCESS)
    return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  RegKey existing;
  if (existing.Open(parent.Get(), instance) != ERROR_SUCCESS) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  // The handle served only as the existence test and is closed before its key is deleted.
  existing.Close();
  return FromWin32(RegDeleteTree(parent.Get(), instance.c_str()));
}

// ---- Matching ---------------------------------------------------------------------------

struct SideQuery {
  bool needed;
  // Counts pairs, not GUIDs: a count of 2 means `types` holds four GUIDs, major and subtype in
  // turn.
  DWORD typeCount;
  const GUID* types;  // pairs
  const REGPINMEDIUM* medium;
  const CLSID* category;
  bool render;  // input side only
};

// A null GUID in the question matches everything, even in an exact search. A null GUID in the
// registration is a wildcard only when the search is not exact: asking for MEDIASUBTYPE_RGB24
// finds a pin registered with a null subtype if `exact` is false and misses it if true.
bool GuidMatches(const GUID& asked, const GUID& registered, bool exact) {
  return asked == GUID_NULL || asked == registered || (!exact && registered == GUID_NULL);
}

// Every condition given must hold for this pin, but one asked type pair matching one registered
// pair is enough. Major and subtype must match within the same registered pair. Once types are
// asked for, a pin registered without types cannot match, even if the asked pair is all wildcards.
bool PinMatches(const RegisteredPin& pin, const SideQuery& q, bool exact) {
  if (q.render && !pin.IsRendered()) return false;
  if (q.category && pin.category != *q.category) return false;
  if (q.medium) {
    const bool found = std::any_of(pin.mediums.begin(), pin.mediums.end(), [&](const REGPINMEDIUM& m) {
      return m.clsMedium == q.medium->clsMedium && m.dw1 == q.medium->dw1 && m.dw2 == q.medium->dw2;
    });
    if (!found) return false;
  }
  if (q.typeCount == 0) return true;
  for (DWORD i = 0; i < q.typeCount; ++i)
    for (const RegisteredPinType& t : pin.types)
      if (GuidMatches(q.types[2 * i], t.major, exact) && GuidMatches(q.types[2 * i + 1], t.minor, exact)) return true;
  return false;
}

// A side with no condition passes even if the filter has no pin there. Otherwise a single pin of
// that direction must meet all the conditions; they cannot be shared out between two pins. With
// `needed` alone, having any pin of that direction suffices.
bool SideMatches(const FilterRegistration& reg, bool output, const SideQuery& q, bool exact) {
  const bool constrained = q.needed || q.typeCount || q.medium || q.category || q.render;
  if (!constrained) return true;
  return std::any_of(reg.pins.begin(), reg.pins.end(),
                     [&](const RegisteredPin& pin) { return pin.IsOutput() == output && PinMatches(pin, q, exact); });
}

// Entries at exactly the given merit are included. The result is ordered by falling merit, and the
// stable sort leaves entries of equal merit in the order the registry listed them.
std::vector<Entry> Matching(DWORD merit, bool exact, const SideQuery& in, const SideQuery& out) {
  std::vector<Entry> found;
  for (Entry& e : ReadCategory(CLSID_LegacyAmFilterCategory))
    if (e.reg.merit >= merit && SideMatches(e.reg, false, in, exact) && SideMatches(e.reg, true, out, exact))
      found.push_back(std::move(e));
  std::stable_sort(found.begin(), found.end(),
                   [](const Entry& a, const Entry& b) { return a.reg.merit > b.reg.merit; });
  return found;
}

// ---- The older interface's enumerator ---------------------------------------------------

class RegFilterEnumerator final : public ComObject<IEnumRegFilters> {
 public:
  struct Item {
    CLSID clsid;
    std::u16string name;
  };
  explicit RegFilterEnumerator(std::vector<Item> items, size_t position = 0)
      : items_(std::move(items)), position_(position) {}

  // Each entry is one task-allocator block: the record, then its name.
  HRESULT Next(ULONG count, REGFILTER** filters, ULONG* fetched) override {
    if (!filters) return E_POINTER;
    // Without `fetched` a caller could not tell how many records of a larger request were filled
    // in, so null is accepted only for a count of up to 1.
    if (!fetched && count > 1) return E_INVALIDARG;
    std::lock_guard lock(mutex_);
    ULONG n = 0;
    for (; n < count && position_ < items_.size(); ++n, ++position_) {
      const Item& item = items_[position_];
      // The extra character is the terminating zero. A five-letter name takes sizeof(REGFILTER)
      // plus 12 bytes, and one CoTaskMemFree of the record releases the name with it.
      const size_t bytes = sizeof(REGFILTER) + (item.name.size() + 1) * sizeof(WCHAR);
      auto* block = static_cast<BYTE*>(CoTaskMemAlloc(bytes));
      // Leaves the loop before the position advances, so the item is not lost: the call returns
      // S_FALSE with the records made so far, and the next call starts at this item.
      if (!block) break;
      auto* record = reinterpret_cast<REGFILTER*>(block);
      record->Clsid = item.clsid;
      record->Name = reinterpret_cast<LPWSTR>(block + sizeof(REGFILTER));
      std::memcpy(record->Name, item.name.c_str(), (item.name.size() + 1) * sizeof(WCHAR));
      filters[n] = record;
    }
    if (fetched) *fetched = n;
    return n == count ? S_OK : S_FALSE;
  }
  HRESULT Skip(ULONG count) override {
    std::lock_guard lock(mutex_);
    // Compares with what is left rather than adding first, which cannot overflow because the
    // position never passes the end. With 5 items at position 3, skipping 2 reaches the end with
    // S_OK; skipping 3 also stops there but returns S_FALSE.
    if (items_.size() - position_ < count) {
      position_ = items_.size();
      return S_FALSE;
    }
    position_ += count;
    return S_OK;
  }
  HRESULT Reset() override {
    std::lock_guard lock(mutex_);
    position_ = 0;
    return S_OK;
  }
  // The copy starts at the current position and then moves independently.
  HRESULT Clone(IEnumRegFilters** out) override {
    if (!out) return E_POINTER;
    std::lock_guard lock(mutex_);
    *out = new (std::nothrow) RegFilterEnumerator(items_, position_);
    return *out ? S_OK : E_OUTOFMEMORY;
  }

 private:
  std::mutex mutex_;
  const std::vector<Item> items_;
  size_t position_;
};

// ---- The mapper -------------------------------------------------------------------------

class FilterMapper final : public ComObject<IFilterMapper2, IFilterMapper, IAMFilterData> {
 public:
  // IAMFilterData
  HRESULT ParseFilterData(BYTE* filterData, ULONG size, BYTE** regFilter2) override {
    if (!filterData || !regFilter2) return E_POINTER;
    *regFilter2 = nullptr;
    FilterRegistration reg;
    if (!DecodeFilterData(filterData, size, &reg)) return E_INVALIDARG;
    *regFilter2 = NewRegFilter2Block(reg);
    return *regFilter2 ? S_OK : E_OUTOFMEMORY;
  }

  // The inverse of ParseFilterData. The outputs are cleared before the conversion, so a failure
  // leaves a null pointer and size 0; on success the caller frees the block with CoTaskMemFree.
  HRESULT CreateFilterData(REGFILTER2* regFilter2, BYTE** filterData, ULONG* size) override {
    if (!regFilter2 || !filterData || !size) return E_POINTER;
    *filterData = nullptr;
    *size = 0;
    FilterRegistration reg;
    if (HRESULT hr = FromRegFilter2(*regFilter2, &reg); FAILED(hr)) return hr;
    const std::vector<BYTE> bytes = EncodeFilterData(reg);
    *filterData = static_cast<BYTE*>(CoTaskMemAlloc(bytes.size()));
    if (!*filterData) return E_OUTOFMEMORY;
    std::memcpy(*filterData, bytes.data(), bytes.size());
    *size = static_cast<ULONG>(bytes.size());
    return S_OK;
  }

  // IFilterMapper2
  HRESULT CreateCategory(REFCLSID category, DWORD categoryMerit, LPCWSTR description) override {
    if (!description) return E_POINTER;
    RegKey key;
    if (LONG r = key.Create(HKEY_CLASSES_ROOT, InstanceKeyPath(CLSID_ActiveMovieCategories, GuidToWString(category)));
        r != ERROR_SUCCESS)
      return FromWin32(r);
    LONG r = key.WriteString(u"FriendlyName", description);
    if (r == ERROR_SUCCESS) r = key.WriteString(u"CLSID", GuidToWString(category));
    if (r == ERROR_SUCCESS) r = key.WriteDword(u"Merit", categoryMerit);
    return FromWin32(r);
  }

  // The defaults mirror RegisterFilter: a null category means the legacy category, a null instance
  // the filter's class id as text. A filter registered under another instance name must be removed
  // by that name.
  HRESULT UnregisterFilter(const CLSID* category, LPCOLESTR instance, REFCLSID filter) override {
    std::lock_guard lock(EditLock());
    return DeleteEntry(category ? *category : CLSID_LegacyAmFilterCategory,
                       instance ? std::u16string(instance) : GuidToWString(filter));
  }

  HRESULT RegisterFilter(REFCLSID filter, LPCWSTR name, IMoniker** moniker, const CLSID* category,
                         LPCOLESTR instance, const REGFILTER2* data) override {
    if (!name || !data) return E_POINTER;
    FilterRegistration reg;
    if (HRESULT hr = FromRegFilter2(*data, &reg); FAILED(hr)) return hr;
    CLSID cat = category ? *category : CLSID_LegacyAmFilterCategory;
    std::u16string inst = instance ? std::u16string(instance) : GuidToWString(filter);
    // A device moniker given on the way in names the place of the registration; the
    // caller keeps it. Otherwise a new moniker for the place is handed out.
    const bool given = moniker && *moniker;
    if (given) {
      LPOLESTR display = nullptr;
      if (FAILED((*moniker)->GetDisplayName(nullptr, nullptr, &display))) return E_INVALIDARG;
      // The place named by the moniker overrides both the category and the instance arguments.
      const bool parsed = ParseDeviceMonikerName(display, &cat, &inst);
      CoTaskMemFree(display);
      if (!parsed) return E_INVALIDARG;
    }
    {
      std::lock_guard lock(EditLock());
      if (HRESULT hr = WriteEntry(cat, inst, filter, name, reg); FAILED(hr)) return hr;
    }
    if (moniker && !given) *moniker = CreateDeviceMoniker(cat, inst).Detach();
    return S_OK;
  }

  HRESULT EnumMatchingFilters(IEnumMoniker** out, DWORD flags, BOOL exactMatch, DWORD merit, BOOL inputNeeded,
                              DWORD inputTypeCount, const GUID* inputTypes, const REGPINMEDIUM* mediumIn,
                              const CLSID* pinCategoryIn, BOOL render, BOOL outputNeeded, DWORD outputTypeCount,
                              const GUID* outputTypes, const REGPINMEDIUM* mediumOut,
                              const CLSID* pinCategoryOut) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (flags != 0) return E_INVALIDARG;
    // A count without its array is refused here because PinMatches indexes the array unchecked.
    if ((inputTypeCount && !inputTypes) || (outputTypeCount && !outputTypes)) return E_POINTER;
    const SideQuery in{inputNeeded != 0, inputTypeCount, inputTypes, mediumIn, pinCategoryIn, render != 0};
    const SideQuery outQ{outputNeeded != 0, outputTypeCount, outputTypes, mediumOut, pinCategoryOut, false};
    std::vector<ComPtr<IMoniker>> monikers;
    for (const Entry& e : Matching(merit, exactMatch != 0, in, outQ))
      monikers.push_back(CreateDeviceMoniker(CLSID_LegacyAmFilterCategory, e.instance));
    ComPtr<IEnumMoniker> enumerator = CreateMonikerEnumerator(std::move(monikers));
    if (!enumerator) return E_OUTOFMEMORY;
    *out = enumerator.Detach();
    return S_OK;
  }

  // IFilterMapper
  HRESULT RegisterFilter(CLSID filter, LPCWSTR name, DWORD merit) override {
    if (!name) return E_POINTER;
    FilterRegistration reg;
    // The record starts without pins, which RegisterPin and then RegisterPinType add. Registering
    // the filter again this way drops the pins recorded before.
    reg.merit = merit;
    std::lock_guard lock(EditLock());
    return WriteEntry(CLSID_LegacyAmFilterCategory, GuidToWString(filter), filter, name, reg);
  }

  HRESULT RegisterFilterInstance(CLSID filter, LPCWSTR name, CLSID* instance) override {
    if (!name || !instance) return E_POINTER;
    *instance = NewGuid();
    std::lock_guard lock(EditLock());
    // The new instance starts with the pins and merit of the filter's main registration, or with a
    // default registration if there is none. It is a copy: later RegisterPin calls change only the
    // main one.
    Entry main;
    const FilterRegistration reg =
        ReadEntry(CLSID_LegacyAmFilterCategory, GuidToWString(filter), &main) ? main.reg : FilterRegistration{};
    return WriteEntry(CLSID_LegacyAmFilterCategory, GuidToWString(*instance), filter, name, reg);
  }

  HRESULT RegisterPin(CLSID filter, LPCWSTR name, BOOL rendered, BOOL output, BOOL zero, BOOL many,
                      CLSID connectsToFilter, LPCWSTR connectsToPin) override {
    if (!name) return E_POINTER;
    // Edit needs an existing registration, so the filter must be registered before its pins.
    return Edit(filter, [&](FilterRegistration& reg) {
      RegisteredPin pin;
      pin.name = name;
      pin.flags = (rendered ? REG_PINFLAG_B_RENDERER : 0) | (output ? REG_PINFLAG_B_OUTPUT : 0) |
                  (zero ? REG_PINFLAG_B_ZERO : 0) | (many ? REG_PINFLAG_B_MANY : 0);
      pin.connectsToFilter = connectsToFilter;
      if (connectsToPin) pin.connectsToPin = connectsToPin;
      // Registering a pin again replaces it, types included.
      if (RegisteredPin* old = FindPin(reg, name))
        *old = std::move(pin);
      else
        reg.pins.push_back(std::move(pin));
      return S_OK;
    });
  }

  HRESULT RegisterPinType(CLSID filter, LPCWSTR pinName, CLSID majorType, CLSID subType) override {
    if (!pinName) return E_POINTER;
    return Edit(filter, [&](FilterRegistration& reg) {
      RegisteredPin* pin = FindPin(reg, pinName);
      if (!pin) return VFW_E_NOT_FOUND;
      // Appends without looking for duplicates; to start the list afresh, register the pin again.
      pin->types.push_back({majorType, subType});
      return S_OK;
    });
  }

  HRESULT UnregisterFilter(CLSID filter) override {
    std::lock_guard lock(EditLock());
    return DeleteEntry(CLSID_LegacyAmFilterCategory, GuidToWString(filter));
  }

  HRESULT UnregisterFilterInstance(CLSID instance) override {
    std::lock_guard lock(EditLock());
    return DeleteEntry(CLSID_LegacyAmFilterCategory, GuidToWString(instance));
  }

  HRESULT UnregisterPin(CLSID filter, LPCWSTR name) override {
    if (!name) return E_POINTER;
    return Edit(filter, [&](FilterRegistration& reg) {
      auto it = std::find_if(reg.pins.begin(), reg.pins.end(), [&](const RegisteredPin& p) { return p.name == name; });
      if (it == reg.pins.end()) return VFW_E_NOT_FOUND;
      reg.pins.erase(it);
      return S_OK;
    });
  }

  HRESULT EnumMatchingFilters(IEnumRegFilters** out, DWORD merit, BOOL inputNeeded, CLSID inMajor, CLSID inSub,
                              BOOL render, BOOL outputNeeded, CLSID outMajor, CLSID outSub) override {
    if (!out) return E_POINTER;
    const GUID inTypes[2] = {inMajor, inSub}, outTypes[2] = {outMajor, outSub};
    // Two null GUIDs must count as no type at all. Passed on as a wildcard pair they would still
    // demand a pin with at least one registered type. If only one is null, it acts as a wildcard
    // beside the other.
    const bool inTyped = inMajor != GUID_NULL || inSub != GUID_NULL;
    const bool outTyped = outMajor != GUID_NULL || outSub != GUID_NULL;
    const SideQuery in{inputNeeded != 0, inTyped ? 1u : 0u, inTypes, nullptr, nullptr, render != 0};
    const SideQuery outQ{outputNeeded != 0, outTyped ? 1u : 0u, outTypes, nullptr, nullptr, false};
    std::vector<RegFilterEnumerator::Item> items;
    for (Entry& e : Matching(merit, false, in, outQ)) items.push_back({e.clsid, std::move(e.name)});
    *out = new (std::nothrow) RegFilterEnumerator(std::move(items));
    return *out ? S_OK : E_OUTOFMEMORY;
  }

 private:
  // Returns the first pin of that name, or null. The pointer goes into reg.pins and is invalid
  // once pins are added or removed.
  static RegisteredPin* FindPin(FilterRegistration& reg, const std::u16string& name) {
    auto it = std::find_if(reg.pins.begin(), reg.pins.end(), [&](const RegisteredPin& p) { return p.name == name; });
    return it == reg.pins.end() ? nullptr : &*it;
  }

  // Reads the legacy registration of `filter`, changes it and writes it back.
  template <class Change>
  static HRESULT Edit(REFCLSID filter, Change change) {
    // Held from the read to the write, so two threads adding pins to one filter cannot overwrite
    // each other's change. `change` runs under the lock and must not call a method that takes it.
    std::lock_guard lock(EditLock());
    Entry e;
    if (!ReadEntry(CLSID_LegacyAmFilterCategory, GuidToWString(filter), &e)) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    // A failed change returns before the write, leaving the stored registration as it was.
    if (HRESULT hr = change(e.reg); FAILED(hr)) return hr;
    return WriteEntry(CLSID_LegacyAmFilterCategory, e.instance, e.clsid, e.name, e.reg);
  }

  static GUID NewGuid() {
    static std::mutex lock;
    static std::random_device device;
    static std::mt19937_64 engine(device());
    // The engine is shared and changes with every draw, so both draws happen under the lock.
    std::lock_guard guard(lock);
    GUID g;
    const uint64_t a = engine(), b = engine();
    std::memcpy(&g, &a, 8);
    std::memcpy(reinterpret_cast<BYTE*>(&g) + 8, &b, 8);
    // Keeps the low 12 bits and sets the top four to the version: 0xABCD becomes 0x4BCD. The next
    // line does the same for the variant's two bits: 0xFF becomes 0xBF.
    g.Data3 = static_cast<uint16_t>((g.Data3 & 0x0FFF) | 0x4000);  // version 4
    g.Data4[0] = static_cast<uint8_t>((g.Data4[0] & 0x3F) | 0x80);  // variant
    return g;
  }
};

}  // namespace

// Calls EnsureSystemFilters before any mapper exists, so it has run by the time the first query is
// made. The creation reference is released after QueryInterface, which leaves the caller's as the
// only one, or destroys the object if the interface is not supported.
HRESULT CreateFilterMapper(REFIID riid, void** ppv) {
  EnsureSystemFilters();
  auto* mapper = new (std::nothrow) FilterMapper;
  if (!mapper) return E_OUTOFMEMORY;
  const HRESULT hr = mapper->QueryInterface(riid, ppv);
  mapper->Release();
  return hr;
}

}  // namespace kinetra
