// TFilterGraph on real graphs of the system filters: rendering and playing an ffmpeg-made
// clip with completion through the notify window, the duration against ffprobe, volume and
// balance at the audio renderer, the running object table, the building log, the site
// callbacks steering the real graph builder, modes and contributors, and the neutral
// answers of an inactive component.
#include <gtest/gtest.h>

#include <QThread>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <unistd.h>

#include "Clips.h"
#include "Kinetra/DSUtil/ErrorCheck.h"
#include "Kinetra/DSUtil/FilterList.h"
#include "TestComponents.h"
#include "com/Com.h"
#include "com/ObjIdl.h"
#include "dshow/Errors.h"
#include "dshow/Uuids.h"
#include "win32/Unicode.h"

namespace components_test {
namespace {

std::u16string Wide(const std::string& s) { return kinetra::Utf8ToUtf16(s); }

// The system filter module's audio decoder, as the module registers it.
constexpr GUID CLSID_KinetraAudioDecoder = MakeGuid("{7A1C3E52-9B0D-4C8E-A5F1-2D6B8E4C0A13}");

class FilterGraphTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A clip that could not be made stops the fixture here, before the graph exists, and the test
    // body is skipped.
    movie = ClipPath(Clip::Movie);
    ASSERT_FALSE(movie.empty());
    graph = std::make_unique<TFilterGraph>(nullptr);
    recorder = std::make_unique<TEventRecorder>(nullptr);
    graph->InsertEventNotifier(recorder.get());
  }
  void TearDown() override {
    // The recorder is declared last and so destroyed first; it has to leave the graph before that,
    // or the graph would hold a notifier that is gone. The graph is null when SetUp stopped early
    // or the test destroyed it.
    if (graph) graph->RemoveEventNotifier(recorder.get());
  }

  // IBasicAudio of the audio renderer itself (not the graph's pass-through).
  ComPtr<IBasicAudio> RendererAudio() {
    ComPtr<IFilterGraph> fg;
    graph->QueryInterface(IID_IFilterGraph, fg.AsOut());
    const TFilterList filters(fg.Get());
    // The first filter that offers IBasicAudio is taken as the renderer; a graph without one gives
    // null.
    for (int i = 0; i < filters.GetCount(); ++i)
      if (ComPtr<IBasicAudio> audio = filters.GetFilter(i).As<IBasicAudio>()) return audio;
    return nullptr;
  }

  std::string movie;
  std::unique_ptr<TFilterGraph> graph;
  std::unique_ptr<TEventRecorder> recorder;
};

// Plays the clip through once and checks the answers at each stage, then compares the whole
// sequence of control events.
TEST_F(FilterGraphTest, PlaysAClipToItsEndWithCompletionOnTheUiThread) {
  int activations = 0;
  graph->OnActivate = [&](TObject* sender) {
    EXPECT_EQ(sender, graph.get());
    ++activations;
  };
  bool complete = false;
  // Starts as a failure, so S_OK can come only from the handler.
  HRESULT result = E_FAIL;
  QThread* completionThread = nullptr;
  graph->OnGraphComplete = [&](TObject* sender, HRESULT hr, IBaseFilter*) {
    EXPECT_EQ(sender, graph.get());
    result = hr;
    completionThread = QThread::currentThread();
    complete = true;
  };
  graph->SetActive(true);
  EXPECT_EQ(activations, 1);
  EXPECT_TRUE(SUCCEEDED(graph->RenderFile(Wide(movie))));
  // Both sides are whole milliseconds, so the comparison is exact; it relies on ProbeDurationMs
  // cutting the fraction instead of rounding it.
  EXPECT_EQ(graph->GetDuration(), ProbeDurationMs(movie));
  EXPECT_TRUE(graph->GetSeekCaps().Contains(CanSeekAbsolute));
  EXPECT_TRUE(graph->GetSeekCaps().Contains(CanGetDuration));
  EXPECT_EQ(graph->GetState(), gsStopped);
  ASSERT_TRUE(graph->Play());
  // Completion is delivered through the message loop, so a plain sleep would not let the handler
  // run.
  EXPECT_TRUE(PumpUntil([&] { return complete; }, 15000));
  EXPECT_EQ(result, S_OK);
  // The handler must run on the thread that pumps messages, not on a streaming thread of the
  // graph.
  EXPECT_EQ(completionThread, QThread::currentThread());
  // Reaching the end does not stop the graph; it counts as playing until Stop.
  EXPECT_EQ(graph->GetState(), gsPlaying);
  EXPECT_TRUE(graph->Stop());
  EXPECT_EQ(graph->GetState(), gsStopped);
  graph->SetActive(false);

  // The number beside ceActive is 1 for activation and 0 for deactivation. The comparison covers
  // order and completeness, so an extra event fails as well.
  const std::vector<std::pair<TControlEvent, LONG>> expected = {
      {ceActive, 1}, {ceFileRendering, 0}, {ceFileRendered, 0}, {cePlay, 0}, {ceStop, 0}, {ceActive, 0}};
  EXPECT_EQ(recorder->controlEvents, expected);
  // This list is only searched, since the graph may send further events around the completion.
  EXPECT_NE(std::find(recorder->graphEvents.begin(), recorder->graphEvents.end(), EC_COMPLETE),
            recorder->graphEvents.end());
}

