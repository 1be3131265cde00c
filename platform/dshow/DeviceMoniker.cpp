/*
 * Implements the moniker that stands for one filter or device, identified by a kind, a category
 * and an instance name. Those three parts convert to and from a display name, which is also what
 * is saved to a stream, compared and hashed. Binding looks the entry up afresh: Bag copies its
 * current values from the registry or the hardware probe into a property bag, and BindToStorage
 * returns that bag, while BindToObject reads the CLSID from it to create the filter. A moniker
 * made through its class object is empty and must be loaded before it can be named or bound.
 */
#include "dshow/DeviceMoniker.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <new>

#include "com/Com.h"
#include "com/ComObject.h"
#include "com/PropertyBag.h"
#include "dshow/BuiltinClass.h"
#include "dshow/HardwareDevices.h"
#include "dshow/RegKey.h"
#include "dshow/Uuids.h"

namespace kinetra {

namespace {

constexpr std::u16string_view kSoftwarePrefix = u"@device:sw:";
constexpr std::u16string_view kHardwarePrefix = u"@device:pnp:";
// Longest display name Load accepts (units).
constexpr uint32_t kMaxNameUnits = 32768;

// Used ahead of GUID parsing. Each unit outside ASCII becomes '?', which no GUID contains, so such
// text is rejected rather than misread.
std::string Utf16Ascii(const std::u16string& s) {
  std::string out;
  for (char16_t c : s) out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
  return out;
}

// The caller frees the block with CoTaskMemFree. The extra unit copies the terminator: 10
// characters take 22 bytes.
HRESULT CopyToTaskMem(const std::u16string& s, LPOLESTR* out) {
  auto* block = static_cast<LPOLESTR>(CoTaskMemAlloc((s.size() + 1) * sizeof(OLECHAR)));
  if (!block) return E_OUTOFMEMORY;
  std::memcpy(block, s.c_str(), (s.size() + 1) * sizeof(OLECHAR));
  *out = block;
  return S_OK;
}

// A registry value as a variant; false for types a property bag does not carry.
bool ToVariant(const RegKey::Value& v, VARIANT* out) {
  // Makes the variant VT_EMPTY first, and the type is set only once the value is ready, so after a
  // false return the caller has nothing to clear.
  VariantInit(out);
  switch (v.type) {
    case REG_SZ:
    case REG_EXPAND_SZ: {
      // Division rounds down, so an odd trailing byte is ignored. Stored terminators are then
      // stripped, because the BSTR carries its own length.
      std::u16string s(v.data.size() / sizeof(char16_t), u'\0');
      std::memcpy(s.data(), v.data.data(), s.size() * sizeof(char16_t));
      while (!s.empty() && s.back() == u'\0') s.pop_back();
      out->bstrVal = SysAllocStringLen(s.c_str(), static_cast<UINT>(s.size()));
      if (!out->bstrVal) return false;
      out->vt = VT_BSTR;
      return true;
    }
    case REG_DWORD:
      if (v.data.size() != sizeof(DWORD)) return false;
      out->vt = VT_I4;
      std::memcpy(&out->lVal, v.data.data(), sizeof(DWORD));
      return true;
    case REG_BINARY: {
      SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(v.data.size()));
      if (!array) return false;
      void* p = nullptr;
      if (SUCCEEDED(SafeArrayAccessData(array, &p))) {
        if (!v.data.empty()) std::memcpy(p, v.data.data(), v.data.size());
        SafeArrayUnaccessData(array);
      }
      out->vt = VT_ARRAY | VT_UI1;
      // The variant now owns the array, and the caller's VariantClear destroys it.
      out->parray = array;
      return true;
    }
    default:
      return false;
  }
}

// Splits "@device:sw:{category}\instance" or "@device:pnp:{category}\instance".
bool ParseName(const std::u16string& name, bool* hardware, CLSID* category, std::u16string* instance) {
  // Length of a braced GUID: 32 hex digits, 4 hyphens and 2 braces.
  constexpr size_t kGuid = 38;
  std::u16string_view prefix;
  if (name.compare(0, kSoftwarePrefix.size(), kSoftwarePrefix) == 0)
    prefix = kSoftwarePrefix;
  else if (name.compare(0, kHardwarePrefix.size(), kHardwarePrefix) == 0)
    prefix = kHardwarePrefix;
  else
    return false;
  // For the software prefix of 11 units, the backslash must be at index 49 and the instance starts
  // at 50. A name that ends at the backslash passes with an empty instance.
  if (name.size() < prefix.size() + kGuid + 1 || name[prefix.size() + kGuid] != u'\\') return false;
  // Parsed into a local so that the outputs are written only when the whole name is valid.
  GUID g;
  if (!GuidFromString(Utf16Ascii(name.substr(prefix.size(), kGuid)), &g)) return false;
  *hardware = prefix == kHardwarePrefix;
  *category = g;
  *instance = name.substr(prefix.size() + kGuid + 1);
  return true;
}

HRESULT WriteString(IPropertyBag* bag, const char16_t* name, const std::u16string& text) {
  VARIANT value;
  VariantInit(&value);
  value.bstrVal = SysAllocStringLen(text.c_str(), static_cast<UINT>(text.size()));
  if (!value.bstrVal) return E_OUTOFMEMORY;
  value.vt = VT_BSTR;
  const HRESULT hr = bag->Write(name, &value);
  // Frees the string whether or not the write succeeded.
  VariantClear(&value);
  return hr;
}

// Has two states. Unnamed objects come from Create and accept one successful Load; named ones
// refuse Load and keep their identity for life. Only the identity is stored, so a moniker can
// outlive its registry entry or device, and binding then fails with MK_E_NOOBJECT.
class DeviceMoniker final : public ComObject<IMoniker> {
 public:
  DeviceMoniker() = default;
  DeviceMoniker(bool hardware, REFCLSID category, std::u16string instance)
      : named_(true), hardware_(hardware), category_(category), instance_(std::move(instance)) {}

