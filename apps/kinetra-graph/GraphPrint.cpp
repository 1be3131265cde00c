/*
 * Gives the commands their common ground: turning failed HRESULTs into ToolError, checking and
 * converting paths, and walking filters and pins through owning pointers. Rendering checks the
 * input, creates a graph and lets it build itself from the file. Printing walks the graph once for
 * filters and pins, remembers the connected outputs on the way, and then lists the connections
 * from that memory.
 */
#include <filesystem>
#include <iostream>

#include "GraphTool.h"
#include "GuidNames.h"
#include "com/Com.h"
#include "dshow/Errors.h"
#include "Kinetra/DSUtil/FilterList.h"
#include "Kinetra/DSUtil/MediaTypeUtil.h"
#include "win32/Unicode.h"

namespace kinetra::graphtool {

// The buffer starts zeroed, so a code without a text leaves it empty and the result falls back to
// the number alone, such as "error 0x80004005".
std::string ErrorText(HRESULT hr) {
  char text[256] = {};
  AMGetErrorText(hr, text, sizeof text);
  char code[16];
  std::snprintf(code, sizeof code, "0x%08X", unsigned(hr));
  return *text ? std::string(text) + " (" + code + ")" : std::string("error ") + code;
}

// Success codes other than S_OK also pass through, so a caller can still tell them apart, as
// RenderMediaFile does.
HRESULT Check(HRESULT hr, const std::string& what) {
  if (FAILED(hr)) throw ToolError(what + ": " + ErrorText(hr));
  return hr;
}

// When no absolute form can be made, the path goes on as the user gave it.
std::u16string AbsolutePath(const std::string& path) {
  std::error_code error;
  const std::filesystem::path absolute = std::filesystem::absolute(path, error);
  return Utf8ToUtf16(error ? path : absolute.string());
}

void CheckInputFile(const std::string& path) {
  std::error_code error;
  const std::filesystem::file_status status = std::filesystem::status(path, error);
  // The type is tested before the error, because a missing path may set both and deserves the
  // plainer message.
  if (status.type() == std::filesystem::file_type::not_found) throw ToolError("'" + path + "' does not exist");
  if (status.type() == std::filesystem::file_type::directory)
    throw ToolError("'" + path + "' is a directory");
  if (error) throw ToolError("cannot read '" + path + "': " + error.message());
  // Only regular files are measured: a pipe or device has no meaningful size and passes.
  if (status.type() == std::filesystem::file_type::regular && std::filesystem::file_size(path, error) == 0 && !error)
    throw ToolError("'" + path + "' is empty");
}

ComPtr<IGraphBuilder> NewGraph() {
  ComPtr<IGraphBuilder> graph;
  Check(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&graph)),
        "cannot create the filter graph");
  return graph;
}

// The pointers in the result keep the filters alive after the local list is gone.
std::vector<ComPtr<IBaseFilter>> FiltersOf(IFilterGraph* graph) {
  const TFilterList list(graph);
  std::vector<ComPtr<IBaseFilter>> filters;
  for (int i = 0; i < list.GetCount(); ++i) filters.push_back(list.GetFilter(i));
  return filters;
}

std::vector<ComPtr<IPin>> PinsOf(IBaseFilter* filter) {
  const TPinList list(filter);
  std::vector<ComPtr<IPin>> pins;
  for (int i = 0; i < list.GetCount(); ++i) pins.push_back(list.GetPin(i));
  return pins;
}

std::string FilterName(IBaseFilter* filter) {
  FILTER_INFO info{};
  if (FAILED(filter->QueryFilterInfo(&info))) return "?";
  // QueryFilterInfo adds a reference to the graph it returns, which would leak if not released
  // here; it is null for a filter outside a graph.
  if (info.pGraph) info.pGraph->Release();
  return Utf16ToUtf8(info.achName);
}

std::string PinName(IPin* pin) {
  PIN_INFO info{};
  if (FAILED(pin->QueryPinInfo(&info))) return "?";
  if (info.pFilter) info.pFilter->Release();
  return Utf16ToUtf8(info.achName);
}

// A pin that fails to answer counts as an input.
PIN_DIRECTION DirectionOf(IPin* pin) {
  PIN_DIRECTION dir = PINDIR_INPUT;
  pin->QueryDirection(&dir);
  return dir;
}

ComPtr<IBaseFilter> OwnerOf(IPin* pin) {
  PIN_INFO info{};
  ComPtr<IBaseFilter> owner;
  // QueryPinInfo has already added a reference to the filter, so Attach takes that one over
  // without adding another. On failure the owner stays null.
  if (SUCCEEDED(pin->QueryPinInfo(&info))) owner.Attach(info.pFilter);
  return owner;
}

namespace {

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

std::string PinPath(IPin* pin) {
  ComPtr<IBaseFilter> owner = OwnerOf(pin);
  return Quoted(owner ? FilterName(owner.Get()) : "?") + "." + Quoted(PinName(pin));
}

}  // namespace

void PrintGraph(IFilterGraph* graph, std::ostream& out) {
  const std::vector<ComPtr<IBaseFilter>> filters = FiltersOf(graph);
  out << "Filters (" << filters.size() << "):\n";
  // Holds connected output pins only, so a connection, which has a pin at both ends, is listed
  // once.
  std::vector<ComPtr<IPin>> outputs;
  for (const ComPtr<IBaseFilter>& filter : filters) {
    // Stays GUID_NULL, and is printed as such, if the filter cannot name its class.
    CLSID clsid = GUID_NULL;
    filter->GetClassID(&clsid);
    out << "  " << Quoted(FilterName(filter.Get())) << " " << GuidText(clsid) << "\n";
    for (const ComPtr<IPin>& pin : PinsOf(filter.Get())) {
      const bool output = DirectionOf(pin.Get()) == PINDIR_OUTPUT;
      out << "    " << (output ? "out " : "in  ") << Quoted(PinName(pin.Get()));
      ComPtr<IPin> peer;
      if (SUCCEEDED(pin->ConnectedTo(&peer)) && peer) {
        out << (output ? " -> " : " <- ") << PinPath(peer.Get());
        if (output) outputs.push_back(pin);
      }
      out << "\n";
    }
  }
  out << "Connections (" << outputs.size() << "):\n";
  for (const ComPtr<IPin>& pin : outputs) {
    ComPtr<IPin> peer;
    pin->ConnectedTo(&peer);
    out << "  " << PinPath(pin.Get()) << " -> " << (peer ? PinPath(peer.Get()) : "?");
    AM_MEDIA_TYPE mt{};
    if (SUCCEEDED(pin->ConnectionMediaType(&mt))) {
      out << ": " << DescribeMediaType(mt);
      // ConnectionMediaType hands the caller its own format block, which must be freed.
      FreeMediaType(&mt);
    }
    out << "\n";
  }
}

ComPtr<IGraphBuilder> RenderMediaFile(const std::string& file) {
  CheckInputFile(file);
  ComPtr<IGraphBuilder> graph = NewGraph();
  const HRESULT hr = Check(graph->RenderFile(AbsolutePath(file).c_str(), nullptr), "cannot render '" + file + "'");
  // A success code other than S_OK, such as a partial render, is only a warning; the graph is
  // still returned.
  if (hr != S_OK) std::cerr << "kinetra-graph: " << file << ": " << ErrorText(hr) << "\n";
  return graph;
}

int Render(const std::string& file) {
  ComPtr<IGraphBuilder> graph = RenderMediaFile(file);
  PrintGraph(graph.Get(), std::cout);
  return 0;
}

}  // namespace kinetra::graphtool
