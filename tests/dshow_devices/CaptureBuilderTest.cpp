// The capture graph builder over the filter graph manager: its graph, FindPin,
// FindInterface through pins and connections, RenderStream with and without a smart tee,
// and output files.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "../dshow_core/PrivateRegistry.h"
#include "TestFilters.h"
#include "com/Com.h"
#include "dshow/BuiltinClass.h"
#include "dshow/Strmif.h"
#include "dshow/Uuids.h"

namespace {

using kinetra::test::MakeFilter;
using kinetra::test::PinShape;
using kinetra::test::TestFileSink;
using kinetra::test::TestFilter;

// GoogleTest takes ownership of the environment, so nothing here deletes it. The constant exists
// to run the call during static initialization, before the tests start.
const auto* const registryEnvironment = ::testing::AddGlobalTestEnvironment(new kinetra::test::PrivateRegistry);

// The two mux ids are registered further down, so the builder can create those filters from the id
// alone. kTestClass is merely the class id given to filters that the tests make directly with
// MakeFilter.
constexpr CLSID kTestClass = MakeGuid("{6D3A0101-0000-4000-8000-0000000DE71C}");
constexpr CLSID kTestMux = MakeGuid("{6D3A0102-0000-4000-8000-0000000DE71C}");
constexpr CLSID kTestWriterMux = MakeGuid("{6D3A0103-0000-4000-8000-0000000DE71C}");

// Classes the builder creates, which the tests switch on and off.
std::atomic<bool> teeAvailable{false};
// Both flags are read at the moment of creation, so a test can switch a class on halfway through
// and the next creation succeeds. SetUp turns them off again.
std::atomic<bool> fileWriterAvailable{false};

// Turns a freshly made filter into the interface asked for. The query adds the caller's reference
// and Release drops the one from creation, so on success the caller holds the object alone, and on
// failure the object goes away. The result has to be saved before the release.
HRESULT Hand(IBaseFilter* filter, REFIID riid, void** ppv) {
  const HRESULT hr = filter->QueryInterface(riid, ppv);
  filter->Release();
  return hr;
}

// The smart tee's pins carry no category: the builder finds them by position.
HRESULT CreateTee(REFIID riid, void** ppv) {
  // Makes a registered class look as if it were not there. The tests expect this same code back
  // from RenderStream, which shows that the builder passes the creation result on.
  if (!teeAvailable) return REGDB_E_CLASSNOTREG;
  return Hand(new TestFilter(CLSID_SmartTee, u"tee",
                             {{u"Input", PINDIR_INPUT, nullptr, {MEDIATYPE_Video}},
                              {u"Capture", PINDIR_OUTPUT, nullptr, {MEDIATYPE_Video}},
                              {u"Preview", PINDIR_OUTPUT, nullptr, {MEDIATYPE_Video}}}),
              riid, ppv);
}
// An empty type list lets the input connect to the mux's stream output without naming a type.
HRESULT CreateFileWriter(REFIID riid, void** ppv) {
  if (!fileWriterAvailable) return REGDB_E_CLASSNOTREG;
  return Hand(new TestFileSink(CLSID_FileWriter, u"writer", {{u"in", PINDIR_INPUT, nullptr, {}}}), riid, ppv);
}
// This mux does not write files itself: it ends in a stream output, so SetOutputFileName has to
// create CLSID_FileWriter and connect it behind that pin.
HRESULT CreateMux(REFIID riid, void** ppv) {
  return Hand(new TestFilter(
                  kTestMux, u"mux",
                  {{u"Input 01", PINDIR_INPUT, nullptr, {}}, {u"Output", PINDIR_OUTPUT, nullptr, {MEDIATYPE_Stream}}}),
              riid, ppv);
}
// The counterpart of CreateMux: a file sink without an output pin. It covers the case where the
// mux takes the file name itself and no separate writer is wanted.
HRESULT CreateWriterMux(REFIID riid, void** ppv) {
  return Hand(new TestFileSink(kTestWriterMux, u"writer mux", {{u"Input 01", PINDIR_INPUT, nullptr, {}}}), riid, ppv);
}

// These objects register their creation functions during static initialization. With them in
// place, creating CLSID_SmartTee or CLSID_FileWriter reaches the functions above and so obeys the
// two flags.
const kinetra::BuiltinClassRegistration teeClass(CLSID_SmartTee, &kinetra::BuiltinClassObject<&CreateTee>);
const kinetra::BuiltinClassRegistration writerClass(CLSID_FileWriter, &kinetra::BuiltinClassObject<&CreateFileWriter>);
const kinetra::BuiltinClassRegistration muxClass(kTestMux, &kinetra::BuiltinClassObject<&CreateMux>);
const kinetra::BuiltinClassRegistration writerMuxClass(kTestWriterMux, &kinetra::BuiltinClassObject<&CreateWriterMux>);

// A camera with capture and preview pins and a second, audio capture pin.
ComPtr<TestFilter> Camera() {
  // The order of the pins matters to the FindPin cases. Outputs count as Capture 0, Preview 1,
  // Audio 2, and within the capture category as Capture 0, Audio 1. The input is counted apart, as
  // input 0.
  return MakeFilter(kTestClass, u"camera",
                    {{u"In", PINDIR_INPUT, nullptr, {MEDIATYPE_AnalogVideo}},
                     {u"Capture", PINDIR_OUTPUT, &PIN_CATEGORY_CAPTURE, {MEDIATYPE_Video}},
                     {u"Preview", PINDIR_OUTPUT, &PIN_CATEGORY_PREVIEW, {MEDIATYPE_Video}},
                     {u"Audio", PINDIR_OUTPUT, &PIN_CATEGORY_CAPTURE, {MEDIATYPE_Audio}}});
}
// A device with a capture pin only.
ComPtr<TestFilter> CaptureOnly() {
  return MakeFilter(kTestClass, u"capture only",
                    {{u"Capture", PINDIR_OUTPUT, &PIN_CATEGORY_CAPTURE, {MEDIATYPE_Video}}});
}
// Takes video alone. The name keeps several renderers in one graph apart.
ComPtr<TestFilter> Renderer(const char16_t* name = u"renderer") {
  return MakeFilter(kTestClass, name, {{u"In", PINDIR_INPUT, nullptr, {MEDIATYPE_Video}}});
}
ComPtr<TestFilter> Compressor() {
  return MakeFilter(
      kTestClass, u"compressor",
      {{u"In", PINDIR_INPUT, nullptr, {MEDIATYPE_Video}}, {u"Out", PINDIR_OUTPUT, nullptr, {MEDIATYPE_Video}}});
}
// Both inputs take any type, so one mux can receive video and audio. The order counts: the first
// stream rendered is expected in "In 1" and the next in "In 2".
ComPtr<TestFilter> Mux() {
  return MakeFilter(kTestClass, u"mux", {{u"In 1", PINDIR_INPUT, nullptr, {}}, {u"In 2", PINDIR_INPUT, nullptr, {}}});
}

// The filter at the other end of a pin's connection, or null.
IBaseFilter* PeerFilter(kinetra::test::TestPin* pin) {
  ComPtr<IPin> peer = pin->Peer();
  if (!peer) return nullptr;
  PIN_INFO info{};
  if (FAILED(peer->QueryPinInfo(&info))) return nullptr;
  // QueryPinInfo hands out pFilter with a reference of its own, which would leak if kept. The
  // returned pointer is therefore borrowed: it is good while the filter stays in the graph, and
  // callers must not release it.
  info.pFilter->Release();  // the graph keeps it
  return info.pFilter;
}

// Gives the name of the pin at the other end, or an empty string when the pin is unconnected or
// the query fails. The filter is not used here, but its reference still has to be given back.
std::u16string PeerPinName(kinetra::test::TestPin* pin) {
  ComPtr<IPin> peer = pin->Peer();
  if (!peer) return {};
  PIN_INFO info{};
  if (FAILED(peer->QueryPinInfo(&info))) return {};
  info.pFilter->Release();
  return info.achName;
}

// Gives each test a builder that already works on a new, empty graph. Tests add filters through
// Add, let the builder connect them, and then look at the pins' peers and at the number of filters
// to see what it did.
class CaptureBuilderTest : public ::testing::Test {
 protected:
  // The flags are globals that outlive a test, so they are reset here; otherwise a test that
  // switched a class on would change the results of those run after it.
  void SetUp() override {
    teeAvailable = false;
    fileWriterAvailable = false;
    ASSERT_EQ(CoCreateInstance(CLSID_CaptureGraphBuilder2, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&builder_)),
              S_OK);
    ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&graph_)), S_OK);
    // This has to come before the builder makes a graph of its own, because a builder that has one
    // refuses another with E_UNEXPECTED.
    ASSERT_EQ(builder_->SetFiltergraph(graph_.Get()), S_OK);
  }
  // Empties the graph but leaves builder_ and graph_ in place, so a test may also call it halfway
  // to start over with the same pair. graph_ is null here when SetUp failed before creating it.
  void TearDown() override {
    // Take the graph apart so that pins and filters release each other.
    if (!graph_) return;
    // The filters are collected first, because removing them while an enumerator is running would
    // put it out of step with the graph. The vector also keeps them alive through both passes.
    std::vector<ComPtr<IBaseFilter>> filters = Filters();
    for (const ComPtr<IBaseFilter>& f : filters) {
      ComPtr<IEnumPins> pins;
      ASSERT_EQ(f->EnumPins(&pins), S_OK);
      ComPtr<IPin> pin;
      while (pins->Next(1, &pin, nullptr) == S_OK) graph_->Disconnect(pin.Get());
    }
    // Removal is a second pass, so that by now the pins on both sides of each connection have been
    // disconnected.
    for (const ComPtr<IBaseFilter>& f : filters) graph_->RemoveFilter(f.Get());
  }

  void Add(TestFilter* filter) {
    ASSERT_EQ(graph_->AddFilter(filter, filter->Tag().empty() ? nullptr : filter->Tag().c_str()), S_OK);
  }

  std::vector<ComPtr<IBaseFilter>> Filters() {
    std::vector<ComPtr<IBaseFilter>> filters;
    ComPtr<IEnumFilters> e;
    // EXPECT is used because ASSERT returns without a value and cannot be used in a function that
    // returns one. The loop therefore has to check e itself. On failure the result is an empty
    // list.
    EXPECT_EQ(graph_->EnumFilters(&e), S_OK);
    ComPtr<IBaseFilter> f;
    while (e && e->Next(1, &f, nullptr) == S_OK) filters.push_back(f);
    return filters;
  }

  ComPtr<ICaptureGraphBuilder2> builder_;
  ComPtr<IGraphBuilder> graph_;
};