TEST_F(FilterGraphTest, VolumeAndBalanceReachTheAudioRenderer) {
  graph->SetVolume(5000);  // stored while nothing renders audio, applied after rendering
  graph->SetActive(true);
  ASSERT_TRUE(SUCCEEDED(graph->RenderFile(Wide(movie))));
  ComPtr<IBasicAudio> audio = RendererAudio();
  ASSERT_TRUE(audio);
  LONG volume = 0, balance = 0;
  ASSERT_EQ(audio->get_Volume(&volume), S_OK);
  // Renderer volumes are in hundredths of a decibel with 0 as full volume, so 5000 on the linear
  // scale arrives as about -7.5 dB.
  EXPECT_EQ(volume, -752);
  graph->SetBalance(-30000);
  // Out of range values are limited, not refused: -30000 becomes -10000, in the component as well
  // as at the renderer.
  EXPECT_EQ(graph->GetBalance(), -10000);
  audio->get_Balance(&balance);
  EXPECT_EQ(balance, -10000);
  // Switching the scale passes the stored volume on again without a SetVolume. Off the linear
  // scale 10000 is subtracted: 5000 becomes -5000, and 10000 becomes 0.
  graph->SetLinearVolume(false);
  audio->get_Volume(&volume);
  EXPECT_EQ(volume, -5000);
  graph->SetVolume(20000);
  EXPECT_EQ(graph->GetVolume(), 10000);
  audio->get_Volume(&volume);
  EXPECT_EQ(volume, 0);
  graph->SetVolume(-5);
  EXPECT_EQ(graph->GetVolume(), 0);
}

TEST_F(FilterGraphTest, GraphEditPublishesTheGraphInTheRunningObjectTable) {
  graph->SetGraphEdit(true);  // takes effect at activation
  graph->SetActive(true);
  ComPtr<IFilterGraph> fg;
  ASSERT_EQ(graph->QueryInterface(IID_IFilterGraph, fg.AsOut()), S_OK);
  char name[96];
  // The name has to match the published one character for character: the interface address in 16
  // uppercase hexadecimal digits, then the process id in hexadecimal, so 255 reads "pid FF".
  std::snprintf(name, sizeof name, "FilterGraph %016" PRIXPTR " pid %X", reinterpret_cast<uintptr_t>(fg.Get()),
                static_cast<unsigned>(getpid()));
  ComPtr<IMoniker> moniker;
  ASSERT_EQ(CreateItemMoniker(u"!", Wide(name).c_str(), &moniker), S_OK);
  ComPtr<IRunningObjectTable> rot;
  ASSERT_EQ(GetRunningObjectTable(0, &rot), S_OK);
  EXPECT_EQ(rot->IsRunning(moniker.Get()), S_OK) << name;
  ComPtr<IUnknown> found, identity;
  ASSERT_EQ(rot->GetObject(moniker.Get(), &found), S_OK);
  // COM promises a stable pointer only for IUnknown, so both objects are asked for it before they
  // are compared.
  fg.As(std::addressof(identity));
  EXPECT_EQ(found.As<IUnknown>(), identity);
  graph->SetGraphEdit(false);  // unregisters at once
  EXPECT_NE(rot->IsRunning(moniker.Get()), S_OK);
  // On an active component the switch works both ways at once, and deactivation below withdraws
  // the entry while the option stays on.
  graph->SetGraphEdit(true);
  EXPECT_EQ(rot->IsRunning(moniker.Get()), S_OK);
  graph->SetActive(false);
  EXPECT_NE(rot->IsRunning(moniker.Get()), S_OK);
}

