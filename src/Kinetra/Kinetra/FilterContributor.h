// TFilterContributor: what the components that contribute one filter each to an attached
// TFilterGraph share (the sample grabber, the filter component, the ASF writer): the
// attachment through FilterGraph with free notification, the filter they hold from
// foAdding to foRemoved, and interface lookup that reaches through to that filter.
//
// User-interface thread only, like the graph component's registry; no lock.
#pragma once

#include <string>

#include "Kinetra/Kinetra/FilterGraph.h"
#include "Kinetra/Kinetra/GraphInterfaces.h"

// Moves `component`, a filter contributor (`filter`) and event receiver (`receiver`) at
// once, from the graph component `current` to `value` (none: detach only) as every
// attached component does: out of the old component's lists, into the new one's, with
// free notification; `current` then holds `value`. Nothing when they are the same.
void MoveToFilterGraph(TComponent* component, IFilter* filter, IEvent* receiver, TFilterGraph*& current,
                       TFilterGraph* value);

// IUnknown: IFilter, then the component framework's interfaces, then (while there is a
// filter) the filter's.
class TFilterContributor : public TComponent, public IFilter {
  KINETRA_CLASS(TFilterContributor, TComponent)
  KINETRA_COMPONENT_UNKNOWN

 public:
  explicit TFilterContributor(TComponent* owner) : TComponent(owner) {}

  TFilterGraph* GetFilterGraph() const { return filterGraph_; }
  // Detaches from the current graph component (which takes the filter out of an active
  // graph) and attaches to `value` (none: detach only). A descendant's destructor detaches,
  // while its NotifyFilter can still run.
  void SetFilterGraph(TFilterGraph* value);

  // IFilter
  ComPtr<IBaseFilter> GetFilter() override { return filter_; }
  std::string GetName() override { return TComponent::GetName(); }

  void Notification(TComponent* component, TOperation operation) override;

 protected:
  TFilterGraph* filterGraph_ = nullptr;
  ComPtr<IBaseFilter> filter_;
};