// Uses no fixture, because the fixture's builder already has a graph and this test needs one
// without.
TEST(CaptureBuilderGraph, CreatesItsGraphOnDemandAndKeepsTheGivenOne) {
  ComPtr<ICaptureGraphBuilder2> builder;
  ASSERT_EQ(CoCreateInstance(CLSID_CaptureGraphBuilder2, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&builder)), S_OK);
  EXPECT_EQ(builder->GetFiltergraph(nullptr), E_POINTER);
  EXPECT_EQ(builder->SetFiltergraph(nullptr), E_POINTER);
  // Without a graph there is nothing to render into.
  ComPtr<TestFilter> camera = Camera();
  // Has to run before GetFiltergraph, which would create the graph. It shows that RenderStream
  // does not create one on its own.
  EXPECT_EQ(builder->RenderStream(&PIN_CATEGORY_CAPTURE, nullptr, camera->AsFilter(), nullptr, nullptr), E_UNEXPECTED);

  ComPtr<IGraphBuilder> first, second;
  // The first call creates the graph; the second has to return the same one, or filters added
  // through one pointer would be missing from the other.
  ASSERT_EQ(builder->GetFiltergraph(&first), S_OK);
  ASSERT_TRUE(first);
  ComPtr<IFilterGraph2> full = first.As<IFilterGraph2>();
  EXPECT_TRUE(full);
  ASSERT_EQ(builder->GetFiltergraph(&second), S_OK);
  EXPECT_EQ(first.Get(), second.Get());
  ComPtr<IGraphBuilder> other;
  ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&other)), S_OK);
  EXPECT_EQ(builder->SetFiltergraph(other.Get()), E_UNEXPECTED);

  ComPtr<ICaptureGraphBuilder2> given;
  ASSERT_EQ(CoCreateInstance(CLSID_CaptureGraphBuilder2, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&given)), S_OK);
  ASSERT_EQ(given->SetFiltergraph(other.Get()), S_OK);
  ComPtr<IGraphBuilder> back;
  ASSERT_EQ(given->GetFiltergraph(&back), S_OK);
  EXPECT_EQ(back.Get(), other.Get());
}

