// TFilter: contributes any registered filter, chosen by its moniker, to the graph of an
// attached TFilterGraph. The moniker persists with the form (BaseFilter), and every graph
// gets a filter newly created from it; settings made on an earlier filter are not carried
// over.
//
// User-interface thread only, like the graph component's registry; no lock.
#pragma once

#include <memory>
#include <string>

#include "Kinetra/DSUtil/BaseFilter.h"
#include "Kinetra/Kinetra/FilterContributor.h"

class TFilter : public TFilterContributor {
  KINETRA_CLASS(TFilter, TFilterContributor)

 public:
  // BaseFilter starts empty: no filter is contributed until a moniker is stored.
  explicit TFilter(TComponent* owner);
  // Detaches from the graph component (removing the filter), then frees BaseFilter.
  ~TFilter() override;

  static void Published(TPropertyTable<TFilter>& t);

  TBaseFilter* GetBaseFilter() const { return baseFilter_.get(); }

  // IFilter. foAdding binds the moniker (no filter when there is none or binding fails);
  // foRemoving stops a filter that is not stopped, also one still in a transition;
  // foRefresh replaces the filter in a live graph by one made from the present moniker.
  void NotifyFilter(TFilterOperation operation, LONG param = 0) override;

 private:
  std::unique_ptr<TBaseFilter> baseFilter_;
};
