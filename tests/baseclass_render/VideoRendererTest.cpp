// The video renderer's scheduling decision, quality messages and IQualProp statistics.
#include "Common.h"
#include "dshow/Evcode.h"
#include "win32/MulDiv.h"

namespace kinetra::test {
namespace {

using examples::TStatsVideoRenderer;

class VideoRendererTest : public RenderTest {
 protected:
  void SetUp() override {
    source = Hold(new TTestSource);
    renderer = Hold(new TStatsVideoRenderer);
    Add(source->AsFilter(), u"source");
    Add(renderer.Get(), u"renderer");
    ASSERT_EQ(Connect(AsPin(source->Pin()), AsPin(renderer->InputPin())), S_OK);
    ASSERT_EQ(renderer->SetSyncSource(clock.Get()), S_OK);
    clock->Set(kStart);
  }
  void TearDown() override {
    graph->inner->Clear();
    source.Reset();
    renderer.Reset();
    RenderTest::TearDown();
  }
  void Play() {
    ASSERT_EQ(Events().Pause(), S_OK);
    ASSERT_EQ(Events().Run(kStart), S_OK);
  }
  int Stat(HRESULT (IQualProp::*get)(int*)) {
    int value = -12345;
    EXPECT_EQ((static_cast<IQualProp*>(renderer.Get())->*get)(&value), S_OK);
    return value;
  }