TEST_F(CaptureBuilderTest, FindPinByDirectionCategoryTypeConnectionAndIndex) {
  ComPtr<TestFilter> camera = Camera();
  ComPtr<TestFilter> renderer = Renderer();
  Add(camera.Get());
  Add(renderer.Get());
  // Connecting Capture gives the unconnected flag something to leave out in the cases below.
  ASSERT_EQ(graph_->ConnectDirect(camera->Pin(u"Capture"), renderer->Pin(u"In"), nullptr), S_OK);

  struct Case {
    PIN_DIRECTION dir;
    const GUID* category;
    const GUID* type;
    BOOL unconnected;
    int index;
    const char16_t* expected;  // null: E_FAIL
  };
  // The index counts the pins left after direction, category, type and connection have been
  // applied. In the capture category, index 1 is Audio; with unconnected set, Capture drops out
  // and Audio becomes index 0; asking for video as well leaves nothing. Index 3 is past the three
  // outputs, and -1 fails in the same way.
  const Case cases[] = {
      {PINDIR_OUTPUT, nullptr, nullptr, FALSE, 0, u"Capture"},
      {PINDIR_OUTPUT, nullptr, nullptr, FALSE, 1, u"Preview"},
      {PINDIR_OUTPUT, nullptr, nullptr, FALSE, 2, u"Audio"},
      {PINDIR_OUTPUT, nullptr, nullptr, FALSE, 3, nullptr},
      {PINDIR_OUTPUT, nullptr, nullptr, FALSE, -1, nullptr},
      {PINDIR_INPUT, nullptr, nullptr, FALSE, 0, u"In"},
      {PINDIR_INPUT, &PIN_CATEGORY_CAPTURE, nullptr, FALSE, 0, nullptr},
      {PINDIR_OUTPUT, &PIN_CATEGORY_CAPTURE, nullptr, FALSE, 0, u"Capture"},
      {PINDIR_OUTPUT, &PIN_CATEGORY_CAPTURE, nullptr, FALSE, 1, u"Audio"},
      {PINDIR_OUTPUT, &PIN_CATEGORY_CAPTURE, nullptr, TRUE, 0, u"Audio"},
      {PINDIR_OUTPUT, &PIN_CATEGORY_CAPTURE, &MEDIATYPE_Audio, FALSE, 0, u"Audio"},
      {PINDIR_OUTPUT, &PIN_CATEGORY_CAPTURE, &MEDIATYPE_Video, FALSE, 0, u"Capture"},
      {PINDIR_OUTPUT, &PIN_CATEGORY_CAPTURE, &MEDIATYPE_Video, TRUE, 0, nullptr},
      {PINDIR_OUTPUT, &PIN_CATEGORY_PREVIEW, &MEDIATYPE_Video, TRUE, 0, u"Preview"},
      {PINDIR_OUTPUT, &PIN_CATEGORY_STILL, nullptr, FALSE, 0, nullptr},
      {PINDIR_OUTPUT, nullptr, &MEDIATYPE_Audio, FALSE, 0, u"Audio"},
      {PINDIR_OUTPUT, nullptr, &MEDIATYPE_Interleaved, FALSE, 0, nullptr},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    // Starts as a bad non-null value, so the null check below proves that FindPin cleared the
    // result on failure rather than leaving it alone.
    IPin* pin = reinterpret_cast<IPin*>(1);
    const HRESULT hr = builder_->FindPin(camera->AsFilter(), c.dir, c.category, c.type, c.unconnected, c.index, &pin);
    if (!c.expected) {
      EXPECT_EQ(hr, E_FAIL) << i;
      EXPECT_EQ(pin, nullptr) << i;
      continue;
    }
    ASSERT_EQ(hr, S_OK) << i;
    EXPECT_EQ(pin, static_cast<IPin*>(camera->Pin(c.expected))) << i;
    // FindPin returns a reference that the caller owns, and the raw pointer does not drop it by
    // itself.
    pin->Release();
  }
  // The renderer's connected input is found by the connection's type.
  ComPtr<IPin> in;
  EXPECT_EQ(builder_->FindPin(renderer->AsFilter(), PINDIR_INPUT, nullptr, &MEDIATYPE_Video, FALSE, 0, &in), S_OK);

  // A pin is its own only candidate.
  ComPtr<IPin> pin;
  IPin* preview = camera->Pin(u"Preview");
  EXPECT_EQ(builder_->FindPin(preview, PINDIR_OUTPUT, &PIN_CATEGORY_PREVIEW, nullptr, TRUE, 0, &pin), S_OK);
  EXPECT_EQ(pin.Get(), preview);
  EXPECT_EQ(builder_->FindPin(preview, PINDIR_INPUT, nullptr, nullptr, FALSE, 0, &pin), E_FAIL);
  EXPECT_EQ(builder_->FindPin(preview, PINDIR_OUTPUT, nullptr, nullptr, FALSE, 1, &pin), E_FAIL);
  EXPECT_EQ(builder_->FindPin(camera->AsFilter(), PINDIR_OUTPUT, nullptr, nullptr, FALSE, 0, nullptr), E_POINTER);
  EXPECT_EQ(builder_->FindPin(nullptr, PINDIR_OUTPUT, nullptr, nullptr, FALSE, 0, &pin), E_POINTER);
}

