// Graph building: names, removal, direct and intelligent connect, rendering, files and
// their sources, the site's callbacks, the log.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "../dshow_core/PrivateRegistry.h"
#include "GraphTestSupport.h"
#include "dshow/RegKey.h"

using namespace kinetra;
using namespace kinetra::test;

namespace {

// Builds filter graphs from small test filters and checks the names, connections and return codes
// that result. The simpler tests add filters by hand. The others let the graph find them, so their
// fixtures first put classes into numbered slots, which make them creatable, and into the filter
// mapper, which offers them by merit and media type. RenderFileTest adds registry keys that lead
// from a file or URL to a source class. Slots and registry entries outlive a single test, so hooks
// and entries have to be undone or replaced.
const auto* const registryEnvironment = ::testing::AddGlobalTestEnvironment(new PrivateRegistry);

// The first filter keeps the name it asked for. A later one with the same name is still added,
// with a number appended, and VFW_S_DUPLICATE_NAME is a success code that tells the caller so:
// three times "Decoder" gives Decoder, Decoder 0001 and Decoder 0002. A null name for an
// unregistered class gives Filter 0001.
TEST(GraphFilters, NamesAreUniqueAndEnumerationIsMostRecentFirst) {
  auto graph = NewGraph();
  auto a = MakeFilter(Shape("a")), b = MakeFilter(Shape("b")), c = MakeFilter(Shape("c")), d = MakeFilter(Shape("d"));
  EXPECT_EQ(graph->AddFilter(Base(a.Get()), u"Decoder"), S_OK);
  EXPECT_EQ(graph->AddFilter(Base(b.Get()), u"Decoder"), VFW_S_DUPLICATE_NAME);
  EXPECT_EQ(graph->AddFilter(Base(c.Get()), u"Decoder"), VFW_S_DUPLICATE_NAME);
  EXPECT_EQ(graph->AddFilter(Base(d.Get()), nullptr), S_OK);
  EXPECT_EQ(a->Name(), u"Decoder");
  EXPECT_EQ(b->Name(), u"Decoder 0001");
  EXPECT_EQ(c->Name(), u"Decoder 0002");
  EXPECT_EQ(d->Name(), u"Filter 0001");
  // The filters joined this graph.
  ComPtr<IFilterGraph> plain;
  ASSERT_EQ(graph.As(std::addressof(plain)), S_OK);
  EXPECT_EQ(a->Graph(), plain.Get());

  EXPECT_EQ(FilterNames(graph.Get()), (std::vector<std::u16string>{d->Name(), u"Decoder 0002", u"Decoder 0001", u"Decoder"}));
  ComPtr<IBaseFilter> found;
  EXPECT_EQ(graph->FindFilterByName(u"Decoder 0001", &found), S_OK);
  EXPECT_EQ(found.Get(), Base(b.Get()));
  EXPECT_EQ(graph->FindFilterByName(u"Nothing", &found), VFW_E_NOT_FOUND);
  EXPECT_FALSE(found);
  // The same filter twice is refused; the graph holds it once.
  EXPECT_TRUE(FAILED(graph->AddFilter(Base(a.Get()), u"Again")));
  EXPECT_EQ(FilterNames(graph.Get()).size(), 4u);
}

// Takes the middle out of src -> mid -> sink. Both pins of a connection record it, so four pins
// are checked: the neighbours' as well as the removed filter's own.
TEST(GraphFilters, RemoveFilterStopsAndDisconnectsBothSides) {
  auto graph = NewGraph();
  auto src = MakeFilter(Shape("src", {}, {A}));
  auto mid = MakeFilter(Shape("mid", {A}, {A}));
  auto sink = MakeFilter(Shape("sink", {A}, {}));
  for (TestFilter* f : {src.Get(), mid.Get(), sink.Get()}) ASSERT_TRUE(SUCCEEDED(graph->AddFilter(Base(f), nullptr)));
  ASSERT_EQ(graph->ConnectDirect(src->Out(), mid->In(), nullptr), S_OK);
  ASSERT_EQ(graph->ConnectDirect(mid->Out(), sink->In(), nullptr), S_OK);
  EXPECT_EQ(mid->In()->Type().subtype, kTypeA);

  // The test's own reference keeps mid alive after the graph lets go of it, so its pins can still
  // be read.
  ASSERT_EQ(graph->RemoveFilter(Base(mid.Get())), S_OK);
  EXPECT_FALSE(IsConnected(src->Out()));
  EXPECT_FALSE(IsConnected(sink->In()));
  EXPECT_FALSE(IsConnected(mid->In()));
  EXPECT_FALSE(IsConnected(mid->Out()));
  EXPECT_EQ(mid->Graph(), nullptr);
  EXPECT_EQ(FilterNames(graph.Get()).size(), 2u);
  EXPECT_EQ(graph->RemoveFilter(Base(mid.Get())), VFW_E_NOT_FOUND);
  // ConnectDirect needs both filters in the graph.
  EXPECT_EQ(graph->ConnectDirect(src->Out(), mid->In(), nullptr), VFW_E_NOT_IN_GRAPH);
}

TEST(GraphFilters, ConnectDirectWithAndWithoutType) {
  auto graph = NewGraph();
  auto src = MakeFilter(Shape("src", {}, {A}));
  auto sink = MakeFilter(Shape("sink", {A}, {}));
  graph->AddFilter(Base(src.Get()), u"src");
  graph->AddFilter(Base(sink.Get()), u"sink");
  AM_MEDIA_TYPE wrong{};
  wrong.majortype = kMajor;
  wrong.subtype = kTypeB;
  EXPECT_TRUE(FAILED(graph->ConnectDirect(src->Out(), sink->In(), &wrong)));
  // The output pin must come first; both pins are still free, so only the swapped order can fail
  // here.
  EXPECT_EQ(graph->ConnectDirect(sink->In(), src->Out(), nullptr), VFW_E_INVALID_DIRECTION);
  AM_MEDIA_TYPE right = wrong;
  right.subtype = kTypeA;
  EXPECT_EQ(graph->ConnectDirect(src->Out(), sink->In(), &right), S_OK);
  EXPECT_EQ(sink->In()->Type().subtype, kTypeA);
  // Reconnect keeps a working connection.
  EXPECT_EQ(graph->Reconnect(src->Out()), S_OK);
  EXPECT_TRUE(IsConnected(sink->In()));
}

// A mapper with a high-merit transform that leads nowhere and a lower one that works.
class IntelligentConnect : public ::testing::Test {
 protected:
  // Sets up a search that has to back out of a dead end. From A the graph meets Bad transform
  // first, as MERIT_PREFERRED ranks above MERIT_NORMAL, but nothing registered takes its output C;
  // Good transform gives B. Each class is entered twice: in a slot, so that CoCreateInstance can
  // make it, and with the mapper, so that the graph hears of it. Slots count from 0 and class ids
  // from 1.
  void SetUp() override {
    RegisterTestClass(0, Shape("bad", {A}, {C}, TestClsid(1)));
    RegisterTestClass(1, Shape("good", {A}, {B}, TestClsid(2)));
    RegisterTestClass(2, Shape("renderer", {B}, {}, TestClsid(3)));
    RegisterWithMapper(TestClsid(1), u"Bad transform", MERIT_PREFERRED, {A}, {C});
    RegisterWithMapper(TestClsid(2), u"Good transform", MERIT_NORMAL, {A}, {B});
    RegisterWithMapper(TestClsid(3), u"B renderer", MERIT_NORMAL, {B}, {});
  }
  void TearDown() override {
    // Mapper entries left behind would be candidates in later tests. A slot needs no such step, as
    // registering into it again replaces its class.
    for (int i = 1; i <= 3; ++i) UnregisterFromMapper(TestClsid(i));
  }
};

TEST_F(IntelligentConnect, ThroughAMapperTransformRemovingTheFailedCandidate) {
  auto graph = NewGraph();
  auto src = MakeFilter(Shape("src", {}, {A}));
  auto sink = MakeFilter(Shape("sink", {B}, {}));
  graph->AddFilter(Base(src.Get()), u"Source");
  graph->AddFilter(Base(sink.Get()), u"Sink");
  // The log records every step.
  char path[] = "/tmp/kinetra-graphlog-XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(graph->SetLogFile(DWORD_PTR(fd)), S_OK);

  // Taken after src and sink exist, so the difference is what Connect itself leaves alive: one
  // filter, the good transform.
  const int liveBefore = TestFilter::Live();
  ASSERT_EQ(graph->Connect(src->Out(), sink->In()), S_OK);
  EXPECT_GE(Slot(0).created, 1);  // the bad one was tried
  EXPECT_EQ(Slot(1).created, 1);
  EXPECT_EQ(FilterNames(graph.Get()), (std::vector<std::u16string>{u"Good transform", u"Sink", u"Source"}));
  EXPECT_EQ(TestFilter::Live(), liveBefore + 1);  // the bad candidate is gone for good
  ComPtr<IPin> peer = PeerOf(src->Out());
  ASSERT_TRUE(peer);
  EXPECT_EQ(PinName(peer.Get()), u"In0");
  EXPECT_EQ(sink->In()->Type().subtype, kTypeB);

  // Detach the log before closing the descriptor, or the graph could write to a closed or reused
  // number. The ifstream opens the path afresh and so reads from the start.
  graph->SetLogFile(0);
  std::ifstream in(path);
  const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  close(fd);
  std::remove(path);
  EXPECT_NE(log.find("Trying filter 'Bad transform'"), std::string::npos) << log;
  EXPECT_NE(log.find("RemoveFilter 'Bad transform'"), std::string::npos) << log;
  EXPECT_NE(log.find("Connect done"), std::string::npos) << log;
}

// With a null name the graph falls back to the friendly name the mapper has for the class, and
// numbers the second filter like any other duplicate.
TEST_F(IntelligentConnect, AnUnnamedFilterIsNamedAfterItsRegisteredClass) {
  auto graph = NewGraph();
  ComPtr<IBaseFilter> a, b;
  ASSERT_EQ(CoCreateInstance(TestClsid(3), nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, a.AsOut()), S_OK);
  ASSERT_EQ(CoCreateInstance(TestClsid(3), nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, b.AsOut()), S_OK);
  EXPECT_EQ(graph->AddFilter(a.Get(), nullptr), S_OK);
  EXPECT_EQ(graph->AddFilter(b.Get(), nullptr), S_OK);
  EXPECT_EQ(FilterNames(graph.Get()), (std::vector<std::u16string>{u"B renderer 0001", u"B renderer"}));
}

TEST_F(IntelligentConnect, FailureLeavesTheGraphAsItWas) {
  auto graph = NewGraph();
  auto src = MakeFilter(Shape("src", {}, {Z}));
  auto sink = MakeFilter(Shape("sink", {B}, {}));
  graph->AddFilter(Base(src.Get()), u"Source");
  graph->AddFilter(Base(sink.Get()), u"Sink");
  EXPECT_TRUE(FAILED(graph->Connect(src->Out(), sink->In())));
  EXPECT_EQ(FilterNames(graph.Get()).size(), 2u);
  EXPECT_FALSE(IsConnected(src->Out()));
}

// Render has no destination pin: it goes on until a renderer takes the data. From A that means
// Good transform to B, then B renderer.
TEST_F(IntelligentConnect, RenderReachesARegisteredRenderer) {
  auto graph = NewGraph();
  auto src = MakeFilter(Shape("src", {}, {A}));
  graph->AddFilter(Base(src.Get()), u"Source");
  ASSERT_EQ(graph->Render(src->Out()), S_OK);
  EXPECT_EQ(FilterNames(graph.Get()), (std::vector<std::u16string>{u"B renderer", u"Good transform", u"Source"}));
}

// The flag limits where the chain may end, not what may stand in it. The registered B renderer may
// not be added, but Good transform is still fetched from the mapper to reach My renderer.
TEST_F(IntelligentConnect, RenderToExistingRenderersUsesOnlyThose) {
  auto graph = NewGraph();
  auto src = MakeFilter(Shape("src", {}, {A}));
  graph->AddFilter(Base(src.Get()), u"Source");
  // No renderer in the graph: nothing to render into, and nothing stays behind.
  EXPECT_EQ(graph->RenderEx(src->Out(), AM_RENDEREX_RENDERTOEXISTINGRENDERERS, nullptr), VFW_E_CANNOT_RENDER);
  EXPECT_EQ(FilterNames(graph.Get()), (std::vector<std::u16string>{u"Source"}));

  auto mine = MakeFilter(Shape("mine", {B}, {}));
  graph->AddFilter(Base(mine.Get()), u"My renderer");
  ASSERT_EQ(graph->RenderEx(src->Out(), AM_RENDEREX_RENDERTOEXISTINGRENDERERS, nullptr), S_OK);
  EXPECT_EQ(FilterNames(graph.Get()), (std::vector<std::u16string>{u"Good transform", u"My renderer", u"Source"}));
  EXPECT_TRUE(IsConnected(mine->In()));
}

// The site: refuses filters by friendly name, counts creations and unrenderable pins.
class Site final : public ComObject<IAMGraphBuilderCallback, IAMFilterGraphCallback, IServiceProvider> {
 public:
  // Asked about a candidate before it is created; a failure code makes the graph pass over it and
  // try the next. The friendly name is copied into name before VariantClear frees the BSTR.
  HRESULT SelectedFilter(IMoniker* moniker) override {
    ComPtr<IPropertyBag> bag;
    moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, bag.AsOut());
    VARIANT v;
    VariantInit(&v);
    std::u16string name;
    if (bag && SUCCEEDED(bag->Read(u"FriendlyName", &v, nullptr)) && v.vt == VT_BSTR) name = v.bstrVal;
    VariantClear(&v);
    selected.push_back(name);
    return name == refused ? E_FAIL : S_OK;
  }
  HRESULT CreatedFilter(IBaseFilter*) override {
    ++created;
    return S_OK;
  }
  HRESULT UnableToRender(IPin* pin) override {
    unrenderable.push_back(PinName(pin));
    return S_FALSE;
  }
  HRESULT QueryService(REFGUID service, REFIID riid, void** ppv) override {
    lastService = service;
    return QueryInterface(riid, ppv);
  }

