// A DVD graph for the tests: the DVD graph builder's graph over the test volume, its
// control and event interfaces, and the events it raised, read while the UI thread's
// messages are pumped.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "com/Com.h"
#include "dshow/Control.h"
#include "dshow/DvdIf.h"

namespace dvd_test {

struct Event {
  LONG code;
  LONG_PTR param1, param2;
};

class DvdGraph {
 public:
  // Renders the volume at path; without a clock the graph runs as fast as it can.
  HRESULT Render(const std::string& path, bool clock, DWORD flags = 0);

  // Reads events into Events() until one satisfies pred (true) or the time-out passes.
  bool WaitFor(const std::function<bool(const Event&)>& pred, int timeoutMs = 20000);
  bool WaitForCode(LONG code, LONG_PTR param1, int timeoutMs = 20000) {
    return WaitFor([&](const Event& e) { return e.code == code && e.param1 == param1; }, timeoutMs);
  }
  // The events of one code, in order, from index `from` of Events() on.
  std::vector<Event> Of(LONG code, size_t from = 0) const;
  const std::vector<Event>& Events() const { return events_; }

  ComPtr<IDvdGraphBuilder> builder;
  ComPtr<IGraphBuilder> graph;
  ComPtr<IMediaControl> control;
  ComPtr<IMediaEvent> mediaEvents;
  ComPtr<IDvdControl2> dvd;
  ComPtr<IDvdInfo2> info;
  AM_DVD_RENDERSTATUS status{};

  ~DvdGraph();

 private:
  std::vector<Event> events_;
};

}  // namespace dvd_test