TEST_F(CaptureBuilderTest, FindInterfaceSearchesFilterPinsThenDownstreamThenUpstream) {
  // crossbar -> camera(Capture) -> compressor -> renderer, camera(Preview) -> monitor
  ComPtr<TestFilter> crossbar =
      MakeFilter(kTestClass, u"crossbar", {{u"Out", PINDIR_OUTPUT, nullptr, {MEDIATYPE_AnalogVideo}}});
  ComPtr<TestFilter> camera = Camera();
  ComPtr<TestFilter> compressor = Compressor();
  ComPtr<TestFilter> renderer = Renderer();
  ComPtr<TestFilter> monitor = Renderer(u"monitor");
  for (TestFilter* f : {crossbar.Get(), camera.Get(), compressor.Get(), renderer.Get(), monitor.Get()}) Add(f);
  ASSERT_EQ(graph_->ConnectDirect(crossbar->Pin(u"Out"), camera->Pin(u"In"), nullptr), S_OK);
  ASSERT_EQ(graph_->ConnectDirect(camera->Pin(u"Capture"), compressor->Pin(u"In"), nullptr), S_OK);
  ASSERT_EQ(graph_->ConnectDirect(compressor->Pin(u"Out"), renderer->Pin(u"In"), nullptr), S_OK);
  ASSERT_EQ(graph_->ConnectDirect(camera->Pin(u"Preview"), monitor->Pin(u"In"), nullptr), S_OK);

  // Searches for ITestMarker and returns the tag of whoever answered, so that one comparison shows
  // where the search stopped. "-" stands for nothing found, which must come with E_NOINTERFACE and
  // a cleared result.
  auto find = [&](const GUID* category, const GUID* type, TestFilter* from) -> std::u16string {
    ITestMarker* found = reinterpret_cast<ITestMarker*>(1);
    const HRESULT hr = builder_->FindInterface(category, type, from->AsFilter(), IID_PPV_ARGS(&found));
    if (hr != S_OK) {
      EXPECT_EQ(hr, E_NOINTERFACE);
      EXPECT_EQ(found, nullptr);
      return u"-";
    }
    std::u16string tag = found->Tag();
    found->Release();
    return tag;
  };
  // An object with an empty marker is not found by the search. The list covers the pins that this
  // test marks; a newly marked pin has to be added here, or its marker would carry over into later
  // steps.
  auto clear = [&] {
    for (TestFilter* f : {crossbar.Get(), camera.Get(), compressor.Get(), renderer.Get(), monitor.Get()})
      f->marker.clear();
    for (const char16_t* p : {u"In", u"Capture", u"Preview", u"Audio"}) camera->Pin(p)->marker.clear();
    compressor->Pin(u"Out")->marker.clear();
  };

  EXPECT_EQ(find(nullptr, nullptr, camera.Get()), u"-");
  // Downstream along connections, filter after filter.
  renderer->marker = u"renderer";
  EXPECT_EQ(find(nullptr, nullptr, camera.Get()), u"renderer");
  EXPECT_EQ(find(&LOOK_DOWNSTREAM_ONLY, nullptr, camera.Get()), u"renderer");
  EXPECT_EQ(find(&LOOK_UPSTREAM_ONLY, nullptr, camera.Get()), u"-");
  // The starting filter is asked before any direction is followed, so the renderer finds itself
  // even when looking upstream.
  EXPECT_EQ(find(&LOOK_UPSTREAM_ONLY, nullptr, renderer.Get()), u"renderer");
  // A pin category restricts the way downstream to the pins of that category.
  EXPECT_EQ(find(&PIN_CATEGORY_CAPTURE, nullptr, camera.Get()), u"renderer");
  // The way through Preview ends at the monitor, which has no marker yet. The marked renderer lies
  // behind Capture and is not reached.
  EXPECT_EQ(find(&PIN_CATEGORY_PREVIEW, nullptr, camera.Get()), u"-");
  monitor->marker = u"monitor";
  EXPECT_EQ(find(&PIN_CATEGORY_PREVIEW, nullptr, camera.Get()), u"monitor");
  // Upstream: from the renderer back to the crossbar.
  clear();
  crossbar->marker = u"crossbar";
  // The search goes through compressor and camera to the crossbar, so it crosses several filters
  // and not just the nearest one.
  EXPECT_EQ(find(&LOOK_UPSTREAM_ONLY, nullptr, renderer.Get()), u"crossbar");
  // Without a category both directions are searched. Nothing downstream has a marker now, so the
  // search goes on upstream.
  EXPECT_EQ(find(nullptr, nullptr, camera.Get()), u"crossbar");
  EXPECT_EQ(find(&LOOK_DOWNSTREAM_ONLY, nullptr, camera.Get()), u"-");
  // Downstream comes before upstream, pins before either, the filter first.
  compressor->Pin(u"Out")->marker = u"compressor out";
  // The crossbar is still marked, so two answers are possible and the downstream one has to win.
  EXPECT_EQ(find(nullptr, nullptr, camera.Get()), u"compressor out");
  camera->Pin(u"Preview")->marker = u"preview";
  camera->Pin(u"Capture")->marker = u"capture";
  // Three pins are marked now. The camera's own pins come before the compressor's, and Capture
  // comes before Preview in pin order.
  EXPECT_EQ(find(nullptr, nullptr, camera.Get()), u"capture");
  EXPECT_EQ(find(&PIN_CATEGORY_PREVIEW, &MEDIATYPE_Video, camera.Get()), u"preview");
  // Only the Audio pin matches, and it has neither a marker nor a connection. The markers on
  // Capture and Preview do not count, so the search ends upstream at the crossbar: the category
  // and type do not restrict that direction.
  EXPECT_EQ(find(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Audio, camera.Get()), u"crossbar");
  camera->marker = u"camera";
  // The filter itself comes first even with a category given, ahead of the marked Preview pin.
  EXPECT_EQ(find(&PIN_CATEGORY_PREVIEW, nullptr, camera.Get()), u"camera");
  clear();

  void* out = reinterpret_cast<void*>(1);
  EXPECT_EQ(builder_->FindInterface(nullptr, nullptr, nullptr, IID_ITestMarker, &out), E_POINTER);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(builder_->FindInterface(nullptr, nullptr, camera->AsFilter(), IID_ITestMarker, nullptr), E_POINTER);
  // Standard interfaces are found the same way: the capture pin's property set.
  ComPtr<IKsPropertySet> props;
  ASSERT_EQ(builder_->FindInterface(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Video, camera->AsFilter(), IID_PPV_ARGS(&props)),
            S_OK);
  // The two pointers are of different interfaces, so they are compared by object identity and not
  // by address.
  EXPECT_TRUE(IsSameObject(props.Get(), static_cast<IPin*>(camera->Pin(u"Capture"))));
}

