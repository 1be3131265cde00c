// GUID text parsing: any input is refused or parsed, never crashes, and what parses
// formats back to the same text (upper case) and parses to the same GUID again.
#include <cstdlib>
#include <cstring>
#include <string>

#include "com/Com.h"

namespace {

bool SameIgnoringCase(const std::u16string& a, const std::u16string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto up = [](char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c; };
    if (up(a[i]) != up(b[i])) return false;
  }
  return true;
}

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The bytes as 8-bit text.
  const std::string text(reinterpret_cast<const char*>(data), size);
  GUID g{};
  if (kinetra::GuidFromString(text, &g)) {
    const std::string back = kinetra::GuidToString(g);
    Check(SameIgnoringCase(std::u16string(back.begin(), back.end()), std::u16string(text.begin(), text.end())));
    GUID again{};
    Check(kinetra::GuidFromString(back, &again) && again == g);
  }

  // The bytes as UTF-16 units, read up to the first NUL as the platform calls do.
  std::u16string wide(size / 2 + 1, u'\0');
  std::memcpy(wide.data(), data, size / 2 * 2);
  const std::u16string upToNul(wide.c_str());
  CLSID clsid{};
  const HRESULT hr = CLSIDFromString(wide.c_str(), &clsid);
  Check(hr == S_OK || hr == CO_E_CLASSSTRING);
  IID iid{};
  const HRESULT iidHr = IIDFromString(wide.c_str(), &iid);
  Check(SUCCEEDED(hr) == SUCCEEDED(iidHr));
  if (hr == S_OK) {
    Check(iid == clsid);
    OLECHAR formatted[39];
    Check(StringFromGUID2(clsid, formatted, 39) == 39);
    Check(SameIgnoringCase(formatted, upToNul));
  } else {
    Check(clsid == CLSID_NULL);
  }
  return 0;
}
