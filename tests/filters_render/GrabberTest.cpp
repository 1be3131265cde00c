// Test camera -> sample grabber -> null renderer graphs: the callback on the streaming
// thread, its removal while a call runs, a throwing callback, one-shot grabbing, the kept
// buffer and the accepted media type.
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <thread>

#include "GraphHelpers.h"
#include "Kinetra/DSUtil/MediaTypeUtil.h"
#include "dshow/Errors.h"
#include "dshow/Evcode.h"
#include "filters/TestPattern.h"

namespace kinetra::test {
namespace {

// The camera's frame interval of 333333 units of 100 ns, in seconds as the callback gets its
// times.
constexpr double kFrameSeconds = 333333 / 1e7;

class GrabberGraph : public ::testing::Test {
 protected:
  // Adds the filters but leaves them unconnected, so a test can set the grabber's media type
  // before calling Connect().
  void SetUp() override {
    graph = NewGraph();
    ASSERT_TRUE(graph);
    camera = AddNew(graph.Get(), CLSID_KinetraTestCamera, u"Camera");
    grabberFilter = AddNew(graph.Get(), CLSID_SampleGrabber, u"Grabber");
    renderer = AddNew(graph.Get(), CLSID_NullRenderer, u"Null");
    ASSERT_TRUE(camera && grabberFilter && renderer);
    ASSERT_EQ(Query(grabberFilter.Get(), std::addressof(grabber)), S_OK);
    ASSERT_EQ(Query(graph.Get(), std::addressof(control)), S_OK);
  }
  // Stops the stream and then removes the callback. This must happen before the members go, since
  // callback is itself a member and is the first to be destroyed. The null checks cover a SetUp
  // that ended early.
  void TearDown() override {
    if (control) control->Stop();
    if (grabber) grabber->SetCallback(nullptr, 0);
  }
  // A failed ASSERT here returns from Connect() only; the test body goes on with the failure
  // recorded.
  void Connect() {
    ASSERT_EQ(ConnectFilters(graph.Get(), camera.Get(), grabberFilter.Get()), S_OK);
    ASSERT_EQ(ConnectFilters(graph.Get(), grabberFilter.Get(), renderer.Get()), S_OK);
  }

