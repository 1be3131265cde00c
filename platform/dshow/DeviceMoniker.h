// Device monikers (CLSID_CDeviceMoniker): the name of one filter of a device category.
//
// A software entry is the registry key HKCR\CLSID\{category}\Instance\{instance}, whose
// values describe it: FriendlyName (REG_SZ), CLSID (REG_SZ, the filter's class in
// registry form), FilterData (REG_BINARY, dshow/FilterData.h), Merit (REG_DWORD). Its
// display name is "@device:sw:{category}\instance".
// A hardware entry is a device present on the system (dshow/HardwareDevices.h), found
// again by its instance whenever the moniker is bound; its display name is
// "@device:pnp:{category}\instance" and its values FriendlyName, CLSID and DevicePath.
//
// BindToStorage hands out an IPropertyBag holding the entry's values as they are at
// binding time (REG_SZ as VT_BSTR, REG_DWORD as VT_I4, REG_BINARY as VT_ARRAY | VT_UI1);
// MK_E_NOOBJECT when the key is gone or the device absent. BindToObject creates the class
// named by the CLSID value and, when the object supports IPersistPropertyBag, loads it
// from that bag (so a device filter learns its DevicePath); a failed Load fails the
// binding. The moniker persists as its display name, a 32-bit count of UTF-16 units
// followed by the units, little-endian, and the class is registered with the COM runtime
// so that OleLoadFromStream recreates it. ParseDeviceDisplayName below, and
// IMoniker::ParseDisplayName of any device moniker, turn a whole display name back into a
// moniker (MK_E_SYNTAX for another text). Composition and inversion are not supported
// (E_NOTIMPL).
//
// A device moniker is immutable once named (created or loaded) and may be used from any
// thread.
#pragma once

#include <string>

#include "dshow/Strmif.h"

namespace kinetra {

// The instance key's path below HKEY_CLASSES_ROOT.
std::u16string InstanceKeyPath(REFCLSID category, const std::u16string& instance);

// A moniker of a software entry.
ComPtr<IMoniker> CreateDeviceMoniker(REFCLSID category, const std::u16string& instance);
// A moniker of a hardware device.
ComPtr<IMoniker> CreateHardwareDeviceMoniker(REFCLSID category, const std::u16string& instance);

// The moniker a display name of either kind names; null for another text.
ComPtr<IMoniker> ParseDeviceDisplayName(const std::u16string& displayName);

// The category and instance a software entry's display name names; false for another name
// (a hardware device's included).
bool ParseDeviceMonikerName(const std::u16string& displayName, CLSID* category, std::u16string* instance);

}  // namespace kinetra