TEST_F(CaptureBuilderTest, RenderStreamFromCaptureAndPreviewPins) {
  ComPtr<TestFilter> camera = Camera();
  ComPtr<TestFilter> monitor = Renderer(u"monitor");
  ComPtr<TestFilter> compressor = Compressor();
  ComPtr<TestFilter> mux = Mux();
  for (TestFilter* f : {camera.Get(), monitor.Get(), compressor.Get(), mux.Get()}) Add(f);

  EXPECT_EQ(
      builder_->RenderStream(&PIN_CATEGORY_PREVIEW, &MEDIATYPE_Video, camera->AsFilter(), nullptr, monitor->AsFilter()),
      S_OK);
  EXPECT_EQ(PeerFilter(camera->Pin(u"Preview")), monitor->AsFilter());
  EXPECT_EQ(builder_->RenderStream(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Video, camera->AsFilter(), compressor->AsFilter(),
                                   mux->AsFilter()),
            S_OK);
  EXPECT_EQ(PeerFilter(camera->Pin(u"Capture")), compressor->AsFilter());
  EXPECT_EQ(PeerFilter(compressor->Pin(u"Out")), mux->AsFilter());
  EXPECT_EQ(PeerPinName(compressor->Pin(u"Out")), u"In 1");
  // The audio capture pin goes into the mux's next free input.
  EXPECT_EQ(
      builder_->RenderStream(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Audio, camera->AsFilter(), nullptr, mux->AsFilter()),
      S_OK);
  EXPECT_EQ(PeerPinName(camera->Pin(u"Audio")), u"In 2");
  // Still the four filters added above: the pins were connected without a tee or any other helper
  // filter.
  EXPECT_EQ(Filters().size(), 4u);

  // Nothing left to render.
  ComPtr<TestFilter> spare = Renderer(u"spare");
  Add(spare.Get());
  // The camera has a preview pin, but it is taken. E_FAIL, rather than the tee's
  // REGDB_E_CLASSNOTREG, shows that a taken preview pin does not lead to a smart tee.
  EXPECT_EQ(
      builder_->RenderStream(&PIN_CATEGORY_PREVIEW, &MEDIATYPE_Video, camera->AsFilter(), nullptr, spare->AsFilter()),
      E_FAIL);
  // No type is given, so both capture pins are candidates, and both are already connected.
  EXPECT_EQ(builder_->RenderStream(&PIN_CATEGORY_CAPTURE, nullptr, camera->AsFilter(), nullptr, spare->AsFilter()),
            E_FAIL);
  EXPECT_EQ(builder_->RenderStream(&PIN_CATEGORY_CAPTURE, nullptr, nullptr, nullptr, spare->AsFilter()), E_POINTER);
}

