// Class factories for the media runtime's built-in classes, registered with the COM
// runtime when this library is loaded. Built-in objects cannot be aggregated.
#pragma once

#include "com/Com.h"

namespace kinetra {

// Creates a new object and hands out its interface riid.
using ObjectCreator = HRESULT (*)(REFIID riid, void** ppv);

// A class factory with static lifetime: its reference count is not kept.
class BuiltinClassFactory final : public IClassFactory {
 public:
  explicit constexpr BuiltinClassFactory(ObjectCreator create) : create_(create) {}

  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid != IID_IUnknown && riid != IID_IClassFactory) {
      *ppv = nullptr;
      return E_NOINTERFACE;
    }
    *ppv = static_cast<IClassFactory*>(this);
    return S_OK;
  }
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    return create_(riid, ppv);
  }
  HRESULT LockServer(BOOL) override { return S_OK; }

 private:
  ObjectCreator create_;
};

// The ClassFactoryCreator of a built-in class whose objects Create makes.
template <ObjectCreator Create>
HRESULT BuiltinClassObject(REFIID riid, void** ppv) {
  static BuiltinClassFactory factory(Create);
  return factory.QueryInterface(riid, ppv);
}

// Registers a built-in class for the life of the process; defined at namespace scope
// next to the class.
struct BuiltinClassRegistration {
  BuiltinClassRegistration(REFCLSID clsid, ClassFactoryCreator creator) { CoRegisterBuiltinClass(clsid, creator); }
};

}  // namespace kinetra
