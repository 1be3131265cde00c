/*
 * Creates a module's COM objects and writes or removes their registration. A factory's constructor
 * puts it in the module's list; RegisterServer walks that list and, for each factory, combines the
 * mapper entry made by RegisterFilter with the COM keys of UpdateRegistry. CreateInstance takes
 * one of two routes, the page creator or the component creator, and an object from the latter
 * starts with no references. References and server locks are counted in the module state, so a
 * factory lives until the template's destructor deletes it.
 */
#include "Kinetra/BaseClass/ClassFactory.h"

#include <cstring>
#include <memory>
#include <new>

#include "com/Variant.h"
#include "win32/Registry.h"
#include "win32/Unicode.h"

// ---- TBCClassFactory ------------------------------------------------------------------

TBCClassFactory::TBCClassFactory(TBCModuleState& module, TBCComClass comClass, TBCPageClass pageClass,
                                 std::string name, REFCLSID classId, REFCLSID category, DWORD merit, ULONG pinCount,
                                 const REGFILTERPINS* pins)
    : FComClass(comClass),
      FPageClass(pageClass),
      FName(std::move(name)),
      FClassID(classId),
      FCategory(category),
      FMerit(merit),
      FPinCount(pinCount),
      FPins(pins),
      FModule(module) {
  // Runs after the initialisers, so the list receives a factory whose fields are all set.
  // Template() makes the list on first use, so factories built during start-up need no order among
  // themselves.
  module.Template().AddObjectFactory(this);
}