  std::u16string refused;
  std::vector<std::u16string> selected;
  int created = 0;
  std::vector<std::u16string> unrenderable;
  GUID lastService = GUID_NULL;
};

// The substitute has the refused filter's types but the lower MERIT_UNLIKELY, so its turn comes
// after the refusal; that merit is still above MERIT_DO_NOT_USE, which would keep it out of the
// search. Output A renders through it, while Z has no taker and is reported as Out1.
TEST_F(IntelligentConnect, SiteRefusesAFilterAndHearsOfUnrenderablePins) {
  RegisterTestClass(3, Shape("good2", {A}, {B}, TestClsid(4)));
  RegisterWithMapper(TestClsid(4), u"Second good transform", MERIT_UNLIKELY, {A}, {B});
  auto graph = NewGraph();
  auto site = MakeComObject<Site>();
  site->refused = u"Good transform";
  ComPtr<IObjectWithSite> withSite;
  ASSERT_EQ(graph.As(std::addressof(withSite)), S_OK);
  // SetSite takes an IUnknown, and Site inherits one through each of its interfaces; the cast
  // picks one of them.
  ASSERT_EQ(withSite->SetSite(static_cast<IAMGraphBuilderCallback*>(site.Get())), S_OK);

  auto src = MakeFilter(Shape("src", {}, {A, Z}));
  graph->AddFilter(Base(src.Get()), u"Source");
  ASSERT_EQ(graph->Render(src->Out(0)), S_OK);
  EXPECT_EQ(Slot(1).created, 0);  // refused before it was made
  EXPECT_EQ(FilterNames(graph.Get()),
            (std::vector<std::u16string>{u"B renderer", u"Second good transform", u"Source"}));
  EXPECT_NE(std::find(site->selected.begin(), site->selected.end(), u"Good transform"), site->selected.end());
  EXPECT_GE(site->created, 2);

  EXPECT_EQ(graph->Render(src->Out(1)), VFW_E_CANNOT_RENDER);
  EXPECT_EQ(site->unrenderable, (std::vector<std::u16string>{u"Out1"}));

  // Service requests go to the site.
  ComPtr<IServiceProvider> services;
  ASSERT_EQ(graph.As(std::addressof(services)), S_OK);
  ComPtr<IAMGraphBuilderCallback> through;
  EXPECT_EQ(services->QueryService(IID_IAMGraphBuilderCallback, IID_IAMGraphBuilderCallback, through.AsOut()), S_OK);
  EXPECT_EQ(site->lastService, IID_IAMGraphBuilderCallback);
  withSite->SetSite(nullptr);
  UnregisterFromMapper(TestClsid(4));
}

