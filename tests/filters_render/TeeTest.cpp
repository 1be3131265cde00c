// The smart tee and the infinite pin tee in camera graphs, and a capture graph built by
// the capture graph builder: capture and preview from a camera with only a capture pin.
#include <gtest/gtest.h>

#include <cmath>

#include "GraphHelpers.h"
#include "dshow/Errors.h"

namespace kinetra::test {
namespace {

// Builds small graphs around the test camera and checks the pins a tee offers and the samples that
// reach each branch. The TeeGraph fixture supplies the graph, its control interface and the
// camera; GrabFrom hangs a recording branch on a pin, and CategoryOf and PinCount inspect pins
// without running anything. Streaming tests connect first, run, poll until the callbacks have
// counted enough samples, and stop before comparing. The last test lets the builder do the
// connecting and then walks the connections from the camera's output to see what it made.
GUID CategoryOf(IPin* pin) {
  ComPtr<IKsPropertySet> props;
  GUID category = GUID_NULL;
  DWORD returned = 0;
  // A pin without this property set yields GUID_NULL, which matches neither the capture nor the
  // preview category.
  if (SUCCEEDED(Query(pin, std::addressof(props))))
    props->Get(AMPROPSETID_Pin, AMPROPERTY_PIN_CATEGORY, nullptr, 0, &category, sizeof category, &returned);
  return category;
}

int PinCount(IBaseFilter* filter, PIN_DIRECTION direction) {
  ULONG inputs = 0, outputs = 0;
  CountFilterPins(filter, &inputs, &outputs);
  return int(direction == PINDIR_INPUT ? inputs : outputs);
}

class TeeGraph : public ::testing::Test {
 protected:
  void SetUp() override {
    graph = NewGraph();
    ASSERT_TRUE(graph);
    // The control interface belongs to the graph object itself. A failed ASSERT in SetUp skips the
    // test body but not TearDown, hence the null check there.
    ASSERT_EQ(Query(graph.Get(), std::addressof(control)), S_OK);
    camera = AddNew(graph.Get(), CLSID_KinetraTestCamera, u"Camera");
    ASSERT_TRUE(camera);
  }
  void TearDown() override {
    if (control) control->Stop();
    // Members are destroyed in reverse order, so the callbacks go before the graph that still
    // holds the grabber filters; detaching here keeps a filter from calling into a dead fixture
    // member.
    for (auto& g : grabbers) g->SetCallback(nullptr, 0);
  }
  // pin -> sample grabber (recording into callback) -> null renderer.
  void GrabFrom(IPin* pin, TRecordingCallback* callback, const char16_t* name) {
    // A failed ASSERT here returns from this helper only; the calling test goes on with the
    // failure recorded.
    ComPtr<IBaseFilter> grabber = AddNew(graph.Get(), CLSID_SampleGrabber, name);
    ComPtr<IBaseFilter> sink = AddNew(graph.Get(), CLSID_NullRenderer, (std::u16string(name) + u" sink").c_str());
    ASSERT_TRUE(grabber && sink);
    // ConnectDirect puts no other filter between the two pins, so the recorded samples are exactly
    // what this pin delivers. Both filters must already be in the graph.
    ASSERT_EQ(graph->ConnectDirect(pin, GetInPin(grabber.Get(), 0).Get(), nullptr), S_OK);
    ASSERT_EQ(ConnectFilters(graph.Get(), grabber.Get(), sink.Get()), S_OK);
    ComPtr<ISampleGrabber> itf;
    ASSERT_EQ(Query(grabber.Get(), std::addressof(itf)), S_OK);
    // Mode 0 selects the callback that receives the whole media sample, time stamps included; mode
    // 1 would pass a plain buffer.
    ASSERT_EQ(itf->SetCallback(callback, 0), S_OK);
    grabbers.push_back(itf);
  }

