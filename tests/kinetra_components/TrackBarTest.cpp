// TDSTrackBar on real playback: Max and Position follow the graph, a left-button release
// seeks (read back from the grey level of the next frame the sample grabber sees, against
// the frame ffmpeg decodes there), a release without a range does nothing, and
// EC_CLOCK_CHANGED rewinds the graph.
#include <gtest/gtest.h>

#include "Clips.h"
#include "Kinetra/DSUtil/FilterList.h"
#include "TestComponents.h"
#include "dshow/MediaTypes.h"
#include "dshow/Uuids.h"
#include "vcl/Forms.h"
#include "win32/Unicode.h"

namespace components_test {
namespace {

class TrackBarTest : public ::testing::Test {
 protected:
  void SetUp() override {
    form = std::make_unique<TForm>(nullptr);
    form->SetBounds(10, 10, 300, 200);
    graph = new TFilterGraph(form.get());
    bar = new TDSTrackBar(form.get());
    bar->SetParent(form.get());
    bar->SetBounds(0, 0, 114, 40);  // a 100-pixel channel from x = 7
    bar->SetFilterGraph(graph);
    bar->SetOnTimer([this](TObject* sender, DWORD current, DWORD stop) {
      EXPECT_EQ(sender, bar);
      ticks.push_back({current, stop});
    });
    form->Show();
  }
  void TearDown() override {
    if (graph->GetActive()) graph->Stop();
  }

  // A press and release of the left button at x on the bar.
  void Click(int x) {
    HWND h = bar->GetHandle();
    SendMessage(h, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(x, 20));
    SendMessage(h, WM_LBUTTONUP, 0, MAKELPARAM(x, 20));
  }
  // Pauses and handles the events the first state change queues: a graph that picks its
  // clock there may report a clock change, which sends a track bar's graph back to 0.
  void PauseFirst() {
    graph->Pause();
    ASSERT_TRUE(PumpUntil([&] { return graph->GetState() == gsPaused; }));
    Application->ProcessMessages();
  }
  LONGLONG CurrentPosition() {
    ComPtr<IMediaSeeking> seeking;
    graph->QueryInterface(IID_IMediaSeeking, seeking.AsOut());
    LONGLONG current = -1;
    seeking->GetCurrentPosition(&current);
    return current;
  }

