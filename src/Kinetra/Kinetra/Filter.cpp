#include "Kinetra/Kinetra/Filter.h"

TFilter::TFilter(TComponent* owner) : TFilterContributor(owner), baseFilter_(std::make_unique<TBaseFilter>()) {}

TFilter::~TFilter() { SetFilterGraph(nullptr); }

void TFilter::Published(TPropertyTable<TFilter>& t) {
  t.Object("BaseFilter", &TFilter::GetBaseFilter);
  t.Component("FilterGraph", &TFilter::GetFilterGraph, &TFilter::SetFilterGraph);
}

void TFilter::NotifyFilter(TFilterOperation operation, LONG) {
  switch (operation) {
    case foAdding:
      filter_ = baseFilter_->CreateFilter();
      break;
    case foAdded:
      break;
    case foRemoving: {
      if (!filter_) break;
      // A filter on its way to paused or running (VFW_S_STATE_INTERMEDIATE, VFW_S_CANT_CUE)
      // runs as well: only one known to be stopped is left alone.
      FILTER_STATE state = State_Running;
      if (FAILED(filter_->GetState(0, &state)) || state != State_Stopped) filter_->Stop();
      break;
    }
    case foRemoved:
      filter_ = nullptr;
      break;
    case foRefresh:
      if (filterGraph_) {
        filterGraph_->RemoveFilter(this);
        filterGraph_->InsertFilter(this);
      }
      break;
  }
}
