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

// The values of a moniker's property bag that the listing shows.
struct Entry {
  std::string name;
  std::string clsid;
  std::string merit = "-";
};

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

// The merit of a category (its "Merit" value) or of a filter (from its "FilterData").
std::string ReadMerit(IPropertyBag* bag) {
  VARIANT v;
  VariantInit(&v);
  std::string merit = "-";
  if (SUCCEEDED(bag->Read(u"Merit", &v, nullptr)) && (v.vt == VT_I4 || v.vt == VT_UI4)) merit = Hex(DWORD(v.lVal));
  VariantClear(&v);
  if (merit != "-") return merit;
  if (SUCCEEDED(bag->Read(u"FilterData", &v, nullptr)) && v.vt == (VT_ARRAY | VT_UI1) && v.parray) {
    LONG lower = 0, upper = -1;
    void* data = nullptr;
    if (SUCCEEDED(SafeArrayGetLBound(v.parray, 1, &lower)) && SUCCEEDED(SafeArrayGetUBound(v.parray, 1, &upper)) &&
        SUCCEEDED(SafeArrayAccessData(v.parray, &data))) {
      FilterRegistration registration;
      if (DecodeFilterData(static_cast<const BYTE*>(data), size_t(upper - lower + 1), &registration))
        merit = Hex(registration.merit);
      SafeArrayUnaccessData(v.parray);
    }
  }
  VariantClear(&v);
  return merit;
}

std::vector<Entry> List(ICreateDevEnum* devices, REFCLSID category) {
  std::vector<Entry> entries;
  ComPtr<IEnumMoniker> e;
  if (devices->CreateClassEnumerator(category, &e, 0) != S_OK || !e) return entries;
  for (;;) {
    ComPtr<IMoniker> moniker;
    ULONG fetched = 0;
    if (e->Next(1, &moniker, &fetched) != S_OK || !moniker) break;
    ComPtr<IPropertyBag> bag;
    if (FAILED(moniker->BindToStorage(nullptr, nullptr, IID_PPV_ARGS(&bag))) || !bag) continue;
    entries.push_back({ReadText(bag.Get(), u"FriendlyName"), ReadText(bag.Get(), u"CLSID"), ReadMerit(bag.Get())});
  }
  return entries;
}

}  // namespace

int Categories(bool withFilters) {
  ComPtr<ICreateDevEnum> devices;
  Check(CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&devices)),
        "cannot create the system device enumerator");
  const std::vector<Entry> categories = List(devices.Get(), CLSID_ActiveMovieCategories);
  if (categories.empty()) throw ToolError("no filter categories are registered");
  for (const Entry& category : categories) {
    std::cout << category.name << " " << category.clsid << " merit " << category.merit << "\n";
    if (!withFilters) continue;
    CLSID clsid;
    if (FAILED(CLSIDFromString(Utf8ToUtf16(category.clsid).c_str(), &clsid))) continue;
    for (const Entry& filter : List(devices.Get(), clsid))
      std::cout << "    " << filter.name << " " << filter.clsid << " merit " << filter.merit << "\n";
  }
  return 0;
}

}  // namespace kinetra::graphtool
