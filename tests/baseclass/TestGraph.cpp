/*
 * Keeps a list of filters, discovers how they are connected by asking their pins, and uses that
 * order to stop, pause and run them. Filters report back through Notify, which stores the event
 * under eventsLock_ and wakes WaitForEvents. The filter list has no lock, so changes to it and
 * state changes must not overlap between threads. Destruction goes through Clear, which stops,
 * disconnects and removes everything.
 */
#include "TestGraph.h"

#include <algorithm>
#include <functional>
#include <memory>

namespace kinetra::test {

HRESULT TestClock::GetTime(REFERENCE_TIME* time) {
  if (FAILED(failure)) return failure;
  *time = time_;
  return S_OK;
}

std::vector<ComPtr<IPin>> PinsOf(IBaseFilter* filter) {
  std::vector<ComPtr<IPin>> pins;
  ComPtr<IEnumPins> e;
  if (FAILED(filter->EnumPins(&e))) return pins;
  IPin* pin = nullptr;
  while (e->Next(1, &pin, nullptr) == S_OK) {
    ComPtr<IPin> held;
    // Next returns the pin with a reference already added. Attach adopts it; constructing the
    // ComPtr from the pointer would add a second one and leak.
    held.Attach(pin);
    pins.push_back(held);
  }
  return pins;
}

// A filter can outlive the graph through references held elsewhere, so it is told to leave before
// the graph is gone.
TestGraph::~TestGraph() { Clear(); }

HRESULT TestGraph::AddFilter(IBaseFilter* filter, LPCWSTR name) {
  if (!filter) return E_POINTER;
  filters_.push_back({ComPtr<IBaseFilter>(filter), name ? std::u16string(name) : std::u16string()});
  return filter->JoinFilterGraph(this, name);
}

HRESULT TestGraph::RemoveFilter(IBaseFilter* filter) {
  // One COM object can be reached through different interface pointers, so identity is compared,
  // not the address.
  auto it = std::find_if(filters_.begin(), filters_.end(),
                         [&](const Entry& e) { return IsSameObject(e.filter.Get(), filter); });
  if (it == filters_.end()) return VFW_E_NOT_FOUND;
  // Keeps the filter alive for the call below, since the list may have held the last reference.
  ComPtr<IBaseFilter> held = it->filter;
  filters_.erase(it);
  return held->JoinFilterGraph(nullptr, nullptr);
}

HRESULT TestGraph::FindFilterByName(LPCWSTR name, IBaseFilter** filter) {
  for (const Entry& e : filters_)
    if (e.name == name) {
      e.filter.CopyTo(filter);
      return S_OK;
    }
  *filter = nullptr;
  return VFW_E_NOT_FOUND;
}

HRESULT TestGraph::ConnectDirect(IPin* out, IPin* in, const AM_MEDIA_TYPE* pmt) {
  if (!out || !in) return E_POINTER;
  return out->Connect(in, pmt);
}

HRESULT TestGraph::Disconnect(IPin* pin) {
  if (!pin) return E_POINTER;
  return pin->Disconnect();
}

HRESULT TestGraph::SetDefaultSyncSource() {
  for (const Entry& e : filters_) {
    const HRESULT hr = e.filter->SetSyncSource(clock_.Get());
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

HRESULT TestGraph::Notify(LONG code, LONG_PTR param1, LONG_PTR param2) {
  {
    std::lock_guard<std::mutex> lock(eventsLock_);
    events_.push_back({code, param1, param2});
  }
  // Signalled after the lock is released, so a woken waiter can take it at once.
  eventsChanged_.notify_all();
  return S_OK;
}

// A depth-first walk that appends a filter only after everything its outputs lead to. For Source
// to Pass to Sink, visiting Source gives Sink, Pass, Source. Connections must not form a loop, as
// a filter is marked visited only on the way back. The pointers carry no reference and are good
// while filters_ keeps its entries.
std::vector<IBaseFilter*> TestGraph::DownstreamFirst() {
  std::vector<IBaseFilter*> order;
  std::function<void(IBaseFilter*)> visit = [&](IBaseFilter* filter) {
    if (std::any_of(order.begin(), order.end(), [&](IBaseFilter* f) { return IsSameObject(f, filter); })) return;
    for (const ComPtr<IPin>& pin : PinsOf(filter)) {
      PIN_DIRECTION dir;
      ComPtr<IPin> peer;
      if (FAILED(pin->QueryDirection(&dir)) || dir != PINDIR_OUTPUT || FAILED(pin->ConnectedTo(&peer))) continue;
      PIN_INFO info;
      if (FAILED(peer->QueryPinInfo(&info))) continue;
      ComPtr<IBaseFilter> downstream;
      // QueryPinInfo adds a reference to pFilter, which Attach takes over so that it is released
      // here.
      downstream.Attach(info.pFilter);
      auto it = std::find_if(filters_.begin(), filters_.end(),
                             [&](const Entry& e) { return IsSameObject(e.filter.Get(), downstream.Get()); });
      if (it != filters_.end()) visit(it->filter.Get());
    }
    order.push_back(filter);
  };
  for (const Entry& e : filters_) visit(e.filter.Get());
  return order;
}

HRESULT TestGraph::Stop() {
  HRESULT result = S_OK;
  // Carries on after a failure so that every filter is told to stop, whereas Pause and Run return
  // at the first one. Going downstream first also means receivers are ready before their sources
  // start.
  for (IBaseFilter* f : DownstreamFirst()) {
    const HRESULT hr = f->Stop();
    if (FAILED(hr) && SUCCEEDED(result)) result = hr;
  }
  return result;
}

HRESULT TestGraph::Pause() {
  for (IBaseFilter* f : DownstreamFirst()) {
    const HRESULT hr = f->Pause();
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

HRESULT TestGraph::Run(REFERENCE_TIME start) {
  for (IBaseFilter* f : DownstreamFirst()) {
    const HRESULT hr = f->Run(start);
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

void TestGraph::Clear() {
  // Pins refuse to disconnect while their filter is active, hence the stop. IPin::Disconnect ends
  // only its own side of a connection, so the loop visits the pins at both ends.
  Stop();
  for (const Entry& e : filters_)
    for (const ComPtr<IPin>& pin : PinsOf(e.filter.Get())) pin->Disconnect();
  while (!filters_.empty()) RemoveFilter(filters_.back().filter.Get());
}

std::vector<RecordedEvent> TestGraph::Events() {
  std::lock_guard<std::mutex> lock(eventsLock_);
  return events_;
}

size_t TestGraph::CountEvents(LONG code) {
  std::lock_guard<std::mutex> lock(eventsLock_);
  return std::count_if(events_.begin(), events_.end(), [&](const RecordedEvent& e) { return e.code == code; });
}

bool TestGraph::WaitForEvents(LONG code, size_t count, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(eventsLock_);
  // The condition is tested before any waiting, so events that arrived earlier count. Events are
  // not removed, so waiting for a second EC_COMPLETE takes a count of 2.
  return eventsChanged_.wait_for(lock, timeout, [&] {
    return static_cast<size_t>(std::count_if(events_.begin(), events_.end(),
                                             [&](const RecordedEvent& e) { return e.code == code; })) >= count;
  });
}

}  // namespace kinetra::test
