// The base renderer against a clock the test moves: waiting for each sample's time,
// end of stream, flushing and stopping while the upstream thread waits, and the state
// protocol.
#include "Common.h"
#include "Kinetra/BaseClass/RefClock.h"
#include "dshow/Evcode.h"

namespace kinetra::test {
namespace {

using examples::TNullRenderer;

class RendererTest : public RenderTest {
 protected:
  void SetUp() override {
    source = Hold(new TTestSource);
    renderer = Hold(new TNullRenderer);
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
  bool TimerRunning() { return renderer->EndOfStreamTimerSet(); }
  // Pushes a sample of stream times [start, stop) from the upstream thread.
  std::unique_ptr<Upstream> PushAsync(REFERENCE_TIME start, REFERENCE_TIME stop) {
    return std::make_unique<Upstream>([=, this] { return source->Pin()->Push(start, stop); });
  }

  ComPtr<TTestSource> source;
  ComPtr<TNullRenderer> renderer;
};

TEST_F(RendererTest, RendersEachSampleWhenItsTimeComes) {
  Play();
  // Early: the upstream thread waits until the clock reaches the sample's start.
  auto early = PushAsync(kSecond, kSecond + 40 * kMs);
  ASSERT_TRUE(clock->WaitForPending(1));
  EXPECT_EQ(renderer->rendered, 0);
  clock->Set(kStart + kSecond - kMs);
  EXPECT_EQ(clock->Pending(), 1u);
  EXPECT_EQ(renderer->rendered, 0);
  clock->Set(kStart + kSecond);
  EXPECT_EQ(early->Join(), S_OK);
  EXPECT_EQ(renderer->rendered, 1);
  EXPECT_EQ(renderer->lastStart, kSecond);

  // On time and late: rendered at once, on the delivering thread.
  EXPECT_EQ(source->Pin()->Push(kSecond, kSecond + 40 * kMs), S_OK);
  EXPECT_EQ(renderer->rendered, 2);
  EXPECT_EQ(source->Pin()->Push(kSecond / 2, kSecond / 2 + 40 * kMs), S_OK);
  EXPECT_EQ(renderer->rendered, 3);
  EXPECT_EQ(renderer->lastStart, kSecond / 2);

  // A stop time before the start cannot be scheduled: dropped, not an error upstream.
  EXPECT_EQ(source->Pin()->Push(2 * kSecond, kSecond), S_OK);
  EXPECT_EQ(renderer->rendered, 3);
  EXPECT_EQ(Events().CountEvents(EC_ERRORABORT), 0u);
}

TEST_F(RendererTest, EndOfStreamCompletesAfterThePendingSample) {
  Play();
  auto early = PushAsync(kSecond, kSecond + 40 * kMs);
  ASSERT_TRUE(clock->WaitForPending(1));
  // End of stream while a sample waits: the completion follows its rendering.
  EXPECT_EQ(source->Pin()->DeliverEndOfStream(), S_OK);
  EXPECT_EQ(Events().CountEvents(EC_COMPLETE), 0u);
  clock->Set(kStart + kSecond + 40 * kMs);
  EXPECT_EQ(early->Join(), S_OK);
  EXPECT_EQ(renderer->rendered, 1);
  ASSERT_TRUE(Events().WaitForEvents(EC_COMPLETE, 1));
  // After the end, samples are refused and reported once.
  EXPECT_EQ(source->Pin()->Push(2 * kSecond, 2 * kSecond + 1), E_UNEXPECTED);
  EXPECT_EQ(Events().CountEvents(EC_ERRORABORT), 1u);
  EXPECT_EQ(source->Pin()->Push(2 * kSecond, 2 * kSecond + 1), VFW_E_RUNTIME_ERROR);
  EXPECT_EQ(Events().CountEvents(EC_ERRORABORT), 1u);
  EXPECT_EQ(Events().CountEvents(EC_COMPLETE), 1u);
}

TEST_F(RendererTest, EndOfStreamTimedToTheLastSampleStop) {
  Play();
  clock->Set(kStart + kSecond);
  // The last sample ends 40 ms from now: complete at once.
  ASSERT_EQ(source->Pin()->Push(kSecond, kSecond + 40 * kMs), S_OK);
  ASSERT_EQ(source->Pin()->DeliverEndOfStream(), S_OK);
  EXPECT_EQ(Events().CountEvents(EC_COMPLETE), 1u);

  // A new stream (a flush forgets the end) whose last sample ends 60 ms from now: a
  // timer waits for that moment, however often it fires before the clock gets there.
  ASSERT_EQ(renderer->InputPin()->BeginFlush(), S_OK);
  ASSERT_EQ(renderer->InputPin()->EndFlush(), S_OK);
  ASSERT_EQ(source->Pin()->Push(kSecond, kSecond + 60 * kMs), S_OK);
  ASSERT_EQ(source->Pin()->DeliverEndOfStream(), S_OK);
  EXPECT_EQ(Events().CountEvents(EC_COMPLETE), 1u);
  EXPECT_TRUE(TimerRunning());
  clock->Set(kStart + kSecond + 60 * kMs);
  ASSERT_TRUE(Events().WaitForEvents(EC_COMPLETE, 2));
  const std::vector<RecordedEvent> events = Events().Events();
  EXPECT_EQ(events.back().param2, reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter*>(renderer.Get())));
}

TEST_F(RendererTest, StopWithTimerPendingCancelsCompletion) {
  Play();
  clock->Set(kStart + kSecond);
  ASSERT_EQ(source->Pin()->Push(kSecond, kSecond + 10 * kSecond), S_OK);
  ASSERT_EQ(source->Pin()->DeliverEndOfStream(), S_OK);
  EXPECT_TRUE(TimerRunning());
  ASSERT_EQ(Events().Stop(), S_OK);
  EXPECT_FALSE(TimerRunning());
  EXPECT_EQ(Events().CountEvents(EC_COMPLETE), 0u);
}

TEST_F(RendererTest, FlushWhileWaitingReleasesUpstreamWithoutRendering) {
  Play();
  auto early = PushAsync(kSecond, kSecond + 40 * kMs);
  ASSERT_TRUE(clock->WaitForPending(1));
  ASSERT_EQ(renderer->InputPin()->BeginFlush(), S_OK);
  EXPECT_EQ(early->Join(), S_OK);
  EXPECT_EQ(clock->Pending(), 0u) << "the advise is cancelled";
  EXPECT_FALSE(renderer->HaveCurrentSample());
  // While flushing, samples are answered S_FALSE (upstream goes on after a seek).
  EXPECT_EQ(source->Pin()->Push(0, 1), S_FALSE);
  ASSERT_EQ(renderer->InputPin()->EndFlush(), S_OK);
  EXPECT_EQ(renderer->rendered, 0);
  clock->Set(kStart + 2 * kSecond);
  EXPECT_EQ(source->Pin()->Push(2 * kSecond, 2 * kSecond + 40 * kMs), S_OK);
  EXPECT_EQ(renderer->rendered, 1);
  EXPECT_EQ(Events().CountEvents(EC_ERRORABORT), 0u);
}

TEST_F(RendererTest, StopWhileWaitingReleasesUpstreamWithoutRendering) {
  Play();
  auto early = PushAsync(kSecond, kSecond + 40 * kMs);
  ASSERT_TRUE(clock->WaitForPending(1));
  ASSERT_EQ(Events().Stop(), S_OK);
  EXPECT_EQ(early->Join(), S_OK);
  EXPECT_EQ(renderer->rendered, 0);
  EXPECT_EQ(clock->Pending(), 0u);
  FILTER_STATE state;
  EXPECT_EQ(renderer->GetState(0, &state), S_OK);
  EXPECT_EQ(state, State_Stopped);
}

TEST_F(RendererTest, RunFromStoppedReportsRunningAtOnce) {
  ASSERT_EQ(Events().Run(kStart), S_OK);
  FILTER_STATE state;
  EXPECT_EQ(renderer->GetState(0, &state), S_OK);
  EXPECT_EQ(state, State_Running);
  auto sample = PushAsync(kSecond, kSecond + 40 * kMs);
  ASSERT_TRUE(clock->WaitForPending(1));
  EXPECT_EQ(renderer->GetState(0, &state), S_OK);
  clock->Set(kStart + kSecond);
  EXPECT_EQ(sample->Join(), S_OK);
  EXPECT_EQ(renderer->rendered, 1);
}

TEST_F(RendererTest, PauseCompletesWithTheFirstSampleAndRunRendersIt) {
  EXPECT_EQ(renderer->Pause(), S_FALSE);
  ASSERT_EQ(source->Pause(), S_OK);
  FILTER_STATE state;
  EXPECT_EQ(renderer->GetState(0, &state), VFW_S_STATE_INTERMEDIATE);
  EXPECT_EQ(state, State_Paused);

  // The first sample completes the pause and stays pending: nothing is scheduled yet.
  auto sample = PushAsync(kSecond, kSecond + 40 * kMs);
  EXPECT_EQ(renderer->GetState(10000, &state), S_OK);
  EXPECT_TRUE(renderer->HaveCurrentSample());
  EXPECT_EQ(clock->Pending(), 0u);
  EXPECT_EQ(renderer->rendered, 0);
  // Running schedules it.
  ASSERT_EQ(Events().Run(kStart), S_OK);
  ASSERT_TRUE(clock->WaitForPending(1));
  clock->Set(kStart + kSecond);
  EXPECT_EQ(sample->Join(), S_OK);
  EXPECT_EQ(renderer->rendered, 1);
}

TEST_F(RendererTest, EndOfStreamWhilePausedCompletesOnRun) {
  ASSERT_EQ(Events().Pause(), S_OK);
  ASSERT_EQ(source->Pin()->DeliverEndOfStream(), S_OK);
  FILTER_STATE state;
  EXPECT_EQ(renderer->GetState(0, &state), S_OK);
  EXPECT_EQ(Events().CountEvents(EC_COMPLETE), 0u);
  ASSERT_EQ(Events().Run(kStart), S_OK);
  EXPECT_EQ(Events().CountEvents(EC_COMPLETE), 1u);
}

TEST_F(RendererTest, PinLookupAndUnconnectedRun) {
  ComPtr<IPin> pin;
  EXPECT_EQ(renderer->FindPin(u"in", &pin), S_OK);
  EXPECT_TRUE(IsSameObject(pin.Get(), AsPin(renderer->InputPin())));
  EXPECT_EQ(renderer->FindPin(u"Out", &pin), VFW_E_NOT_FOUND);
  EXPECT_EQ(pin.Get(), nullptr);

  auto lonely = Hold(new TNullRenderer);
  Add(lonely.Get(), u"lonely");
  ASSERT_EQ(lonely->Run(kStart), S_OK);
  EXPECT_EQ(Events().CountEvents(EC_COMPLETE), 1u);
  FILTER_STATE state;
  EXPECT_EQ(lonely->GetState(0, &state), S_OK);
  EXPECT_EQ(state, State_Running);
}

// With the framework's system clock: real waits, and an end-of-stream timer that fires.
TEST_F(RendererTest, SystemClockRendersOnTimeAndCompletes) {
  HRESULT hr = S_OK;
  auto systemClock = Hold(new TBCSystemClock(u"clock", nullptr, &hr));
  ASSERT_EQ(hr, S_OK);
  ASSERT_EQ(renderer->SetSyncSource(systemClock.Get()), S_OK);
  REFERENCE_TIME now = 0;
  ASSERT_EQ(systemClock->GetTime(&now), S_OK);
  ASSERT_EQ(Events().Pause(), S_OK);
  ASSERT_EQ(Events().Run(now), S_OK);
  // Due 30 ms from now, ends 100 ms from now.
  ASSERT_EQ(source->Pin()->Push(30 * kMs, 100 * kMs), S_OK);
  REFERENCE_TIME after = 0;
  systemClock->GetTime(&after);
  EXPECT_GE(after - now, 30 * kMs - kMs) << "rendered no earlier than its time";
  EXPECT_EQ(renderer->rendered, 1);
  ASSERT_EQ(source->Pin()->DeliverEndOfStream(), S_OK);
  ASSERT_TRUE(Events().WaitForEvents(EC_COMPLETE, 1));
  systemClock->GetTime(&after);
  EXPECT_GE(after - now, 50 * kMs) << "the completion waited for the stop time";
  ASSERT_EQ(Events().Stop(), S_OK);
  ASSERT_EQ(renderer->SetSyncSource(nullptr), S_OK);
}

}  // namespace
}  // namespace kinetra::test

namespace kinetra::test {
namespace {

TEST_F(RendererTest, OnlyPinZeroExists) {
  EXPECT_EQ(renderer->GetPinCount(), 1);
  EXPECT_EQ(renderer->GetPin(1), nullptr);
  EXPECT_EQ(renderer->GetPin(-1), nullptr);
  EXPECT_NE(renderer->GetPin(0), nullptr);
}

TEST_F(RendererTest, DisplayChangeRefusesSamplesUntilPausedFromStopped) {
  Play();
  ASSERT_TRUE(renderer->OnDisplayChange());
  EXPECT_EQ(Events().CountEvents(EC_DISPLAY_CHANGED), 1u);
  EXPECT_EQ(source->Pin()->Push(0, 1), E_UNEXPECTED);
  EXPECT_EQ(Events().CountEvents(EC_ERRORABORT), 0u) << "an aborting renderer reports nothing";
  ASSERT_EQ(Events().Stop(), S_OK);
  Play();
  clock->Set(kStart + kSecond);
  EXPECT_EQ(source->Pin()->Push(0, 1), S_OK);
  EXPECT_EQ(renderer->rendered, 1);
}

}  // namespace
}  // namespace kinetra::test
