/*
 * Turns GUIDs into registry text and back: both formatters share one snprintf layout, and parsing
 * goes through the header's ParseGuid.
 */
#include "com/Guid.h"

#include <cstdio>

namespace kinetra {

std::string GuidToString(REFGUID g) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1, g.Data2,
                g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6],
                g.Data4[7]);
  return buf;
}

std::u16string GuidToWString(REFGUID g) {
  std::string s = GuidToString(g);
  return std::u16string(s.begin(), s.end());
}

bool GuidFromString(std::string_view text, GUID* out) {
  GUID g{};
  // The length test enforces the braces, since ParseGuid also takes the 36-character bare form; on
  // failure *out keeps its value.
  if (text.size() != 38 || !detail::ParseGuid(text, g)) return false;
  if (out) *out = g;
  return true;
}

}  // namespace kinetra