TEST_F(FilterGraphTest, LogFileHoldsTheBuildingLog) {
  const std::string log = std::filesystem::path(movie).parent_path() / "build.log";
  graph->SetLogFile(log);
  EXPECT_FALSE(std::filesystem::exists(log));  // opened at activation
  graph->SetActive(true);
  ASSERT_TRUE(SUCCEEDED(graph->RenderFile(Wide(movie))));
  graph->SetActive(false);  // closes the log
  // Read only after deactivation has closed the file, so that buffered text has been written out.
  std::ifstream in(log);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find("RenderFile '" + movie + "'"), std::string::npos) << text.str();
  EXPECT_NE(text.str().find("RenderFile done"), std::string::npos) << text.str();

  // A file that cannot be created is not reported; the name stays as it was.
  graph->SetActive(true);
  graph->SetLogFile("/nonexistent-folder/x/build.log");
  EXPECT_EQ(graph->GetLogFile(), log);
}

// Refuses one decoder by its class and checks that the builder neither creates it nor leaves it in
// the graph, while the rest of the clip still renders.
TEST_F(FilterGraphTest, SiteCallbacksSteerTheRealGraphBuilder) {
  std::vector<std::u16string> offered;
  bool decoderOffered = false;
  graph->OnSelectedFilter = [&](IMoniker* moniker, const std::u16string& name, const GUID& clsid) {
    EXPECT_TRUE(moniker);
    offered.push_back(name);
    if (clsid == CLSID_KinetraAudioDecoder) decoderOffered = true;
    // False rejects the candidate and the builder goes on with others; the rest are let through.
    return clsid != CLSID_KinetraAudioDecoder;
  };
  std::vector<GUID> created;
  graph->OnCreatedFilter = [&](IBaseFilter* filter, const GUID& clsid) {
    EXPECT_TRUE(filter);
    created.push_back(clsid);
    return true;
  };
  graph->SetActive(true);
  // SUCCEEDED and not S_OK, because a graph that renders only some of a file's streams reports
  // that with another success code.
  EXPECT_TRUE(SUCCEEDED(graph->RenderFile(Wide(movie))));
  EXPECT_TRUE(decoderOffered);
  EXPECT_TRUE(std::all_of(offered.begin(), offered.end(), [](const std::u16string& n) { return !n.empty(); }));
  EXPECT_FALSE(created.empty());
  // A refused filter is turned down before it is made, so OnCreatedFilter does not see it.
  EXPECT_EQ(std::count(created.begin(), created.end(), CLSID_KinetraAudioDecoder), 0);
  const std::vector<CLSID> classes = FilterClasses(*graph);
  EXPECT_EQ(std::count(classes.begin(), classes.end(), CLSID_KinetraAudioDecoder), 0);

  // Accepting everything builds the audio chain.
  TFilterGraph accepting(nullptr);
  accepting.SetActive(true);
  ASSERT_TRUE(SUCCEEDED(accepting.RenderFile(Wide(movie))));
  const std::vector<CLSID> all = FilterClasses(accepting);
  EXPECT_EQ(std::count(all.begin(), all.end(), CLSID_KinetraAudioDecoder), 1);
}