  std::unique_ptr<TForm> form;
  TFilterGraph* graph;
  TDSTrackBar* bar;
  std::vector<std::pair<DWORD, DWORD>> ticks;
};

TEST_F(TrackBarTest, MaxAndPositionFollowThePlayingGraph) {
  const std::string movie = ClipPath(Clip::Movie);
  bar->SetInterval(250);
  graph->SetActive(true);
  ASSERT_TRUE(SUCCEEDED(graph->RenderFile(kinetra::Utf8ToUtf16(movie))));
  PauseFirst();
  std::vector<std::pair<int, int>> shown;  // Position and Max at each tick
  bar->SetOnTimer([&](TObject*, DWORD current, DWORD stop) {
    ticks.push_back({current, stop});
    shown.push_back({bar->GetPosition(), bar->GetMax()});
  });
  ASSERT_TRUE(graph->Play());
  ASSERT_TRUE(PumpUntil([&] { return ticks.size() >= 5; }, 10000));
  graph->Pause();
  const DWORD duration = static_cast<DWORD>(ProbeDurationMs(movie));
  // Every tick shows the graph's position and duration in steps of one interval.
  for (size_t i = 0; i < ticks.size(); ++i) {
    EXPECT_EQ(ticks[i].second, duration);
    EXPECT_EQ(shown[i].second, static_cast<int>(duration / 250)) << i;
    EXPECT_EQ(shown[i].first, static_cast<int>(ticks[i].first / 250)) << i;
  }
  EXPECT_GT(ticks.back().first, 0u);
  EXPECT_LE(ticks.back().first, duration);
  EXPECT_EQ(bar->GetMin(), 0);
}

TEST_F(TrackBarTest, ABarAttachedToAnActiveGraphFollowsIt) {
  // As when a form stores Active = True: the graph is live before the bar's reference to
  // it is set.
  bar->SetFilterGraph(nullptr);
  graph->SetActive(true);
  ASSERT_TRUE(SUCCEEDED(graph->RenderFile(kinetra::Utf8ToUtf16(ClipPath(Clip::Movie)))));
  bar->SetFilterGraph(graph);
  bar->SetInterval(250);
  PauseFirst();
  ASSERT_TRUE(graph->Play());
  ASSERT_TRUE(PumpUntil([&] { return !ticks.empty(); }, 10000));
  EXPECT_EQ(ticks.back().second, static_cast<DWORD>(ProbeDurationMs(ClipPath(Clip::Movie))));
}

TEST_F(TrackBarTest, ALeftButtonReleaseSeeksTheGraph) {
  const std::string ramp = ClipPath(Clip::Ramp);
  TTestContributor grabberC(nullptr), nullC(nullptr);
  grabberC.SetName("Grabber");
  grabberC.Class = CLSID_SampleGrabber;
  nullC.SetName("Null");
  nullC.Class = CLSID_NullRenderer;
  grabberC.SetFilterGraph(graph);
  nullC.SetFilterGraph(graph);
  bar->SetInterval(250);
  graph->SetActive(true);

  TGreyRecorder frames;
  ComPtr<ISampleGrabber> grabber = grabberC.GetFilter().As<ISampleGrabber>();
  ASSERT_TRUE(grabber);
  AM_MEDIA_TYPE rgb{};
  rgb.majortype = MEDIATYPE_Video;
  rgb.subtype = MEDIASUBTYPE_RGB32;
  ASSERT_EQ(grabber->SetMediaType(&rgb), S_OK);
  ASSERT_EQ(grabber->SetCallback(&frames, 0), S_OK);
  ComPtr<IGraphBuilder> builder;
  ASSERT_EQ(graph->QueryInterface(IID_IGraphBuilder, builder.AsOut()), S_OK);
  ComPtr<IBaseFilter> source;
  ASSERT_EQ(builder->AddSourceFilter(kinetra::Utf8ToUtf16(ramp).c_str(), u"Ramp", &source), S_OK);
  const TPinList grabberPins(grabberC.GetFilter().Get());
  ASSERT_EQ(grabberPins.GetCount(), 2);
  ASSERT_TRUE(SUCCEEDED(builder->Connect(TPinList(source.Get()).First().Get(), grabberPins.GetPin(0).Get())));
  ASSERT_TRUE(
      SUCCEEDED(builder->Connect(grabberPins.GetPin(1).Get(), TPinList(nullC.GetFilter().Get()).First().Get())));

  PauseFirst();
  ASSERT_TRUE(graph->Play());
  ASSERT_TRUE(PumpUntil([&] { return !ticks.empty() && frames.Count() >= 3; }, 10000));
  const int before = frames.Frames().back().grey;
  EXPECT_EQ(bar->GetMax(), 16);  // 4 s in steps of 250 ms
  Click(82);                     // three quarters of the channel: Position 12 of 16, 3 s
  EXPECT_EQ(bar->GetPosition(), 12);
  frames.Clear();
  ASSERT_TRUE(PumpUntil([&] { return frames.Count() >= 1; }, 10000));
  const int expected = DecodedGreyAt(ramp, 3.0);
  ASSERT_GE(expected, 0);
  EXPECT_NEAR(frames.Frames().front().grey, expected, 8) << "before the seek: " << before;
  EXPECT_LT(before, expected - 40);
  graph->Stop();
  grabber->SetCallback(nullptr, 0);
  grabberC.SetFilterGraph(nullptr);
  nullC.SetFilterGraph(nullptr);
}

TEST_F(TrackBarTest, AReleaseWithoutARangeDoesNothing) {
  bar->SetInterval(500);  // longer than the clip: Max stays 0
  graph->SetActive(true);
  ASSERT_TRUE(SUCCEEDED(graph->RenderFile(kinetra::Utf8ToUtf16(ClipPath(Clip::Short)))));
  ASSERT_TRUE(graph->Play());
  ASSERT_TRUE(PumpUntil([&] { return !ticks.empty(); }, 10000));
  EXPECT_EQ(bar->GetMax(), 0);
  const LONGLONG position = CurrentPosition();
  Click(82);
  EXPECT_EQ(bar->GetPosition(), 0);
  EXPECT_GE(CurrentPosition(), position);  // not sent anywhere
}

TEST_F(TrackBarTest, OnlyTheLeftButtonSeeksToItsShareOfTheStopPosition) {
  graph->SetActive(true);
  ASSERT_TRUE(SUCCEEDED(graph->RenderFile(kinetra::Utf8ToUtf16(ClipPath(Clip::Movie)))));
  PauseFirst();
  bar->SetMax(100);
  HWND h = bar->GetHandle();
  SendMessage(h, WM_RBUTTONDOWN, MK_RBUTTON, MAKELPARAM(57, 20));
  SendMessage(h, WM_RBUTTONUP, 0, MAKELPARAM(57, 20));
  EXPECT_LT(CurrentPosition(), 5000000);  // not moved
  Click(57);  // Position 50 of 100 on a 3-second stop position: 1.5 s
  EXPECT_EQ(bar->GetPosition(), 50);
  const LONGLONG position = CurrentPosition();
  EXPECT_GE(position, 15000000);
  EXPECT_LT(position, 20000000);
}

TEST_F(TrackBarTest, ClockChangedRewindsTheGraph) {
  bool clockChanged = false;
  graph->OnGraphClockChanged = [&](TObject*) { clockChanged = true; };
  graph->SetActive(true);
  ASSERT_TRUE(SUCCEEDED(graph->RenderFile(kinetra::Utf8ToUtf16(ClipPath(Clip::Movie)))));
  PauseFirst();
  clockChanged = false;
  ComPtr<IMediaSeeking> seeking;
  ASSERT_EQ(graph->QueryInterface(IID_IMediaSeeking, seeking.AsOut()), S_OK);
  LONGLONG two = 20000000;
  ASSERT_TRUE(SUCCEEDED(seeking->SetPositions(&two, AM_SEEKING_AbsolutePositioning, nullptr, 0)));
  ASSERT_GE(CurrentPosition(), two);
  ComPtr<IMediaEventSink> sink;
  ASSERT_EQ(graph->QueryInterface(IID_IMediaEventSink, sink.AsOut()), S_OK);
  ASSERT_EQ(sink->Notify(EC_CLOCK_CHANGED, 0, 0), S_OK);
  ASSERT_TRUE(PumpUntil([&] { return clockChanged; }));
  // Back at the start (the paused graph's position may run ahead by the frames it has
  // read since).
  EXPECT_LT(CurrentPosition(), two / 4);
}

}  // namespace
}  // namespace components_test
