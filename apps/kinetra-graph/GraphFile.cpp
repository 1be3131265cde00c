#include <iostream>

#include "GraphTool.h"
#include "com/Com.h"
#include "com/ObjIdl.h"

namespace kinetra::graphtool {

namespace {

constexpr const char16_t* kGraphStream = u"ActiveMovieGraph";

}  // namespace

int Save(const std::string& file, const std::string& graphFile) {
  ComPtr<IGraphBuilder> graph = RenderMediaFile(file);
  ComPtr<IPersistStream> persist;
  Check(Query(graph.Get(), std::addressof(persist)), "the graph cannot be saved");
  ComPtr<IStorage> storage;
  Check(StgCreateDocfile(AbsolutePath(graphFile).c_str(),
                         STGM_CREATE | STGM_TRANSACTED | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, &storage),
        "cannot create '" + graphFile + "'");
  ComPtr<IStream> stream;
  Check(storage->CreateStream(kGraphStream, STGM_WRITE | STGM_CREATE | STGM_SHARE_EXCLUSIVE, 0, 0, &stream),
        "cannot create the graph stream in '" + graphFile + "'");
  Check(persist->Save(stream.Get(), TRUE), "cannot save the graph");
  stream = nullptr;
  Check(storage->Commit(STGC_DEFAULT), "cannot write '" + graphFile + "'");
  std::cout << "saved " << FiltersOf(graph.Get()).size() << " filters to " << graphFile << "\n";
  return 0;
}

int Load(const std::string& graphFile, bool play, const PlayOptions& options) {
  ComPtr<IStorage> storage;
  Check(StgOpenStorage(AbsolutePath(graphFile).c_str(), nullptr, STGM_TRANSACTED | STGM_READ | STGM_SHARE_DENY_WRITE,
                       nullptr, 0, &storage),
        "cannot open '" + graphFile + "'");
  ComPtr<IStream> stream;
  Check(storage->OpenStream(kGraphStream, nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, &stream),
        "'" + graphFile + "' holds no graph");
  ComPtr<IGraphBuilder> graph = NewGraph();
  ComPtr<IPersistStream> persist;
  Check(Query(graph.Get(), std::addressof(persist)), "the graph cannot be loaded");
  Check(persist->Load(stream.Get()), "cannot load the graph in '" + graphFile + "'");
  PrintGraph(graph.Get(), std::cout);
  if (!play) return 0;
  std::cout << std::flush;
  return PlayGraph(graph.Get(), options);
}

}  // namespace kinetra::graphtool
