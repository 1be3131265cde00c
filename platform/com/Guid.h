// GUIDs: the 16-byte identifiers of classes, interfaces, media types and formats.
// Text form is the registry form {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}.
#pragma once

#include <cstring>
#include <functional>
#include <string>
#include <string_view>

#include "win32/Types.h"

struct GUID {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];

  friend constexpr bool operator==(const GUID& a, const GUID& b) {
    if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
    for (int i = 0; i < 8; ++i)
      if (a.Data4[i] != b.Data4[i]) return false;
    return true;
  }
};
using IID = GUID;
using CLSID = GUID;
using REFGUID = const GUID&;
using REFIID = const IID&;
using REFCLSID = const CLSID&;
using LPGUID = GUID*;
using LPCLSID = CLSID*;

inline constexpr GUID GUID_NULL{};
inline constexpr const GUID& IID_NULL = GUID_NULL;
inline constexpr const GUID& CLSID_NULL = GUID_NULL;

inline bool IsEqualGUID(REFGUID a, REFGUID b) { return a == b; }
inline bool IsEqualIID(REFIID a, REFIID b) { return a == b; }
inline bool IsEqualCLSID(REFCLSID a, REFCLSID b) { return a == b; }

namespace kinetra::detail {
constexpr int HexDigit(char c) {
  return c >= '0' && c <= '9' ? c - '0'
         : c >= 'a' && c <= 'f' ? c - 'a' + 10
         : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                : -1;
}
// Parses "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX", with or without braces.
// Returns false for anything else.
constexpr bool ParseGuid(std::string_view s, GUID& g) {
  if (s.size() == 38) {
    if (s.front() != '{' || s.back() != '}') return false;
    s = s.substr(1, 36);
  }
  if (s.size() != 36) return false;
  if (s[8] != '-' || s[13] != '-' || s[18] != '-' || s[23] != '-') return false;
  auto hex = [&](size_t pos, size_t n, uint64_t& out) {
    out = 0;
    for (size_t i = 0; i < n; ++i) {
      int d = HexDigit(s[pos + i]);
      if (d < 0) return false;
      out = (out << 4) | static_cast<uint64_t>(d);
    }
    return true;
  };
  uint64_t v = 0;
  if (!hex(0, 8, v)) return false;
  g.Data1 = static_cast<uint32_t>(v);
  if (!hex(9, 4, v)) return false;
  g.Data2 = static_cast<uint16_t>(v);
  if (!hex(14, 4, v)) return false;
  g.Data3 = static_cast<uint16_t>(v);
  for (int i = 0; i < 2; ++i) {
    if (!hex(19 + 2 * i, 2, v)) return false;
    g.Data4[i] = static_cast<uint8_t>(v);
  }
  for (int i = 0; i < 6; ++i) {
    if (!hex(24 + 2 * i, 2, v)) return false;
    g.Data4[2 + i] = static_cast<uint8_t>(v);
  }
  return true;
}
}  // namespace kinetra::detail

// Compile-time GUID from its text; malformed text does not compile.
consteval GUID MakeGuid(const char* text) {
  GUID g{};
  if (!kinetra::detail::ParseGuid(std::string_view(text), g)) throw "malformed GUID text";
  return g;
}

// GUID of a FOURCC or wave format tag: {XXXXXXXX-0000-0010-8000-00AA00389B71}.
constexpr GUID FourccGuid(uint32_t code) {
  return GUID{code, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
}

namespace kinetra {
// Registry form, upper case, with braces.
std::string GuidToString(REFGUID g);
std::u16string GuidToWString(REFGUID g);
// Registry form with braces (the form the registry and monikers use); false for anything else.
bool GuidFromString(std::string_view text, GUID* out);
}  // namespace kinetra

template <>
struct std::hash<GUID> {
  size_t operator()(const GUID& g) const noexcept {
    uint64_t a, b;
    std::memcpy(&a, &g, 8);
    std::memcpy(&b, reinterpret_cast<const char*>(&g) + 8, 8);
    return std::hash<uint64_t>()(a * 0x9E3779B97F4A7C15ull ^ b);
  }
};
