/*
 * Builds the same list of filter views by either of two routes. One walks a live graph through its
 * COM interfaces and keeps those interfaces in the views; the other splits tab-separated text
 * lines and leaves the interface pointers null. Callers can then treat both results alike, as an
 * empty peer name marks an unconnected pin in both.
 */
#include "GraphModel.h"

#include "GraphTool.h"
#include "GuidNames.h"
#include "Kinetra/DSUtil/MediaTypeUtil.h"

namespace kinetra::graphedit {

std::vector<FilterView> ModelOf(IFilterGraph* graph) {
  using namespace graphtool;
  std::vector<FilterView> model;
  for (const ComPtr<IBaseFilter>& filter : FiltersOf(graph)) {
    FilterView view{FilterName(filter.Get()), {}, {}, filter};
    CLSID clsid = GUID_NULL;
    filter->GetClassID(&clsid);
    view.clsid = GuidText(clsid);
    for (const ComPtr<IPin>& pin : PinsOf(filter.Get())) {
      PinView p{PinName(pin.Get()), DirectionOf(pin.Get()) == PINDIR_OUTPUT, {}, {}, {}, pin};
      ComPtr<IPin> peer;
      // An unconnected pin fails here and keeps its peer and media type strings empty.
      if (SUCCEEDED(pin->ConnectedTo(&peer)) && peer) {
        const ComPtr<IBaseFilter> owner = OwnerOf(peer.Get());
        p.peerFilter = owner ? FilterName(owner.Get()) : "?";
        p.peerPin = PinName(peer.Get());
        AM_MEDIA_TYPE mt{};
        if (SUCCEEDED(pin->ConnectionMediaType(&mt))) {
          p.mediaType = DescribeMediaType(mt);
          // The caller owns the format block that ConnectionMediaType returned, so it is freed
          // once the text is made.
          FreeMediaType(&mt);
        }
      }
      view.pins.push_back(std::move(p));
    }
    model.push_back(std::move(view));
  }
  return model;
}

namespace {

std::vector<std::string> Fields(const std::string& line) {
  std::vector<std::string> fields;
  // Empty fields are kept: "a", tab, tab, "b" gives three fields. An empty line still gives one
  // empty field, so f[0] below exists.
  for (size_t start = 0;;) {
    const size_t tab = line.find('\t', start);
    fields.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
    if (tab == std::string::npos) return fields;
    start = tab + 1;
  }
}

}  // namespace

std::vector<FilterView> ModelOf(const std::vector<std::string>& answer) {
  std::vector<FilterView> model;
  for (const std::string& line : answer) {
    const std::vector<std::string> f = Fields(line);
    if (f[0] == "filter" && f.size() == 3) {
      model.push_back({f[1], f[2], {}, {}});
    } else if (f[0] == "pin" && f.size() == 6 && !model.empty()) {
      // A pin line belongs to the latest accepted filter line, so the order of lines matters; pins
      // before the first filter are dropped.
      model.back().pins.push_back({f[1], f[2] == "out", f[3], f[4], f[5], {}});
    }
  }
  return model;
}

}  // namespace kinetra::graphedit