TEST_F(CaptureBuilderTest, RenderStreamIntoTheGraphsRenderersAndFromAPin) {
  ComPtr<TestFilter> camera = Camera();
  ComPtr<TestFilter> monitor = Renderer(u"monitor");
  ComPtr<TestFilter> compressor = Compressor();
  for (TestFilter* f : {camera.Get(), monitor.Get()}) Add(f);
  // Without a sink the graph renders the pin: into the renderer already there.
  EXPECT_EQ(builder_->RenderStream(&PIN_CATEGORY_PREVIEW, nullptr, camera->AsFilter(), nullptr, nullptr), S_OK);
  EXPECT_EQ(PeerFilter(camera->Pin(u"Preview")), monitor->AsFilter());

  // A pin as the source, with a compressor that ends the stream itself.
  ComPtr<TestFilter> sinkOnly = MakeFilter(kTestClass, u"sink only", {{u"In", PINDIR_INPUT, nullptr, {}}});
  Add(sinkOnly.Get());
  // The filter in the compressor's place has no output pin. That is accepted when no sink is
  // given, because the stream can end there.
  EXPECT_EQ(builder_->RenderStream(nullptr, nullptr, static_cast<IPin*>(camera->Pin(u"Capture")), sinkOnly->AsFilter(),
                                   nullptr),
            S_OK);
  EXPECT_EQ(PeerFilter(camera->Pin(u"Capture")), sinkOnly->AsFilter());
  // ... but not when a sink is asked for after it.
  ComPtr<TestFilter> after = Renderer(u"after");
  Add(after.Get());
  ComPtr<TestFilter> sinkTwo = MakeFilter(kTestClass, u"sink two", {{u"In", PINDIR_INPUT, nullptr, {}}});
  Add(sinkTwo.Get());
  EXPECT_EQ(builder_->RenderStream(nullptr, nullptr, static_cast<IPin*>(camera->Pin(u"Audio")), sinkTwo->AsFilter(),
                                   after->AsFilter()),
            E_FAIL);
  // A connection the graph cannot make is its failure.
  ComPtr<TestFilter> audioOnly =
      MakeFilter(kTestClass, u"audio only", {{u"In", PINDIR_INPUT, nullptr, {MEDIATYPE_Audio}}});
  Add(audioOnly.Get());
  ComPtr<TestFilter> camera2 = Camera();
  Add(camera2.Get());
  // A second camera is needed because the first one's capture pin is taken. The exact error
  // belongs to the graph, so the test asks for failure and for a pin left unconnected.
  const HRESULT hr = builder_->RenderStream(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Video, camera2->AsFilter(), nullptr,
                                            audioOnly->AsFilter());
  EXPECT_TRUE(FAILED(hr)) << std::hex << hr;
  EXPECT_FALSE(camera2->Pin(u"Capture")->Peer());
}

