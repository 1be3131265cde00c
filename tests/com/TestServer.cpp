// A minimal in-process server written on the bare interfaces: one class serving IThing,
// with the module's object and lock counts behind DllCanUnloadNow.
#include <atomic>

#include "TestInterfaces.h"

namespace {

std::atomic<int> g_objects{0};
std::atomic<int> g_locks{0};

// The count starts at zero, so whoever creates a Thing must take a reference before making calls
// that may release one.
class Thing final : public IThing {
 public:
  Thing() { ++g_objects; }
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IThing) {
      *ppv = static_cast<IThing*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    // The new count is kept in a local because refs_ is gone once the object deletes itself.
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  int Value() override { return 42; }

 private:
  ~Thing() { --g_objects; }
  std::atomic<ULONG> refs_{0};
};

// The one factory of the module; its references count like objects.
class Factory final : public IClassFactory {
 public:
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IClassFactory) {
      *ppv = static_cast<IClassFactory*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  // The factory is static and never deleted. Its references go into g_locks, so a client holding
  // only the factory still keeps the module loaded.
  ULONG AddRef() override { return ++g_locks; }
  ULONG Release() override { return --g_locks; }
  HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    auto* thing = new Thing;
    // This reference keeps the object alive during the query. On success the count goes 1, 2, then
    // 1 after Release, which is the caller's. On E_NOINTERFACE it goes from 1 to 0 and the object
    // deletes itself.
    thing->AddRef();
    const HRESULT hr = thing->QueryInterface(riid, ppv);
    thing->Release();
    return hr;
  }
  HRESULT LockServer(BOOL lock) override {
    lock ? ++g_locks : --g_locks;
    return S_OK;
  }
};

Factory g_factory;

}  // namespace

extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (clsid != CLSID_TestServerThing) {
    *ppv = nullptr;
    return CLASS_E_CLASSNOTAVAILABLE;
  }
  return g_factory.QueryInterface(riid, ppv);
}

extern "C" __attribute__((visibility("default"))) HRESULT DllCanUnloadNow() {
  // S_OK needs both counts at zero; a live object, a factory reference or a server lock each gives
  // S_FALSE.
  return g_objects == 0 && g_locks == 0 ? S_OK : S_FALSE;
}
