/*
 * Lists the devices of a category by collecting monikers from two sources, the registry and the
 * hardware probe, into one vector that is sorted and wrapped in an enumerator. Each source appends
 * through Add, which also fetches the display name needed for sorting. The category list itself is
 * seeded into the registry before the first listing. The enumerator object holds no data; the
 * once-flag is the state its calls share.
 */
#include "dshow/DeviceEnum.h"

#include <algorithm>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "com/Com.h"
#include "com/ComObject.h"
#include "com/MonikerEnumerator.h"
#include "dshow/BuiltinClass.h"
#include "dshow/DeviceMoniker.h"
#include "dshow/HardwareDevices.h"
#include "dshow/RegKey.h"
#include "dshow/SystemFilters.h"

namespace kinetra {

namespace {

const BuiltinClassRegistration registration(CLSID_SystemDeviceEnum, &BuiltinClassObject<&CreateSystemDeviceEnum>);

struct StandardCategory {
  // A reference, not a copy, so it must be bound to a constant that outlives the table.
  const GUID& category;
  const char16_t* name;
};

constexpr StandardCategory kStandardCategories[] = {
    {CLSID_AudioInputDeviceCategory, u"Audio Capture Sources"},
    {CLSID_AudioCompressorCategory, u"Audio Compressors"},
    {CLSID_AudioRendererCategory, u"Audio Renderers"},
    {CLSID_LegacyAmFilterCategory, u"DirectShow Filters"},
    {CLSID_MidiRendererCategory, u"Midi Renderers"},
    {CLSID_VideoInputDeviceCategory, u"Video Capture Sources"},
    {CLSID_VideoCompressorCategory, u"Video Compressors"},
    {CLSID_TransmitCategory, u"External Renderers"},
    {CLSID_DeviceControlCategory, u"Device Control Filters"},
    {CLSID_VideoEffects1Category, u"Video Effects (1 input)"},
    {CLSID_VideoEffects2Category, u"Video Effects (2 inputs)"},
    {CLSID_AudioEffects1Category, u"Audio Effects (1 input)"},
    {CLSID_AudioEffects2Category, u"Audio Effects (2 inputs)"},
    {CLSID_DVDHWDecodersCategory, u"DVD Hardware Decoders"},
    {CLSID_MediaEncoderCategory, u"Encoders"},
    {CLSID_MediaMultiplexerCategory, u"Multiplexers"},
};

HRESULT FromWin32(LONG r) { return r == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(static_cast<DWORD>(r)); }

// Folds A to Z only and ignores the locale, so the order is the same on every system; other
// letters compare by code unit.
char16_t Fold(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c; }

struct Listed {
  std::u16string friendlyName;
  std::u16string displayName;
  ComPtr<IMoniker> moniker;
};

// Strict weak ordering, as std::sort requires. When neither folded name precedes the other, less
// equals greater and the exact text decides: "USB Cam" and "usb cam" fold alike, then 'U' (0x55)
// sorts before 'u' (0x75). The display name separates devices with identical names.
bool Before(const Listed& a, const Listed& b) {
  const auto& x = a.friendlyName;
  const auto& y = b.friendlyName;
  const bool less = std::lexicographical_compare(x.begin(), x.end(), y.begin(), y.end(),
                                                 [](char16_t p, char16_t q) { return Fold(p) < Fold(q); });
  const bool greater = std::lexicographical_compare(y.begin(), y.end(), x.begin(), x.end(),
                                                    [](char16_t p, char16_t q) { return Fold(p) < Fold(q); });
  if (less != greater) return less;
  if (x != y) return x < y;
  return a.displayName < b.displayName;
}

// A null moniker or a failed name request gives false, which the callers turn into E_OUTOFMEMORY
// for the whole listing.
bool Add(ComPtr<IMoniker> moniker, std::u16string friendlyName, std::vector<Listed>* out) {
  if (!moniker) return false;
  LPOLESTR display = nullptr;
  if (FAILED(moniker->GetDisplayName(nullptr, nullptr, &display))) return false;
  out->push_back({std::move(friendlyName), display, std::move(moniker)});
  CoTaskMemFree(display);
  return true;
}

// False when out of memory.
bool AddSoftware(REFCLSID category, bool aboveDoNotUse, std::vector<Listed>* out) {
  RegKey instances;
  // A category without an Instance key has no software entries, which is not an error.
  if (instances.Open(HKEY_CLASSES_ROOT, u"CLSID\\" + GuidToWString(category) + u"\\Instance") != ERROR_SUCCESS)
    return true;
  for (const std::u16string& instance : instances.SubKeys()) {
    RegKey key;
    if (key.Open(instances.Get(), instance) != ERROR_SUCCESS) continue;
    DWORD merit = MERIT_DO_NOT_USE;
    key.ReadDword(u"Merit", &merit);
    if (aboveDoNotUse && merit <= MERIT_DO_NOT_USE) continue;
    std::u16string name;
    key.ReadString(u"FriendlyName", &name);
    if (!Add(CreateDeviceMoniker(category, instance), std::move(name), out)) return false;
  }
  return true;
}

// Has no merit filter of its own; CreateClassEnumerator skips the call when merit matters.
bool AddHardware(REFCLSID category, std::vector<Listed>* out) {
  for (HardwareDevice& device : FindHardwareDevices(category))
    if (!Add(CreateHardwareDeviceMoniker(category, device.instance), std::move(device.friendlyName), out))
      return false;
  return true;
}

class SystemDeviceEnum final : public ComObject<ICreateDevEnum> {
 public:
  HRESULT CreateClassEnumerator(REFCLSID category, IEnumMoniker** out, DWORD flags) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    // Threads that arrive during the first call wait here until seeding has finished, so none
    // lists a half-written category set.
    static std::once_flag seeded;
    std::call_once(seeded, [] { RegisterStandardCategories(); });

