// Graph files of the system filters: a saved graph loads whatever order its connections
// were saved in, a failure names what failed, and a graph file from outside cannot make
// the process hang on a FIFO or create without bound.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>

#include "Fixtures.h"
#include "MediaUtil.h"
#include "com/ObjIdl.h"
#include "dshow/Control.h"
#include "dshow/Errors.h"

namespace media_test {
namespace {

namespace fs = std::filesystem;

ComPtr<IGraphBuilder> NewGraph() {
  ComPtr<IGraphBuilder> graph;
  EXPECT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, graph.AsOut()),
            S_OK);
  return graph;
}

// Returns the graph as the bytes its IPersistStream writes. Errors are recorded as test failures
// and do not stop the function.
std::vector<BYTE> SaveGraph(IGraphBuilder* graph) {
  ComPtr<IPersistStream> persist;
  ComPtr<IStream> mem;
  EXPECT_EQ(Query(graph, std::addressof(persist)), S_OK);
  EXPECT_EQ(CreateStreamOnMemory(nullptr, 0, &mem), S_OK);
  EXPECT_EQ(persist->Save(mem.Get(), TRUE), S_OK);
  ULARGE_INTEGER end{};
  LARGE_INTEGER zero{};
  // Save leaves the position just behind the last byte written, so a seek by zero from there
  // yields the length. The second seek rewinds for the read.
  mem->Seek(zero, STREAM_SEEK_CUR, &end);
  mem->Seek(zero, STREAM_SEEK_SET, nullptr);
  std::vector<BYTE> bytes(size_t(end.QuadPart));
  ULONG done = 0;
  mem->Read(bytes.data(), ULONG(bytes.size()), &done);
  EXPECT_EQ(done, bytes.size());
  return bytes;
}

// Setup errors are recorded here, but the result of Load goes back unchecked, because some tests
// expect a particular failure.
HRESULT LoadGraph(IGraphBuilder* graph, const std::vector<BYTE>& bytes) {
  ComPtr<IPersistStream> persist;
  ComPtr<IStream> mem;
  EXPECT_EQ(Query(graph, std::addressof(persist)), S_OK);
  EXPECT_EQ(CreateStreamOnMemory(bytes.data(), ULONG(bytes.size()), &mem), S_OK);
  return persist->Load(mem.Get());
}

size_t FilterCount(IGraphBuilder* graph) {
  ComPtr<IEnumFilters> e;
  graph->EnumFilters(&e);
  size_t n = 0;
  IBaseFilter* f = nullptr;
  // Next hands out a reference with each filter, released at once since only the number matters.
  while (e->Next(1, &f, nullptr) == S_OK) {
    f->Release();
    ++n;
  }
  return n;
}

// Picks the first output pin whose first offered type is video, or returns an empty pointer if
// there is none. The answer is taken before the type's contents are freed, and they are freed on
// every pass, including the one that returns.
ComPtr<IPin> VideoPin(IBaseFilter* splitter) {
  for (const ComPtr<IPin>& out : PinsOf(splitter, PINDIR_OUTPUT)) {
    AM_MEDIA_TYPE mt = FirstType(out.Get());
    const bool video = mt.majortype == MEDIATYPE_Video;
    FreeMediaTypeContents(mt);
    if (video) return out;
  }
  return {};
}

// A file that cannot be opened reads as an empty string, so a search in the result then fails like
// one for missing text.
std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// source -> splitter -> video decoder -> null renderer, with the decoder and the renderer
// added first, so that the decoder's output connection is saved before its input's.
std::vector<BYTE> SavedDecodingGraph(const std::string& media) {
  ComPtr<IGraphBuilder> graph = NewGraph();
  ComPtr<IBaseFilter> null = Create(CLSID_NullRenderer), decoder = Create(CLSID_VideoDecoder),
                      splitter = Create(CLSID_Splitter), source;
  EXPECT_TRUE(null && decoder && splitter);
  EXPECT_EQ(graph->AddFilter(null.Get(), u"Null"), S_OK);
  EXPECT_EQ(graph->AddFilter(decoder.Get(), u"Decoder"), S_OK);
  EXPECT_EQ(graph->AddSourceFilter(Utf8ToUtf16(media).c_str(), u"Source", &source), S_OK);
  EXPECT_EQ(graph->AddFilter(splitter.Get(), u"Splitter"), S_OK);
  // The connections are made from the source onwards, because a decoder can offer output types
  // only once its input is connected. Only the order of adding the filters is reversed.
  // ConnectDirect puts no filters in between, so the graph holds exactly the four added here.
  EXPECT_EQ(graph->ConnectDirect(PinsOf(source.Get(), PINDIR_OUTPUT).at(0).Get(),
                                 PinsOf(splitter.Get(), PINDIR_INPUT).at(0).Get(), nullptr),
            S_OK);
  EXPECT_EQ(graph->ConnectDirect(VideoPin(splitter.Get()).Get(), PinsOf(decoder.Get(), PINDIR_INPUT).at(0).Get(),
                                 nullptr),
            S_OK);
  EXPECT_EQ(graph->ConnectDirect(PinsOf(decoder.Get(), PINDIR_OUTPUT).at(0).Get(),
                                 PinsOf(null.Get(), PINDIR_INPUT).at(0).Get(), nullptr),
            S_OK);
  return SaveGraph(graph.Get());
}