  static HRESULT Create(REFIID riid, void** ppv) {
    auto* m = new (std::nothrow) DeviceMoniker;
    if (!m) return E_OUTOFMEMORY;
    const HRESULT hr = m->QueryInterface(riid, ppv);
    m->Release();
    return hr;
  }

  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    // IMoniker derives from IPersistStream and IPersist, so one pointer serves all three; the base
    // class handles the rest.
    if (riid == IID_IPersist || riid == IID_IPersistStream) return Hand(static_cast<IMoniker*>(this), ppv);
    return ComObject::QueryInterface(riid, ppv);
  }

  // IPersist / IPersistStream
  HRESULT GetClassID(CLSID* clsid) override {
    if (!clsid) return E_POINTER;
    *clsid = CLSID_CDeviceMoniker;
    return S_OK;
  }
  HRESULT IsDirty() override { return S_FALSE; }
  HRESULT Load(IStream* stream) override {
    if (!stream) return E_POINTER;
    // A named moniker may already be shared between threads, and its fields are read without a
    // lock, so it must not change.
    if (named_) return E_UNEXPECTED;
    BYTE count[4];
    ULONG read = 0;
    if (FAILED(stream->Read(count, sizeof count, &read)) || read != sizeof count) return STG_E_READFAULT;
    // The length is little-endian: 64 00 00 00 means 100 units, followed by 200 bytes. The top
    // byte is cast first because shifting it as an int could reach the sign bit.
    const uint32_t units = count[0] | count[1] << 8 | count[2] << 16 | static_cast<uint32_t>(count[3]) << 24;
    // Checked before allocating, so a damaged length can ask for at most 65536 bytes.
    if (units > kMaxNameUnits) return E_INVALIDARG;
    std::vector<BYTE> bytes(units * 2);
    // A zero length skips the read; the empty name then fails in Parse and gives E_INVALIDARG.
    if (units && (FAILED(stream->Read(bytes.data(), units * 2, &read)) || read != units * 2)) return STG_E_READFAULT;
    std::u16string name(units, u'\0');
    for (uint32_t i = 0; i < units; ++i) name[i] = static_cast<char16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
    return Parse(name) ? S_OK : E_INVALIDARG;
  }
  HRESULT Save(IStream* stream, BOOL) override {
    if (!stream) return E_POINTER;
    if (!named_) return E_UNEXPECTED;
    const std::u16string name = DisplayName();
    // Writes the layout Load reads, byte by byte, so the stream does not depend on the host's byte
    // order.
    std::vector<BYTE> bytes(4 + name.size() * 2);
    const auto units = static_cast<uint32_t>(name.size());
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<BYTE>(units >> (8 * i));
    for (size_t i = 0; i < name.size(); ++i) {
      bytes[4 + 2 * i] = static_cast<BYTE>(name[i]);
      bytes[5 + 2 * i] = static_cast<BYTE>(name[i] >> 8);
    }
    ULONG written = 0;
    if (HRESULT hr = stream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &written); FAILED(hr)) return hr;
    return written == bytes.size() ? S_OK : STG_E_WRITEFAULT;
  }
  HRESULT GetSizeMax(ULARGE_INTEGER* size) override {
    if (!size) return E_POINTER;
    // Exact size, not an estimate: a software name with a 38-unit instance has 11 + 38 + 1 + 38 =
    // 88 units, so 180 bytes.
    size->QuadPart = 4 + DisplayName().size() * 2;
    return S_OK;
  }

  // IMoniker
  HRESULT BindToObject(IBindCtx*, IMoniker*, REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    ComPtr<IPropertyBag> bag;
    if (HRESULT hr = Bag(&bag); FAILED(hr)) return hr;
    VARIANT text;
    VariantInit(&text);
    // Tells the bag which type is wanted, so the value comes back as a string.
    text.vt = VT_BSTR;
    CLSID clsid;
    const bool named = SUCCEEDED(bag->Read(u"CLSID", &text, nullptr)) && text.bstrVal &&
                       GuidFromString(Utf16Ascii(text.bstrVal), &clsid);
    VariantClear(&text);
    if (!named) return MK_E_NOOBJECT;
    ComPtr<IUnknown> object;
    if (HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, object.AsOut());
        FAILED(hr))
      return hr;
    // Optional step: a filter that takes a property bag gets the same snapshot, which for hardware
    // includes DevicePath, so it can tell which device it stands for. Others are returned as
    // created.
    if (ComPtr<IPersistPropertyBag> persist = object.As<IPersistPropertyBag>()) {
      if (HRESULT hr = persist->Load(bag.Get(), nullptr); FAILED(hr)) return hr;
    }
    return object->QueryInterface(riid, ppv);
  }
  HRESULT BindToStorage(IBindCtx*, IMoniker*, REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    // Rejects other interfaces before the registry or the devices are read.
    if (riid != IID_IPropertyBag && riid != IID_IUnknown) return E_NOINTERFACE;
    ComPtr<IPropertyBag> bag;
    if (HRESULT hr = Bag(&bag); FAILED(hr)) return hr;
    return bag->QueryInterface(riid, ppv);
  }
  HRESULT Reduce(IBindCtx*, DWORD, IMoniker**, IMoniker** reduced) override {
    if (!reduced) return E_POINTER;
    // The returned pointer is a new reference that the caller releases.
    AddRef();
    *reduced = this;
    return MK_S_REDUCED_TO_SELF;
  }
  HRESULT ComposeWith(IMoniker*, BOOL, IMoniker** composite) override {
    if (composite) *composite = nullptr;
    return E_NOTIMPL;
  }
  HRESULT Enum(BOOL, IEnumMoniker** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    // Success with a null enumerator says that this moniker has no component parts.
    return S_OK;
  }
  HRESULT IsEqual(IMoniker* other) override {
    if (!other) return E_INVALIDARG;
    LPOLESTR name = nullptr;
    CLSID clsid;
    // The class is compared first, so a different kind of moniker with the same text is not equal.
    // The name comparison is exact, including letter case in the instance.
    if (FAILED(other->GetClassID(&clsid)) || clsid != CLSID_CDeviceMoniker ||
        FAILED(other->GetDisplayName(nullptr, nullptr, &name)))
      return S_FALSE;
    const bool equal = DisplayName() == name;
    CoTaskMemFree(name);
    return equal ? S_OK : S_FALSE;
  }
  HRESULT Hash(DWORD* hash) override {
    if (!hash) return E_POINTER;
    *hash = static_cast<DWORD>(std::hash<std::u16string>()(DisplayName()));
    return S_OK;
  }
  HRESULT IsRunning(IBindCtx*, IMoniker*, IMoniker*) override { return S_FALSE; }
  HRESULT GetTimeOfLastChange(IBindCtx*, IMoniker*, FILETIME*) override { return MK_E_UNAVAILABLE; }
  HRESULT Inverse(IMoniker** out) override {
    if (out) *out = nullptr;
    return E_NOTIMPL;
  }
  HRESULT CommonPrefixWith(IMoniker*, IMoniker** prefix) override {
    if (prefix) *prefix = nullptr;
    return E_NOTIMPL;
  }
  HRESULT RelativePathTo(IMoniker*, IMoniker** path) override {
    if (path) *path = nullptr;
    return E_NOTIMPL;
  }
  HRESULT GetDisplayName(IBindCtx*, IMoniker*, LPOLESTR* name) override {
    if (!name) return E_POINTER;
    *name = nullptr;
    if (!named_) return E_UNEXPECTED;
    return CopyToTaskMem(DisplayName(), name);
  }
  // A whole device display name, of either kind, names its moniker.
  HRESULT ParseDisplayName(IBindCtx*, IMoniker*, LPOLESTR name, ULONG* eaten, IMoniker** out) override {
    if (!name || !eaten || !out) return E_POINTER;
    *eaten = 0;
    *out = nullptr;
    const std::u16string text(name);
    ComPtr<IMoniker> parsed = ParseDeviceDisplayName(text);
    // The instance part runs to the end of the text, so a name is either consumed whole or
    // rejected; there is no partial parse.
    if (!parsed) return MK_E_SYNTAX;
    *eaten = static_cast<ULONG>(text.size());
    *out = parsed.Detach();
    return S_OK;
  }
  HRESULT IsSystemMoniker(DWORD* mksys) override {
    if (!mksys) return E_POINTER;
    *mksys = MKSYS_NONE;
    return S_FALSE;
  }

 private:
  // The inverse of ParseName. The GUID is formatted anew, so names that differed only in how the
  // GUID was typed come out the same.
  std::u16string DisplayName() const {
    return std::u16string(hardware_ ? kHardwarePrefix : kSoftwarePrefix) + GuidToWString(category_) + u'\\' +
           instance_;
  }

  bool Parse(const std::u16string& name) {
    if (!ParseName(name, &hardware_, &category_, &instance_)) return false;
    // Set only after a full parse, so a failed Load leaves the moniker unnamed and it can be tried
    // again.
    named_ = true;
    return true;
  }

  // A snapshot of the entry's values.
  HRESULT Bag(IPropertyBag** out) const {
    if (!named_) return MK_E_NOOBJECT;
    ComPtr<IPropertyBag> bag = CreateMemoryPropertyBag();
    if (!bag) return E_OUTOFMEMORY;
    if (hardware_) {
      // Probes again at each bind, so a device removed since the listing is reported as
      // MK_E_NOOBJECT.
      const std::vector<HardwareDevice> devices = FindHardwareDevices(category_);
      auto it = std::find_if(devices.begin(), devices.end(),
                             [&](const HardwareDevice& d) { return d.instance == instance_; });
      if (it == devices.end()) return MK_E_NOOBJECT;
      HRESULT hr = WriteString(bag.Get(), u"FriendlyName", it->friendlyName);
      if (SUCCEEDED(hr)) hr = WriteString(bag.Get(), u"CLSID", GuidToWString(it->clsid));
      if (SUCCEEDED(hr)) hr = WriteString(bag.Get(), u"DevicePath", it->devicePath);
      if (FAILED(hr)) return hr;
    } else {
      RegKey key;
      if (key.Open(HKEY_CLASSES_ROOT, InstanceKeyPath(category_, instance_)) != ERROR_SUCCESS) return MK_E_NOOBJECT;
      for (const RegKey::Value& v : key.Values()) {
        VARIANT value;
        // The key's default value has no name to store it under, and values ToVariant cannot
        // convert are left out; neither makes the bind fail.
        if (v.name.empty() || !ToVariant(v, &value)) continue;
        const HRESULT hr = bag->Write(v.name.c_str(), &value);
        VariantClear(&value);
        if (FAILED(hr)) return hr;
      }
    }
    *out = bag.Detach();
    return S_OK;
  }

  // Set once, by the constructor or by Load before the moniker is shared.
  bool named_ = false;
  bool hardware_ = false;
  CLSID category_ = GUID_NULL;
  std::u16string instance_;
};

