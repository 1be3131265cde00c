/*
 * Fills lists of filters or pins from COM enumerators and gives typed access to the untyped items
 * of TInterfaceList. Both classes share two helpers: AppendAll drains an enumerator into the list,
 * and ItemAs queries an item back to its interface on the way out. Each list remembers its graph
 * or filter so that Update can enumerate it again, but the contents are a snapshot and do not
 * follow later changes by themselves.
 */
#include "Kinetra/DSUtil/FilterList.h"

#include <memory>

namespace {

// The item queried for interface I; null for a null item or one that does not answer.
template <class I>
ComPtr<I> ItemAs(const ComPtr<IUnknown>& item) {
  // typed stays null when there is nothing to query, so callers test the returned pointer instead
  // of a result code.
  ComPtr<I> typed;
  if (item) Query(item.Get(), std::addressof(typed));
  return typed;
}

// Appends every item the enumerator delivers, one Next at a time until it is not S_OK.
template <class I, class E>
void AppendAll(TInterfaceList& list, E* enumerator) {
  if (!enumerator) return;
  for (;;) {
    // Declared inside the loop so that each pass starts with an empty pointer and drops the
    // enumerator's reference once the list has the item.
    ComPtr<I> item;
    if (enumerator->Next(1, &item, nullptr) != S_OK) return;
    list.Add(item.Get());
  }
}

}  // namespace

// --- TFilterList ---------------------------------------------------------------------

TFilterList::TFilterList(IFilterGraph* graph) : FGraph(graph) { Update(); }

// A graph of three filters gives three items after construction and six after one more Update;
// Assign clears first and so avoids this.
void TFilterList::Update() {
  if (!FGraph) return;
  ComPtr<IEnumFilters> filters;
  if (SUCCEEDED(FGraph->EnumFilters(&filters))) AppendAll<IBaseFilter>(*this, filters.Get());
}

void TFilterList::Assign(IFilterGraph* graph) {
  Clear();
  FGraph = graph;
  Update();
}

// The accessors name TInterfaceList explicitly where the base method has the same name; an
// unqualified call would find this class's own method and recurse.
ComPtr<IBaseFilter> TFilterList::GetFilter(int index) const { return ItemAs<IBaseFilter>(Get(index)); }
void TFilterList::PutFilter(int index, IBaseFilter* filter) { Put(index, filter); }
ComPtr<IBaseFilter> TFilterList::First() const { return ItemAs<IBaseFilter>(TInterfaceList::First()); }
ComPtr<IBaseFilter> TFilterList::Last() const { return ItemAs<IBaseFilter>(TInterfaceList::Last()); }
int TFilterList::IndexOf(IBaseFilter* filter) const { return TInterfaceList::IndexOf(filter); }
int TFilterList::Add(IBaseFilter* filter) { return TInterfaceList::Add(filter); }
void TFilterList::Insert(int index, IBaseFilter* filter) { TInterfaceList::Insert(index, filter); }
int TFilterList::Remove(IBaseFilter* filter) { return TInterfaceList::Remove(filter); }

FILTER_INFO TFilterList::GetFilterInfo(int index) const {
  FILTER_INFO info{};
  const ComPtr<IBaseFilter> filter = GetFilter(index);
  // A failed query may leave the record partly written, so it is zeroed again and the caller never
  // sees a stray pGraph to release.
  if (filter && FAILED(filter->QueryFilterInfo(&info))) info = FILTER_INFO{};
  return info;
}

// --- TPinList ------------------------------------------------------------------------

TPinList::TPinList(IBaseFilter* filter) : FOwnerFilter(filter) { Update(); }

void TPinList::Update() {
  // Clearing comes before the null test, so a list without an owner filter ends up empty instead
  // of keeping old pins.
  Clear();
  if (!FOwnerFilter) return;
  ComPtr<IEnumPins> pins;
  if (SUCCEEDED(FOwnerFilter->EnumPins(&pins))) AppendAll<IPin>(*this, pins.Get());
}

void TPinList::Assign(IBaseFilter* filter) {
  Clear();
  FOwnerFilter = filter;
  if (FOwnerFilter) Update();
}

ComPtr<IPin> TPinList::GetPin(int index) const { return ItemAs<IPin>(Get(index)); }
void TPinList::PutPin(int index, IPin* pin) { Put(index, pin); }
ComPtr<IPin> TPinList::First() const { return ItemAs<IPin>(TInterfaceList::First()); }
ComPtr<IPin> TPinList::Last() const { return ItemAs<IPin>(TInterfaceList::Last()); }
int TPinList::IndexOf(IPin* pin) const { return TInterfaceList::IndexOf(pin); }
int TPinList::Add(IPin* pin) { return TInterfaceList::Add(pin); }
void TPinList::Insert(int index, IPin* pin) { TInterfaceList::Insert(index, pin); }
int TPinList::Remove(IPin* pin) { return TInterfaceList::Remove(pin); }

bool TPinList::GetConnected(int index) const {
  const ComPtr<IPin> pin = GetPin(index);
  if (!pin) return false;
  ComPtr<IPin> peer;
  // Both a success code and a real peer are required. The peer's reference is released on return,
  // as only its existence matters.
  return SUCCEEDED(pin->ConnectedTo(&peer)) && peer;
}

PIN_INFO TPinList::GetPinInfo(int index) const {
  PIN_INFO info{};
  const ComPtr<IPin> pin = GetPin(index);
  if (pin && FAILED(pin->QueryPinInfo(&info))) info = PIN_INFO{};
  return info;
}