TEST(GraphFile, AGraphSavedOutputFirstLoadsAndPlays) {
  const std::vector<BYTE> saved = SavedDecodingGraph(FixturePath(Fixture::Mp4));
  ComPtr<IGraphBuilder> graph = NewGraph();
  ASSERT_EQ(LoadGraph(graph.Get(), saved), S_OK);
  EXPECT_EQ(FilterCount(graph.Get()), 4u);
  ComPtr<IBaseFilter> null;
  ASSERT_EQ(graph->FindFilterByName(u"Null", &null), S_OK);
  ComPtr<IPin> connected;
  EXPECT_EQ(PinsOf(null.Get(), PINDIR_INPUT).at(0)->ConnectedTo(&connected), S_OK);
  EXPECT_EQ(PlayToCompletion(graph.Get()), EC_COMPLETE);
}

TEST(GraphFile, AMissingMediaFileIsNamed) {
  const fs::path media = fs::temp_directory_path() / "kinetra-graph-file-missing.mp4";
  // The file must exist while the graph is built and connected, so a copy is used and deleted once
  // the graph is saved.
  fs::copy_file(FixturePath(Fixture::Mp4), media, fs::copy_options::overwrite_existing);
  const std::vector<BYTE> saved = SavedDecodingGraph(media.string());
  fs::remove(media);
  ComPtr<IGraphBuilder> graph = NewGraph();
  const fs::path log = fs::temp_directory_path() / "kinetra-graph-file-missing.log";
  const fs::path err = fs::temp_directory_path() / "kinetra-graph-file-missing.err";
  const int logFd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(logFd, 0);
  ASSERT_EQ(graph->SetLogFile(DWORD_PTR(logFd)), S_OK);
  // What the user sees on stderr, caught for the duration of the load.
  std::fflush(stderr);
  // Descriptor 2 itself is redirected, which also catches output that bypasses the stdio stream.
  // The flush on either side keeps buffered text on the side where it was written, and stderr is
  // restored before the expectations below.
  const int saved2 = ::dup(2), errFd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ::dup2(errFd, 2);
  const HRESULT hr = LoadGraph(graph.Get(), saved);
  std::fflush(stderr);
  ::dup2(saved2, 2);
  ::close(saved2);
  ::close(errFd);
  // The graph lets go of the log before its descriptor is closed, since the number could be reused
  // for another file.
  graph->SetLogFile(0);
  ::close(logFd);
  EXPECT_EQ(hr, HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  // A failed load leaves no filters behind, not even those that need no file.
  EXPECT_EQ(FilterCount(graph.Get()), 0u);
  EXPECT_NE(ReadText(err.string()).find(media.string()), std::string::npos) << ReadText(err.string());
  EXPECT_NE(ReadText(log.string()).find("'Source'"), std::string::npos) << ReadText(log.string());
  fs::remove(log);
  fs::remove(err);
}

// Anything but a regular file is refused at once, before it is opened.
TEST(GraphFile, AFifoOrADeviceAsMediaFileIsRefusedWithoutBlocking) {
  const fs::path fifo = fs::temp_directory_path() / "kinetra-graph-file.fifo";
  // mkfifo fails on an existing path, so a FIFO left by an aborted run goes first.
  fs::remove(fifo);
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& path : {fifo.string(), std::string("/dev/null"), fs::temp_directory_path().string()}) {
    SCOPED_TRACE(path);
    ComPtr<IGraphBuilder> graph = NewGraph();
    // Opening a FIFO for reading blocks until a writer comes. On a thread of its own, such an open
    // shows up as a timeout instead of hanging the test.
    std::future<HRESULT> added = std::async(std::launch::async, [&] {
      ComPtr<IBaseFilter> source;
      return graph->AddSourceFilter(Utf8ToUtf16(path).c_str(), u"Source", &source);
    });
    if (added.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      ADD_FAILURE() << "the open blocks";
      const int writer = ::open(fifo.c_str(), O_WRONLY);  // lets the blocked open go on
      // The call must be over before the future goes: the destructor of a future from std::async
      // waits for its thread.
      added.wait();
      ::close(writer);
    }
    EXPECT_TRUE(FAILED(added.get()));
  }
  fs::remove(fifo);
}

// A graph file may not create more than a bounded number of filters; within the bound a
// file full of video renderers loads quickly.
TEST(GraphFile, WhatAGraphFileCreatesIsBounded) {
  // The two sides of the limit: 256 filters must all load, 257 must be refused as a corrupt file.
  for (const size_t renderers : {size_t(256), size_t(257)}) {
    SCOPED_TRACE(renderers);
    ComPtr<IGraphBuilder> graph = NewGraph();
    for (size_t i = 0; i < renderers; ++i) {
      ComPtr<IBaseFilter> renderer = Create(CLSID_VideoRenderer);
      ASSERT_TRUE(renderer);
      // Any success code will do here, as the filters are added without a name.
      ASSERT_TRUE(SUCCEEDED(graph->AddFilter(renderer.Get(), nullptr)));
    }
    const std::vector<BYTE> saved = SaveGraph(graph.Get());
    // The first graph and its renderers are released before the clock starts, so they do not exist
    // beside the loaded ones.
    graph = nullptr;
    ComPtr<IGraphBuilder> loaded = NewGraph();
    const auto begin = std::chrono::steady_clock::now();
    const HRESULT hr = LoadGraph(loaded.Get(), saved);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    // The time is only printed; no expectation depends on it, so a slow machine does not fail the
    // test.
    std::printf("%zu video renderers: loaded in %.2f s\n", renderers, seconds);
    if (renderers <= 256) {
      EXPECT_EQ(hr, S_OK);
      EXPECT_EQ(FilterCount(loaded.Get()), renderers);
    } else {
      EXPECT_EQ(hr, VFW_E_CORRUPT_GRAPH_FILE);
      // The refusal is all or nothing: the graph does not keep the first 256.
      EXPECT_EQ(FilterCount(loaded.Get()), 0u);
    }
  }
}

}  // namespace
}  // namespace media_test