// A site that aborts the building as soon as a filter is made.
class AbortingSite final : public ComObject<IAMGraphBuilderCallback> {
 public:
  explicit AbortingSite(IGraphBuilder* graph) : graph_(graph) {}
  HRESULT SelectedFilter(IMoniker*) override { return S_OK; }
  // Returns S_OK although it aborts, so what ends the building is the abort request and not a
  // refusal of the filter.
  HRESULT CreatedFilter(IBaseFilter*) override {
    EXPECT_EQ(graph_->ShouldOperationContinue(), S_OK);
    graph_->Abort();
    EXPECT_EQ(graph_->ShouldOperationContinue(), S_FALSE);
    return S_OK;
  }

 private:
  // Not a counted reference: the graph holds its site, so counting back would form a cycle that
  // keeps both alive.
  IGraphBuilder* graph_;
};

TEST_F(IntelligentConnect, AbortEndsTheBuildingAndLeavesNothingBehind) {
  auto graph = NewGraph();
  auto site = MakeComObject<AbortingSite>(graph.Get());
  graph.As<IObjectWithSite>()->SetSite(site.Get());
  auto src = MakeFilter(Shape("src", {}, {A}));
  graph->AddFilter(Base(src.Get()), u"Source");
  EXPECT_EQ(graph->Render(src->Out()), E_ABORT);
  EXPECT_EQ(FilterNames(graph.Get()), (std::vector<std::u16string>{u"Source"}));
  EXPECT_FALSE(IsConnected(src->Out()));
  // The next operation starts afresh.
  graph.As<IObjectWithSite>()->SetSite(nullptr);
  EXPECT_EQ(graph->Render(src->Out()), S_OK);
}

