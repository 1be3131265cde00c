// Saved graphs: a graph stored in the "ActiveMovieGraph" stream of a compound file and
// loaded into a new graph, and stored data that is not a graph.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "../dshow_core/PrivateRegistry.h"
#include "Kinetra/DSUtil/GraphFiles.h"
#include "GraphTestSupport.h"

using namespace kinetra;
using namespace kinetra::test;

namespace {

// Writes graphs out through IPersistStream and reads them back, then compares filters, connections
// and media types. Build makes a three-filter graph from registered classes, because loading has
// to create the same filters again from their class ids. SaveTo and LoadFrom go through a compound
// file at path_, while SaveBytes and LoadBytes go through memory, so that a test can cut or patch
// single bytes. The last test uses the library's own file functions instead and checks what a
// failed save leaves on disk.
const auto* const registryEnvironment = ::testing::AddGlobalTestEnvironment(new PrivateRegistry);

// STGM flags: 0x10000 transacted, 0x1000 create, 0x10 exclusive, 0x2 read-write. The stream modes
// leave out the transacted flag, and both open the stream exclusively.
constexpr DWORD kCreate = 0x11012;  // create, transacted, read-write, exclusive
constexpr DWORD kCreateStream = 0x1011;
constexpr DWORD kOpen = 0x10020;  // transacted, read, deny write
constexpr DWORD kOpenStream = 0x10;

class GraphFile : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterTestClass(8, Shape("source", {}, {A}, TestClsid(20)));
    RegisterTestClass(9, Shape("transform", {A}, {B}, TestClsid(21)));
    RegisterTestClass(10, Shape("renderer", {B}, {}, TestClsid(22)));
    path_ = std::filesystem::temp_directory_path() / ("kinetra-graph-" + std::to_string(getpid()) + ".grf");
  }
  // remove only returns false when the file does not exist, so tests that never write one are
  // fine.
  void TearDown() override { std::filesystem::remove(path_); }

  HRESULT SaveTo(IFilterGraph* graph) {
    ComPtr<IStorage> storage;
    HRESULT hr = StgCreateDocfile(Name().c_str(), kCreate, 0, &storage);
    if (FAILED(hr)) return hr;
    ComPtr<IStream> stream;
    if (FAILED(hr = storage->CreateStream(u"ActiveMovieGraph", kCreateStream, 0, 0, &stream))) return hr;
    ComPtr<IPersistStream> persist;
    if (FAILED(hr = Query(graph, std::addressof(persist)))) return hr;
    if (FAILED(hr = persist->Save(stream.Get(), TRUE))) return hr;
    // The stream is released before its parent storage commits. The storage is transacted, so
    // without the Commit the written graph would be dropped when the storage is released.
    stream = nullptr;
    return storage->Commit(0);
  }
  HRESULT LoadFrom(IFilterGraph* graph) {
    ComPtr<IStorage> storage;
    HRESULT hr = StgOpenStorage(Name().c_str(), nullptr, kOpen, nullptr, 0, &storage);
    if (FAILED(hr)) return hr;
    ComPtr<IStream> stream;
    if (FAILED(hr = storage->OpenStream(u"ActiveMovieGraph", nullptr, kOpenStream, 0, &stream))) return hr;
    ComPtr<IPersistStream> persist;
    if (FAILED(hr = Query(graph, std::addressof(persist)))) return hr;
    return persist->Load(stream.Get());
  }
  HRESULT LoadBytes(IFilterGraph* graph, const std::vector<BYTE>& bytes) {
    ComPtr<IStream> stream;
    CreateStreamOnMemory(bytes.data(), ULONG(bytes.size()), &stream);
    ComPtr<IPersistStream> persist;
    Query(graph, std::addressof(persist));
    return persist->Load(stream.Get());
  }
  std::vector<BYTE> SaveBytes(IFilterGraph* graph) {
    ComPtr<IStream> stream;
    CreateStreamOnMemory(nullptr, 0, &stream);
    ComPtr<IPersistStream> persist;
    Query(graph, std::addressof(persist));
    EXPECT_EQ(persist->Save(stream.Get(), TRUE), S_OK);
    STATSTG stat{};
    // The flag 1 is STATFLAG_NONAME: no name is returned, so there is no string to free. Only the
    // size is wanted.
    stream->Stat(&stat, 1);
    std::vector<BYTE> bytes(size_t(stat.cbSize.QuadPart));
    LARGE_INTEGER zero{};
    // Saving left the position at the end, where a read would return nothing.
    stream->Seek(zero, STREAM_SEEK_SET, nullptr);
    ULONG n = 0;
    stream->Read(bytes.data(), ULONG(bytes.size()), &n);
    return bytes;
  }
  std::u16string Name() const { return Utf8ToUtf16(path_.string()); }

  // source -> transform -> renderer, made through the classes so that loading can too.
  void Build(IFilterGraph2* graph) {
    std::vector<ComPtr<IBaseFilter>> filters;
    for (int i = 20; i <= 22; ++i) {
      ComPtr<IBaseFilter> f;
      ASSERT_EQ(CoCreateInstance(TestClsid(i), nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, f.AsOut()), S_OK);
      // Gives each filter its own number, 1020 to 1022, so that a load that mixes up the filters'
      // data shows. The cast holds because these class ids were registered as test filters.
      static_cast<TestFilter*>(f.Get())->persisted = 1000 + i;
      filters.push_back(f);
    }
    ASSERT_EQ(graph->AddFilter(filters[0].Get(), u"My source"), S_OK);
    ASSERT_EQ(graph->AddFilter(filters[1].Get(), u"My transform"), S_OK);
    ASSERT_EQ(graph->AddFilter(filters[2].Get(), u"My renderer"), S_OK);
    AM_MEDIA_TYPE mt{};
    mt.majortype = kMajor;
    mt.subtype = kTypeA;
    // The sample size and the five format bytes are there to be recognised after loading; a type
    // rebuilt from major type and subtype alone would lose them.
    mt.lSampleSize = 77;
    BYTE format[5] = {1, 2, 3, 4, 5};
    mt.formattype = kTypeC;
    mt.cbFormat = 5;
    mt.pbFormat = format;
    ASSERT_EQ(graph->ConnectDirect(PinsOf(filters[0].Get()).at(0).Get(), PinsOf(filters[1].Get()).at(0).Get(), &mt),
              S_OK);
    // The transform lists its input first, so pin 0 is the input and pin 1 the output. With no
    // type given, the pins agree on B.
    ASSERT_EQ(graph->ConnectDirect(PinsOf(filters[1].Get()).at(1).Get(), PinsOf(filters[2].Get()).at(0).Get(), nullptr),
              S_OK);
  }

  std::filesystem::path path_;
};

