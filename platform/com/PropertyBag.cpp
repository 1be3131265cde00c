// The in-memory property bag.
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "com/Com.h"
#include "com/ComObject.h"
#include "com/PropertyBag.h"

namespace {

// Only A to Z are folded, so "FriendlyName" and "FRIENDLYNAME" share the key "friendlyname" while
// characters outside ASCII must match exactly. Read and Write both go through here, which keeps
// their keys comparable.
std::u16string FoldedName(LPCOLESTR name) {
  std::u16string key(name);
  for (char16_t& c : key)
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  return key;
}

// Owns a variant and clears it on destruction.
struct OwnedVariant {
  OwnedVariant() { VariantInit(&v); }
  ~OwnedVariant() { VariantClear(&v); }
  // A bitwise copy would leave two owners clearing the same string or interface pointer.
  OwnedVariant(const OwnedVariant&) = delete;
  OwnedVariant& operator=(const OwnedVariant&) = delete;
  VARIANT v;
};

class MemoryPropertyBag final : public kinetra::ComObject<IPropertyBag> {
 public:
  HRESULT Read(LPCOLESTR name, VARIANT* value, IErrorLog*) override {
    if (!name || !value) return E_POINTER;
    OwnedVariant stored;
    {
      std::lock_guard lock(mutex_);
      auto it = values_.find(FoldedName(name));
      if (it == values_.end()) return E_INVALIDARG;
      // The copy is taken under the mutex because a concurrent Write may replace and free this
      // entry as soon as the mutex is left.
      if (HRESULT hr = VariantCopy(&stored.v, &it->second->v); FAILED(hr)) return hr;
    }
    VARIANT result;
    VariantInit(&result);
    if (value->vt == VT_EMPTY) {
      result = stored.v;
      // The assignment above moved ownership into result; resetting stored to VT_EMPTY keeps its
      // destructor from freeing what the caller now owns.
      VariantInit(&stored.v);
    } else if (HRESULT hr = VariantChangeType(&result, &stored.v, 0, value->vt); FAILED(hr)) {
      return hr;
    }
    *value = result;
    return S_OK;
  }

  HRESULT Write(LPCOLESTR name, VARIANT* value) override {
    if (!name || !value) return E_POINTER;
    auto copy = std::make_unique<OwnedVariant>();
    if (HRESULT hr = VariantCopy(&copy->v, value); FAILED(hr)) return hr;
    {
      std::lock_guard lock(mutex_);
      // For a new name operator[] first makes a null entry, so the swap leaves copy null and there
      // is nothing to free.
      values_[FoldedName(name)].swap(copy);
    }
    return S_OK;  // `copy` now holds the value replaced, freed here outside the mutex
  }

 private:
  std::mutex mutex_;
  std::map<std::u16string, std::unique_ptr<OwnedVariant>> values_;
};

}  // namespace

namespace kinetra {

ComPtr<IPropertyBag> CreateMemoryPropertyBag() { return MakeComObject<MemoryPropertyBag>(); }

}  // namespace kinetra
