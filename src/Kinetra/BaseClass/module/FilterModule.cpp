// The per-module part of the filter framework, compiled into every filter module (and
// into programs that create framework objects themselves): the module's state and the
// four in-process server entry points acting on it. Built with hidden visibility, so
// each module binds KinetraThisModule to its own state; only the entry points are
// exported.
#include "Kinetra/BaseClass/ClassFactory.h"
#include "win32/Registry.h"

namespace kinetra {

TBCModuleState& KinetraThisModule() {
  static TBCModuleState state(reinterpret_cast<const void*>(&KinetraThisModule));
  return state;
}

}  // namespace kinetra

HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  TBCClassFactory* factory = kinetra::KinetraThisModule().Template().GetFactoryFromClassID(clsid);
  if (!factory) {
    *ppv = nullptr;
    return CLASS_E_CLASSNOTAVAILABLE;
  }
  return factory->QueryInterface(riid, ppv);
}

HRESULT DllCanUnloadNow() {
  const TBCModuleState& module = kinetra::KinetraThisModule();
  return module.ObjectsActive() == 0 && module.FactoryRefs() == 0 ? S_OK : S_FALSE;
}

namespace {

// Registration takes keys away before it writes them again: another process registering
// or unregistering meanwhile would interleave its changes with these, so processes take
// turns. Its hundreds of changes are written to the registry file once.
HRESULT Register(bool add) {
  const kinetra::RegistrySequenceLock turn;
  kinetra::RegistryWriteBatch batch;
  const bool done = kinetra::KinetraThisModule().Template().RegisterServer(add);
  // A failed write leaves its cause as the thread's last error.
  const bool written = batch.Commit() == ERROR_SUCCESS;
  return done && written ? S_OK : E_FAIL;
}

}  // namespace

HRESULT DllRegisterServer() { return Register(true); }

HRESULT DllUnregisterServer() { return Register(false); }
