/*
 * Lists the filter categories and the filters registered in them, through the system device
 * enumerator. ListCategory turns each moniker of a category into a ListedFilter: the names come
 * from its property bag, the merit and pins from ReadRegistration. Categories runs it on the
 * category of categories, then on the CLSID of each entry found. COM must be initialized on the
 * calling thread first.
 */
#include <cstdio>
#include <iostream>

#include "GraphTool.h"
#include "GuidNames.h"
#include "com/Com.h"
#include "com/Variant.h"
#include "dshow/Uuids.h"
#include "win32/Unicode.h"

namespace kinetra::graphtool {

namespace {

std::string Hex(DWORD value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", unsigned(value));
  return text;
}

// A value that is absent or no string gives an empty text. VariantClear frees whatever was read,
// of either kind.
std::string ReadText(IPropertyBag* bag, const char16_t* name) {
  VARIANT v;
  VariantInit(&v);
  std::string text;
  if (SUCCEEDED(bag->Read(name, &v, nullptr)) && v.vt == VT_BSTR && v.bstrVal) text = Utf16ToUtf8(v.bstrVal);
  VariantClear(&v);
  return text;
}

// A media type may leave out a GUID; it then counts as GUID_NULL, which DescribePins shows as
// "any".
GUID Guid(const GUID* guid) { return guid ? *guid : GUID_NULL; }

// The registered pins in words: direction, name, flags and media types.
std::vector<std::string> DescribePins(const REGFILTER2& registration) {
  std::vector<std::string> pins;
  for (ULONG i = 0; i < registration.cPins; ++i) {
    const REGFILTERPINS& pin = registration.rgPins[i];
    std::string line = std::string(pin.bOutput ? "out " : "in  ") + "\"" + Utf16ToUtf8(pin.strName ? pin.strName : u"") + "\"";
    if (pin.bRendered) line += " (rendered)";
    if (pin.bMany) line += " (many)";
    if (pin.bZero) line += " (optional)";
    for (UINT t = 0; t < pin.nMediaTypes; ++t) {
      const GUID major = Guid(pin.lpMediaType[t].clsMajorType), minor = Guid(pin.lpMediaType[t].clsMinorType);
      line += major == GUID_NULL ? "\n        any type" : "\n        " + MajorTypeName(major);
      if (major != GUID_NULL) line += minor == GUID_NULL ? " (any subtype)" : " " + SubtypeName(minor);
    }
    pins.push_back(std::move(line));
  }
  return pins;
}

// The merit of a category (its "Merit" value) or of a filter, with its registered pins
// (its "FilterData" as the mapper reads it).
void ReadRegistration(IPropertyBag* bag, IAMFilterData* filterData, ListedFilter* entry) {
  VARIANT v;
  VariantInit(&v);
  if (SUCCEEDED(bag->Read(u"Merit", &v, nullptr)) && (v.vt == VT_I4 || v.vt == VT_UI4)) entry->merit = Hex(DWORD(v.lVal));
  // Clearing also empties the variant, so it can take the next value.
  VariantClear(&v);
  if (SUCCEEDED(bag->Read(u"FilterData", &v, nullptr)) && v.vt == (VT_ARRAY | VT_UI1) && v.parray) {
    // The bounds are inclusive: 0 to 95 means 96 bytes.
    LONG lower = 0, upper = -1;
    void* data = nullptr;
    if (SUCCEEDED(SafeArrayGetLBound(v.parray, 1, &lower)) && SUCCEEDED(SafeArrayGetUBound(v.parray, 1, &upper)) &&
        SUCCEEDED(SafeArrayAccessData(v.parray, &data))) {
      BYTE* block = nullptr;
      if (filterData &&
          SUCCEEDED(filterData->ParseFilterData(static_cast<BYTE*>(data), ULONG(upper - lower + 1), &block)) && block) {
        const REGFILTER2& registration = *reinterpret_cast<const REGFILTER2*>(block);
        // The merit inside the filter data counts only while the entry still shows "-", so a
        // separate "Merit" value wins.
        if (entry->merit == "-") entry->merit = Hex(registration.dwMerit);
        entry->pins = DescribePins(registration);
        // The registration lies in this block, so its merit and pins are copied into the entry
        // before it is freed.
        CoTaskMemFree(block);
      }
      // The array must be unlocked before VariantClear, which cannot destroy a locked one.
      SafeArrayUnaccessData(v.parray);
    }
  }
  VariantClear(&v);
}

}  // namespace

std::vector<ListedFilter> ListCategory(REFCLSID category) {
  ComPtr<ICreateDevEnum> devices;
  Check(CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&devices)),
        "cannot create the system device enumerator");
  ComPtr<IAMFilterData> filterData;
  // The result is not checked because the mapper is optional: without it the entries are still
  // listed, but with no pins and only the merit from the bag.
  CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&filterData));
  std::vector<ListedFilter> entries;
  ComPtr<IEnumMoniker> e;
  // An empty category answers S_FALSE with no enumerator, which is a success code, so the test is
  // for S_OK itself. Failures also give an empty list.
  if (devices->CreateClassEnumerator(category, &e, 0) != S_OK || !e) return entries;
  for (;;) {
    ComPtr<IMoniker> moniker;
    ULONG fetched = 0;
    if (e->Next(1, &moniker, &fetched) != S_OK || !moniker) break;
    ComPtr<IPropertyBag> bag;
    // An entry whose properties cannot be opened is left out and the listing goes on.
    if (FAILED(moniker->BindToStorage(nullptr, nullptr, IID_PPV_ARGS(&bag))) || !bag) continue;
    ListedFilter entry;
    entry.name = ReadText(bag.Get(), u"FriendlyName");
    entry.clsid = ReadText(bag.Get(), u"CLSID");
    ReadRegistration(bag.Get(), filterData.Get(), &entry);
    // The entry holds on to the moniker, so a caller can still bind to the filter after the
    // enumeration ends.
    entry.moniker = moniker;
    entries.push_back(std::move(entry));
  }
  return entries;
}

int Categories(bool withFilters) {
  const std::vector<ListedFilter> categories = ListCategory(CLSID_ActiveMovieCategories);
  if (categories.empty()) throw ToolError("no filter categories are registered");
  for (const ListedFilter& category : categories) {
    std::cout << category.name << " " << category.clsid << " merit " << category.merit << "\n";
    if (!withFilters) continue;
    CLSID clsid;
    // A category whose CLSID text does not parse keeps its own line but lists no filters.
    if (FAILED(CLSIDFromString(Utf8ToUtf16(category.clsid).c_str(), &clsid))) continue;
    for (const ListedFilter& filter : ListCategory(clsid))
      std::cout << "    " << filter.name << " " << filter.clsid << " merit " << filter.merit << "\n";
  }
  return 0;
}

}  // namespace kinetra::graphtool