  ComPtr<IGraphBuilder> graph;
  ComPtr<IMediaControl> control;
  ComPtr<IBaseFilter> camera;
  // Outlive the grabbers' use of them (removed in TearDown).
  TRecordingCallback first, second;
  // Kept so that TearDown can reach every grabber whose callback was set.
  std::vector<ComPtr<ISampleGrabber>> grabbers;
};

TEST_F(TeeGraph, SmartTeeHasCaptureAndPreviewOutputs) {
  ComPtr<IBaseFilter> tee = AddNew(graph.Get(), CLSID_SmartTee, u"Tee");
  ASSERT_TRUE(tee);
  ComPtr<IPin> capture = PinNamed(tee.Get(), u"Capture");
  ComPtr<IPin> preview = PinNamed(tee.Get(), u"Preview");
  ASSERT_TRUE(PinNamed(tee.Get(), u"Input") && capture && preview);
  EXPECT_EQ(PinCount(tee.Get(), PINDIR_OUTPUT), 2);
  EXPECT_EQ(CategoryOf(capture.Get()), PIN_CATEGORY_CAPTURE);
  EXPECT_EQ(CategoryOf(preview.Get()), PIN_CATEGORY_PREVIEW);
  // The camera's one pin is a capture pin.
  EXPECT_EQ(PinCount(camera.Get(), PINDIR_OUTPUT), 1);
  EXPECT_EQ(CategoryOf(GetOutPin(camera.Get(), 0).Get()), PIN_CATEGORY_CAPTURE);

  // Outputs connect only after the input.
  ComPtr<IBaseFilter> sink = AddNew(graph.Get(), CLSID_NullRenderer, u"Sink");
  // The camera is never connected in this test, so the tee has no input type to pass on; any
  // failure code will do.
  EXPECT_TRUE(FAILED(graph->ConnectDirect(capture.Get(), GetInPin(sink.Get(), 0).Get(), nullptr)));
}

TEST_F(TeeGraph, SmartTeePreviewCarriesNoTimes) {
  ComPtr<IBaseFilter> tee = AddNew(graph.Get(), CLSID_SmartTee, u"Tee");
  ASSERT_EQ(ConnectFilters(graph.Get(), camera.Get(), tee.Get()), S_OK);
  // Aliases for fixture members: callbacks local to the test would be gone before TearDown
  // detaches them.
  TRecordingCallback& captured = first;
  TRecordingCallback& previewed = second;
  GrabFrom(PinNamed(tee.Get(), u"Capture").Get(), &captured, u"Capture grabber");
  GrabFrom(PinNamed(tee.Get(), u"Preview").Get(), &previewed, u"Preview grabber");
  ASSERT_TRUE(SUCCEEDED(control->Run()));
  ASSERT_TRUE(WaitUntil([&] { return captured.Count() >= 4 && previewed.Count() >= 4; }));
  // Stopping first keeps the counters still; a sample arriving between the two calls below could
  // make equal counts differ.
  control->Stop();
  EXPECT_EQ(captured.TimedSamples(), captured.SampleCalls());
  EXPECT_EQ(previewed.TimedSamples(), 0);
  EXPECT_EQ(previewed.LastBytes().size(), 320u * 240u * 4u);
  const std::vector<double> times = captured.Times();
  // Strictly increasing: two equal neighbours fail as well. The wait above ensures several
  // captured samples, so the loop has pairs to compare.
  for (size_t i = 1; i < times.size(); ++i) EXPECT_GT(times[i], times[i - 1]);
}

TEST_F(TeeGraph, InfiniteTeeGrowsAPinWhenAllAreConnected) {
  ComPtr<IBaseFilter> tee = AddNew(graph.Get(), CLSID_InfTee, u"Tee");
  ASSERT_TRUE(tee);
  EXPECT_EQ(PinCount(tee.Get(), PINDIR_OUTPUT), 1);
  ASSERT_EQ(ConnectFilters(graph.Get(), camera.Get(), tee.Get()), S_OK);
  // Taking the only free output makes the tee add one, so there is one more output than
  // connections: 1 connected gives 2, 2 connected give 3.
  GrabFrom(PinNamed(tee.Get(), u"Output1").Get(), &first, u"First");
  EXPECT_EQ(PinCount(tee.Get(), PINDIR_OUTPUT), 2);
  ASSERT_TRUE(PinNamed(tee.Get(), u"Output2"));
  GrabFrom(PinNamed(tee.Get(), u"Output2").Get(), &second, u"Second");
  EXPECT_EQ(PinCount(tee.Get(), PINDIR_OUTPUT), 3);
  ASSERT_TRUE(PinNamed(tee.Get(), u"Output3"));

  ASSERT_TRUE(SUCCEEDED(control->Run()));
  ASSERT_TRUE(WaitUntil([&] { return first.Count() >= 3 && second.Count() >= 3; }));
  control->Stop();
  // Both branches see the same timed frames.
  EXPECT_EQ(first.TimedSamples(), first.SampleCalls());
  EXPECT_EQ(second.TimedSamples(), second.SampleCalls());
  // Sizes, not contents, are compared, so the two callbacks need not have ended on the same frame.
  EXPECT_EQ(first.LastBytes().size(), second.LastBytes().size());
}

TEST_F(TeeGraph, CaptureGraphBuilderPutsASmartTeeBehindTheCamera) {
  ComPtr<ICaptureGraphBuilder2> builder;
  ASSERT_EQ(CoCreateInstance(CLSID_CaptureGraphBuilder2, nullptr, CLSCTX_INPROC_SERVER, IID_ICaptureGraphBuilder2,
                             builder.AsOut()),
            S_OK);
  // Must precede RenderStream, so that the builder works in the graph that already holds the
  // camera and both sinks.
  ASSERT_EQ(builder->SetFiltergraph(graph.Get()), S_OK);
  ComPtr<IBaseFilter> videoRenderer = AddNew(graph.Get(), CLSID_VideoRenderer, u"Preview window");
  ComPtr<IBaseFilter> sink = AddNew(graph.Get(), CLSID_NullRenderer, u"Capture sink");
  ASSERT_TRUE(videoRenderer && sink);
  ASSERT_TRUE(SUCCEEDED(
      builder->RenderStream(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Video, camera.Get(), nullptr, sink.Get())));
  // The camera's single pin is already in use by now, so preview has to come from the tee.
  // SUCCEEDED is used because RenderStream has success codes other than S_OK, one of them for a
  // preview made through a smart tee.
  ASSERT_TRUE(SUCCEEDED(
      builder->RenderStream(&PIN_CATEGORY_PREVIEW, &MEDIATYPE_Video, camera.Get(), nullptr, videoRenderer.Get())));

  // camera -> smart tee -> (capture) sink, (preview) video renderer.
  ComPtr<IPin> teeInput;
  ASSERT_EQ(GetOutPin(camera.Get(), 0)->ConnectedTo(&teeInput), S_OK);
  PIN_INFO info{};
  ASSERT_EQ(teeInput->QueryPinInfo(&info), S_OK);
  ComPtr<IBaseFilter> tee;
  // QueryPinInfo returns the filter with a reference already added; Attach takes that one over, so
  // it is released exactly once.
  tee.Attach(info.pFilter);
  CLSID clsid{};
  ASSERT_EQ(tee->GetClassID(&clsid), S_OK);
  EXPECT_EQ(clsid, CLSID_SmartTee);
  ComPtr<IPin> previewPeer;
  ASSERT_EQ(PinNamed(tee.Get(), u"Preview")->ConnectedTo(&previewPeer), S_OK);
  EXPECT_TRUE(IsSameObject(previewPeer.Get(), GetInPin(videoRenderer.Get(), 0).Get()));

  ASSERT_TRUE(SUCCEEDED(control->Run()));
  ComPtr<IBasicVideo> video;
  ASSERT_EQ(Query(videoRenderer.Get(), std::addressof(video)), S_OK);
  LONG size = 0;
  // With a null buffer the call only asks for the size; S_OK shows that a frame came through the
  // preview branch.
  EXPECT_TRUE(WaitUntil([&] { return video->GetCurrentImage(&size, nullptr) == S_OK; }));
}

}  // namespace
}  // namespace kinetra::test