TEST_F(GraphFile, SavedAndLoadedGraphHasTheSameFiltersConnectionsAndTypes) {
  {
    auto graph = NewGraph();
    Build(graph.Get());
    ComPtr<IPersistStream> persist = graph.As<IPersistStream>();
    EXPECT_EQ(persist->IsDirty(), S_OK);
    // Save is called with TRUE, which clears the dirty flag, so IsDirty goes from S_OK to S_FALSE.
    ASSERT_EQ(SaveTo(graph.Get()), S_OK);
    EXPECT_EQ(persist->IsDirty(), S_FALSE);
  }
  ASSERT_EQ(StgIsStorageFile(Name().c_str()), S_OK);
  auto graph = NewGraph();
  ASSERT_EQ(LoadFrom(graph.Get()), S_OK);
  // Names come most recent first, so this order also shows that loading adds the filters in their
  // original sequence.
  EXPECT_EQ(FilterNames(graph.Get()), (std::vector<std::u16string>{u"My renderer", u"My transform", u"My source"}));
  ComPtr<IBaseFilter> source, transform, renderer;
  ASSERT_EQ(graph->FindFilterByName(u"My source", &source), S_OK);
  ASSERT_EQ(graph->FindFilterByName(u"My transform", &transform), S_OK);
  ASSERT_EQ(graph->FindFilterByName(u"My renderer", &renderer), S_OK);
  CLSID clsid;
  source->GetClassID(&clsid);
  EXPECT_EQ(clsid, TestClsid(20));
  EXPECT_EQ(static_cast<TestFilter*>(source.Get())->persisted, 1020u);
  EXPECT_EQ(static_cast<TestFilter*>(renderer.Get())->persisted, 1022u);

  TestFilter* t = static_cast<TestFilter*>(transform.Get());
  ComPtr<IPin> up = PeerOf(t->In());
  ASSERT_TRUE(up);
  EXPECT_EQ(FilterOf(up.Get()).Get(), source.Get());
  const AM_MEDIA_TYPE& mt = t->In()->Type();
  EXPECT_EQ(mt.subtype, kTypeA);
  EXPECT_EQ(mt.lSampleSize, 77u);
  EXPECT_EQ(mt.formattype, kTypeC);
  ASSERT_EQ(mt.cbFormat, 5u);
  EXPECT_EQ(mt.pbFormat[4], 5);
  EXPECT_TRUE(IsConnected(static_cast<TestFilter*>(renderer.Get())->In()));
}

