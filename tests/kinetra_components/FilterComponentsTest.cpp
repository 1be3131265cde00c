// TFilter and TASFWriter in real graphs: filters made from device monikers (kept with the
// form, rebuilt on foRefresh, stopped on removal also in a transition), and the test camera
// and tone microphone recorded through two TFilters into a TASFWriter, the file checked by
// ffprobe and decoded by GStreamer; the writer's profile, file name, pins and network sink.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include "Clips.h"
#include "Kinetra/DSUtil/FilterList.h"
#include "Kinetra/DSUtil/SysDevEnum.h"
#include "TestComponents.h"
#include "com/Com.h"
#include "dshow/Errors.h"
#include "dshow/Uuids.h"
#include "vcl/FormStreaming.h"
#include "vcl/Forms.h"
#include "vcl/Streams.h"
#include "win32/Unicode.h"

namespace components_test {
namespace {

// The moniker of the device of that name in the category.
ComPtr<IMoniker> Device(REFGUID category, const std::string& name) {
  TSysDevEnum devices(category);
  return devices.GetMoniker(devices.FilterIndexOfFriendlyName(name));
}

// Devices are looked up by friendly name, so these texts must match the names under which the
// filter module registers them.
ComPtr<IMoniker> Camera() { return Device(CLSID_VideoInputDeviceCategory, "Kinetra Test Pattern Camera"); }
ComPtr<IMoniker> Microphone() { return Device(CLSID_AudioInputDeviceCategory, "Kinetra Tone Microphone"); }

CLSID ClassOf(IBaseFilter* filter) {
  // A null filter, or one that does not fill in its class, compares as GUID_NULL and so differs
  // from the classes the tests expect.
  CLSID clsid = GUID_NULL;
  if (filter) filter->GetClassID(&clsid);
  return clsid;
}

std::string OutputPath(const std::string& name) {
  // Asking for a clip's path yields the private clip folder and creates it when needed, so
  // recordings land beside the clips.
  return (std::filesystem::path(ClipPath(Clip::Short)).parent_path() / name).string();
}

class FilterComponentsTest : public ::testing::Test {
 protected:
  void SetUp() override { graph = std::make_unique<TFilterGraph>(nullptr); }
  void TearDown() override {
    // This also runs after a failed assertion, when the graph may still be playing. Components
    // local to the test body are already destroyed by then.
    if (graph->GetActive()) graph->Stop();
    graph->SetActive(false);
  }
  std::unique_ptr<TFilterGraph> graph;
};

// A TFilter without a moniker may be attached to an active graph: it adds no filter, and interface
// requests find nothing to answer them.
TEST_F(FilterComponentsTest, AnEmptyBaseFilterContributesNothing) {
  TFilter filter(nullptr);
  filter.SetName("Nothing");
  filter.SetFilterGraph(graph.get());
  graph->SetActive(true);
  EXPECT_FALSE(filter.GetFilter());
  EXPECT_TRUE(FilterClasses(*graph).empty());
  ComPtr<IBaseFilter> base;
  EXPECT_EQ(filter.QueryInterface(IID_IBaseFilter, base.AsOut()), E_NOINTERFACE);
}

// The stored moniker and the live filter are separate: the filter is made at activation or on
// foRefresh, and it goes at deactivation while the moniker stays.
TEST_F(FilterComponentsTest, EveryGraphGetsAFilterMadeFromTheMonikerAndRefreshRebuildsIt) {
  TFilter filter(nullptr);
  filter.SetName("Device");
  ASSERT_TRUE(filter.GetBaseFilter()->SetMoniker(Camera().Get()));
  filter.SetFilterGraph(graph.get());
  EXPECT_FALSE(filter.GetFilter());  // only while the graph component is active
  graph->SetActive(true);
  EXPECT_EQ(ClassOf(filter.GetFilter().Get()), CLSID_KinetraTestCamera);
  EXPECT_EQ(FilterClasses(*graph), std::vector<CLSID>{CLSID_KinetraTestCamera});
  // The component answers the filter's interfaces.
  ComPtr<IBaseFilter> base;
  ASSERT_EQ(filter.QueryInterface(IID_IBaseFilter, base.AsOut()), S_OK);
  // Both ways lead to the same filter object, not to a second instance made from the moniker.
  EXPECT_EQ(base.Get(), filter.GetFilter().Get());

  // A new moniker (as the filter editor stores it) reaches the live graph on foRefresh.
  ASSERT_TRUE(filter.GetBaseFilter()->SetMoniker(Microphone().Get()));
  // Storing the moniker alone leaves the camera in the running component; the notification below
  // makes the exchange.
  EXPECT_EQ(ClassOf(filter.GetFilter().Get()), CLSID_KinetraTestCamera);
  filter.NotifyFilter(foRefresh);
  EXPECT_EQ(ClassOf(filter.GetFilter().Get()), CLSID_KinetraToneMicrophone);
  // The list holds just the microphone, which shows that the old filter was taken out and not
  // merely joined by the new one.
  EXPECT_EQ(FilterClasses(*graph), std::vector<CLSID>{CLSID_KinetraToneMicrophone});

  graph->SetActive(false);
  EXPECT_FALSE(filter.GetFilter());
  filter.NotifyFilter(foRefresh);  // inactive: still nothing
  EXPECT_FALSE(filter.GetFilter());
  graph->SetActive(true);
  // Activation builds from the moniker stored last, so the microphone comes back and not the first
  // device.
  EXPECT_EQ(ClassOf(filter.GetFilter().Get()), CLSID_KinetraToneMicrophone);
}

// Records the state of its filter right after foRemoving, before the graph takes it out.
class TStateProbe : public TFilter {
 public:
  using TFilter::TFilter;
  void NotifyFilter(TFilterOperation operation, LONG param) override {
    // TFilter handles the operation first, so the state read below is the one it leaves behind
    // while its filter still exists.
    TFilter::NotifyFilter(operation, param);
    if (operation == foRemoving && GetFilter()) {
      // Starting from State_Running keeps a GetState call that writes nothing from passing as a
      // stopped filter.
      FILTER_STATE state = State_Running;
      // The timeout of 0 returns at once instead of waiting for a pending state change.
      GetFilter()->GetState(0, &state);
      statesAfterRemoving.push_back(state);
    }
  }
  std::vector<FILTER_STATE> statesAfterRemoving;
};

// Covers two removals: detaching the renderer while its pause is still pending, and deactivating
// the component while the graph runs. The probe records one state for each, so its list grows from
// one entry to two.
TEST_F(FilterComponentsTest, RemovalStopsTheFilterAlsoInATransition) {
  TTestContributor camera(nullptr);
  camera.SetName("Camera");
  camera.Class = CLSID_KinetraTestCamera;
  camera.SetFilterGraph(graph.get());
  TStateProbe renderer(nullptr);
  renderer.SetName("Renderer");
  ASSERT_TRUE(renderer.GetBaseFilter()->SetMoniker(Device(CLSID_LegacyAmFilterCategory, "Null Renderer").Get()));
  renderer.SetFilterGraph(graph.get());
  graph->SetActive(true);
  ComPtr<IGraphBuilder> builder;
  ASSERT_EQ(graph->QueryInterface(IID_IGraphBuilder, builder.AsOut()), S_OK);
  // Connect takes the output pin first. The pins are joined directly, which puts no other filter
  // between camera and renderer.
  ASSERT_EQ(builder->Connect(TPinList(camera.GetFilter().Get()).First().Get(),
                             TPinList(renderer.GetFilter().Get()).First().Get()),
            S_OK);
  // Paused, a live source sends nothing: the renderer waits for its first sample.
  graph->Pause();
  FILTER_STATE state = State_Stopped;
  // GetState reports the target state, paused, and the return code tells that the change is still
  // pending. That is why both are checked: without the pending code the test would not cover a
  // transition.
  const HRESULT transition = renderer.GetFilter()->GetState(0, &state);
  EXPECT_EQ(state, State_Paused);
  ASSERT_NE(transition, S_OK) << "the renderer should still be waiting";
  // Detaching from the active component sends foRemoving at once, so the first recorded state is
  // there when the call returns.
  renderer.SetFilterGraph(nullptr);
  ASSERT_EQ(renderer.statesAfterRemoving.size(), 1u);
  EXPECT_EQ(renderer.statesAfterRemoving[0], State_Stopped);

  // A running one is stopped as well. (Taken out of a paused graph, the renderer left the
  // camera's end of their connection, which a paused pin keeps, as the graph does.)
  graph->Stop();
  TPinList(camera.GetFilter().Get()).First()->Disconnect();
  renderer.SetFilterGraph(graph.get());
  ASSERT_EQ(builder->Connect(TPinList(camera.GetFilter().Get()).First().Get(),
                             TPinList(renderer.GetFilter().Get()).First().Get()),
            S_OK);
  ASSERT_TRUE(graph->Play());
  // Deactivating without a Stop first is the point here: the renderer is still running when
  // foRemoving arrives.
  graph->SetActive(false);
  ASSERT_EQ(renderer.statesAfterRemoving.size(), 2u);
  EXPECT_EQ(renderer.statesAfterRemoving[1], State_Stopped);
  camera.SetFilterGraph(nullptr);
}

// The written time the writer reports (IMediaSeeking), in 100 ns units.
LONGLONG WrittenTime(IBaseFilter* writer) {
  ComPtr<IMediaSeeking> seeking;
  // -1 stands for no position, so a null writer or one without IMediaSeeking stays below the times
  // waited for and the wait runs into its deadline.
  LONGLONG position = -1;
  if (writer && SUCCEEDED(writer->QueryInterface(IID_IMediaSeeking, seeking.AsOut())))
    seeking->GetCurrentPosition(&position);
  return position;
}

// Waits, with a deadline, until the writer has written `time`.
bool WaitForWrittenTime(IBaseFilter* writer, LONGLONG time) {
  // The steady clock keeps the 20 s limit independent of changes to the system time. The loop
  // sleeps between polls and handles no window messages, so the writer has to progress on other
  // threads.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (WrittenTime(writer) < time) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// The camera and the microphone, each through a TFilter, into the writer.
struct TRecording {
  TFilter camera{nullptr}, microphone{nullptr};
  TASFWriter writer{nullptr};

  // Both tests that use this attach before they activate the component, so the three filters are
  // created together at activation. The monikers are set first, so a filter can be made as soon as
  // its graph wants one.
  void Attach(TFilterGraph* graph) {
    camera.SetName("Camera");
    microphone.SetName("Microphone");
    writer.SetName("Writer");
    camera.GetBaseFilter()->SetMoniker(Camera().Get());
    microphone.GetBaseFilter()->SetMoniker(Microphone().Get());
    camera.SetFilterGraph(graph);
    microphone.SetFilterGraph(graph);
    writer.SetFilterGraph(graph);
  }
  // Renders both capture pins into the writer with the capture graph builder.
  void Connect(TFilterGraph* graph) {
    // The graph must be active by now, since the component's filters exist only then. A failed
    // assertion returns just from this method, so callers wrap it in ASSERT_NO_FATAL_FAILURE to
    // stop as well.
    ComPtr<ICaptureGraphBuilder2> builder;
    ASSERT_EQ(graph->QueryInterface(IID_ICaptureGraphBuilder2, builder.AsOut()), S_OK);
    // The null argument means that no particular filter has to sit between the capture pin and the
    // writer.
    ASSERT_TRUE(SUCCEEDED(builder->RenderStream(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Video, camera.GetFilter().Get(),
                                                nullptr, writer.GetFilter().Get())));
    ASSERT_TRUE(SUCCEEDED(builder->RenderStream(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Audio,
                                                microphone.GetFilter().Get(), nullptr, writer.GetFilter().Get())));
  }
};

TEST_F(FilterComponentsTest, RecordsTheCameraAndTheMicrophoneIntoAnAsfFile) {
  const std::string path = OutputPath("recording.wmv");
  // A file left from an earlier run could otherwise be probed in place of a missing recording.
  std::filesystem::remove(path);
  TRecording rec;
  rec.writer.SetProfile(wmp_V80_256Video);  // 320x240 at 30 frames/s, stereo sound
  rec.writer.SetFileName(path);
  rec.Attach(graph.get());
  // Connect asks the component for the capture graph builder, so the mode is set before
  // activation.
  graph->SetGraphMode(gmCapture);
  graph->SetActive(true);
  ASSERT_NO_FATAL_FAILURE(rec.Connect(graph.get()));
  ASSERT_TRUE(graph->Play());
  // 20000000 units of 100 ns are 2 s of written media, not 2 s of waiting.
  ASSERT_TRUE(WaitForWrittenTime(rec.writer.GetFilter().Get(), 20000000));
  ASSERT_TRUE(graph->Stop());
  // Read after Stop, when the time no longer grows, and before deactivation, which takes the
  // writer away. Dividing by 1e7 turns 100 ns units into seconds.
  const double written = double(WrittenTime(rec.writer.GetFilter().Get())) / 1e7;
  graph->SetActive(false);

  EXPECT_EQ(ProbeFormat(path), "asf");
  std::vector<std::string> streams = ProbeStreams(path);
  // Sorting makes the comparison independent of the order in which the writer stores its streams.
  std::sort(streams.begin(), streams.end());
  EXPECT_EQ(streams, (std::vector<std::string>{"wmav2,audio", "wmv2,video,320,240"}));
  const double duration = double(ProbeDurationMs(path)) / 1000;
  EXPECT_NEAR(duration, written, 0.5);
  // At least 2 s were reported as written, so 1.8 s leaves 0.2 s of slack. This lower bound also
  // fails for a probe that returned -1.
  EXPECT_GE(duration, 1.8);
  // Decodes the file to its end with a second, unrelated reader; status 0 means that GStreamer ran
  // through without an error.
  EXPECT_EQ(std::system(("gst-launch-1.0 -q filesrc location='" + path + "' ! decodebin ! fakesink").c_str()), 0);
}

// Follows the settings through three stages: stored before a filter exists, changed on the live
// writer, and applied again to the writer of the next activation.
TEST_F(FilterComponentsTest, TheWritersProfileFileNameAndPins) {
  TASFWriter writer(nullptr);
  writer.SetName("Writer");
  EXPECT_EQ(writer.GetProfile(), wmp_V80_255VideoPDA);
  // No filter exists yet, so the component itself has to hold both values until activation.
  writer.SetProfile(wmp_V80_64StereoAudio);
  writer.SetFileName(OutputPath("first.asf"));
  EXPECT_EQ(writer.GetProfile(), wmp_V80_64StereoAudio);
  EXPECT_EQ(writer.GetFileName(), OutputPath("first.asf"));
  writer.SetFilterGraph(graph.get());
  graph->SetActive(true);
  // The writer took both: an audio profile has one pin.
  ComPtr<IConfigAsfWriter> config;
  ASSERT_EQ(writer.QueryInterface(IID_IConfigAsfWriter, config.AsOut()), S_OK);
  GUID current = GUID_NULL;
  ASSERT_EQ(config->GetCurrentProfileGuid(&current), S_OK);
  EXPECT_EQ(current, WMProfiles8[wmp_V80_64StereoAudio]);
  EXPECT_EQ(writer.GetFileName(), OutputPath("first.asf"));
  EXPECT_TRUE(writer.GetFirstPin() && writer.GetFirstStreamConfig());
  // Negating the "or" demands that both are null, while the line above demands that both are set.
  EXPECT_FALSE(writer.GetSecondPin() || writer.GetSecondStreamConfig());
  EXPECT_TRUE(writer.GetWriterAdvanced());
  EXPECT_FALSE(writer.GetNetworkSink());

  // Set while active: the writer takes them at once, and the profile is kept for the next
  // writer too.
  writer.SetProfile(wmp_V80_384Video);
  EXPECT_EQ(writer.GetProfile(), wmp_V80_384Video);
  // The list is taken after the profile change, because the video profile gives the writer two
  // pins where the audio profile gave one.
  const TPinList pins(writer.GetFilter().Get());
  ASSERT_EQ(pins.GetCount(), 2);
  EXPECT_EQ(writer.GetFirstPin(), pins.GetPin(0).Get());
  EXPECT_EQ(writer.GetSecondPin(), pins.GetPin(1).Get());
  EXPECT_TRUE(writer.GetFirstStreamConfig() && writer.GetSecondStreamConfig());
  writer.SetFileName(OutputPath("second.asf"));
  ComPtr<IFileSinkFilter> sink;
  ASSERT_EQ(writer.QueryInterface(IID_IFileSinkFilter, sink.AsOut()), S_OK);
  LPOLESTR name = nullptr;
  // The null argument says that the media type is not wanted. The returned name is allocated for
  // the caller, who frees it with CoTaskMemFree.
  ASSERT_EQ(sink->GetCurFile(&name, nullptr), S_OK);
  EXPECT_EQ(kinetra::Utf16ToUtf8(name), OutputPath("second.asf"));
  CoTaskMemFree(name);
  graph->SetActive(false);
  EXPECT_EQ(writer.GetProfile(), wmp_V80_384Video);
  EXPECT_EQ(writer.GetFileName(), OutputPath("second.asf"));
  // The settings outlive the deactivation, while the pins and interfaces of the filter go with it.
  EXPECT_FALSE(writer.GetFirstPin() || writer.GetWriterAdvanced());
  graph->SetActive(true);
  // Asked for anew, since the interface held so far belongs to the writer of the previous
  // activation.
  ASSERT_EQ(writer.QueryInterface(IID_IConfigAsfWriter, config.AsOut()), S_OK);
  ASSERT_EQ(config->GetCurrentProfileGuid(&current), S_OK);
  EXPECT_EQ(current, WMProfiles8[wmp_V80_384Video]);
  writer.SetFilterGraph(nullptr);
}

// A port nothing listens on now (the system's choice for a socket just closed).
DWORD FreePort() {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // The zeroed port field makes the system choose a free one, and getsockname then reads the
  // choice.
  bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address);
  getsockname(s, reinterpret_cast<sockaddr*>(&address), &length);
  close(s);
  // The address holds the port in network byte order, while Port is given in host order.
  return ntohs(address.sin_port);
}

// Activates the same recording three times: with a port but no user limit, with a port that is
// taken, and with a free one. The filters are connected only in the last round.
TEST_F(FilterComponentsTest, TheNetworkSinkServesTheRecordingOrReportsItsPort) {
  TRecording rec;
  rec.writer.SetProfile(wmp_V80_56Video);
  rec.writer.SetFileName(OutputPath("served.wmv"));
  rec.writer.Port = 8080;  // without MaxUsers no sink
  rec.Attach(graph.get());
  graph->SetGraphMode(gmCapture);
  graph->SetActive(true);
  EXPECT_FALSE(rec.writer.GetNetworkSink());
  graph->SetActive(false);

  // A port in use: the sink is left out and the application hears why.
  const int busy = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  // Listening on all local addresses keeps the port taken whichever address the sink would use.
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  ASSERT_EQ(bind(busy, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(busy, 1), 0);
  // getsockname reads this length as the buffer size, so it must be set before the call.
  socklen_t length = sizeof address;
  getsockname(busy, reinterpret_cast<sockaddr*>(&address), &length);
  std::vector<HRESULT> errors;
  // The handler stays in place for the last round too, where the final count of one error shows
  // that the free port caused none.
  graph->OnGraphStreamErrorStillPlaying = [&](TObject*, HRESULT hr, ULONG) { errors.push_back(hr); };
  rec.writer.Port = ntohs(address.sin_port);
  rec.writer.MaxUsers = 2;
  // Activation itself still goes through when the sink cannot open its port.
  graph->SetActive(true);
  EXPECT_FALSE(rec.writer.GetNetworkSink());
  // The error arrives as a graph event, so messages are pumped until the handler has run.
  ASSERT_TRUE(PumpUntil([&] { return !errors.empty(); }));
  EXPECT_EQ(errors, std::vector<HRESULT>{HRESULT_FROM_WIN32(WSAEADDRINUSE)});
  graph->SetActive(false);
  close(busy);

  // A free port: a client reads the stream while the file is written.
  const DWORD port = FreePort();
  rec.writer.Port = port;
  rec.writer.MaxUsers = 1;
  graph->SetActive(true);
  ASSERT_TRUE(rec.writer.GetNetworkSink());
  // The component keeps the requested port and does not replace it with another one.
  EXPECT_EQ(rec.writer.Port, port);
  ASSERT_NO_FATAL_FAILURE(rec.Connect(graph.get()));
  ASSERT_TRUE(graph->Play());
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/";
  // The format is named, so ffprobe need not detect it, and 1000000 microseconds limit its
  // analysis of the live stream to 1 s. The call blocks this thread while the graph goes on
  // recording.
  std::vector<std::string> streams = ProbeStreams(url, "-f asf -analyzeduration 1000000");
  std::sort(streams.begin(), streams.end());
  EXPECT_EQ(streams, (std::vector<std::string>{"wmav2,audio", "wmv2,video,176,144"}));
  graph->Stop();
  graph->SetActive(false);
  EXPECT_FALSE(rec.writer.GetNetworkSink());
  EXPECT_TRUE(errors.size() == 1);
}

TEST_F(FilterComponentsTest, BothComponentsPersistWithTheForm) {
  // Reading a form creates components from their class names, so the classes have to be registered
  // before ReadBack.
  RegisterClasses({TForm::StaticClass(), TFilterGraph::StaticClass(), TFilter::StaticClass(),
                   TASFWriter::StaticClass()});
  TForm form(nullptr);
  form.SetName("RecorderForm");
  // The form is the owner of the components made with new and deletes them, so the test does not.
  auto* fg = new TFilterGraph(&form);
  fg->SetName("FilterGraph1");
  auto* camera = new TFilter(&form);
  camera->SetName("Camera");
  ASSERT_TRUE(camera->GetBaseFilter()->SetMoniker(Camera().Get()));
  camera->SetFilterGraph(fg);
  auto* writer = new TASFWriter(&form);
  writer->SetName("Writer");
  writer->SetFilterGraph(fg);
  writer->SetProfile(wmp_V80_384Video);
  writer->SetFileName("out.wmv");
  writer->Port = 8080;
  writer->MaxUsers = 3;
  writer->AutoIndex = false;
  writer->DontCompress = true;
  TStringStream text;
  WriteComponent(text, &form, sofText);
  const std::string written = text.GetDataString();
  const size_t at = written.find("object Writer: TASFWriter");
  ASSERT_NE(at, std::string::npos) << written;
  // The piece compared runs up to the first "end", so no value in it may contain that word; the
  // last two spaces are the indent of that "end". MultiPass keeps its default and must be missing
  // from the text.
  EXPECT_EQ(written.substr(at, written.find("end", at) - at),
            "object Writer: TASFWriter\n"
            "    FilterGraph = FilterGraph1\n"
            "    Profile = wmp_V80_384Video\n"
            "    FileName = 'out.wmv'\n"
            "    Port = 8080\n"
            "    MaxUsers = 3\n"
            "    AutoIndex = False\n"
            "    DontCompress = True\n"
            "  ")
      << written;
  // The camera's moniker is stored as a data property of BaseFilter.
  EXPECT_NE(written.find("BaseFilter.data"), std::string::npos) << written;

  TForm back(nullptr);
  ReadBack(&form, &back);
  auto* readGraph = dynamic_cast<TFilterGraph*>(back.FindComponent("FilterGraph1"));
  auto* readCamera = dynamic_cast<TFilter*>(back.FindComponent("Camera"));
  auto* readWriter = dynamic_cast<TASFWriter*>(back.FindComponent("Writer"));
  // The casts give null for a component that is missing as well as for one of another class, so
  // one check covers both.
  ASSERT_TRUE(readGraph && readCamera && readWriter);
  EXPECT_EQ(readWriter->GetProfile(), wmp_V80_384Video);
  EXPECT_EQ(readWriter->GetFileName(), "out.wmv");
  EXPECT_EQ(readWriter->Port, 8080u);
  EXPECT_EQ(readWriter->MaxUsers, 3u);
  EXPECT_FALSE(readWriter->AutoIndex);
  EXPECT_FALSE(readWriter->MultiPass);
  EXPECT_TRUE(readWriter->DontCompress);
  EXPECT_TRUE(readCamera->GetBaseFilter()->Equal(camera->GetBaseFilter()));
  // The read form builds the same graph.
  readWriter->Port = 0;
  readGraph->SetActive(true);
  // Activating the read graph brings up both filters, so their FilterGraph references were
  // resolved inside the new form.
  EXPECT_EQ(ClassOf(readCamera->GetFilter().Get()), CLSID_KinetraTestCamera);
  EXPECT_EQ(ClassOf(readWriter->GetFilter().Get()), CLSID_WMAsfWriter);
  readGraph->SetActive(false);
}

}  // namespace
}  // namespace components_test