// Registers the CLSID that GetClassID reports, so code that reads it from a stream can create an
// empty moniker and call Load.
const BuiltinClassRegistration registration(CLSID_CDeviceMoniker, &BuiltinClassObject<&DeviceMoniker::Create>);

}  // namespace

// Shared with the device enumerator, so monikers and category entries use the same layout,
// CLSID\{category}\Instance\{instance}.
std::u16string InstanceKeyPath(REFCLSID category, const std::u16string& instance) {
  return u"CLSID\\" + GuidToWString(category) + u"\\Instance\\" + instance;
}

ComPtr<IMoniker> CreateDeviceMoniker(REFCLSID category, const std::u16string& instance) {
  return MakeComObject<DeviceMoniker>(false, category, instance);
}

ComPtr<IMoniker> CreateHardwareDeviceMoniker(REFCLSID category, const std::u16string& instance) {
  return MakeComObject<DeviceMoniker>(true, category, instance);
}

ComPtr<IMoniker> ParseDeviceDisplayName(const std::u16string& displayName) {
  bool hardware;
  CLSID category;
  std::u16string instance;
  if (!ParseName(displayName, &hardware, &category, &instance)) return nullptr;
  return MakeComObject<DeviceMoniker>(hardware, category, instance);
}

// Accepts software names only, since a hardware name has no registry entry behind it. The outputs
// stay untouched on failure.
bool ParseDeviceMonikerName(const std::u16string& displayName, CLSID* category, std::u16string* instance) {
  bool hardware;
  CLSID c;
  std::u16string i;
  if (!ParseName(displayName, &hardware, &c, &i) || hardware) return false;
  *category = c;
  *instance = std::move(i);
  return true;
}

}  // namespace kinetra