TEST_F(IntelligentConnect, SourceFilterForAMoniker) {
  ComPtr<IFilterMapper2> mapper;
  ASSERT_EQ(CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper2, mapper.AsOut()),
            S_OK);
  RegisterTestClass(6, Shape("device", {}, {A}, TestClsid(7)));
  // The zeroed struct describes no pins. MERIT_DO_NOT_USE keeps the device out of automatic
  // connection, but a caller holding its moniker can still add it.
  REGFILTER2 rf{};
  rf.dwVersion = 2;
  rf.dwMerit = MERIT_DO_NOT_USE;
  ComPtr<IMoniker> moniker;
  ASSERT_EQ(mapper->RegisterFilter(TestClsid(7), u"Device", &moniker, &CLSID_VideoInputDeviceCategory, u"dev", &rf),
            S_OK);
  auto graph = NewGraph();
  ComPtr<IBaseFilter> device;
  ASSERT_EQ(graph->AddSourceFilterForMoniker(moniker.Get(), nullptr, u"Camera", &device), S_OK);
  EXPECT_EQ(Slot(6).created, 1);
  EXPECT_EQ(FilterNames(graph.Get()), (std::vector<std::u16string>{u"Camera"}));
  ASSERT_EQ(graph->Render(PinsOf(device.Get()).at(0).Get()), S_OK);
  mapper->UnregisterFilter(&CLSID_VideoInputDeviceCategory, u"dev", TestClsid(7));
}

