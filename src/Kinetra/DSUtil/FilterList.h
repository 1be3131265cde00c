// Counted-reference lists of a graph's filters (TFilterList) and of a filter's pins
// (TPinList), filled from the platform's enumerators in their order.
//
// Threads: every list operation takes the base list's own lock, so a list may be shared;
// the enumeration in Update runs on the caller's thread and is not protected against the
// graph or the filter changing meanwhile. Platform failures leave the list shorter; nothing
// here throws for them (an index out of range raises the base list's EListError).
#pragma once

#include "dshow/Strmif.h"
#include "vcl/Lists.h"

class TFilterList : public TInterfaceList {
  KINETRA_CLASS(TFilterList, TInterfaceList)

 public:
  // Stores graph (null gives an empty list) and calls Update.
  explicit TFilterList(IFilterGraph* graph = nullptr);

  // Appends every filter the graph's enumerator delivers, without emptying the list first
  // (two calls hold every filter twice). Nothing with no graph.
  void Update();
  // Empties the list, stores graph and calls Update.
  void Assign(IFilterGraph* graph);

  // The item as IBaseFilter; null for a null item.
  ComPtr<IBaseFilter> GetFilter(int index) const;
  void PutFilter(int index, IBaseFilter* filter);
  ComPtr<IBaseFilter> First() const;
  ComPtr<IBaseFilter> Last() const;
  int IndexOf(IBaseFilter* filter) const;
  int Add(IBaseFilter* filter);
  void Insert(int index, IBaseFilter* filter);
  // The index removed, or -1.
  int Remove(IBaseFilter* filter);
  // The filter's name and graph (pGraph carries a reference the caller releases); all zero
  // when the item is null or the filter does not answer.
  FILTER_INFO GetFilterInfo(int index) const;

  const ComPtr<IFilterGraph>& Graph() const { return FGraph; }

 private:
  ComPtr<IFilterGraph> FGraph;
};

class TPinList : public TInterfaceList {
  KINETRA_CLASS(TPinList, TInterfaceList)

 public:
  // Stores filter (null gives an empty list) and calls Update.
  explicit TPinList(IBaseFilter* filter = nullptr);

  // Empties the list, then appends every pin the filter's enumerator delivers.
  void Update();
  // Empties the list, stores filter and, when it is not null, calls Update.
  void Assign(IBaseFilter* filter);

  ComPtr<IPin> GetPin(int index) const;
  void PutPin(int index, IPin* pin);
  ComPtr<IPin> First() const;
  ComPtr<IPin> Last() const;
  int IndexOf(IPin* pin) const;
  int Add(IPin* pin);
  void Insert(int index, IPin* pin);
  int Remove(IPin* pin);
  // True when the pin is connected to another.
  bool GetConnected(int index) const;
  // The pin's owner (pFilter carries a reference the caller releases), direction and name;
  // all zero when the item is null or the pin does not answer.
  PIN_INFO GetPinInfo(int index) const;

  const ComPtr<IBaseFilter>& OwnerFilter() const { return FOwnerFilter; }

 private:
  ComPtr<IBaseFilter> FOwnerFilter;
};
