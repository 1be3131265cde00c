// A filter's registration as the filter mappers store it: merit and pins with their media
// types, mediums and categories. Stored in the registry as the binary value "FilterData"
// of the filter's category instance key, in this layout (little-endian):
//
//   u32 'KFD2' tag, u32 merit, u32 pin count, then per pin:
//     u32 REG_PINFLAG_* flags, u32 instances, string name, guid connects-to filter,
//     string connects-to pin, guid pin category, u32 type count, (guid major, guid
//     subtype) per type, u32 medium count, (guid, u32, u32) per medium
//   string: u32 count of UTF-16 units, then the units; guid: the 16 bytes of the record.
//
// Names and connections come from REGFILTER2 version 1 pins (and IFilterMapper), pin
// categories and mediums from version 2 pins; absent GUIDs are GUID_NULL.
#pragma once

#include <string>
#include <vector>

#include "dshow/Strmif.h"

namespace kinetra {

struct RegisteredPinType {
  GUID major;
  GUID minor;
};

struct RegisteredPin {
  std::u16string name;
  DWORD flags = 0;  // REG_PINFLAG_B_*
  UINT instances = 0;
  CLSID connectsToFilter = GUID_NULL;
  std::u16string connectsToPin;
  GUID category = GUID_NULL;
  std::vector<RegisteredPinType> types;
  std::vector<REGPINMEDIUM> mediums;

  bool IsOutput() const { return (flags & REG_PINFLAG_B_OUTPUT) != 0; }
  bool IsRendered() const { return (flags & REG_PINFLAG_B_RENDERER) != 0; }
};

struct FilterRegistration {
  DWORD merit = MERIT_NORMAL;
  std::vector<RegisteredPin> pins;
};

// From a REGFILTER2 record of version 1 or 2; E_INVALIDARG for another version, E_POINTER
// for a pin or type array missing while its count is not 0.
HRESULT FromRegFilter2(const REGFILTER2& data, FilterRegistration* out);

// A REGFILTER2 record of version 1 with its pins, types, GUIDs and strings in one
// CoTaskMemAlloc block (null when out of memory).
BYTE* NewRegFilter2Block(const FilterRegistration& reg);

std::vector<BYTE> EncodeFilterData(const FilterRegistration& reg);
// False for data that is not in the layout above (truncated, wrong tag, counts beyond
// the data).
bool DecodeFilterData(const BYTE* data, size_t size, FilterRegistration* out);

}  // namespace kinetra