class RenderFileTest : public IntelligentConnect {
 protected:
  void SetUp() override {
    IntelligentConnect::SetUp();
    RegisterTestClass(4, FileSourceShape("file", {A}, TestClsid(5)));
    RegisterTestClass(5, FileSourceShape("patterned", {A, Z}, TestClsid(6)));
    RegKey ext;
    ASSERT_EQ(ext.Create(HKEY_CLASSES_ROOT, u"Media Type\\Extensions\\.ktest"), ERROR_SUCCESS);
    ext.WriteString(u"Source Filter", GuidText(TestClsid(5)));
    RegKey pattern;
    ASSERT_EQ(pattern.Create(HKEY_CLASSES_ROOT, u"Media Type\\" + GuidText(MEDIATYPE_Stream) + u"\\" + GuidText(kTypeC)),
              ERROR_SUCCESS);
    // Groups of offset, length, mask and value, which must all match. At 0, four bytes without a
    // mask must equal 4B 49 4E 45, ASCII for KINE. At 6, two bytes are ANDed with F0 F0 and must
    // give A0 B0: A7 B3 does, 07 B3 does not, since 07 & F0 is 00.
    pattern.WriteString(u"0", u"0,4,,4B494E45, 6,2,F0F0,A0B0");
    pattern.WriteString(u"Source Filter", GuidText(TestClsid(6)));
    dir_ = std::filesystem::temp_directory_path() / ("kinetra-renderfile-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    IntelligentConnect::TearDown();
    std::filesystem::remove_all(dir_);
  }
  static std::u16string GuidText(REFGUID g) {
    // The text of a GUID with braces takes 38 characters, 39 with the terminator.
    WCHAR text[40];
    StringFromGUID2(g, text, 40);
    return text;
  }
  std::u16string Write(const std::string& name, const std::string& bytes) {
    const auto path = dir_ / name;
    // The temporary stream closes at the end of this statement, so the file is complete before its
    // name is returned.
    std::ofstream(path, std::ios::binary) << bytes;
    return Utf8ToUtf16(path.string());
  }
  std::filesystem::path dir_;
};

TEST_F(RenderFileTest, ExtensionChoosesTheSourceAndTheChainReachesARenderer) {
  auto graph = NewGraph();
  TestFilter* loaded = nullptr;
  // Lets the test see the source that the graph makes for itself. The hook captures a local by
  // reference, so it is cleared after the call, before that local goes away.
  Slot(4).onCreate = [&](TestFilter* f) { loaded = f; };
  const std::u16string file = Write("clip.ktest", "anything");
  ASSERT_EQ(graph->RenderFile(file.c_str(), nullptr), S_OK);
  Slot(4).onCreate = nullptr;
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(loaded->loadedFile, file);
  EXPECT_EQ(FilterNames(graph.Get()), (std::vector<std::u16string>{u"B renderer", u"Good transform", file}));
}

// The extension is not registered, so the bytes decide. The contents are built with an explicit
// length of 10 because their zero bytes would otherwise end the string.
TEST_F(RenderFileTest, BytePatternChoosesTheSourceAndAPartialRenderIsReported) {
  auto graph = NewGraph();
  TestFilter* loaded = nullptr;
  Slot(5).onCreate = [&](TestFilter* f) { loaded = f; };
  // "KINE" at 0 and, under the mask F0F0, A?B? at 6.
  const std::u16string file = Write("clip.unknown", std::string("KINE\x00\x00\xA7\xB3tail", 10));
  // Output A reaches a renderer and output Z finds no taker; a render that succeeds in part is a
  // success code.
  EXPECT_EQ(graph->RenderFile(file.c_str(), nullptr), VFW_S_PARTIAL_RENDER);
  Slot(5).onCreate = nullptr;
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(loaded->loadedType.major, MEDIATYPE_Stream);
  EXPECT_EQ(loaded->loadedType.subtype, kTypeC);
}

// The text before the colon names a key directly under HKEY_CLASSES_ROOT. The source is given the
// whole URL, protocol included.
TEST_F(RenderFileTest, ProtocolChoosesTheSource) {
  RegKey protocol;
  ASSERT_EQ(protocol.Create(HKEY_CLASSES_ROOT, u"ktp"), ERROR_SUCCESS);
  protocol.WriteString(u"Source Filter", GuidText(TestClsid(5)));
  auto graph = NewGraph();
  TestFilter* loaded = nullptr;
  Slot(4).onCreate = [&](TestFilter* f) { loaded = f; };
  ASSERT_EQ(graph->RenderFile(u"ktp://host/stream.bin", nullptr), S_OK);
  Slot(4).onCreate = nullptr;
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(loaded->loadedFile, u"ktp://host/stream.bin");
}

TEST_F(RenderFileTest, UnknownFilesAndFailedLoadsAreReported) {
  auto graph = NewGraph();
  // No pattern matches and the default file source is not registered here.
  const std::u16string other = Write("clip.unknown", std::string("KINE\x00\x00\x07\xB3", 8));
  EXPECT_EQ(graph->RenderFile(other.c_str(), nullptr), VFW_E_UNKNOWN_FILE_TYPE);
  EXPECT_TRUE(FilterNames(graph.Get()).empty());

  // The hook runs at creation, before the graph has the filter load its file, so it can prepare
  // the failure. The load's own error must come back unchanged.
  Slot(4).onCreate = [](TestFilter* f) { f->loadResult = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND); };
  const std::u16string missing = Utf8ToUtf16((dir_ / "missing.ktest").string());
  EXPECT_EQ(graph->RenderFile(missing.c_str(), nullptr), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  Slot(4).onCreate = nullptr;
  EXPECT_TRUE(FilterNames(graph.Get()).empty());

  // A source whose only output nobody takes: the source goes again.
  RegisterTestClass(4, FileSourceShape("file", {Z}, TestClsid(5)));
  const std::u16string file = Write("z.ktest", "z");
  // No pin at all rendered here, so the result is a failure and not VFW_S_PARTIAL_RENDER.
  EXPECT_EQ(graph->RenderFile(file.c_str(), nullptr), VFW_E_CANNOT_RENDER);
  EXPECT_TRUE(FilterNames(graph.Get()).empty());
}

TEST_F(RenderFileTest, AddSourceFilterLoadsWithoutRendering) {
  auto graph = NewGraph();
  const std::u16string file = Write("clip.ktest", "x");
  ComPtr<IBaseFilter> source;
  ASSERT_EQ(graph->AddSourceFilter(file.c_str(), u"My source", &source), S_OK);
  EXPECT_EQ(FilterNames(graph.Get()), (std::vector<std::u16string>{u"My source"}));
  EXPECT_FALSE(IsConnected(PinsOf(source.Get()).at(0).Get()));
}

}  // namespace
