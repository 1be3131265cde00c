#include <cstdio>
#include <iostream>

#include "GraphTool.h"
#include "GuidNames.h"
#include "com/Com.h"
#include "com/Variant.h"
#include "dshow/FilterData.h"
#include "win32/Unicode.h"

namespace kinetra::graphtool {

namespace {

std::string Hex(DWORD value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", unsigned(value));
  return text;
}

std::string ReadText(IPropertyBag* bag, const char16_t* name) {
  VARIANT v;
  VariantInit(&v);
  std::string text;
  if (SUCCEEDED(bag->Read(name, &v, nullptr)) && v.vt == VT_BSTR && v.bstrVal) text = Utf16ToUtf8(v.bstrVal);
  VariantClear(&v);
  return text;
}

// The registered pins in words: direction, name, flags and media types.
std::vector<std::string> DescribePins(const FilterRegistration& registration) {
  std::vector<std::string> pins;
  for (const RegisteredPin& pin : registration.pins) {
    std::string line = std::string(pin.IsOutput() ? "out " : "in  ") + "\"" + Utf16ToUtf8(pin.name) + "\"";
    if (pin.IsRendered()) line += " (rendered)";
    if (pin.flags & REG_PINFLAG_B_MANY) line += " (many)";
    if (pin.flags & REG_PINFLAG_B_ZERO) line += " (optional)";
    for (const RegisteredPinType& type : pin.types) {
      line += type.major == GUID_NULL ? "\n        any type" : "\n        " + MajorTypeName(type.major);
      if (type.major != GUID_NULL) line += type.minor == GUID_NULL ? " (any subtype)" : " " + SubtypeName(type.minor);
    }
    pins.push_back(std::move(line));
  }
  return pins;
}

// The merit of a category (its "Merit" value) or of a filter, with its registered pins
// (from its "FilterData").
void ReadRegistration(IPropertyBag* bag, ListedFilter* entry) {
  VARIANT v;
  VariantInit(&v);
  if (SUCCEEDED(bag->Read(u"Merit", &v, nullptr)) && (v.vt == VT_I4 || v.vt == VT_UI4)) entry->merit = Hex(DWORD(v.lVal));
  VariantClear(&v);
  if (SUCCEEDED(bag->Read(u"FilterData", &v, nullptr)) && v.vt == (VT_ARRAY | VT_UI1) && v.parray) {
    LONG lower = 0, upper = -1;
    void* data = nullptr;
    if (SUCCEEDED(SafeArrayGetLBound(v.parray, 1, &lower)) && SUCCEEDED(SafeArrayGetUBound(v.parray, 1, &upper)) &&
        SUCCEEDED(SafeArrayAccessData(v.parray, &data))) {
      FilterRegistration registration;
      if (DecodeFilterData(static_cast<const BYTE*>(data), size_t(upper - lower + 1), &registration)) {
        if (entry->merit == "-") entry->merit = Hex(registration.merit);
        entry->pins = DescribePins(registration);
      }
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
  std::vector<ListedFilter> entries;
  ComPtr<IEnumMoniker> e;
  if (devices->CreateClassEnumerator(category, &e, 0) != S_OK || !e) return entries;
  for (;;) {
    ComPtr<IMoniker> moniker;
    ULONG fetched = 0;
    if (e->Next(1, &moniker, &fetched) != S_OK || !moniker) break;
    ComPtr<IPropertyBag> bag;
    if (FAILED(moniker->BindToStorage(nullptr, nullptr, IID_PPV_ARGS(&bag))) || !bag) continue;
    ListedFilter entry;
    entry.name = ReadText(bag.Get(), u"FriendlyName");
    entry.clsid = ReadText(bag.Get(), u"CLSID");
    ReadRegistration(bag.Get(), &entry);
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
    if (FAILED(CLSIDFromString(Utf8ToUtf16(category.clsid).c_str(), &clsid))) continue;
    for (const ListedFilter& filter : ListCategory(clsid))
      std::cout << "    " << filter.name << " " << filter.clsid << " merit " << filter.merit << "\n";
  }
  return 0;
}

}  // namespace kinetra::graphtool
