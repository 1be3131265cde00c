// What the editor's canvas shows of a graph: its filters in the graph's order, each with its
// pins, their peers and the connections' media types in words. Made from a graph of this
// process (with the interfaces, for editing) or from a graph service's answer to "filters"
// (names only, for a graph of another process). UI thread.
#pragma once

#include <string>
#include <vector>

#include "com/Unknown.h"
#include "dshow/Strmif.h"

namespace kinetra::graphedit {

struct PinView {
  std::string name;
  bool output = false;
  std::string peerFilter, peerPin;  // empty when unconnected
  std::string mediaType;            // of the connection
  ComPtr<IPin> pin;                 // null for a graph of another process
};

struct FilterView {
  std::string name, clsid;
  std::vector<PinView> pins;
  ComPtr<IBaseFilter> filter;  // null for a graph of another process
};

std::vector<FilterView> ModelOf(IFilterGraph* graph);
// The lines of a "filters" answer (GraphService.h); lines it does not understand are skipped.
std::vector<FilterView> ModelOf(const std::vector<std::string>& answer);

}  // namespace kinetra::graphedit
