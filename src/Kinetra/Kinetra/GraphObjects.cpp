/*
 * Drains a DirectShow enumerator one item at a time into a vector of held references, with one
 * template serving both filters and pins.
 */
#include "Kinetra/Kinetra/GraphObjects.h"

namespace kinetra::components {

namespace {

template <class T, class Enum>
std::vector<ComPtr<T>> Collect(Enum* enumerator) {
  std::vector<ComPtr<T>> out;
  if (!enumerator) return out;
  T* item = nullptr;
  ULONG fetched = 0;
  while (enumerator->Next(1, &item, &fetched) == S_OK && fetched == 1) {
    ComPtr<T> held;
    // Next returns an already counted reference, so Attach takes it over; a plain assignment would
    // leak one per item.
    held.Attach(item);
    out.push_back(std::move(held));
  }
  return out;
}

}  // namespace

std::vector<ComPtr<IBaseFilter>> FiltersOf(IFilterGraph* graph) {
  ComPtr<IEnumFilters> filters;
  if (!graph || FAILED(graph->EnumFilters(&filters))) return {};
  return Collect<IBaseFilter>(filters.Get());
}

std::vector<ComPtr<IPin>> PinsOf(IBaseFilter* filter) {
  ComPtr<IEnumPins> pins;
  if (!filter || FAILED(filter->EnumPins(&pins))) return {};
  return Collect<IPin>(pins.Get());
}

}  // namespace kinetra::components
