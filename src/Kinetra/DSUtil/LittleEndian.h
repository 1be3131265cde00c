// Little-endian fields of the persisted forms: 16- and 32-bit integers and GUIDs in
// their binary form (Data1 as 32 bits, Data2 and Data3 as 16 bits, then Data4), put into
// and taken from byte buffers. Reentrant.
#pragma once

#include <cstddef>
#include <cstdint>

#include "com/Guid.h"

namespace kinetra::le {

inline void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void Put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline uint32_t Get32(const uint8_t* p) {
  return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}
inline uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

inline constexpr size_t kGuidSize = 16;

inline void PutGuid(uint8_t* p, const GUID& g) {
  Put32(p, g.Data1);
  Put16(p + 4, g.Data2);
  Put16(p + 6, g.Data3);
  for (int i = 0; i < 8; ++i) p[8 + i] = g.Data4[i];
}
inline GUID GetGuid(const uint8_t* p) {
  GUID g{};
  g.Data1 = Get32(p);
  g.Data2 = Get16(p + 4);
  g.Data3 = Get16(p + 6);
  for (int i = 0; i < 8; ++i) g.Data4[i] = p[8 + i];
  return g;
}

}  // namespace kinetra::le
