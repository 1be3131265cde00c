// Saved graphs from any bytes: Load refuses them and leaves the graph empty, or loads
// them; a loaded graph saves, and what it saves loads into a new graph that saves the
// same bytes again. Three test filter classes and the system filters (the built module,
// registered in the fuzzer's own registry) are creatable, so that inputs reach the filter
// data and connection records and the system filters' own load code.
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "GraphTestSupport.h"
#include "dshow/SystemFilters.h"

using namespace kinetra;
using namespace kinetra::test;

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

ComPtr<IPersistStream> Persist(IFilterGraph2* graph) {
  ComPtr<IPersistStream> persist;
  Check(SUCCEEDED(Query(graph, std::addressof(persist))));
  return persist;
}

HRESULT LoadBytes(IFilterGraph2* graph, const void* data, size_t size) {
  ComPtr<IStream> stream;
  Check(SUCCEEDED(CreateStreamOnMemory(data, ULONG(size), &stream)));
  return Persist(graph)->Load(stream.Get());
}

std::vector<BYTE> SaveBytes(IFilterGraph2* graph) {
  ComPtr<IStream> stream;
  Check(SUCCEEDED(CreateStreamOnMemory(nullptr, 0, &stream)));
  Check(Persist(graph)->Save(stream.Get(), TRUE) == S_OK);
  STATSTG stat{};
  Check(SUCCEEDED(stream->Stat(&stat, 1)));
  std::vector<BYTE> bytes(size_t(stat.cbSize.QuadPart));
  LARGE_INTEGER zero{};
  stream->Seek(zero, STREAM_SEEK_SET, nullptr);
  ULONG n = 0;
  if (!bytes.empty()) Check(SUCCEEDED(stream->Read(bytes.data(), ULONG(bytes.size()), &n)) && n == bytes.size());
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // A registry of its own: classes the input names are never looked up in the user's.
  static std::string dir = (std::filesystem::temp_directory_path() / "kinetra-fuzz-graph-XXXXXX").string();
  Check(mkdtemp(dir.data()) != nullptr);
  setenv("KINETRA_REGISTRY", dir.c_str(), 1);
  std::atexit([] {
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  });
  setenv("KINETRA_FILTERS", KINETRA_FILTERS_PATH, 1);
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  Check(EnsureSystemFilters() == S_OK);
  RegisterTestClass(0, Shape("source", {}, {A, A}, TestClsid(1)));
  RegisterTestClass(1, Shape("transform", {A}, {B}, TestClsid(2)));
  RegisterTestClass(2, Shape("renderer", {B}, {}, TestClsid(3)));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ComPtr<IFilterGraph2> graph;
  Check(SUCCEEDED(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterGraph2,
                                   graph.AsOut())));
  if (FAILED(LoadBytes(graph.Get(), data, size))) {
    Check(FilterNames(graph.Get()).empty());
    return 0;
  }
  const std::vector<BYTE> saved = SaveBytes(graph.Get());
  ComPtr<IFilterGraph2> again;
  Check(SUCCEEDED(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterGraph2,
                                   again.AsOut())));
  Check(LoadBytes(again.Get(), saved.data(), saved.size()) == S_OK);
  Check(SaveBytes(again.Get()) == saved);
  return 0;
}