TEST_F(FilterGraphTest, UnableToRenderReachesTheComponentThroughTheGraphsSite) {
  // Refusing every filter found by moniker leaves the file's only stream without a renderer.
  graph->OnSelectedFilter = [](IMoniker*, const std::u16string&, const GUID&) { return false; };
  // Holding references keeps the pins usable after RenderFile has thrown, when their direction is
  // read.
  std::vector<ComPtr<IPin>> unrenderable;
  graph->OnUnableToRender = [&](IPin* pin) {
    unrenderable.emplace_back(pin);
    // False tells the graph that the application has not dealt with the pin.
    return false;
  };
  graph->SetActive(true);
  // The clip has a single stream, so nothing at all is rendered and the call fails instead of
  // reporting a partial success.
  EXPECT_THROW(graph->RenderFile(Wide(ClipPath(Clip::Short))), EDirectShowException);
  ASSERT_EQ(unrenderable.size(), 1u);
  PIN_DIRECTION direction = PINDIR_INPUT;
  unrenderable[0]->QueryDirection(&direction);
  EXPECT_EQ(direction, PINDIR_OUTPUT);
  // A pin of no filter answers S_FALSE without asking the application.
  EXPECT_EQ(graph->UnableToRender(nullptr), S_FALSE);
  // The count stays at one, which proves that the null pin did not reach the handler.
  EXPECT_EQ(unrenderable.size(), 1u);
}

TEST_F(FilterGraphTest, AGraphKeptAfterTheComponentIsGoneNoLongerCallsIt) {
  int selected = 0;
  graph->OnSelectedFilter = [&](IMoniker*, const std::u16string&, const GUID&) {
    ++selected;
    return true;
  };
  graph->SetActive(true);
  ComPtr<IGraphBuilder> kept;
  // This reference keeps the COM graph alive after the component that made it is destroyed.
  ASSERT_EQ(graph->QueryInterface(IID_IGraphBuilder, kept.AsOut()), S_OK);
  // Done here because TearDown skips it once the graph pointer is null.
  graph->RemoveEventNotifier(recorder.get());
  graph.reset();
  // Called on the COM interface directly, so a result code comes back and no exception. Had the
  // graph kept its link to the component, the handler would have counted the filters offered here.
  EXPECT_TRUE(SUCCEEDED(kept->RenderFile(Wide(movie).c_str(), nullptr)));
  EXPECT_EQ(selected, 0);
}

TEST_F(FilterGraphTest, DvdModeActivatesThroughTheDvdBuilder) {
  int activations = 0;
  graph->OnActivate = [&](TObject*) { ++activations; };
  graph->SetGraphMode(gmDVD);
  EXPECT_EQ(graph->GetMode(), gmDVD);
  graph->SetActive(true);
  EXPECT_TRUE(graph->GetActive());
  // Setting the mode on the inactive component activated nothing, so SetActive accounts for the
  // single call.
  EXPECT_EQ(activations, 1);
  ComPtr<IDvdGraphBuilder> builder;
  EXPECT_EQ(graph->QueryInterface(IID_IDvdGraphBuilder, builder.AsOut()), S_OK);
  ComPtr<IMediaControl> control;
  EXPECT_EQ(graph->QueryInterface(IID_IMediaControl, control.AsOut()), S_OK);
  // The navigator's interfaces come only with a rendered volume.
  ComPtr<IDvdInfo2> info;
  EXPECT_EQ(graph->QueryInterface(IID_IDvdInfo2, info.AsOut()), E_NOINTERFACE);
  // A folder that holds no volume fails rendering after the announcing control event.
  AM_DVD_RENDERSTATUS status{};
  try {
    graph->RenderDVD(status, Wide(std::filesystem::path(movie).parent_path().string()), 0);
    ADD_FAILURE() << "rendered a folder without a DVD volume";
  } catch (const EDirectShowException& e) {
    EXPECT_EQ(e.ErrorCode, VFW_E_DVD_INVALID_DISC);
  }
  // The status is filled in although the call throws, so a caller can still read the cause from
  // it.
  EXPECT_TRUE(status.bDvdVolInvalid);
  ASSERT_FALSE(recorder->controlEvents.empty());
  // The announcement is the last event, so no event for a finished rendering followed the failure.
  EXPECT_EQ(recorder->controlEvents.back().first, ceDVDRendering);
  // The stored mode stays, and another mode activates again.
  graph->SetActive(false);
  graph->SetGraphMode(gmNormal);
  graph->SetActive(true);
  EXPECT_TRUE(graph->GetActive());
  AM_DVD_RENDERSTATUS unused{};
  // Outside DVD mode the failure comes back as a result code and not as an exception.
  EXPECT_EQ(graph->RenderDVD(unused, u"", 0), VFW_E_DVD_RENDERFAIL);
}

