// The pieces of kinetra-graph, a command-line tool that lists the system's filter
// categories, filters and capture devices, registers filter modules, describes media files,
// builds graphs from files or text descriptions, prints, plays, saves and loads them, and
// grabs frames.
//
// Every command runs on the program's main thread, which is also the UI thread when a
// window is shown. Failures are thrown as ToolError and reported by main.
#pragma once

#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "dshow/Control.h"
#include "com/ObjIdl.h"
#include "dshow/Strmif.h"

namespace kinetra::graphtool {

// A failure with the message the user sees.
class ToolError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The runtime's text for hr with its code, e.g. "The file format is invalid. (0x8004022F)".
std::string ErrorText(HRESULT hr);
// Throws ToolError "what: <ErrorText(hr)>" when hr failed; returns hr otherwise.
HRESULT Check(HRESULT hr, const std::string& what);

// The absolute form of a path the user gave, as UTF-16.
std::u16string AbsolutePath(const std::string& path);
// Throws a ToolError that says why path cannot be read as an input file: missing, a
// directory, empty or unreadable.
void CheckInputFile(const std::string& path);

ComPtr<IGraphBuilder> NewGraph();
std::vector<ComPtr<IBaseFilter>> FiltersOf(IFilterGraph* graph);
std::vector<ComPtr<IPin>> PinsOf(IBaseFilter* filter);
std::string FilterName(IBaseFilter* filter);
std::string PinName(IPin* pin);
PIN_DIRECTION DirectionOf(IPin* pin);
ComPtr<IBaseFilter> OwnerOf(IPin* pin);

// A filter (or a category) as the system device enumerator lists it: friendly name, class
// identifier in text, merit ("-" when none is registered), the registered pins in words and
// its moniker.
struct ListedFilter {
  std::string name, clsid, merit = "-";
  std::vector<std::string> pins;
  ComPtr<IMoniker> moniker;
};
// The entries of a category (CLSID_ActiveMovieCategories for the categories themselves).
std::vector<ListedFilter> ListCategory(REFCLSID category);
// The first registered filter whose friendly name (in any case) or class identifier is
// wanted, with the names of all categories that list it (when categories is not null).
bool FindRegisteredFilter(const std::string& wanted, ListedFilter* found, std::vector<std::string>* categories);

// The filters (name, class), their pins (name, direction, peer) and the connections with
// their media types in words.
void PrintGraph(IFilterGraph* graph, std::ostream& out);

// Builds the graph of a media file with IGraphBuilder::RenderFile; a partial render is
// reported on stderr.
ComPtr<IGraphBuilder> RenderMediaFile(const std::string& file);

struct PlayOptions {
  bool window = true;  // false: video renderers are replaced by null renderers
  bool fast = false;   // no reference clock: samples go as fast as the filters can take them
  std::optional<LONGLONG> start, stop;  // positions in 100-ns units
  std::optional<double> rate;
  std::optional<double> volume;  // linear, 0 to 1
};
// Runs the graph to its completion, with a progress line when stderr is a terminal. A
// window needs the Qt application (made by the caller). Ctrl-C stops the graph; returns
// the process's exit code: 0 at the end, 1 for a failure, 130 when interrupted.
int PlayGraph(IGraphBuilder* graph, const PlayOptions& options);

// Which frame grab writes: a number counted from 0, or the one shown at a time (100 ns).
struct GrabWhich {
  std::optional<long long> frame;
  std::optional<LONGLONG> time;
};

// The commands; each returns the exit code.
int Categories(bool withFilters);
// A filter by friendly name or class identifier: module, merit, categories, registered pins,
// and, once created, its pins with their media types, interfaces and property pages.
int Inspect(const std::string& filter);
// The capture devices with the formats their pins offer (IAMStreamConfig).
int Devices();
int Render(const std::string& file);
// The container, duration and streams of a file, as text or as JSON.
int Probe(const std::string& file, bool json);
int Play(const std::string& file, const PlayOptions& options);
// Writes the frame as PNG when the output's name ends in ".png" (any case), else as BMP.
int Grab(const std::string& file, const GrabWhich& which, const std::string& output);
int Save(const std::string& file, const std::string& graphFile);
int Load(const std::string& graphFile, bool play, const PlayOptions& options);
// Builds the graph a text description gives (the grammar is in the usage text), prints it
// and plays it.
int Launch(const std::string& description, const PlayOptions& options);
// Loads the module and calls its DllRegisterServer or DllUnregisterServer.
int RegisterModule(const std::string& module, bool registering);

}  // namespace kinetra::graphtool
