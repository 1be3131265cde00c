// Device monikers (CLSID_CDeviceMoniker): the name of one registered filter of a category,
// HKCR\CLSID\{category}\Instance\{instance}, whose values describe it:
//   FriendlyName (REG_SZ), CLSID (REG_SZ, the filter's class in registry form),
//   FilterData (REG_BINARY, dshow/FilterData.h), Merit (REG_DWORD).
//
// BindToObject creates the class named by CLSID; BindToStorage hands out an IPropertyBag
// holding the key's values as they are at binding time (REG_SZ as VT_BSTR, REG_DWORD as
// VT_I4, REG_BINARY as VT_ARRAY | VT_UI1). The display name is
// "@device:sw:{category}\instance"; the moniker persists as that text, a 32-bit count of
// UTF-16 units followed by the units, little-endian, and the class is registered with
// the COM runtime so that OleLoadFromStream recreates it. Composition, inversion and
// parsing are not supported (E_NOTIMPL).
//
// A device moniker is immutable once named (created or loaded) and may be used from any
// thread.
#pragma once

#include <string>

#include "dshow/Strmif.h"

namespace kinetra {

// The instance key's path below HKEY_CLASSES_ROOT.
std::u16string InstanceKeyPath(REFCLSID category, const std::u16string& instance);

ComPtr<IMoniker> CreateDeviceMoniker(REFCLSID category, const std::u16string& instance);

// The category and instance a device moniker's display name names; false for another name.
bool ParseDeviceMonikerName(const std::u16string& displayName, CLSID* category, std::u16string* instance);

}  // namespace kinetra