// Follows one contributor through activation, a mode change, ClearGraph and detaching, comparing
// the exact operations it is told about.
TEST_F(FilterGraphTest, ModeChangeRebuildsTheGraphWithTheContributorsFilters) {
  TTestContributor contributor(nullptr);
  contributor.SetName("Null1");
  contributor.Class = CLSID_NullRenderer;
  contributor.SetFilterGraph(graph.get());
  EXPECT_TRUE(contributor.operations.empty());  // inactive: only listed
  graph->SetActive(true);
  EXPECT_EQ(contributor.operations, (std::vector<TFilterOperation>{foAdding, foAdded}));
  ComPtr<IFilterGraph> fg;
  graph->QueryInterface(IID_IFilterGraph, fg.AsOut());
  ComPtr<IBaseFilter> named;
  EXPECT_EQ(fg->FindFilterByName(u"Null1", &named), S_OK);
  // The filter goes into the graph under its component's name, and the one found is the
  // contributor's own instance.
  EXPECT_EQ(named, contributor.GetFilter());

  // Both records are emptied so that the comparisons below see just the mode change.
  recorder->controlEvents.clear();
  contributor.operations.clear();
  graph->SetGraphMode(gmCapture);
  // On an active component a new mode means a deactivation and an activation, so the contributor's
  // filter is removed and added again.
  EXPECT_EQ(recorder->controlEvents, (std::vector<std::pair<TControlEvent, LONG>>{{ceActive, 0}, {ceActive, 1}}));
  EXPECT_EQ(contributor.operations, (std::vector<TFilterOperation>{foRemoving, foRemoved, foAdding, foAdded}));
  ComPtr<ICaptureGraphBuilder2> capture;
  EXPECT_EQ(graph->QueryInterface(IID_ICaptureGraphBuilder2, capture.AsOut()), S_OK);
  ComPtr<IMediaControl> control;
  EXPECT_EQ(graph->QueryInterface(IID_IMediaControl, control.AsOut()), S_OK);

  // ClearGraph keeps only the contributors' filters.
  ASSERT_TRUE(SUCCEEDED(graph->RenderFile(Wide(movie))));
  // Rendering has to add filters first, or the check after ClearGraph would prove nothing.
  EXPECT_GT(FilterClasses(*graph).size(), 1u);
  graph->ClearGraph();
  EXPECT_EQ(FilterClasses(*graph), std::vector<CLSID>{CLSID_NullRenderer});

  // Detaching from an active component takes the filter out at once.
  contributor.operations.clear();
  contributor.SetFilterGraph(nullptr);
  EXPECT_EQ(contributor.operations, (std::vector<TFilterOperation>{foRemoving, foRemoved}));
  EXPECT_TRUE(FilterClasses(*graph).empty());
}

TEST_F(FilterGraphTest, CaptureModeBuildsAndRunsACaptureGraphOfTheContributors) {
  TTestContributor camera(nullptr), grabber(nullptr), null(nullptr);
  camera.SetName("Camera");
  camera.Class = CLSID_KinetraTestCamera;
  grabber.SetName("Grabber");
  grabber.Class = CLSID_SampleGrabber;
  null.SetName("Null");
  null.Class = CLSID_NullRenderer;
  for (TTestContributor* c : {&camera, &grabber, &null}) c->SetFilterGraph(graph.get());
  graph->SetGraphMode(gmCapture);
  graph->SetActive(true);
  TGreyRecorder frames;
  ComPtr<ISampleGrabber> sampleGrabber = grabber.GetFilter().As<ISampleGrabber>();
  ASSERT_TRUE(sampleGrabber);
  // The 0 selects the callback that receives whole media samples instead of the one for buffers.
  ASSERT_EQ(sampleGrabber->SetCallback(&frames, 0), S_OK);
  // The component answers the capture builder's interface, already bound to its graph.
  ComPtr<ICaptureGraphBuilder2> builder;
  ASSERT_EQ(graph->QueryInterface(IID_ICaptureGraphBuilder2, builder.AsOut()), S_OK);
  // Leads the camera's capture pin through the grabber into the null renderer, so frames can be
  // counted without a window.
  ASSERT_TRUE(SUCCEEDED(builder->RenderStream(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Video, camera.GetFilter().Get(),
                                              grabber.GetFilter().Get(), null.GetFilter().Get())));
  ASSERT_TRUE(graph->Play());
  EXPECT_TRUE(PumpUntil([&] { return frames.Count() >= 5; }));
  EXPECT_TRUE(graph->Stop());
  // The recorder is a local object, so the grabber must let go of it before the test returns.
  sampleGrabber->SetCallback(nullptr, 0);
  for (TTestContributor* c : {&camera, &grabber, &null}) c->SetFilterGraph(nullptr);
}