  ComPtr<IGraphBuilder> graph;
  ComPtr<IBaseFilter> camera, grabberFilter, renderer;
  ComPtr<ISampleGrabber> grabber;
  ComPtr<IMediaControl> control;
  TRecordingCallback callback;
};

TEST_F(GrabberGraph, EveryFrameReachesTheCallbackWithIncreasingTimes) {
  Connect();
  ASSERT_EQ(grabber->SetCallback(&callback, 0), S_OK);
  ASSERT_TRUE(SUCCEEDED(control->Run()));
  ASSERT_TRUE(WaitUntil([&] { return callback.Count() >= 8; }));
  control->Stop();
  const std::vector<double> times = callback.Times();
  ASSERT_GE(times.size(), 8u);
  for (size_t i = 1; i < times.size(); ++i) {
    EXPECT_GT(times[i], times[i - 1]) << i;
    // Frames start on the frame grid of the stream.
    const double frames = times[i] / kFrameSeconds;
    // Dividing by the frame interval must give nearly a whole number: 0.0999999 s is frame 3.
    // Skipped frames leave larger steps but stay on the grid. The tolerance is a thousandth of a
    // frame, about 33 microseconds.
    EXPECT_NEAR(frames, std::round(frames), 1e-3) << times[i];
  }
  // Method 0 must use SampleCB alone, so each recorded time belongs to one SampleCB call.
  EXPECT_EQ(callback.BufferCalls(), 0);
  EXPECT_EQ(static_cast<size_t>(callback.SampleCalls()), times.size());
  EXPECT_EQ(callback.LastBytes().size(), 320u * 240u * 4u);
}

TEST_F(GrabberGraph, BufferCallbackGetsTheBytes) {
  Connect();
  ASSERT_EQ(grabber->SetCallback(&callback, 1), S_OK);
  ASSERT_TRUE(SUCCEEDED(control->Run()));
  ASSERT_TRUE(WaitUntil([&] { return callback.Count() >= 2; }));
  control->Stop();
  EXPECT_EQ(callback.SampleCalls(), 0);
  EXPECT_EQ(callback.LastBytes().size(), 320u * 240u * 4u);
  // Only methods 0 and 1 exist.
  EXPECT_EQ(grabber->SetCallback(&callback, 2), E_INVALIDARG);
}

TEST_F(GrabberGraph, RemovingTheCallbackWaitsForACallInProgress) {
  Connect();
  std::mutex m;
  std::condition_variable cv;
  bool release = false;
  std::atomic<bool> exited{false};
  callback.during = [&] {
    std::unique_lock<std::mutex> lock(m);
    // Holds the callback open until the test sets release. The predicate covers both an early
    // notification and a spurious wakeup.
    cv.wait(lock, [&] { return release; });
    exited = true;
  };
  ASSERT_EQ(grabber->SetCallback(&callback, 1), S_OK);
  ASSERT_TRUE(SUCCEEDED(control->Run()));
  // The removal must start while a call is running, or there would be nothing for it to wait for.
  ASSERT_TRUE(WaitUntil([&] { return callback.inside.load(); }));

  std::atomic<bool> returned{false};
  std::atomic<bool> callStillRunningAtReturn{false};
  // SetCallback is expected to block until the call ends, so it runs on its own thread while this
  // one lets the callback go.
  std::thread remover([&] {
    grabber->SetCallback(nullptr, 1);
    // Read as soon as SetCallback returns. If exited is still false, the removal did not wait for
    // the running call.
    callStillRunningAtReturn = !exited.load();
    returned = true;
  });
  {
    std::lock_guard<std::mutex> lock(m);
    // Set under the mutex the callback waits with, so the change cannot slip between its check and
    // its sleep.
    release = true;
  }
  cv.notify_all();
  ASSERT_TRUE(WaitUntil([&] { return returned.load(); }));
  remover.join();
  EXPECT_FALSE(callStillRunningAtReturn.load());
  // No call starts after the removal returned.
  const size_t count = callback.Count();
  control->Stop();
  // Between the removal and the stop the stream goes on, yet the count must stay the same.
  EXPECT_EQ(callback.Count(), count);
}

TEST_F(GrabberGraph, CallbackMayRemoveItselfOnTheStreamingThread) {
  Connect();
  // Here the removal runs inside the call it would otherwise wait for. Waiting on this thread
  // would deadlock, so SetCallback has to return at once.
  callback.during = [&] { grabber->SetCallback(nullptr, 0); };
  ASSERT_EQ(grabber->SetCallback(&callback, 0), S_OK);
  ASSERT_TRUE(SUCCEEDED(control->Run()));
  ASSERT_TRUE(WaitUntil([&] { return callback.Count() >= 1; }));
  control->Stop();
  // The first call removes the callback, so no second one may follow.
  EXPECT_EQ(callback.Count(), 1u);
}

TEST_F(GrabberGraph, AThrowingCallbackDoesNotStopTheStream) {
  Connect();
  callback.during = [] { throw std::runtime_error("application failure"); };
  ASSERT_EQ(grabber->SetCallback(&callback, 1), S_OK);
  ASSERT_TRUE(SUCCEEDED(control->Run()));
  // Five calls show that the stream outlives the exception, which is thrown in each of them.
  ASSERT_TRUE(WaitUntil([&] { return callback.Count() >= 5; }));
  control->Stop();
  // Neither an error nor an early end of stream may have been reported to the application.
  for (LONG code : DrainEvents(graph.Get())) {
    EXPECT_NE(code, EC_ERRORABORT);
    EXPECT_NE(code, EC_COMPLETE);
  }
}

TEST_F(GrabberGraph, OneShotKeepsOneFrameOfTheTestPattern) {
  // Only the major type and subtype are filled in; the zeroed rest places no demand on the format.
  AM_MEDIA_TYPE wanted{};
  wanted.majortype = MEDIATYPE_Video;
  wanted.subtype = MEDIASUBTYPE_RGB32;
  ASSERT_EQ(grabber->SetMediaType(&wanted), S_OK);
  ASSERT_EQ(grabber->SetOneShot(TRUE), S_OK);
  ASSERT_EQ(grabber->SetBufferSamples(TRUE), S_OK);
  LONG size = 0;
  // Buffering is on but no frame has been kept yet, which is a different answer from the one given
  // when buffering is off.
  EXPECT_EQ(grabber->GetCurrentBuffer(&size, nullptr), VFW_E_WRONG_STATE);
  Connect();
  ASSERT_EQ(grabber->SetCallback(&callback, 1), S_OK);
  ComPtr<IMediaEvent> events;
  ASSERT_EQ(Query(graph.Get(), std::addressof(events)), S_OK);
  ASSERT_TRUE(SUCCEEDED(control->Run()));
  LONG code = 0;
  // One-shot mode ends the stream after the first frame, so completion arrives without a call to
  // Stop. The limit is 10 seconds.
  ASSERT_EQ(events->WaitForCompletion(10000, &code), S_OK);
  EXPECT_EQ(code, EC_COMPLETE);
  control->Stop();
  ASSERT_EQ(callback.Count(), 1u);

  AM_MEDIA_TYPE connected{};
  ASSERT_EQ(grabber->GetConnectedMediaType(&connected), S_OK);
  ASSERT_EQ(connected.formattype, FORMAT_VideoInfo);
  // Copied by value, because the next line frees the block it comes from.
  const BITMAPINFOHEADER header = reinterpret_cast<VIDEOINFOHEADER*>(connected.pbFormat)->bmiHeader;
  FreeMediaType(&connected);
  EXPECT_EQ(header.biWidth, 320);
  EXPECT_EQ(header.biHeight, 240);

  // A null buffer asks for the size only: 320 x 240 x 4 = 307200 bytes.
  ASSERT_EQ(grabber->GetCurrentBuffer(&size, nullptr), S_OK);
  ASSERT_EQ(size, 320 * 240 * 4);
  std::vector<BYTE> kept(static_cast<size_t>(size));
  // One byte too few must be refused.
  LONG small = size - 1;
  EXPECT_EQ(grabber->GetCurrentBuffer(&small, reinterpret_cast<LONG*>(kept.data())), E_OUTOFMEMORY);
  ASSERT_EQ(grabber->GetCurrentBuffer(&size, reinterpret_cast<LONG*>(kept.data())), S_OK);

  // The frame grabbed need not be number 0, so its index is recovered from its time: 0.0666666 s
  // divided by the interval is 2. Rounding absorbs the floating-point error.
  const long long frame = std::llround(callback.Times()[0] / kFrameSeconds);
  std::vector<BYTE> expected(kept.size());
  // Draws the same frame independently; both the kept buffer and the bytes given to the callback
  // must match it exactly.
  ASSERT_TRUE(FillTestPattern(header, MEDIASUBTYPE_RGB32, frame, expected.data(), expected.size()));
  EXPECT_TRUE(kept == expected) << "frame " << frame;
  EXPECT_TRUE(callback.LastBytes() == expected);
}

TEST_F(GrabberGraph, BufferProtocolWithoutBuffering) {
  LONG size = 0;
  // Without SetBufferSamples there is no buffer to ask about, and a null size pointer is rejected
  // separately.
  EXPECT_EQ(grabber->GetCurrentBuffer(&size, nullptr), E_INVALIDARG);
  EXPECT_EQ(grabber->GetCurrentBuffer(nullptr, nullptr), E_POINTER);
  IMediaSample* sample = reinterpret_cast<IMediaSample*>(1);
  EXPECT_EQ(grabber->GetCurrentSample(&sample), E_NOTIMPL);
  AM_MEDIA_TYPE mt{};
  EXPECT_EQ(grabber->GetConnectedMediaType(&mt), VFW_E_NOT_CONNECTED);
}

TEST_F(GrabberGraph, APartialTypeNarrowsWhatTheInputAccepts) {
  AM_MEDIA_TYPE wanted{};
  wanted.majortype = MEDIATYPE_Video;
  // The camera offers several formats, so the connection has to settle on this one.
  wanted.subtype = MEDIASUBTYPE_RGB24;
  ASSERT_EQ(grabber->SetMediaType(&wanted), S_OK);
  Connect();
  AM_MEDIA_TYPE connected{};
  ASSERT_EQ(grabber->GetConnectedMediaType(&connected), S_OK);
  EXPECT_EQ(connected.subtype, MEDIASUBTYPE_RGB24);
  FreeMediaType(&connected);

  // Sound is refused outright.
  ComPtr<IPin> out = GetOutPin(camera.Get(), 0);
  ComPtr<IPin> in = GetInPin(grabberFilter.Get(), 0);
  // Disconnect releases one pin only, so both ends of each connection are taken apart, upstream
  // and downstream of the grabber.
  ASSERT_EQ(graph->Disconnect(out.Get()), S_OK);
  ASSERT_EQ(graph->Disconnect(in.Get()), S_OK);
  ComPtr<IPin> grabberOut = GetOutPin(grabberFilter.Get(), 0);
  graph->Disconnect(grabberOut.Get());
  graph->Disconnect(GetInPin(renderer.Get(), 0).Get());
  wanted.majortype = MEDIATYPE_Audio;
  // GUID_NULL leaves the subtype open, so the major type alone decides the refusal.
  wanted.subtype = GUID_NULL;
  ASSERT_EQ(grabber->SetMediaType(&wanted), S_OK);
  EXPECT_TRUE(FAILED(graph->ConnectDirect(out.Get(), in.Get(), nullptr)));
  // A null type accepts everything again.
  ASSERT_EQ(grabber->SetMediaType(nullptr), S_OK);
  // The same two pins connect now, so the earlier failure came from the requested type and not
  // from leftover connections.
  EXPECT_EQ(graph->ConnectDirect(out.Get(), in.Get(), nullptr), S_OK);
}

}  // namespace
}  // namespace kinetra::test
