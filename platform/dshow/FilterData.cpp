/*
 * Converts a filter's registration between three forms: the FilterRegistration object, the
 * platform's REGFILTER2 structure and a compact byte string. FromRegFilter2 and DecodeFilterData
 * build a local object and move it to the caller only on success, so a failure leaves the caller's
 * object as it was. EncodeFilterData and DecodeFilterData must list the same fields in the same
 * order, since the bytes carry no field names; a change to one needs the same change in the other
 * and a new tag.
 */
#include "dshow/FilterData.h"

#include <cstring>
#include <new>

#include "com/Com.h"

namespace kinetra {

namespace {

// U32 writes the low byte first, so the data begins with the characters K, F, D, 2 in reading
// order.
constexpr uint32_t kTag = 0x3244464B;  // "KFD2"

// A null string becomes an empty one and, below, a null GUID pointer becomes GUID_NULL, so the
// difference between absent and empty is lost here.
std::u16string FromWide(const WCHAR* text) { return text ? std::u16string(text) : std::u16string(); }
GUID FromPointer(const GUID* g) { return g ? *g : GUID_NULL; }

// A null array is accepted when the count is 0 and gives E_POINTER otherwise.
HRESULT AddTypes(UINT count, const REGPINTYPES* types, RegisteredPin* pin) {
  if (count && !types) return E_POINTER;
  for (UINT i = 0; i < count; ++i)
    pin->types.push_back({FromPointer(types[i].clsMajorType), FromPointer(types[i].clsMinorType)});
  return S_OK;
}

class Writer {
 public:
  // Shifting out bytes fixes the order as little-endian whatever the host: 0x00200000 becomes 00
  // 00 20 00.
  void U32(uint32_t v) {
    for (int i = 0; i < 4; ++i) out_.push_back(static_cast<BYTE>(v >> (8 * i)));
  }
  void Guid(const GUID& g) {
    U32(g.Data1);
    for (int i = 0; i < 2; ++i) out_.push_back(static_cast<BYTE>(g.Data2 >> (8 * i)));
    for (int i = 0; i < 2; ++i) out_.push_back(static_cast<BYTE>(g.Data3 >> (8 * i)));
    out_.insert(out_.end(), g.Data4, g.Data4 + 8);
  }
  // The length counts UTF-16 units, not bytes, and no NUL is stored: "In" becomes 02 00 00 00 49
  // 00 6E 00.
  void String(const std::u16string& s) {
    U32(static_cast<uint32_t>(s.size()));
    for (char16_t c : s) {
      out_.push_back(static_cast<BYTE>(c));
      out_.push_back(static_cast<BYTE>(c >> 8));
    }
  }
  std::vector<BYTE> Take() { return std::move(out_); }

 private:
  std::vector<BYTE> out_;
};

class Reader {
 public:
  Reader(const BYTE* data, size_t size) : data_(data), size_(size) {}
  bool U32(uint32_t* v) {
    // pos_ never passes size_, so this subtraction cannot wrap, whereas pos_ + 4 could for a huge
    // position. Every read keeps that rule by checking before it advances.
    if (size_ - pos_ < 4) return false;
    *v = 0;
    for (int i = 0; i < 4; ++i) *v |= static_cast<uint32_t>(data_[pos_ + i]) << (8 * i);
    pos_ += 4;
    return true;
  }
  bool Guid(GUID* g) {
    if (size_ - pos_ < 16) return false;
    const BYTE* p = data_ + pos_;
    g->Data1 = p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
    g->Data2 = static_cast<uint16_t>(p[4] | p[5] << 8);
    g->Data3 = static_cast<uint16_t>(p[6] | p[7] << 8);
    std::memcpy(g->Data4, p + 8, 8);
    pos_ += 16;
    return true;
  }
  bool String(std::u16string* s) {
    uint32_t n = 0;
    // Dividing the remainder avoids overflow in 2 * n, and checking before resize keeps a false
    // length from forcing a large allocation. With 10 bytes left, a length of 6 fails because 10 /
    // 2 is 5.
    if (!U32(&n) || (size_ - pos_) / 2 < n) return false;
    s->resize(n);
    for (uint32_t i = 0; i < n; ++i) (*s)[i] = static_cast<char16_t>(data_[pos_ + 2 * i] | data_[pos_ + 2 * i + 1] << 8);
    pos_ += 2 * static_cast<size_t>(n);
    return true;
  }
  // A count of items of at least `itemSize` bytes each must fit in what is left.
  bool Count(uint32_t* n, size_t itemSize) { return U32(n) && *n <= (size_ - pos_) / itemSize; }
  bool AtEnd() const { return pos_ == size_; }