TEST_F(FilterGraphTest, RenderFileExUsesOnlyTheRenderersInTheGraph) {
  TTestContributor contributor(nullptr);
  contributor.SetName("Null1");
  contributor.Class = CLSID_NullRenderer;
  contributor.SetFilterGraph(graph.get());
  graph->SetActive(true);
  const std::string wav = ClipPath(Clip::Short);
  EXPECT_TRUE(SUCCEEDED(graph->RenderFileEx(Wide(wav))));
  const std::vector<CLSID> classes = FilterClasses(*graph);
  EXPECT_EQ(std::count(classes.begin(), classes.end(), CLSID_NullRenderer), 1);
  // Either audio renderer class would show that the builder added a renderer of its own, so the
  // two counts are summed and must be 0.
  EXPECT_EQ(std::count(classes.begin(), classes.end(), CLSID_AudioRender) +
                std::count(classes.begin(), classes.end(), CLSID_DSoundRender),
            0);
  const TPinList pins(contributor.GetFilter().Get());
  ASSERT_EQ(pins.GetCount(), 1);
  // The null renderer's one pin is connected, so the file's stream ended in the filter that was
  // already there.
  EXPECT_TRUE(pins.GetConnected(0));
  contributor.SetFilterGraph(nullptr);
}

TEST_F(FilterGraphTest, InactiveComponentAnswersNeutrallyAndSendsNothing) {
  EXPECT_FALSE(graph->Play());
  EXPECT_FALSE(graph->Pause());
  EXPECT_FALSE(graph->Stop());
  EXPECT_EQ(graph->GetState(), gsUninitialized);
  // S_FALSE counts as success, so callers that test for failure pass over an inactive component,
  // and nothing is thrown.
  EXPECT_EQ(graph->RenderFile(Wide(movie)), S_FALSE);
  EXPECT_EQ(graph->RenderFileEx(Wide(movie)), S_FALSE);
  EXPECT_EQ(graph->GetDuration(), 0);
  EXPECT_TRUE(graph->GetSeekCaps().Empty());
  // Deactivating an inactive component does nothing, as the empty event list below confirms.
  graph->SetActive(false);
  EXPECT_TRUE(recorder->controlEvents.empty());
  ComPtr<IMediaControl> control;
  EXPECT_EQ(graph->QueryInterface(IID_IMediaControl, control.AsOut()), E_NOINTERFACE);
  void* self = nullptr;
  // The component hands out itself under its own id even while inactive; with the same service but
  // another interface it refuses.
  EXPECT_EQ(graph->QueryService(IID_TFilterGraph, IID_TFilterGraph, &self), S_OK);
  EXPECT_EQ(self, graph.get());
  EXPECT_EQ(graph->QueryService(IID_TFilterGraph, IID_IUnknown, &self), E_NOINTERFACE);
  // A failed platform call becomes EDirectShowException with the code.
  graph->SetActive(true);
  try {
    graph->RenderFile(Wide(ClipPath(Clip::Movie) + ".missing"));
    ADD_FAILURE() << "no exception";
  } catch (const EDirectShowException& e) {
    // Failure codes have the top bit set and are therefore negative.
    EXPECT_LT(e.ErrorCode, 0);
  }
  EXPECT_EQ(recorder->controlEvents.back().first, ceFileRendering);  // rendered is not sent
}

}  // namespace
}  // namespace components_test
