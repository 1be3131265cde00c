/*
 * Hands out filters in batches through a cursor into a private vector of references; Next() and
 * Skip() move the cursor forward, Reset() rewinds it, and Clone() copies vector and cursor, so
 * both enumerators go on independently.
 */
#include "dshow/FilterEnumerator.h"

#include <new>

#include "com/ComObject.h"

namespace kinetra {
namespace {

class FilterEnumerator final : public ComObject<IEnumFilters> {
 public:
  FilterEnumerator(std::vector<ComPtr<IBaseFilter>> filters, size_t position)
      : filters_(std::move(filters)), position_(position) {}

  HRESULT Next(ULONG count, IBaseFilter** filters, ULONG* fetched) override {
    if (!filters || (count > 1 && !fetched)) return E_POINTER;
    ULONG n = 0;
    while (n < count && position_ < filters_.size()) filters_[position_++].CopyTo(&filters[n++]);
    if (fetched) *fetched = n;
    return n == count ? S_OK : S_FALSE;
  }
  HRESULT Skip(ULONG count) override {
    // Subtracting first cannot wrap, since position_ never exceeds the size: with 5 filters at
    // position 3, Skip(2) ends at 5 with S_OK and Skip(3) ends there with S_FALSE.
    if (count > filters_.size() - position_) {
      position_ = filters_.size();
      return S_FALSE;
    }
    position_ += count;
    return S_OK;
  }
  HRESULT Reset() override {
    position_ = 0;
    return S_OK;
  }
  HRESULT Clone(IEnumFilters** out) override {
    if (!out) return E_POINTER;
    *out = new (std::nothrow) FilterEnumerator(filters_, position_);
    return *out ? S_OK : E_OUTOFMEMORY;
  }

 private:
  std::vector<ComPtr<IBaseFilter>> filters_;
  size_t position_;
};

}  // namespace

ComPtr<IEnumFilters> CreateFilterEnumerator(std::vector<ComPtr<IBaseFilter>> filters) {
  ComPtr<IEnumFilters> e;
  e.Attach(new (std::nothrow) FilterEnumerator(std::move(filters), 0));
  return e;
}

}  // namespace kinetra