 private:
  const BYTE* data_;
  size_t size_;
  size_t pos_ = 0;
};

}  // namespace

// Everything lives in one CoTaskMemAlloc block with pointers into itself, so the caller releases
// it with a single CoTaskMemFree and must not copy it bytewise elsewhere. Returns null when memory
// runs out.
BYTE* NewRegFilter2Block(const FilterRegistration& reg) {
  // Pointer-aligned arrays first (record, pins, types), then the GUIDs, then the strings.
  size_t types = 0, chars = 0;
  for (const RegisteredPin& pin : reg.pins) {
    types += pin.types.size();
    // The two extra units are the NULs that copyText writes. This count must match what the second
    // pass consumes, or the strings run past the block.
    chars += pin.name.size() + 1 + pin.connectsToPin.size() + 1;
  }
  const size_t pinsAt = sizeof(REGFILTER2), typesAt = pinsAt + reg.pins.size() * sizeof(REGFILTERPINS);
  const size_t guidsAt = typesAt + types * sizeof(REGPINTYPES);
  // One GUID per pin for the connected filter and two per type: one pin with two types needs 5
  // GUIDs, 80 bytes.
  const size_t charsAt = guidsAt + (reg.pins.size() + 2 * types) * sizeof(GUID);
  BYTE* block = static_cast<BYTE*>(CoTaskMemAlloc(charsAt + chars * sizeof(WCHAR)));
  if (!block) return nullptr;
  auto* record = new (block) REGFILTER2{};
  auto* pins = reinterpret_cast<REGFILTERPINS*>(block + pinsAt);
  auto* type = reinterpret_cast<REGPINTYPES*>(block + typesAt);
  auto* guid = reinterpret_cast<GUID*>(block + guidsAt);
  auto* text = reinterpret_cast<WCHAR*>(block + charsAt);
  const auto copyText = [&text](const std::u16string& s) {
    WCHAR* start = text;
    std::memcpy(text, s.c_str(), (s.size() + 1) * sizeof(WCHAR));
    text += s.size() + 1;
    return start;
  };
  // Version 1 pins have no fields for instances, category or mediums, so those are not carried
  // into the block.
  record->dwVersion = 1;
  record->dwMerit = reg.merit;
  record->cPins = static_cast<ULONG>(reg.pins.size());
  record->rgPins = pins;
  for (const RegisteredPin& pin : reg.pins) {
    REGFILTERPINS& p = *new (pins++) REGFILTERPINS{};
    p.strName = copyText(pin.name);
    p.bRendered = pin.IsRendered();
    p.bOutput = pin.IsOutput();
    p.bZero = (pin.flags & REG_PINFLAG_B_ZERO) != 0;
    p.bMany = (pin.flags & REG_PINFLAG_B_MANY) != 0;
    *guid = pin.connectsToFilter;
    p.clsConnectsToFilter = guid++;
    p.strConnectsToPin = copyText(pin.connectsToPin);
    p.nMediaTypes = static_cast<UINT>(pin.types.size());
    // Set before the loop advances type, so it marks this pin's first entry. For a pin without
    // types it is non-null but must not be read, as nMediaTypes is 0.
    p.lpMediaType = type;
    for (const RegisteredPinType& t : pin.types) {
      guid[0] = t.major;
      guid[1] = t.minor;
      *new (type++) REGPINTYPES{} = {guid, guid + 1};
      guid += 2;
    }
  }
  return block;
}

HRESULT FromRegFilter2(const REGFILTER2& data, FilterRegistration* out) {
  FilterRegistration reg;
  reg.merit = data.dwMerit;
  if (data.dwVersion == 1) {
    if (data.cPins && !data.rgPins) return E_POINTER;
    for (ULONG i = 0; i < data.cPins; ++i) {
      const REGFILTERPINS& p = data.rgPins[i];
      RegisteredPin pin;
      pin.name = FromWide(p.strName);
      // Folds the four version 1 booleans into the flag bits that version 2 stores directly.
      // Instances, category and mediums keep their defaults.
      pin.flags = (p.bRendered ? REG_PINFLAG_B_RENDERER : 0) | (p.bOutput ? REG_PINFLAG_B_OUTPUT : 0) |
                  (p.bZero ? REG_PINFLAG_B_ZERO : 0) | (p.bMany ? REG_PINFLAG_B_MANY : 0);
      pin.connectsToFilter = FromPointer(p.clsConnectsToFilter);
      pin.connectsToPin = FromWide(p.strConnectsToPin);
      if (HRESULT hr = AddTypes(p.nMediaTypes, p.lpMediaType, &pin); FAILED(hr)) return hr;
      reg.pins.push_back(std::move(pin));
    }
  } else if (data.dwVersion == 2) {
    if (data.cPins2 && !data.rgPins2) return E_POINTER;
    for (ULONG i = 0; i < data.cPins2; ++i) {
      const REGFILTERPINS2& p = data.rgPins2[i];
      RegisteredPin pin;
      // Version 2 pins have no names or connection hints, so those members stay at their defaults.
      pin.flags = p.dwFlags;
      pin.instances = p.cInstances;
      pin.category = FromPointer(p.clsPinCategory);
      if (HRESULT hr = AddTypes(p.nMediaTypes, p.lpMediaType, &pin); FAILED(hr)) return hr;
      if (p.nMediums && !p.lpMedium) return E_POINTER;
      pin.mediums.assign(p.lpMedium, p.lpMedium + p.nMediums);
      reg.pins.push_back(std::move(pin));
    }
  } else {
    return E_INVALIDARG;
  }
  *out = std::move(reg);
  return S_OK;
}

std::vector<BYTE> EncodeFilterData(const FilterRegistration& reg) {
  Writer w;
  w.U32(kTag);
  w.U32(reg.merit);
  w.U32(static_cast<uint32_t>(reg.pins.size()));
  for (const RegisteredPin& pin : reg.pins) {
    w.U32(pin.flags);
    w.U32(pin.instances);
    w.String(pin.name);
    w.Guid(pin.connectsToFilter);
    w.String(pin.connectsToPin);
    w.Guid(pin.category);
    w.U32(static_cast<uint32_t>(pin.types.size()));
    for (const RegisteredPinType& t : pin.types) {
      w.Guid(t.major);
      w.Guid(t.minor);
    }
    w.U32(static_cast<uint32_t>(pin.mediums.size()));
    for (const REGPINMEDIUM& m : pin.mediums) {
      w.Guid(m.clsMedium);
      w.U32(m.dw1);
      w.U32(m.dw2);
    }
  }
  return w.Take();
}

// Returns false for a wrong tag, a short read or an impossible count. Null data with size 0 passes
// the first test but then fails on reading the tag.
bool DecodeFilterData(const BYTE* data, size_t size, FilterRegistration* out) {
  if (!data && size) return false;
  Reader r(data, size);
  uint32_t tag = 0, pins = 0;
  FilterRegistration reg;
  // The smallest pin: five u32 fields, three GUIDs and two empty strings.
  constexpr size_t kMinPin = 5 * 4 + 2 * 16 + 2 * 4;
  if (!r.U32(&tag) || tag != kTag || !r.U32(&reg.merit) || !r.Count(&pins, kMinPin)) return false;
  for (uint32_t i = 0; i < pins; ++i) {
    RegisteredPin pin;
    uint32_t types = 0, mediums = 0;
    if (!r.U32(&pin.flags) || !r.U32(&pin.instances) || !r.String(&pin.name) || !r.Guid(&pin.connectsToFilter) ||
        !r.String(&pin.connectsToPin) || !r.Guid(&pin.category) || !r.Count(&types, 32))
      return false;
    pin.types.resize(types);
    for (RegisteredPinType& t : pin.types)
      if (!r.Guid(&t.major) || !r.Guid(&t.minor)) return false;
    // A medium takes 24 bytes: a GUID of 16 and two 4-byte values. The count is checked before
    // resize, as for the types.
    if (!r.Count(&mediums, 24)) return false;
    pin.mediums.resize(mediums);
    for (REGPINMEDIUM& m : pin.mediums)
      if (!r.Guid(&m.clsMedium) || !r.U32(&m.dw1) || !r.U32(&m.dw2)) return false;
    reg.pins.push_back(std::move(pin));
  }
  // Leftover bytes mean that the data does not match this layout, so the whole record is refused.
  if (!r.AtEnd()) return false;
  *out = std::move(reg);
  return true;
}

}  // namespace kinetra