    const bool selective = (flags & CDEF_DEVMON_SELECTIVE_MASK) != 0;
    const bool aboveDoNotUse = (flags & CDEF_MERIT_ABOVE_DO_NOT_USE) != 0;
    std::vector<Listed> listed;
    if (!selective || (flags & CDEF_DEVMON_FILTER)) {
      if (!AddSoftware(category, aboveDoNotUse, &listed)) return E_OUTOFMEMORY;
    }
    // Hardware has no merit above the limit, so the merit flag drops this pass and its device
    // probe. CDEF_DEVMON_PNP_DEVICE together with that flag skips both passes and ends in S_FALSE.
    if ((!selective || (flags & CDEF_DEVMON_PNP_DEVICE)) && !aboveDoNotUse) {
      if (!AddHardware(category, &listed)) return E_OUTOFMEMORY;
    }
    // S_FALSE passes SUCCEEDED, so callers must test for S_OK or a non-null enumerator.
    if (listed.empty()) return S_FALSE;
    std::sort(listed.begin(), listed.end(), Before);
    std::vector<ComPtr<IMoniker>> monikers;
    monikers.reserve(listed.size());
    // The names were needed only for sorting; the references move on without extra AddRef calls.
    for (Listed& l : listed) monikers.push_back(std::move(l.moniker));
    ComPtr<IEnumMoniker> enumerator = CreateMonikerEnumerator(std::move(monikers));
    if (!enumerator) return E_OUTOFMEMORY;
    *out = enumerator.Detach();
    return S_OK;
  }
};

}  // namespace

HRESULT RegisterStandardCategories() {
  for (const StandardCategory& c : kStandardCategories) {
    // A category is stored as an instance of CLSID_ActiveMovieCategories, with its own GUID as the
    // instance name, so listing that class lists the categories.
    const std::u16string path = InstanceKeyPath(CLSID_ActiveMovieCategories, GuidToWString(c.category));
    RegKey existing;
    if (existing.Open(HKEY_CLASSES_ROOT, path) == ERROR_SUCCESS) continue;
    RegKey key;
    LONG r = key.Create(HKEY_CLASSES_ROOT, path);
    if (r == ERROR_SUCCESS) r = key.WriteString(u"FriendlyName", c.name);
    if (r == ERROR_SUCCESS) r = key.WriteString(u"CLSID", GuidToWString(c.category));
    if (r == ERROR_SUCCESS) r = key.WriteDword(u"Merit", MERIT_NORMAL);
    if (r != ERROR_SUCCESS) return FromWin32(r);
  }
  return S_OK;
}

HRESULT CreateSystemDeviceEnum(REFIID riid, void** ppv) {
  // Runs before the object is created, so a caller that gets an enumerator can rely on this step
  // having succeeded.
  if (const HRESULT registered = EnsureSystemFilters(); FAILED(registered)) return registered;
  auto* devEnum = new (std::nothrow) SystemDeviceEnum;
  if (!devEnum) return E_OUTOFMEMORY;
  const HRESULT hr = devEnum->QueryInterface(riid, ppv);
  // Drops the creation reference; if QueryInterface failed, this destroys the object.
  devEnum->Release();
  return hr;
}

}  // namespace kinetra