TEST_F(CaptureBuilderTest, PreviewWithoutPreviewPinNeedsASmartTee) {
  ComPtr<TestFilter> device = CaptureOnly();
  ComPtr<TestFilter> monitor = Renderer(u"monitor");
  ComPtr<TestFilter> mux = Mux();
  for (TestFilter* f : {device.Get(), monitor.Get(), mux.Get()}) Add(f);

  // No tee can be made: the preview fails with the creation result and leaves the graph
  // as it was; the capture pin is still rendered directly.
  EXPECT_EQ(
      builder_->RenderStream(&PIN_CATEGORY_PREVIEW, &MEDIATYPE_Video, device->AsFilter(), nullptr, monitor->AsFilter()),
      REGDB_E_CLASSNOTREG);
  // Device, monitor and mux: the failed attempt left no filter behind.
  EXPECT_EQ(Filters().size(), 3u);
  EXPECT_FALSE(device->Pin(u"Capture")->Peer());
  EXPECT_EQ(
      builder_->RenderStream(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Video, device->AsFilter(), nullptr, mux->AsFilter()),
      S_OK);
  EXPECT_EQ(PeerFilter(device->Pin(u"Capture")), mux->AsFilter());
  // A capture pin taken by something else than a tee has no preview to give.
  teeAvailable = true;
  // The tee can be created now, so the failure comes from the capture pin being connected straight
  // to the mux, and not from a missing class.
  EXPECT_EQ(
      builder_->RenderStream(&PIN_CATEGORY_PREVIEW, &MEDIATYPE_Video, device->AsFilter(), nullptr, monitor->AsFilter()),
      E_FAIL);
  EXPECT_EQ(Filters().size(), 3u);
}

TEST_F(CaptureBuilderTest, SmartTeeServesCaptureAndPreviewInEitherOrder) {
  teeAvailable = true;
  for (bool previewFirst : {true, false}) {
    SCOPED_TRACE(previewFirst ? "preview first" : "capture first");
    // Empties the graph that the previous pass filled, so the filter counts below start from zero.
    // On the first pass there is nothing to remove.
    TearDown();
    ComPtr<TestFilter> device = CaptureOnly();
    ComPtr<TestFilter> monitor = Renderer(u"monitor");
    ComPtr<TestFilter> mux = Mux();
    for (TestFilter* f : {device.Get(), monitor.Get(), mux.Get()}) Add(f);
    auto preview = [&] {
      // VFW_S_NOPREVIEWPIN is a success code: the preview runs, but through a smart tee instead of
      // a preview pin.
      EXPECT_EQ(builder_->RenderStream(&PIN_CATEGORY_PREVIEW, &MEDIATYPE_Video, device->AsFilter(), nullptr,
                                       monitor->AsFilter()),
                VFW_S_NOPREVIEWPIN);
    };
    auto capture = [&] {
      EXPECT_EQ(
          builder_->RenderStream(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Video, device->AsFilter(), nullptr, mux->AsFilter()),
          S_OK);
    };
    if (previewFirst) {
      preview();
      capture();
    } else {
      // With a tee available, capture has to insert it even though no preview was asked for yet. A
      // direct connection to the mux would leave the later preview without a source, as the test
      // before this one shows.
      capture();
      preview();
    }
    // Device, monitor, mux and a single tee: the second call uses the tee that the first one
    // inserted.
    EXPECT_EQ(Filters().size(), 4u);
    IBaseFilter* tee = PeerFilter(device->Pin(u"Capture"));
    ASSERT_NE(tee, nullptr);
    CLSID clsid{};
    EXPECT_EQ(tee->GetClassID(&clsid), S_OK);
    EXPECT_EQ(clsid, CLSID_SmartTee);
    // The cast relies on CreateTee, which makes the tee as a TestFilter.
    auto* teeFilter = static_cast<TestFilter*>(tee);
    EXPECT_EQ(PeerFilter(teeFilter->Pin(u"Capture")), mux->AsFilter());
    EXPECT_EQ(PeerFilter(teeFilter->Pin(u"Preview")), monitor->AsFilter());
    // Sound is captured without a tee.
    ComPtr<TestFilter> microphone =
        MakeFilter(kTestClass, u"microphone", {{u"Capture", PINDIR_OUTPUT, &PIN_CATEGORY_CAPTURE, {MEDIATYPE_Audio}}});
    Add(microphone.Get());
    EXPECT_EQ(builder_->RenderStream(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Audio, microphone->AsFilter(), nullptr,
                                     mux->AsFilter()),
              S_OK);
    EXPECT_EQ(PeerFilter(microphone->Pin(u"Capture")), mux->AsFilter());
    // The four from before and the microphone. The tee class is still available, so a tee inserted
    // for sound would show up as a sixth filter.
    EXPECT_EQ(Filters().size(), 5u);
    // Both outputs of the tee are taken now.
    ComPtr<TestFilter> spare = Renderer(u"spare");
    Add(spare.Get());
    EXPECT_EQ(
        builder_->RenderStream(&PIN_CATEGORY_PREVIEW, &MEDIATYPE_Video, device->AsFilter(), nullptr, spare->AsFilter()),
        E_FAIL);
  }
}