TEST_F(GraphFile, GarbageAndDamagedGraphsAreRefusedAndLeaveNothing) {
  auto graph = NewGraph();
  EXPECT_EQ(LoadBytes(graph.Get(), {}), VFW_E_INVALID_FILE_FORMAT);
  EXPECT_EQ(LoadBytes(graph.Get(), {'n', 'o', 't', ' ', 'a', ' ', 'g', 'r', 'a', 'p', 'h'}), VFW_E_INVALID_FILE_FORMAT);

  std::vector<BYTE> good;
  {
    auto source = NewGraph();
    Build(source.Get());
    good = SaveBytes(source.Get());
  }
  // Guards the patches below, which write to offsets as high as 12.
  ASSERT_GT(good.size(), 40u);
  // Every truncation fails and leaves the graph empty.
  for (size_t n = 0; n < good.size(); n += 7) {
    std::vector<BYTE> cut(good.begin(), good.begin() + ptrdiff_t(n));
    EXPECT_TRUE(FAILED(LoadBytes(graph.Get(), cut))) << n;
    EXPECT_TRUE(FilterNames(graph.Get()).empty()) << n;
  }
  std::vector<BYTE> version = good;
  version[4] = 9;
  EXPECT_EQ(LoadBytes(graph.Get(), version), VFW_E_INVALID_FILE_VERSION);
  // A huge filter count.
  std::vector<BYTE> count = good;
  // The count is refused as corrupt, though the data behind it is unchanged and holds three
  // filters.
  count[8] = count[9] = count[10] = 0xFF;
  EXPECT_EQ(LoadBytes(graph.Get(), count), VFW_E_CORRUPT_GRAPH_FILE);
  // A class nobody registered.
  std::vector<BYTE> clsid = good;
  // XOR with a nonzero value changes the byte whatever it was, so the class id is sure to differ.
  clsid[12] ^= 0x55;
  EXPECT_TRUE(FAILED(LoadBytes(graph.Get(), clsid)));
  EXPECT_TRUE(FilterNames(graph.Get()).empty());
  // The intact one loads.
  EXPECT_EQ(LoadBytes(graph.Get(), good), S_OK);
  EXPECT_EQ(FilterNames(graph.Get()).size(), 3u);
}

// A save that fails (a filter that cannot name its class) leaves the file saved before
// as it was, and no other file beside it.
TEST_F(GraphFile, AFailedSaveKeepsThePreviousFile) {
  {
    auto graph = NewGraph();
    Build(graph.Get());
    ASSERT_EQ(SaveGraphFile(graph.Get(), Name()), S_OK);
  }
  // Contents and write time are both kept: equal bytes alone would not reveal a file rewritten
  // with the same data.
  const auto before = std::filesystem::last_write_time(path_);
  std::ifstream in(path_, std::ios::binary);
  const std::string saved((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  in.close();
  auto graph = NewGraph();
  ASSERT_EQ(graph->AddFilter(MakeFilter(Shape("nameless")).Get(), u"Nameless"), S_OK);
  EXPECT_EQ(SaveGraphFile(graph.Get(), Name()), VFW_E_NOT_ALLOWED_TO_SAVE);
  std::ifstream again(path_, std::ios::binary);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(again)), std::istreambuf_iterator<char>()), saved);
  EXPECT_EQ(std::filesystem::last_write_time(path_), before);
  // rfind from position 0 can match only at the start, so this is a prefix test. The saved file
  // itself lacks the trailing dot and passes; a sibling such as the same name with ".tmp" added
  // would fail.
  for (const auto& entry : std::filesystem::directory_iterator(path_.parent_path()))
    EXPECT_EQ(entry.path().string().rfind(path_.string() + ".", 0), std::string::npos) << entry.path();
  auto loaded = NewGraph();
  EXPECT_EQ(LoadGraphFile(loaded.Get(), Name()), S_OK);
  EXPECT_EQ(FilterNames(loaded.Get()).size(), 3u);
}

}  // namespace
