// The contract between the graph component (TFilterGraph) and the components attached to
// it: a filter contributor (IFilter) owns one filter and gets it into and out of the graph;
// an event receiver (IEvent) hears every graph event and every control action. Both are
// used in one process on the user-interface thread only. Components answer them through
// their QueryInterface with the component framework's non-owning counting: a reference
// held in a list does not keep a component alive, so a component detaches itself before it
// is destroyed.
#pragma once

#include <string>

#include "com/Unknown.h"
#include "dshow/Strmif.h"
#include "vcl/TypInfo.h"

// Life-cycle notifications of a contributor's filter.
enum TFilterOperation {
  foAdding,    // create (or produce) the filter now; it is added to the graph next
  foAdded,     // the filter is in the graph: configure it, take its pins
  foRemoving,  // the filter is about to leave the graph: stop and disconnect it
  foRemoved,   // the filter has left the graph: release it and all taken from it
  foRefresh,   // a design-time editor changed the persisted description: re-apply it
};
KINETRA_ENUM_NAMES(TFilterOperation, "foAdding", "foAdded", "foRemoving", "foRemoved", "foRefresh");

// Control actions of the graph component, broadcast before the platform call they announce.
enum TControlEvent {
  cePlay,
  cePause,
  ceStop,
  ceFileRendering,
  ceFileRendered,
  ceDVDRendering,  // Param: the graph flags given to RenderDVD
  ceDVDRendered,
  ceActive,  // Param: 1 on activation (its last step), 0 on deactivation (its first)
};
KINETRA_ENUM_NAMES(TControlEvent, "cePlay", "cePause", "ceStop", "ceFileRendering", "ceFileRendered",
                   "ceDVDRendering", "ceDVDRendered", "ceActive");

struct IFilter : IUnknown {
  // The contributor's filter, or empty while it has none.
  virtual ComPtr<IBaseFilter> GetFilter() = 0;
  // The name the filter is added under: the component's Name.
  virtual std::string GetName() = 0;
  // Param is 0 in every call the graph component makes.
  virtual void NotifyFilter(TFilterOperation operation, LONG param = 0) = 0;
};
KINETRA_INTERFACE_IID(IFilter, "{887F94DA-29E9-44C6-B48E-1FBF0FB59878}");

struct IEvent : IUnknown {
  // One event taken from the graph's queue, as the platform delivered it. The parameters
  // stay valid until the call returns.
  virtual void GraphEvent(LONG event, LONG_PTR param1, LONG_PTR param2) = 0;
  virtual void ControlEvent(TControlEvent event, LONG param = 0) = 0;
};
KINETRA_INTERFACE_IID(IEvent, "{6C0DCD7B-1A98-44EF-A6D5-E23CBC24E620}");

// Interface I of a component through its own QueryInterface (and so also whatever that
// reaches through to); empty when it has none.
template <class I, class C>
ComPtr<I> QueryComponent(C& component) {
  ComPtr<I> out;
  component.QueryInterface(IidOf<I>(), out.AsOut());
  return out;
}