TEST_F(CaptureBuilderTest, OutputFileThroughMuxAndWriter) {
  IBaseFilter* mux = reinterpret_cast<IBaseFilter*>(1);
  IFileSinkFilter* sink = reinterpret_cast<IFileSinkFilter*>(1);
  // The system's AVI mux has no file writer to follow it here: nothing is added.
  EXPECT_EQ(builder_->SetOutputFileName(&MEDIASUBTYPE_Avi, u"/tmp/out.avi", &mux, &sink), REGDB_E_CLASSNOTREG);
  EXPECT_EQ(mux, nullptr);
  EXPECT_EQ(sink, nullptr);
  // The ASF writer takes the file name itself: it is the mux and the sink.
  ASSERT_EQ(builder_->SetOutputFileName(&MEDIASUBTYPE_Asf, u"/tmp/out.asf", &mux, &sink), S_OK);
  ASSERT_TRUE(mux && sink);
  EXPECT_EQ(Filters().size(), 1u);
  // The filter has to leave the graph, or the check for an empty graph after the next failure
  // would not hold. mux and sink each carry a reference, so both are released even though they are
  // the same filter.
  EXPECT_EQ(graph_->RemoveFilter(mux), S_OK);
  mux->Release();
  sink->Release();
  // A mux without a file writer to follow it.
  EXPECT_EQ(builder_->SetOutputFileName(&kTestMux, u"/tmp/out.bin", &mux, &sink), REGDB_E_CLASSNOTREG);
  // The mux itself could be created, so an empty graph shows that it does not stay behind when the
  // writer fails.
  EXPECT_TRUE(Filters().empty());
  EXPECT_EQ(builder_->SetOutputFileName(nullptr, u"/tmp/out.bin", &mux, &sink), E_POINTER);
  EXPECT_EQ(builder_->SetOutputFileName(&kTestMux, nullptr, &mux, &sink), E_POINTER);
  EXPECT_EQ(builder_->SetOutputFileName(&kTestMux, u"/tmp/out.bin", nullptr, &sink), E_POINTER);

  // A mux and the file writer behind it.
  fileWriterAvailable = true;
  ASSERT_EQ(builder_->SetOutputFileName(&kTestMux, u"/tmp/out.bin", &mux, &sink), S_OK);
  ComPtr<IBaseFilter> muxFilter;
  // Attach takes over the reference that the call returned without adding another.
  muxFilter.Attach(mux);
  ComPtr<IFileSinkFilter> fileSink;
  fileSink.Attach(sink);
  // The mux and the writer behind it.
  EXPECT_EQ(Filters().size(), 2u);
  CLSID clsid{};
  EXPECT_EQ(muxFilter->GetClassID(&clsid), S_OK);
  EXPECT_EQ(clsid, kTestMux);
  LPOLESTR name = nullptr;
  ASSERT_EQ(fileSink->GetCurFile(&name, nullptr), S_OK);
  EXPECT_EQ(std::u16string(name), u"/tmp/out.bin");
  // GetCurFile allocates the name for the caller, who frees it with CoTaskMemFree.
  CoTaskMemFree(name);
  auto* muxTest = static_cast<TestFilter*>(muxFilter.Get());
  IBaseFilter* writer = PeerFilter(muxTest->Pin(u"Output"));
  ASSERT_NE(writer, nullptr);
  // Follows the mux's output to the filter connected there and checks that it is the very object
  // returned as the sink, so the file name was set on the writer that receives the data.
  EXPECT_TRUE(IsSameObject(writer, fileSink.Get()));

  // A mux that writes the file itself is both results; the sink is optional.
  IBaseFilter* writerMux = nullptr;
  ASSERT_EQ(builder_->SetOutputFileName(&kTestWriterMux, u"/tmp/own.bin", &writerMux, nullptr), S_OK);
  ComPtr<IBaseFilter> writerMuxFilter;
  writerMuxFilter.Attach(writerMux);
  // The first mux, its writer and this mux: no second writer was added, although one could have
  // been created.
  EXPECT_EQ(Filters().size(), 3u);
  // No sink was asked for, so the interface is queried from the mux. The name read below shows
  // that the file was set all the same.
  ComPtr<IFileSinkFilter> own = writerMuxFilter.As<IFileSinkFilter>();
  ASSERT_TRUE(own);
  ASSERT_EQ(own->GetCurFile(&name, nullptr), S_OK);
  EXPECT_EQ(std::u16string(name), u"/tmp/own.bin");
  CoTaskMemFree(name);

  // The capture stream goes into the mux it made.
  ComPtr<TestFilter> camera = Camera();
  Add(camera.Get());
  EXPECT_EQ(
      builder_->RenderStream(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Video, camera->AsFilter(), nullptr, muxFilter.Get()),
      S_OK);
  EXPECT_EQ(PeerFilter(camera->Pin(u"Capture")), muxFilter.Get());
}

TEST_F(CaptureBuilderTest, CaptureFileOperationsAreNotProvided) {
  EXPECT_EQ(builder_->AllocCapFile(u"/tmp/cap.avi", 1 << 20), E_NOTIMPL);
  // The null arguments do not change the result: E_NOTIMPL comes back and not E_POINTER.
  EXPECT_EQ(builder_->CopyCaptureFile(nullptr, nullptr, FALSE, nullptr), E_NOTIMPL);
  EXPECT_EQ(builder_->ControlStream(&PIN_CATEGORY_CAPTURE, nullptr, nullptr, nullptr, nullptr, 0, 0), E_NOTIMPL);
}

}  // namespace
