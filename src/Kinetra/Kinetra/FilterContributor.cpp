/*
 * Links a component that supplies a filter to one graph component at a time, and answers interface
 * requests from the component first and from its current filter second.
 */
#include "Kinetra/Kinetra/FilterContributor.h"

HRESULT TFilterContributor::QueryInterface(REFIID iid, void** obj) {
  if (!obj) return E_POINTER;
  if (iid == IID_IUnknown || iid == IID_IFilter) {
    *obj = static_cast<IFilter*>(this);
    return S_OK;
  }
  const HRESULT hr = TComponent::QueryInterface(iid, obj);
  if (FAILED(hr) && filter_) return filter_->QueryInterface(iid, obj);
  return hr;
}

void MoveToFilterGraph(TComponent* component, IFilter* filter, IEvent* receiver, TFilterGraph*& current,
                       TFilterGraph* value) {
  if (value == current) return;
  if (current) {
    current->RemoveFilter(filter);
    current->RemoveEventNotifier(receiver);
    current->RemoveFreeNotification(component);
  }
  // `current` is set before the insertions, so a NotifyFilter call made while InsertFilter runs
  // already finds the new graph component.
  current = value;
  if (value) {
    value->FreeNotification(component);
    value->InsertFilter(filter);
    value->InsertEventNotifier(receiver);
  }
}

void TFilterContributor::SetFilterGraph(TFilterGraph* value) {
  if (value == filterGraph_) return;
  if (filterGraph_) {
    filterGraph_->RemoveFilter(this);
    filterGraph_->RemoveFreeNotification(this);
  }
  if (value) {
    value->InsertFilter(this);
    value->FreeNotification(this);
  }
  filterGraph_ = value;
}

void TFilterContributor::Notification(TComponent* component, TOperation operation) {
  TComponent::Notification(component, operation);
  // The graph component is going away, so the pointer is dropped without calling RemoveFilter on
  // it.
  if (operation == opRemove && component == filterGraph_) filterGraph_ = nullptr;
}
