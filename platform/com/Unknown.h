// IUnknown, compile-time interface identifiers and the ComPtr smart reference.
//
// Every interface type I has its IID available as IidOf<I>() (declared with
// KINETRA_INTERFACE_IID right after the interface), so QueryInterface through
// ComPtr is type-safe. Reference counts of implementations are atomic.
#pragma once

#include <memory>
#include <utility>

#include "com/Guid.h"
#include "win32/WinError.h"

template <class I>
struct InterfaceTraits;

template <class I>
constexpr const GUID& IidOf() {
  return InterfaceTraits<I>::iid;
}

// Declares the IID of interface I and the constant IID_I with the given registry-form text.
#define KINETRA_INTERFACE_IID(I, text)                  \
  template <>                                           \
  struct InterfaceTraits<I> {                           \
    static constexpr GUID iid = MakeGuid(text);         \
  };                                                    \
  inline constexpr const GUID& IID_##I = InterfaceTraits<I>::iid

// Interfaces are abstract classes; objects are destroyed by their last Release,
// never through an interface pointer.
struct IUnknown {
  virtual HRESULT QueryInterface(REFIID riid, void** ppv) = 0;
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;

 protected:
  ~IUnknown() = default;
};
KINETRA_INTERFACE_IID(IUnknown, "{00000000-0000-0000-C000-000000000046}");
using LPUNKNOWN = IUnknown*;

// Counted reference to an interface. Copy adds a reference, destruction releases it.
template <class T>
class ComPtr {
 public:
  ComPtr() = default;
  ComPtr(std::nullptr_t) {}
  // Takes a new reference on p.
  ComPtr(T* p) : p_(p) {
    if (p_) p_->AddRef();
  }
  ComPtr(const ComPtr& o) : ComPtr(o.p_) {}
  ComPtr(ComPtr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  template <class U>
  ComPtr(const ComPtr<U>& o) : ComPtr(static_cast<T*>(o.Get())) {}
  ~ComPtr() { Reset(); }

  ComPtr& operator=(const ComPtr& o) {
    ComPtr(o).Swap(*this);
    return *this;
  }
  ComPtr& operator=(ComPtr&& o) noexcept {
    ComPtr(std::move(o)).Swap(*this);
    return *this;
  }
  ComPtr& operator=(T* p) {
    ComPtr(p).Swap(*this);
    return *this;
  }
  ComPtr& operator=(std::nullptr_t) {
    Reset();
    return *this;
  }

  T* Get() const { return p_; }
  T* operator->() const { return p_; }
  T& operator*() const { return *p_; }
  explicit operator bool() const { return p_ != nullptr; }

  // Address of the held pointer for an out parameter; releases what was held.
  T** ReleaseAndGetAddressOf() {
    Reset();
    return &p_;
  }
  T** operator&() { return ReleaseAndGetAddressOf(); }
  void** AsOut() { return reinterpret_cast<void**>(ReleaseAndGetAddressOf()); }

  void Reset() {
    if (T* p = std::exchange(p_, nullptr)) p->Release();
  }
  // Adopts p without adding a reference.
  void Attach(T* p) {
    Reset();
    p_ = p;
  }
  // Gives up the held reference to the caller.
  [[nodiscard]] T* Detach() { return std::exchange(p_, nullptr); }
  // Hands out a new reference through an out parameter.
  void CopyTo(T** out) const {
    if (p_) p_->AddRef();
    *out = p_;
  }
  void Swap(ComPtr& o) noexcept { std::swap(p_, o.p_); }

  template <class U>
  HRESULT As(ComPtr<U>* out) const {
    if (!p_) return E_POINTER;
    return p_->QueryInterface(IidOf<U>(), out->AsOut());
  }
  template <class U>
  ComPtr<U> As() const {
    ComPtr<U> out;
    As(std::addressof(out));
    return out;
  }

  friend bool operator==(const ComPtr& a, const ComPtr& b) { return a.p_ == b.p_; }
  friend bool operator==(const ComPtr& a, std::nullptr_t) { return a.p_ == nullptr; }

 private:
  T* p_ = nullptr;
};

// QueryInterface through the IID trait, into a ComPtr<IPin> pin (whose operator& releases
// what it held and gives its IPin** slot) or a plain IPin* out parameter:
//   Query<IPin>(unk, &pin);   Query(unk, std::addressof(pin));
template <class I>
HRESULT Query(IUnknown* unk, ComPtr<I>* out) {
  if (!unk) return E_POINTER;
  return unk->QueryInterface(IidOf<I>(), out->AsOut());
}
template <class I>
HRESULT Query(IUnknown* unk, I** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (!unk) return E_POINTER;
  return unk->QueryInterface(IidOf<I>(), reinterpret_cast<void**>(out));
}

// True when both pointers belong to the same object (compared through IUnknown).
bool IsSameObject(IUnknown* a, IUnknown* b);

// Out-parameter pair for calls taking (REFIID, void**).
#define IID_PPV_ARGS(pp) IidOf<std::remove_pointer_t<std::remove_reference_t<decltype(*(pp))>>>(), reinterpret_cast<void**>(pp)