HRESULT TBCClassFactory::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_IClassFactory) {
    *ppv = static_cast<IClassFactory*>(this);
    AddRef();
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

// The result is the module's total, not this factory's share: with one reference out on each of
// two factories, the second AddRef returns 2.
ULONG TBCClassFactory::AddRef() { return static_cast<ULONG>(FModule.IncrementFactoryRefs()); }

ULONG TBCClassFactory::Release() { return static_cast<ULONG>(FModule.DecrementFactoryRefs()); }

HRESULT TBCClassFactory::CreateInstance(IUnknown* outer, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  // A page class takes precedence and gets no outer, so a page is not aggregated through this
  // factory; its creator's result is returned unchanged.
  if (FPageClass) return FPageClass(riid, ppv);
  if (!FComClass) return E_UNEXPECTED;
  TBCUnknown* object = nullptr;
  try {
    object = FComClass(this, outer);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  if (!object) return E_OUTOFMEMORY;
  // Goes to the non-delegating query because with an outer the plain QueryInterface would ask the
  // outer object instead of the new one.
  const HRESULT hr = object->NonDelegatingQueryInterface(riid, ppv);
  // A new object's count is 0, and a successful query raises it to 1. After a refused riid it is
  // still 0, so a Release would take it to -1 without ever destroying the object; hence the direct
  // delete.
  if (object->RefCount() == 0) delete object;
  return hr;
}

HRESULT TBCClassFactory::LockServer(BOOL lock) {
  // The final TRUE lets the last unlock release the references that the external lock held. The
  // module's object count moves whatever this call returns, so lock and unlock calls must be
  // paired.
  const HRESULT hr = CoLockObjectExternal(static_cast<IClassFactory*>(this), lock, TRUE);
  if (lock)
    FModule.IncrementObjects();
  else
    FModule.DecrementObjects();
  return hr;
}

HRESULT TBCClassFactory::UpdateRegistry(bool Register) {
  const std::u16string classKey = u"CLSID\\" + kinetra::GuidToWString(FClassID);
  const std::u16string serverKey = classKey + u"\\InprocServer32";
  if (!Register) {
    // The subkey goes first because RegDeleteKey does not remove a key that still has subkeys. The
    // results are ignored, so removing keys that do not exist still gives S_OK.
    RegDeleteKey(HKEY_CLASSES_ROOT, serverKey.c_str());
    RegDeleteKey(HKEY_CLASSES_ROOT, classKey.c_str());
    return S_OK;
  }
  // Creates or opens the key and writes one string; a null value name sets the key's default
  // value. The size is in bytes and includes the terminator REG_SZ expects: "Both" is (4 + 1) * 2
  // = 10.
  auto setString = [](const std::u16string& path, const char16_t* value, const std::u16string& data) -> LONG {
    HKEY key = nullptr;
    LONG rc = RegCreateKeyEx(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr,
                             &key, nullptr);
    if (rc != ERROR_SUCCESS) return rc;
    rc = RegSetValueEx(key, value, 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                       static_cast<DWORD>((data.size() + 1) * sizeof(char16_t)));
    RegCloseKey(key);
    return rc;
  };
  LONG rc = setString(classKey, nullptr, kinetra::Utf8ToUtf16(FName));
  if (rc == ERROR_SUCCESS) rc = setString(serverKey, nullptr, FModule.ModuleFileName());
  if (rc == ERROR_SUCCESS) rc = setString(serverKey, u"ThreadingModel", u"Both");
  return rc == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(rc);
}

bool TBCClassFactory::RegisterFilter(IFilterMapper2* mapper, bool Register) {
  // The old entry is removed even when registering, so a repeated registration replaces it. The
  // outcome counts only when unregistering, where a nameless factory passes even if the mapper had
  // no entry to remove.
  bool ok = SUCCEEDED(mapper->UnregisterFilter(&FCategory, nullptr, FClassID));
  if (!ok && !Register && FName.empty()) ok = true;
  if (!Register) return ok;
  REGFILTER2 data{};
  data.dwVersion = 1;
  data.dwMerit = FMerit;
  data.cPins = FPinCount;
  data.rgPins = FPins;
  const std::u16string name = kinetra::Utf8ToUtf16(FName);
  return SUCCEEDED(mapper->RegisterFilter(FClassID, name.c_str(), nullptr, &FCategory, nullptr, &data));
}

bool TBCClassFactory::RegisterFilter(IFilterMapper* mapper, bool Register) {
  const bool ok = SUCCEEDED(mapper->UnregisterFilter(FClassID));
  if (!Register) return ok;
  // The mapper takes its own view of the string during the call; the BSTR stays ours and is freed
  // before hr is tested, so both outcomes release it.
  BSTR name = SysAllocString(kinetra::Utf8ToUtf16(FName).c_str());
  const HRESULT hr = mapper->RegisterFilter(FClassID, name, FMerit);
  SysFreeString(name);
  if (FAILED(hr)) return false;
  // This mapper takes pins and types one call at a time, and the pin must exist before its types.
  // Two pins with 1 and 3 types make two RegisterPin and four RegisterPinType calls. Null class
  // pointers are passed as GUID_NULL.
  for (ULONG i = 0; i < FPinCount; ++i) {
    const REGFILTERPINS& pin = FPins[i];
    if (FAILED(mapper->RegisterPin(FClassID, pin.strName, pin.bRendered, pin.bOutput, pin.bZero, pin.bMany,
                                   pin.clsConnectsToFilter ? *pin.clsConnectsToFilter : GUID_NULL,
                                   pin.strConnectsToPin)))
      return false;
    for (UINT t = 0; t < pin.nMediaTypes; ++t) {
      const REGPINTYPES& type = pin.lpMediaType[t];
      if (FAILED(mapper->RegisterPinType(FClassID, pin.strName, type.clsMajorType ? *type.clsMajorType : GUID_NULL,
                                         type.clsMinorType ? *type.clsMinorType : GUID_NULL)))
        return false;
    }
  }
  return true;
}

// ---- TBCFilterTemplate ----------------------------------------------------------------

TBCFilterTemplate::~TBCFilterTemplate() {
  while (TBCClassFactory* factory = FFactories) {
    // The link is read before the delete, since it lies inside the factory being freed.
    FFactories = factory->FNext;
    delete factory;
  }
}

void TBCFilterTemplate::AddObjectFactory(TBCClassFactory* factory) {
  factory->FNext = FFactories;
  FFactories = factory;
}

TBCClassFactory* TBCFilterTemplate::GetFactoryFromClassID(REFCLSID classId) const {
  for (TBCClassFactory* factory = FFactories; factory; factory = factory->FNext)
    if (factory->FClassID == classId) return factory;
  return nullptr;
}

bool TBCFilterTemplate::RegisterServer(bool Register) {
  ComPtr<IFilterMapper2> mapper2;
  ComPtr<IFilterMapper> mapper;
  if (!kinetra::CreateFilterMapperForRegistration(std::addressof(mapper2), std::addressof(mapper))) return false;
  // Stays false when the list is empty, so a module without factories reports failure.
  bool ok = false;
  for (TBCClassFactory* factory = FFactories; factory; factory = factory->FNext) {
    // The COM keys are cleared first and written again only after the mapper step succeeded, so a
    // factory the mapper refuses is left without them.
    factory->UpdateRegistry(false);
    ok = mapper2 ? factory->RegisterFilter(mapper2.Get(), Register) : factory->RegisterFilter(mapper.Get(), Register);
    if (!ok) return false;
    factory->UpdateRegistry(Register);
  }
  return ok;
}

namespace kinetra {

bool CreateFilterMapperForRegistration(ComPtr<IFilterMapper2>* mapper2, ComPtr<IFilterMapper>* mapper) {
  if (SUCCEEDED(CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper2,
                                 mapper2->AsOut())))
    return true;
  return SUCCEEDED(
      CoCreateInstance(CLSID_FilterMapper, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper, mapper->AsOut()));
}

}  // namespace kinetra

// ---- AMGetWideString ------------------------------------------------------------------

HRESULT AMGetWideString(const std::u16string& source, LPWSTR* dest) {
  if (!dest) return E_POINTER;
  // Counts the terminator, which c_str() guarantees, so an empty source still yields a valid
  // one-character block.
  const size_t bytes = (source.size() + 1) * sizeof(WCHAR);
  *dest = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
  if (!*dest) return E_OUTOFMEMORY;
  std::memcpy(*dest, source.c_str(), bytes);
  return S_OK;
}
