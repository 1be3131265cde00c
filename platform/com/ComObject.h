// A base for simple, non-aggregatable COM objects of the platform: an atomic reference
// count starting at 1 (the creator's reference) and QueryInterface over the listed
// interfaces.
//
//   class Enumerator : public kinetra::ComObject<IEnumMoniker> { ... };
//   ComPtr<IEnumMoniker> e;
//   e.Attach(new Enumerator(...));   // adopts the initial reference
//
// An object answering base interfaces of the listed ones (IPersist under IPersistStream)
// overrides QueryInterface and calls ComObject::QueryInterface for the rest.
// AddRef, Release and QueryInterface may be called from any thread.
#pragma once

#include <atomic>
#include <utility>

#include "com/Unknown.h"

namespace kinetra {

template <class First, class... Rest>
class ComObject : public First, public Rest... {
 public:
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown) return Hand(static_cast<First*>(this), ppv);
    if (riid == IidOf<First>()) return Hand(static_cast<First*>(this), ppv);
    if (((riid == IidOf<Rest>() ? (*ppv = static_cast<Rest*>(this), true) : false) || ...)) {
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() final { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }
  ULONG Release() final {
    const ULONG left = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) delete this;
    return left;
  }

 protected:
  ComObject() = default;
  virtual ~ComObject() = default;
  ComObject(const ComObject&) = delete;
  ComObject& operator=(const ComObject&) = delete;

  // Hands out `p` with a new reference through an out parameter.
  template <class I>
  HRESULT Hand(I* p, void** ppv) {
    p->AddRef();
    *ppv = p;
    return S_OK;
  }

 private:
  std::atomic<ULONG> refs_{1};
};

// A new reference-counted object held by a ComPtr (adopts the initial reference).
template <class T, class... Args>
ComPtr<T> MakeComObject(Args&&... args) {
  ComPtr<T> p;
  p.Attach(new T(std::forward<Args>(args)...));
  return p;
}

}  // namespace kinetra
