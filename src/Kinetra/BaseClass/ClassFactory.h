// Class factories, the module's factory list and the in-process server entry points.
//
// A filter module declares at start-up one factory per served class, created with new;
// the factory enters itself at the head of its module's list (see ComBase.h for how the
// module is found) and the list's template owns it from then on. COM finds factories by
// class identifier through DllGetClassObject, and registration walks the same list.
//
//   const TBCClassFactory* const kFactory = new TBCClassFactory(
//       CreateFromFactory<TMyFilter>, "My Filter", CLSID_MyFilter,
//       CLSID_LegacyAmFilterCategory, MERIT_NORMAL, std::size(kPins), kPins);
//
// Threads: the list is built while the module starts, before other threads use it, and
// is read without a lock afterwards. CreateInstance, LockServer and the reference
// operations may run on any thread. Registration runs on the caller's thread and calls
// the filter mapper and the registry.
#pragma once

#include <string>

#include "Kinetra/BaseClass/ComBase.h"
#include "com/Com.h"
#include "dshow/Strmif.h"

// Creates a property page object and hands out its interface riid (the creation function
// that stands for a property page class).
using TBCPageClass = HRESULT (*)(REFIID riid, void** ppv);

class TBCClassFactory : public IClassFactory {
 public:
  // A filter factory of the calling module. pins: static data of the module, not owned.
  KINETRA_MODULE_LOCAL TBCClassFactory(TBCComClass comClass, std::string name, REFCLSID classId, REFCLSID category,
                                       DWORD merit, ULONG pinCount, const REGFILTERPINS* pins)
      : TBCClassFactory(kinetra::KinetraThisModule(), comClass, nullptr, std::move(name), classId, category, merit,
                        pinCount, pins) {}
  // A property page factory of the calling module: the class identifier doubles as the
  // category; no name, merit 0, no pins.
  KINETRA_MODULE_LOCAL TBCClassFactory(TBCPageClass pageClass, REFCLSID classId)
      : TBCClassFactory(kinetra::KinetraThisModule(), nullptr, pageClass, std::string(), classId, classId, 0, 0,
                        nullptr) {}
  // Enters the factory at the head of module's list, then stores the arguments.
  TBCClassFactory(TBCModuleState& module, TBCComClass comClass, TBCPageClass pageClass, std::string name,
                  REFCLSID classId, REFCLSID category, DWORD merit, ULONG pinCount, const REGFILTERPINS* pins);
  virtual ~TBCClassFactory() = default;
  TBCClassFactory(const TBCClassFactory&) = delete;
  TBCClassFactory& operator=(const TBCClassFactory&) = delete;

  // IClassFactory and IUnknown. The references count for the module; a factory is never
  // freed by its count.
  HRESULT QueryInterface(REFIID riid, void** ppv) override;
  ULONG AddRef() override;
  ULONG Release() override;
  // Filter factory: the object is made by its virtual constructor with outer as owner and
  // asked for riid through its non-delegating query (an aggregating caller gets the inner
  // identity); an object that no query referenced is destroyed. E_OUTOFMEMORY when the
  // object cannot be allocated.
  HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override;
  // CoLockObjectExternal on this factory, then the module's object count up or down.
  HRESULT LockServer(BOOL lock) override;

  // Writes (register) or removes the COM keys HKCR\CLSID\{clsid} (friendly name) and its
  // InprocServer32 (module path, ThreadingModel "Both"). S_OK or the first failure.
  // Virtual, so that a factory may add keys of its class (file types it reads, say).
  virtual HRESULT UpdateRegistry(bool Register);
  // The filter mapper entries; true when the mapper calls succeeded.
  bool RegisterFilter(IFilterMapper2* mapper, bool Register);
  bool RegisterFilter(IFilterMapper* mapper, bool Register);

  TBCModuleState& Module() const { return FModule; }

  TBCClassFactory* FNext = nullptr;
  const TBCComClass FComClass;
  const TBCPageClass FPageClass;
  const std::string FName;
  const CLSID FClassID;
  const CLSID FCategory;
  const DWORD FMerit;
  const ULONG FPinCount;
  const REGFILTERPINS* const FPins;

 private:
  TBCModuleState& FModule;
};

// The list of a module's factories; it owns them.
class TBCFilterTemplate {
 public:
  TBCFilterTemplate() = default;
  ~TBCFilterTemplate();
  TBCFilterTemplate(const TBCFilterTemplate&) = delete;
  TBCFilterTemplate& operator=(const TBCFilterTemplate&) = delete;

  void AddObjectFactory(TBCClassFactory* factory);
  // The first factory from the head serving classId (the one constructed last), or null.
  TBCClassFactory* GetFactoryFromClassID(REFCLSID classId) const;
  // Registers or unregisters every factory; false without a mapper, without factories, or
  // at the first factory whose mapper step fails (earlier ones stay as done).
  bool RegisterServer(bool Register);

  TBCClassFactory* FFactories = nullptr;
};

namespace kinetra {
// A filter mapper: IFilterMapper2 when it can be created (mapper2 set), else the older
// IFilterMapper (mapper set). False when neither exists.
bool CreateFilterMapperForRegistration(ComPtr<IFilterMapper2>* mapper2, ComPtr<IFilterMapper>* mapper);
}  // namespace kinetra

// The in-process server entry points, exported by every module that links
// KinetraFilterModule. They act on that module's state.
extern "C" {
__attribute__((visibility("default"))) HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv);
__attribute__((visibility("default"))) HRESULT DllCanUnloadNow();
__attribute__((visibility("default"))) HRESULT DllRegisterServer();
__attribute__((visibility("default"))) HRESULT DllUnregisterServer();
}

// A task-allocator copy of source with its terminator in *dest (the caller frees it).
// E_POINTER for a null dest, E_OUTOFMEMORY (dest null) when the block cannot be had.
HRESULT AMGetWideString(const std::u16string& source, LPWSTR* dest);