  ComPtr<TTestSource> source;
  ComPtr<TStatsVideoRenderer> renderer;
};

TEST_F(VideoRendererTest, SteadyStreamGivesSaneStatistics) {
  Play();
  const REFERENCE_TIME frame = 40 * kMs;
  const int frames = 25;
  for (int i = 0; i < frames; ++i) {
    const REFERENCE_TIME start = kSecond + i * frame;
    // Each frame arrives 20 ms early and waits for its time.
    clock->Set(kStart + start - 20 * kMs);
    Upstream push([&] { return source->Pin()->Push(start, start + frame); });
    ASSERT_TRUE(clock->WaitForPending(1)) << "frame " << i;
    clock->Set(kStart + start);
    ASSERT_EQ(push.Join(), S_OK);
  }
  EXPECT_EQ(renderer->rendered, frames);
  EXPECT_EQ(Stat(&IQualProp::get_FramesDrawn), frames);
  EXPECT_EQ(Stat(&IQualProp::get_FramesDroppedInRenderer), 0);
  // Every frame drawn exactly 40 ms after the previous one, at its own time.
  EXPECT_EQ(Stat(&IQualProp::get_Jitter), 0);
  EXPECT_EQ(Stat(&IQualProp::get_AvgSyncOffset), 0);
  EXPECT_EQ(Stat(&IQualProp::get_DevSyncOffset), 0);

  // A frame that cannot be scheduled counts as dropped.
  ASSERT_EQ(source->Pin()->Push(5 * kSecond, 4 * kSecond), S_OK);
  EXPECT_EQ(Stat(&IQualProp::get_FramesDroppedInRenderer), 1);

  ASSERT_EQ(Events().Stop(), S_OK);
  // After the stop: frames per second x 100 over the streaming period just ended.
  const DWORD period = renderer->FStreamingStartTick;
  const int rate = Stat(&IQualProp::get_AvgFrameRate);
  EXPECT_EQ(rate, period > 0 ? MulDiv(100000, frames, static_cast<INT>(period)) : 0);
  EXPECT_EQ(Stat(&IQualProp::get_AvgFrameRate), rate) << "stable once stopped";
  EXPECT_EQ(Stat(&IQualProp::get_FramesDrawn), frames) << "kept until the next start";
}

// Frames are aimed a little early, but none is drawn more than a millisecond before its
// time: one arriving 5 ms ahead waits for the clock.
TEST_F(VideoRendererTest, NoFrameIsDrawnMoreThanAMillisecondEarly) {
  Play();
  const REFERENCE_TIME frame = 40 * kMs;
  for (int i = 0; i < 3; ++i) {
    const REFERENCE_TIME start = kSecond + i * frame;
    clock->Set(kStart + start - 5 * kMs);
    Upstream push([&] { return source->Pin()->Push(start, start + frame); });
    ASSERT_TRUE(clock->WaitForPending(1)) << "frame " << i << " was drawn 5 ms early instead of waiting";
    clock->Set(kStart + start);
    ASSERT_EQ(push.Join(), S_OK);
  }
  EXPECT_EQ(renderer->rendered, 3);
}

TEST_F(VideoRendererTest, JitterReflectsUnevenFrameIntervals) {
  Play();
  // Alternating 30 ms and 50 ms intervals around a 40 ms nominal frame.
  REFERENCE_TIME start = kSecond;
  for (int i = 0; i < 12; ++i) {
    clock->Set(kStart + start - 20 * kMs);
    Upstream push([&, s = start] { return source->Pin()->Push(s, s + 40 * kMs); });
    ASSERT_TRUE(clock->WaitForPending(1));
    clock->Set(kStart + start);
    ASSERT_EQ(push.Join(), S_OK);
    start += (i % 2) ? 30 * kMs : 50 * kMs;
  }
  // Nine intervals counted (five of 50 ms, four of 30 ms): a deviation of about 10.5 ms.
  const int jitter = Stat(&IQualProp::get_Jitter);
  EXPECT_GE(jitter, 10);
  EXPECT_LE(jitter, 11);
}

TEST_F(VideoRendererTest, DropsLateFrameUnlessNothingWasDrawnForASecond) {
  ComPtr<IMemAllocator> allocator;
  ASSERT_EQ(CreateMemoryAllocator(&allocator), S_OK);
  ALLOCATOR_PROPERTIES want{1, 16, 1, 0}, got{};
  ASSERT_EQ(allocator->SetProperties(&want, &got), S_OK);
  ASSERT_EQ(allocator->Commit(), S_OK);
  ComPtr<IMediaSample> sample;
  ASSERT_EQ(allocator->GetBuffer(&sample, nullptr, nullptr, 0), S_OK);

  // 40 ms frames, drawing takes 20 ms on average, upstream does not handle quality, and
  // the frame (aimed 8 ms early) is 30 ms late.
  auto prepare = [&](REFERENCE_TIME lastDraw) {
    renderer->FFrameDuration = 400000;
    renderer->FFrameTimeAvg = 400000;
    renderer->FRenderTimeAvg = 200000;
    renderer->FScheduleCount = 0;
    renderer->FEarlyAvg = 0;
    renderer->FLastDrawTime = lastDraw;
  };
  const REFERENCE_TIME start = 2 * kSecond;
  clock->Set(kStart + start - 80000 + 300000);
  const REFERENCE_TIME now = start - 80000 + 300000;
  renderer->FStart = kStart;

  prepare(now - 40 * kMs);
  REFERENCE_TIME stop = start + 400000;
  EXPECT_EQ(renderer->ShouldDrawSampleNow(sample.Get(), start, &stop), E_FAIL);
  EXPECT_EQ(renderer->FScheduleCount, -1);

  prepare(now - 2 * kSecond);
  stop = start + 400000;
  EXPECT_EQ(renderer->ShouldDrawSampleNow(sample.Get(), start, &stop), S_OK);
  sample.Reset();
  allocator->Decommit();
}

TEST_F(VideoRendererTest, QualityNotifySetsThrottleForEveryProportion) {
  struct Case {
    LONG proportion;
    LONG throttle;
  };
  // Below 0 is taken as 0; -167 would otherwise divide by zero.
  const Case cases[] = {{1000, 0},       {2000, 0},       {999, 3516},      {500, 253028},
                        {0, 1998622},    {-167, 1998622}, {-1, 1998622},    {INT32_MIN, 1998622}};
  ComPtr<IQualityControl> quality;
  ASSERT_EQ(renderer->QueryInterface(IID_IQualityControl, quality.AsOut()), S_OK);
  for (const Case& c : cases) {
    Quality q{Famine, c.proportion, 0, 0};
    EXPECT_EQ(quality->Notify(nullptr, q), S_OK) << c.proportion;
    EXPECT_EQ(renderer->FThrottleTime, c.throttle) << c.proportion;
  }
}

TEST_F(VideoRendererTest, QualityMessagesGoUpstreamToTheSink) {
  struct Sink final : ComObject<IQualityControl> {
    HRESULT Notify(IBaseFilter*, Quality q) override {
      last = q;
      ++count;
      return S_OK;
    }
    HRESULT SetSink(IQualityControl*) override { return E_NOTIMPL; }
    Quality last{};
    int count = 0;
  };
  ComPtr<Sink> sink = MakeComObject<Sink>();
  ASSERT_EQ(renderer->SetSink(sink.Get()), S_OK);
  Play();
  // The first frame has no frame rate to judge by: "keep up" (1000).
  clock->Set(kStart + kSecond + 100 * kMs);
  ASSERT_EQ(source->Pin()->Push(kSecond, kSecond + 40 * kMs), S_OK);
  EXPECT_EQ(sink->count, 1);
  EXPECT_EQ(sink->last.Proportion, 1000);
  // The next is 108 ms late (it is aimed 8 ms early): slow down to 892 thousandths.
  clock->Set(kStart + kSecond + 140 * kMs);
  ASSERT_EQ(source->Pin()->Push(kSecond + 40 * kMs, kSecond + 80 * kMs), S_OK);
  EXPECT_EQ(sink->count, 2);
  EXPECT_EQ(sink->last.Proportion, 1000 - 108);
  EXPECT_EQ(sink->last.Late, 108 * kMs);
  EXPECT_EQ(sink->last.TimeStamp, kSecond + 140 * kMs);
  EXPECT_EQ(renderer->rendered, 2);
  EXPECT_TRUE(renderer->FUpstreamHandlesQuality);
  ASSERT_EQ(Events().Stop(), S_OK);
  ASSERT_EQ(renderer->SetSink(nullptr), S_OK);
}

TEST_F(VideoRendererTest, StatisticsEdgesAndLeavingTheGraph) {
  EXPECT_EQ(static_cast<IQualProp*>(renderer.Get())->get_Jitter(nullptr), E_POINTER);
  EXPECT_EQ(static_cast<IQualProp*>(renderer.Get())->get_FramesDrawn(nullptr), E_POINTER);
  // Too few intervals for a deviation: no jitter.
  renderer->RecordFrameLateness(20 * kMs, 40 * kMs);
  renderer->RecordFrameLateness(20 * kMs, 40 * kMs);
  renderer->RecordFrameLateness(30 * kMs, 40 * kMs);
  EXPECT_EQ(Stat(&IQualProp::get_Jitter), 0);
  // The first two frames' lateness is not counted: the average is the third's.
  EXPECT_EQ(Stat(&IQualProp::get_AvgSyncOffset), 30);
  // Lateness beyond a second counts as a second.
  renderer->RecordFrameLateness(static_cast<LONG>(5 * kSecond), 40 * kMs);
  EXPECT_EQ(Stat(&IQualProp::get_AvgSyncOffset), (30 + 1000) / 2);
  EXPECT_EQ(Stat(&IQualProp::get_DevSyncOffset), 685) << "sqrt(((30^2 + 1000^2) - 1030^2 / 2) / 1)";

  ASSERT_EQ(renderer->JoinFilterGraph(nullptr, nullptr), S_OK);
  ASSERT_EQ(Events().CountEvents(EC_WINDOW_DESTROYED), 1u);
  EXPECT_EQ(Events().Events().back().param1, reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter*>(renderer.Get())));
}

}  // namespace
}  // namespace kinetra::test
