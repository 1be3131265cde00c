#include "DvdGraph.h"

#include <chrono>

#include "WindowTestSupport.h"

namespace dvd_test {

HRESULT DvdGraph::Render(const std::string& path, bool clock, DWORD flags) {
  HRESULT hr = CoCreateInstance(CLSID_DvdGraphBuilder, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&builder));
  if (FAILED(hr)) return hr;
  if (FAILED(hr = builder->GetFiltergraph(&graph))) return hr;
  const std::u16string wide(path.begin(), path.end());
  hr = builder->RenderDvdVideoVolume(wide.c_str(), flags, &status);
  if (FAILED(hr)) return hr;
  graph->QueryInterface(IID_PPV_ARGS(&control));
  graph->QueryInterface(IID_PPV_ARGS(&mediaEvents));
  builder->GetDvdInterface(IID_PPV_ARGS(&dvd));
  builder->GetDvdInterface(IID_PPV_ARGS(&info));
  if (!clock) {
    ComPtr<IMediaFilter> filter;
    graph->QueryInterface(IID_PPV_ARGS(&filter));
    if (filter) filter->SetSyncSource(nullptr);
  }
  return hr;
}

DvdGraph::~DvdGraph() {
  if (control) control->Stop();
}

bool DvdGraph::WaitFor(const std::function<bool(const Event&)>& pred, int timeoutMs) {
  bool found = false;
  kinetra::test::PumpUntil(
      [&] {
        LONG code;
        LONG_PTR p1, p2;
        while (!found && mediaEvents && mediaEvents->GetEvent(&code, &p1, &p2, 0) == S_OK) {
          events_.push_back({code, p1, p2});
          mediaEvents->FreeEventParams(code, p1, p2);
          found = pred(events_.back());
        }
        return found;
      },
      timeoutMs);
  return found;
}

std::vector<Event> DvdGraph::Of(LONG code, size_t from) const {
  std::vector<Event> out;
  for (size_t i = from; i < events_.size(); ++i)
    if (events_[i].code == code) out.push_back(events_[i]);
  return out;
}

}  // namespace dvd_test
