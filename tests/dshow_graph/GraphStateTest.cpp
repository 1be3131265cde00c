// Running a graph: state changes downstream first, the clock, GetState during a
// transition, the event queue with its notify window under many producer threads,
// completion, seeking and rate, dynamic reconfiguration.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>

#include "../dshow_core/PrivateRegistry.h"
#include "GraphTestSupport.h"
#include "WindowTestSupport.h"
#include "com/Variant.h"
#include "dshow/GraphEvents.h"
#include "win32/Synch.h"

using namespace kinetra;
using namespace kinetra::test;

namespace {

// The variable exists only so that the registration runs during static initialization, before main
// starts the tests. GoogleTest takes ownership of the environment and deletes it, so nothing here
// may.
const auto* const registryEnvironment = ::testing::AddGlobalTestEnvironment(new PrivateRegistry);

// source -> transform -> renderer, plus a second renderer on the source's other output.
struct Chain {
  // Builds and connects the four-filter graph that most of the tests below run. Its checks are
  // EXPECT rather than ASSERT because GoogleTest's fatal assertions return from the function,
  // which a constructor does not allow. A failed step is therefore reported and construction goes
  // on.
  explicit Chain(Journal* journal = nullptr) {
    FilterShape s = Shape("source", {}, {A, A}), t = Shape("transform", {A}, {B}), r = Shape("renderer", {B}, {}),
               r2 = Shape("renderer2", {A}, {});
    for (FilterShape* shape : {&s, &t, &r, &r2}) {
      shape->journal = journal;
      // Only the two renderers are given seeking, so whatever the graph's seeking interface does
      // to filters can be observed on them alone.
      shape->seeking = shape == &r || shape == &r2;
    }
    // Added in an order unlike the topology: the graph must sort them.
    renderer = MakeFilter(r);
    // The source takes no input and has two outputs of type A: output 0 feeds the transform,
    // output 1 feeds renderer2 directly. One branch is thus a filter longer than the other.
    source = MakeFilter(s);
    renderer2 = MakeFilter(r2);
    transform = MakeFilter(t);
    for (TestFilter* f : {renderer.Get(), source.Get(), renderer2.Get(), transform.Get()})
      EXPECT_EQ(graph->AddFilter(Base(f), Utf8ToUtf16(f->Shape().label).c_str()), S_OK);
    EXPECT_EQ(graph->ConnectDirect(source->Out(0), transform->In(), nullptr), S_OK);
    EXPECT_EQ(graph->ConnectDirect(transform->Out(), renderer->In(), nullptr), S_OK);
    EXPECT_EQ(graph->ConnectDirect(source->Out(1), renderer2->In(), nullptr), S_OK);
    control = graph.As<IMediaControl>();
    events = graph.As<IMediaEventEx>();
    seeking = graph.As<IMediaSeeking>();
  }
  ~Chain() {
    // Stopping here lets a test end, or leave early through a failed ASSERT, with the graph still
    // running. It happens before any member is released, so the filters are still alive. It also
    // means Stop often runs twice, which matters to tests that install a stop callback.
    if (control) control->Stop();
  }
  // Takes what is queued (the clock chosen on the first pause, for one).
  void Drain() {
    // A timeout of 0 makes GetEvent return at once, so the loop ends at the first call that finds
    // the queue empty. Each event's parameters are freed because for some codes they are allocated
    // strings.
    LONG code;
    LONG_PTR p1, p2;
    while (events->GetEvent(&code, &p1, &p2, 0) == S_OK) events->FreeEventParams(code, p1, p2);
  }
  ComPtr<IFilterGraph2> graph = NewGraph();
  ComPtr<TestFilter> source, transform, renderer, renderer2;
  ComPtr<IMediaControl> control;
  ComPtr<IMediaEventEx> events;
  ComPtr<IMediaSeeking> seeking;
};

// A string that is absent gives v.size(), which is past every real index. A missing entry on the
// left of EXPECT_LT therefore fails the comparison instead of passing as index 0.
size_t IndexOf(const std::vector<std::string>& v, const std::string& s) {
  return size_t(std::find(v.begin(), v.end(), s) - v.begin());
}

TEST(GraphState, ChangesReachRenderersFirstAndSourcesLast) {
  Journal journal;
  Chain chain(&journal);
  ASSERT_EQ(chain.control->Run(), S_OK);
  const auto run = journal.Take();
  // Run from stopped takes each filter through paused first: four filters times Pause and Run
  // gives eight entries. The exact count also shows that no filter is told twice.
  ASSERT_EQ(run.size(), 8u);
  for (const char* what : {"Pause:", "Run:"}) {
    const std::string w = what;
    EXPECT_LT(IndexOf(run, w + "renderer"), IndexOf(run, w + "transform"));
    EXPECT_LT(IndexOf(run, w + "transform"), IndexOf(run, w + "source"));
    // Renderer and renderer2 sit on separate branches, so no order between those two is demanded,
    // only that both come before the source that feeds them.
    EXPECT_LT(IndexOf(run, w + "renderer2"), IndexOf(run, w + "source"));
  }
  // Every filter paused before any ran.
  EXPECT_LT(IndexOf(run, "Pause:source"), IndexOf(run, "Run:renderer"));

  // One start time for all, in the future of the clock that every filter was given.
  ComPtr<IReferenceClock> clock = chain.renderer->Clock();
  // Without this check the comparisons below would also hold if every filter had been left with a
  // null clock.
  ASSERT_TRUE(clock);
  for (TestFilter* f : {chain.source.Get(), chain.transform.Get(), chain.renderer2.Get()}) {
    EXPECT_EQ(f->Clock().Get(), clock.Get());
    EXPECT_EQ(f->RunStart(), chain.renderer->RunStart());
    EXPECT_EQ(f->State(), State_Running);
  }
  REFERENCE_TIME start = 0;
  ComPtr<IGraphConfig> config = chain.graph.As<IGraphConfig>();
  ASSERT_EQ(config->GetStartTime(&start), S_OK);
  EXPECT_EQ(start, chain.renderer->RunStart());
  // A run without a clock starts at 0, so a positive value shows that the start was taken from
  // clock time.
  EXPECT_GT(start, 0);

  ASSERT_EQ(chain.control->Stop(), S_OK);
  const auto stop = journal.Take();
  EXPECT_LT(IndexOf(stop, "Stop:renderer"), IndexOf(stop, "Stop:transform"));
  EXPECT_LT(IndexOf(stop, "Stop:transform"), IndexOf(stop, "Stop:source"));
  // The start time belongs to a run: once stopped, the graph refuses the question instead of
  // handing out the old value.
  EXPECT_EQ(config->GetStartTime(&start), VFW_E_WRONG_STATE);
  OAFilterState state;
  EXPECT_EQ(chain.control->GetState(0, &state), S_OK);
  EXPECT_EQ(state, State_Stopped);
}

TEST(GraphState, AFilterThatIsStillPausingMakesTheGraphIntermediate) {
  Chain chain;
  // While the renderer holds its pause the graph's own Pause gives S_FALSE, a success code meaning
  // that the change has begun but is not finished.
  chain.renderer->HoldPause();
  EXPECT_EQ(chain.control->Pause(), S_FALSE);
  // Preset to a value that is no state, so the check below proves that GetState wrote one. It
  // reports the state being moved to, paused, even while its result says that the move is not
  // complete.
  OAFilterState state = -1;
  EXPECT_EQ(chain.control->GetState(0, &state), VFW_S_STATE_INTERMEDIATE);
  EXPECT_EQ(state, State_Paused);
  EXPECT_EQ(chain.control->GetState(20, &state), VFW_S_STATE_INTERMEDIATE);
  // Released from another thread while this one waits in GetState.
  std::thread releaser([&] { chain.renderer->ReleasePause(); });
  // Passes whether the release comes before the call or during the wait. The 30 seconds are only
  // an upper bound for a loaded machine; the call should return as soon as the renderer is done.
  EXPECT_EQ(chain.control->GetState(30000, &state), S_OK);
  releaser.join();
  EXPECT_EQ(state, State_Paused);
}

TEST(GraphState, GetStateDoesNotHoldTheGraphWhileItWaits) {
  Chain chain;
  chain.renderer->HoldPause();
  chain.control->Pause();
  // This wait has no timeout, and the call that ends it is made by the main thread further down.
  // If GetState kept the graph locked meanwhile, AddFilter could block and the release would never
  // be reached, so a regression shows up as a hang rather than a failed check.
  std::thread waiter([&] {
    OAFilterState state;
    EXPECT_EQ(chain.control->GetState(INFINITE, &state), S_OK);
  });
  // Building calls work meanwhile; the release comes from this thread.
  auto extra = MakeFilter(Shape("extra"));
  EXPECT_EQ(chain.graph->AddFilter(Base(extra.Get()), u"extra"), S_OK);
  chain.renderer->ReleasePause();
  waiter.join();
}

TEST(GraphState, PauseKeepsTheStreamTime) {
  Chain chain;
  ASSERT_EQ(chain.control->Run(), S_OK);
  LONGLONG before = 0, paused = 0, later = 0, resumed = 0;
  // The renderers do not report positions: the graph reckons them from the stream time.
  ASSERT_EQ(chain.seeking->GetCurrentPosition(&before), S_OK);
  ASSERT_EQ(chain.control->Pause(), S_OK);
  ASSERT_EQ(chain.seeking->GetCurrentPosition(&paused), S_OK);
  // The graph was still running between the two calls, so the position may have moved on but
  // cannot have gone back.
  EXPECT_GE(paused, before);
  ASSERT_EQ(chain.seeking->GetCurrentPosition(&later), S_OK);
  // Exact equality: stream time stands still while paused, however much real time passes between
  // the two calls.
  EXPECT_EQ(later, paused);
  ASSERT_EQ(chain.control->Run(), S_OK);
  // Positions count in units of 100 ns, so the allowance of 10 * 10000 is 10 ms. If the pause came
  // at 5,000,000 (half a second), anything from 4,900,000 up is accepted, while a restart from 0
  // is not.
  ASSERT_EQ(chain.seeking->GetCurrentPosition(&resumed), S_OK);
  // Running on from where it paused (never back to the start of the stream).
  EXPECT_GE(resumed, paused - 10 * 10000);
  ASSERT_EQ(chain.control->Stop(), S_OK);
  ASSERT_EQ(chain.seeking->GetCurrentPosition(&later), S_OK);
  EXPECT_EQ(later, 0);
}

TEST(GraphState, ClockOfAFilterOrTheSystemClock) {
  Chain chain;
  ComPtr<IMediaFilter> filter = chain.graph.As<IMediaFilter>();
  ComPtr<IReferenceClock> clock;
  ASSERT_EQ(filter->GetSyncSource(&clock), S_OK);
  // A new graph has no clock until one is set or until the first pause chooses one, which is what
  // the next lines show.
  EXPECT_FALSE(clock);
  chain.control->Pause();
  ASSERT_EQ(filter->GetSyncSource(&clock), S_OK);
  ASSERT_TRUE(clock);
  REFERENCE_TIME a = 0, b = 0;
  // Checked with SUCCEEDED because GetTime may give S_FALSE when the time has not advanced since
  // the last call. For the same reason b may equal a.
  EXPECT_TRUE(SUCCEEDED(clock->GetTime(&a)));
  EXPECT_TRUE(SUCCEEDED(clock->GetTime(&b)));
  EXPECT_GE(b, a);
  // No clock change while running.
  EXPECT_EQ(filter->SetSyncSource(nullptr), VFW_E_NOT_STOPPED);
  chain.control->Stop();
  // A null clock set on purpose is a choice that the graph keeps: the run below must not pick a
  // clock again, or its start time would be above 0.
  EXPECT_EQ(filter->SetSyncSource(nullptr), S_OK);
  EXPECT_FALSE(chain.renderer->Clock());
  // Without a clock a run starts at 0.
  ASSERT_EQ(chain.control->Run(), S_OK);
  EXPECT_EQ(chain.renderer->RunStart(), 0);
}

TEST(GraphState, ClockOfARendererIsPreferredAndLeavesWithItsFilter) {
  auto graph = NewGraph();
  FilterShape sourceShape = Shape("source", {}, {A}), rendererShape = Shape("renderer", {A}, {});
  // Both filters offer a clock, so picking the renderer's is a real preference and not the only
  // option. It also leaves the source's clock as the fallback once the renderer is gone.
  sourceShape.clock = rendererShape.clock = true;
  auto source = MakeFilter(sourceShape);
  auto renderer = MakeFilter(rendererShape);
  graph->AddFilter(Base(source.Get()), u"source");
  graph->AddFilter(Base(renderer.Get()), u"renderer");
  ASSERT_EQ(graph->ConnectDirect(source->Out(), renderer->In(), nullptr), S_OK);
  ASSERT_EQ(graph->SetDefaultSyncSource(), S_OK);
  ComPtr<IMediaFilter> filter = graph.As<IMediaFilter>();
  ComPtr<IReferenceClock> clock;
  filter->GetSyncSource(&clock);
  // The cast selects the filter's IReferenceClock base. With several interfaces in one object
  // their addresses differ, so only pointers to the same interface can be compared.
  EXPECT_EQ(clock.Get(), static_cast<IReferenceClock*>(renderer.Get()));
  EXPECT_EQ(source->Clock().Get(), clock.Get());
  // Cleared so that the null check after the removal sees what GetSyncSource reports then, not the
  // pointer left over from this call.
  clock = nullptr;
  // The clock goes with its filter; the next pause chooses again.
  ASSERT_EQ(graph->RemoveFilter(Base(renderer.Get())), S_OK);
  filter->GetSyncSource(&clock);
  EXPECT_FALSE(clock);
  EXPECT_FALSE(source->Clock());
  ASSERT_EQ(graph.As<IMediaControl>()->Pause(), S_OK);
  filter->GetSyncSource(&clock);
  EXPECT_EQ(clock.Get(), static_cast<IReferenceClock*>(source.Get()));
  graph.As<IMediaControl>()->Stop();
}

TEST(SystemClock, AdvisesFireAndPeriodicAdvisesRepeat) {
  ComPtr<IReferenceClock> clock;
  ASSERT_EQ(CoCreateInstance(CLSID_SystemClock, nullptr, CLSCTX_INPROC_SERVER, IID_IReferenceClock, clock.AsOut()),
            S_OK);
  REFERENCE_TIME now = 0;
  clock->GetTime(&now);
  // The event is auto-reset, so the successful wait below uses up its signal. The periodic advise
  // needs a semaphore instead, because its count can hold several ticks that come before anyone
  // waits.
  HANDLE event = CreateEvent(nullptr, FALSE, FALSE, nullptr);
  HANDLE semaphore = CreateSemaphore(nullptr, 0, 100, nullptr);
  DWORD_PTR once = 0, periodic = 0, never = 0;
  // Times are in units of 100 ns: 20 * 10000 is 20 ms after the base time, and the period of 5 *
  // 10000 on the next advise is 5 ms.
  ASSERT_EQ(clock->AdviseTime(now, 20 * 10000, HEVENT(event), &once), S_OK);
  ASSERT_EQ(clock->AdvisePeriodic(now, 5 * 10000, HSEMAPHORE(semaphore), &periodic), S_OK);
  // A period of 0 would have no next tick to wait for, so it is refused.
  EXPECT_EQ(clock->AdvisePeriodic(now, 0, HSEMAPHORE(semaphore), &never), E_INVALIDARG);
  EXPECT_EQ(WaitForSingleObject(event, 30000), WAIT_OBJECT_0);
  REFERENCE_TIME fired = 0;
  clock->GetTime(&fired);
  // An advise may be served late but never early, so only the lower bound is checked.
  EXPECT_GE(fired, now + 20 * 10000);
  // Three waits need three separate releases, which a one-time advise could not supply.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(WaitForSingleObject(semaphore, 30000), WAIT_OBJECT_0);
  EXPECT_EQ(clock->Unadvise(periodic), S_OK);
  EXPECT_EQ(clock->Unadvise(once), S_FALSE);  // already served
  // A far advise that is taken back never fires.
  ASSERT_EQ(clock->AdviseTime(now, 3600LL * 10000000, HEVENT(event), &once), S_OK);
  // The advise lies 3600 * 10,000,000 units ahead, one hour, so it is still pending and taking it
  // back gives S_OK, unlike the S_FALSE for the advise already served above.
  EXPECT_EQ(clock->Unadvise(once), S_OK);
  // The clock is let go first, while the handles it was given are still open.
  clock = nullptr;
  CloseHandle(event);
  CloseHandle(semaphore);
}

TEST(GraphEvents, ManyProducersOneMessagePerEventNothingLost) {
  RegisterTestClasses();
  constexpr UINT kMessage = WM_APP + 1;
  int messages = 0;
  HWND window = MakeWindow(0, {0, 0, 1, 1}, nullptr, [&](HWND, UINT m, WPARAM w, LPARAM l) -> std::optional<LRESULT> {
    if (m != kMessage) return std::nullopt;
    EXPECT_EQ(w, 0u);
    // The value needs 45 bits, so a path that squeezed it through 32 bits would be caught here.
    EXPECT_EQ(l, LPARAM(0x123456789ABCLL));  // pointer-sized instance data
    ++messages;
    return 0;
  });
  ASSERT_NE(window, nullptr);
  Chain chain;
  ASSERT_EQ(chain.events->SetNotifyWindow(OAHWND(window), kMessage, LONG_PTR(0x123456789ABCLL)), S_OK);
  OAEVENT handle = 0;
  ASSERT_EQ(chain.events->GetEventHandle(&handle), S_OK);
  EXPECT_EQ(WaitForSingleObject(HANDLE(handle), 0), WAIT_TIMEOUT);

  // 8 * 400 is 3200 events, well under the 10,000 messages that a posted queue takes, so this test
  // stays clear of overflow. A later test covers that.
  constexpr int kThreads = 8, kEach = 400;
  std::vector<std::thread> producers;
  for (int t = 0; t < kThreads; ++t)
    producers.emplace_back([&, t] {
      // The code names the producer and the first parameter numbers its events. The second is
      // negative, so it must keep its sign and full width on the way through the queue.
      for (int i = 0; i < kEach; ++i) chain.source->SendEvent(EC_USER + t, i, LONG_PTR(-1) - i);
    });
  // The window belongs to this thread, which handles no messages while it joins. If SendEvent
  // waited for the window to answer, producers and test would block each other; posting is what
  // keeps this from hanging.
  for (auto& p : producers) p.join();
  EXPECT_EQ(WaitForSingleObject(HANDLE(handle), 0), WAIT_OBJECT_0);

  MSG msg;
  while (messages < kThreads * kEach && GetMessage(&msg, window, 0, 0) > 0) DispatchMessage(&msg);
  EXPECT_EQ(messages, kThreads * kEach);

  // Holds the number expected next from each producer. Events of different threads may interleave
  // freely, but code EC_USER + 3 with parameter 5 must be preceded by numbers 0 to 4 of that same
  // thread.
  std::vector<int> next(kThreads, 0);
  LONG code;
  LONG_PTR p1, p2;
  int total = 0;
  while (chain.events->GetEvent(&code, &p1, &p2, 0) == S_OK) {
    const int t = code - EC_USER;
    ASSERT_TRUE(t >= 0 && t < kThreads);
    EXPECT_EQ(p1, next[t]);  // each producer's events in its order
    EXPECT_EQ(p2, LONG_PTR(-1) - next[t]);
    ++next[t];
    ++total;
    chain.events->FreeEventParams(code, p1, p2);
  }
  EXPECT_EQ(total, kThreads * kEach);
  // The handle follows the state of the queue: signalled while something is waiting, reset once
  // the last event has been taken.
  EXPECT_EQ(WaitForSingleObject(HANDLE(handle), 0), WAIT_TIMEOUT);
  // With the queue empty the call waits its 10 ms and then gives E_ABORT, the result that the
  // other tests read as "no event".
  EXPECT_EQ(chain.events->GetEvent(&code, &p1, &p2, 10), E_ABORT);

  // No messages while notifications are off; the events still queue.
  ASSERT_EQ(chain.events->SetNotifyFlags(AM_MEDIAEVENT_NONOTIFY), S_OK);
  chain.source->SendEvent(EC_USER, 0, 0);
  EXPECT_FALSE(PeekMessage(&msg, window, kMessage, kMessage, PM_REMOVE));
  EXPECT_EQ(chain.events->GetEvent(&code, &p1, &p2, 0), S_OK);
  // The graph is told to forget the window before it is destroyed, so no later event is posted to
  // a dead handle.
  chain.events->SetNotifyWindow(0, 0, 0);
  DestroyWindow(window);
}

TEST(GraphEvents, GetEventWaitsForAnEventFromAnotherThread) {
  Chain chain;
  // The producer may win the race or lose it: the event is then either already queued or ends the
  // wait, and both must give S_OK.
  std::thread producer([&] { chain.source->SendEvent(EC_USER + 7, 1, 2); });
  LONG code = 0;
  LONG_PTR p1 = 0, p2 = 0;
  EXPECT_EQ(chain.events->GetEvent(&code, &p1, &p2, 30000), S_OK);
  producer.join();
  EXPECT_EQ(code, EC_USER + 7);
}

TEST(GraphEvents, StringParametersAreFreedByFreeEventParams) {
  Chain chain;
  // SendEvent takes over both strings. GetEvent passes them on to the caller, who gives them back
  // through FreeEventParams with the same code, since the code tells which parameters are strings.
  chain.source->SendEvent(EC_OLE_EVENT, LONG_PTR(SysAllocString(u"type")), LONG_PTR(SysAllocString(u"text")));
  // Here only the second parameter is a string; the first is a plain HRESULT and must not be
  // freed.
  chain.source->SendEvent(EC_ERRORABORTEX, E_FAIL, LONG_PTR(SysAllocString(u"why")));
  LONG code;
  LONG_PTR p1, p2;
  ASSERT_EQ(chain.events->GetEvent(&code, &p1, &p2, 0), S_OK);
  EXPECT_EQ(std::u16string(reinterpret_cast<BSTR>(p2)), u"text");
  EXPECT_EQ(chain.events->FreeEventParams(code, p1, p2), S_OK);
  // One left in the queue: the graph frees it when it goes (ASan sees leaks).
}

TEST(GraphEvents, CompletionComesOnceAfterTheLastRenderer) {
  Chain chain;
  ASSERT_EQ(chain.control->Run(), S_OK);
  // Clears whatever starting up has queued, so that the empty-queue checks below speak only of
  // completion.
  chain.Drain();
  LONG code;
  LONG_PTR p1, p2;
  // The graph holds back completion until both renderers have reported. It has to track which ones
  // did: counting events alone would reach two with the repeat on the next line.
  chain.renderer->SendEvent(EC_COMPLETE, S_OK, 0);
  chain.renderer->SendEvent(EC_COMPLETE, S_OK, 0);  // twice from one renderer
  chain.transform->SendEvent(EC_COMPLETE, S_OK, 0);  // not a renderer
  EXPECT_EQ(chain.events->GetEvent(&code, &p1, &p2, 0), E_ABORT);
  chain.renderer2->SendEvent(EC_COMPLETE, S_OK, 0);
  ASSERT_EQ(chain.events->GetEvent(&code, &p1, &p2, 0), S_OK);
  EXPECT_EQ(code, EC_COMPLETE);
  EXPECT_EQ(p1, S_OK);
  // The graph's own completion names no filter. When the default handling is off, this parameter
  // carries the renderer that sent the event, as checked further down.
  EXPECT_EQ(p2, 0);
  EXPECT_EQ(chain.events->GetEvent(&code, &p1, &p2, 0), E_ABORT);

  // A renderer whose window went away no longer counts.
  chain.control->Stop();
  // A new run starts with nobody complete; reports from the previous run must not carry over.
  chain.control->Run();
  // The event is used up by the graph, so the queue stays empty. From here on renderer2 is not
  // waited for, and the other renderer's report alone ends the run.
  chain.renderer2->SendEvent(EC_WINDOW_DESTROYED, LONG_PTR(Base(chain.renderer2.Get())), 0);
  EXPECT_EQ(chain.events->GetEvent(&code, &p1, &p2, 0), E_ABORT);
  // A renderer that ends with an error status still counts as ended: the wait succeeds and reports
  // EC_COMPLETE.
  chain.renderer->SendEvent(EC_COMPLETE, E_FAIL, 0);
  LONG done = 0;
  EXPECT_EQ(chain.events->WaitForCompletion(30000, &done), S_OK);
  EXPECT_EQ(done, EC_COMPLETE);

  // Without the default handling every renderer's event comes through.
  chain.control->Stop();
  ASSERT_EQ(chain.events->CancelDefaultHandling(EC_COMPLETE), S_OK);
  chain.control->Run();
  chain.renderer->SendEvent(EC_COMPLETE, S_OK, 0);
  ASSERT_EQ(chain.events->GetEvent(&code, &p1, &p2, 0), S_OK);
  EXPECT_EQ(code, EC_COMPLETE);
  EXPECT_EQ(p2, LONG_PTR(Base(chain.renderer.Get())));
  chain.events->RestoreDefaultHandling(EC_COMPLETE);
  // A stopped graph has nothing to complete.
  chain.control->Stop();
  EXPECT_EQ(chain.events->WaitForCompletion(0, &done), VFW_E_WRONG_STATE);
}

// Every run after a stop completes, whichever way the graph got there.
TEST(GraphEvents, EveryRunAfterAStopCompletes) {
  enum Step { kRun, kPause, kStop };
  // No completion is sent until the last step of each way. The graph must therefore be ready to
  // count again on a run entered from stopped, from paused, or by a pause that followed a stop.
  const std::vector<std::vector<Step>> ways = {
      {kRun, kStop, kPause, kRun},
      {kPause, kRun, kPause, kRun},
      {kPause, kStop, kPause, kRun},
      {kRun, kStop, kRun},
  };
  for (const std::vector<Step>& way : ways) {
    Chain chain;
    for (Step step : way) {
      const HRESULT hr = step == kRun     ? chain.control->Run()
                         : step == kPause ? chain.control->Pause()
                                          : chain.control->Stop();
      // S_FALSE would be wrong here, since no filter in this chain holds its pause.
      EXPECT_EQ(hr, S_OK);
    }
    chain.renderer->SendEvent(EC_COMPLETE, S_OK, 0);
    chain.renderer2->SendEvent(EC_COMPLETE, S_OK, 0);
    LONG code = 0;
    EXPECT_EQ(chain.events->WaitForCompletion(5000, &code), S_OK) << way.size();
    EXPECT_EQ(code, EC_COMPLETE);
  }
}

// Removing a filter while running leaves only the renderers still fed in the count; a
// graph left with none says it cannot complete.
TEST(GraphEvents, CompletionCountsTheRenderersStillFed) {
  struct Case {
    const char* removed;
    bool renderer2Completes;  // the one renderer still fed, if any, ends
    LONG expected;
  };
  // Taking out the transform cuts off renderer but leaves renderer2 fed by the source, so
  // renderer2 alone decides the end. Taking out the source starves both, and the graph has to
  // announce EC_ERRORABORT by itself.
  for (const Case& c : {Case{"transform", true, EC_COMPLETE}, Case{"source", false, EC_ERRORABORT}}) {
    SCOPED_TRACE(c.removed);
    Chain chain;
    ASSERT_EQ(chain.control->Run(), S_OK);
    chain.Drain();
    TestFilter* removed = std::string(c.removed) == "source" ? chain.source.Get() : chain.transform.Get();
    ASSERT_EQ(chain.graph->RemoveFilter(Base(removed)), S_OK);
    if (c.renderer2Completes) {
      LONG code = 0;
      // Removing the unfed renderer from the count must not by itself look like the end: renderer2
      // is still running.
      EXPECT_EQ(chain.events->WaitForCompletion(0, &code), E_ABORT);
      chain.renderer2->SendEvent(EC_COMPLETE, S_OK, 0);
    }
    LONG code = 0;
    ASSERT_EQ(chain.events->WaitForCompletion(5000, &code), S_OK);
    EXPECT_EQ(code, c.expected);
  }
}

// The graph's first clock is not a change of clock; replacing it is.
TEST(GraphEvents, ClockChangedOnlyForARealChange) {
  Chain chain;
  // Empties the queue and counts the clock changes among what it takes, so each call reports only
  // what has happened since the one before.
  auto clockEvents = [&] {
    int n = 0;
    LONG code;
    LONG_PTR p1, p2;
    while (chain.events->GetEvent(&code, &p1, &p2, 0) == S_OK) n += code == EC_CLOCK_CHANGED;
    return n;
  };
  ASSERT_EQ(chain.control->Run(), S_OK);
  EXPECT_EQ(clockEvents(), 0);
  ASSERT_EQ(chain.control->Stop(), S_OK);
  ASSERT_EQ(chain.control->Run(), S_OK);  // the same clock again
  EXPECT_EQ(clockEvents(), 0);
  ASSERT_EQ(chain.control->Stop(), S_OK);
  // A second system clock is a separate object from the one the graph chose, so setting it is a
  // change even though both tell the same kind of time.
  ComPtr<IReferenceClock> other;
  ASSERT_EQ(CoCreateInstance(CLSID_SystemClock, nullptr, CLSCTX_INPROC_SERVER, IID_IReferenceClock, other.AsOut()),
            S_OK);
  // Allowed only because the graph was stopped just above; while running or paused it would be
  // refused with VFW_E_NOT_STOPPED.
  ASSERT_EQ(chain.graph.As<IMediaFilter>()->SetSyncSource(other.Get()), S_OK);
  EXPECT_EQ(clockEvents(), 1);
}

// More events than the window's message queue holds: every event is still announced,
// to an application that takes one event per message.
TEST(GraphEvents, MessagesBeyondTheWindowsQueueAreOwedNotLost) {
  RegisterTestClasses();
  constexpr UINT kMessage = WM_APP + 2;
  constexpr int kEvents = 12000;  // the posted-message queue takes 10,000
  Chain chain;
  int messages = 0, taken = 0;
  HWND window = MakeWindow(0, {0, 0, 1, 1}, nullptr, [&](HWND, UINT m, WPARAM, LPARAM) -> std::optional<LRESULT> {
    if (m != kMessage) return std::nullopt;
    ++messages;
    LONG code;
    LONG_PTR p1, p2;
    // Takes one event for each message and never loops. A lost message would leave its event in
    // the queue for good, and taken would end below kEvents.
    if (chain.events->GetEvent(&code, &p1, &p2, 0) == S_OK) {
      EXPECT_EQ(p1, taken);
      ++taken;
    }
    return 0;
  });
  ASSERT_NE(window, nullptr);
  ASSERT_EQ(chain.events->SetNotifyWindow(OAHWND(window), kMessage, 0), S_OK);
  // All 12,000 events go out before this thread handles a message, so the posted queue fills at
  // 10,000 and the last 2,000 have to be announced later, as room appears.
  for (int i = 0; i < kEvents; ++i) ASSERT_EQ(chain.source->SendEvent(EC_USER, i, 0), S_OK);
  // The loop below uses PeekMessage, which returns when nothing is there. A missing message thus
  // ends the loop and fails the counts, where GetMessage would wait forever.
  MSG msg;
  while (taken < kEvents && PeekMessage(&msg, window, 0, 0, PM_REMOVE)) DispatchMessage(&msg);
  EXPECT_EQ(taken, kEvents);
  EXPECT_EQ(messages, kEvents);
  chain.events->SetNotifyWindow(0, 0, 0);
  DestroyWindow(window);
}

// The queue has a bound: beyond it new events are refused (their strings freed), and the
// end of a run still gets through.
TEST(GraphEvents, TheQueueIsBoundedAndTheEndStillArrives) {
  Chain chain;
  ASSERT_EQ(chain.control->Run(), S_OK);
  // The queue must be empty here, because the loop below expects room for exactly
  // kMaxQueuedEvents. One leftover event would make its last send fail.
  chain.Drain();
  for (size_t i = 0; i < GraphEvents::kMaxQueuedEvents; ++i) ASSERT_EQ(chain.source->SendEvent(EC_USER, 0, 0), S_OK);
  EXPECT_EQ(chain.source->SendEvent(EC_USER, 1, 0), E_OUTOFMEMORY);
  // Ownership of the strings passes to the graph even when it refuses the event, so the sender
  // does not free them on E_OUTOFMEMORY.
  EXPECT_EQ(chain.source->SendEvent(EC_OLE_EVENT, LONG_PTR(SysAllocString(u"a")), LONG_PTR(SysAllocString(u"b"))),
            E_OUTOFMEMORY);
  // The queue is still full at this point. Completion has to get in regardless, or an application
  // waiting for the end of the run would never see it.
  chain.renderer->SendEvent(EC_COMPLETE, S_OK, 0);
  chain.renderer2->SendEvent(EC_COMPLETE, S_OK, 0);
  LONG code = 0;
  EXPECT_EQ(chain.events->WaitForCompletion(5000, &code), S_OK);
  EXPECT_EQ(code, EC_COMPLETE);
}

TEST(GraphEvents, RepaintWhilePausedSeeksToTheCurrentPosition) {
  Chain chain;
  // Starts at a position the graph would not seek to, so the expected 0 cannot be a value that was
  // there before.
  chain.renderer->current = -1;
  ASSERT_EQ(chain.control->Pause(), S_OK);
  chain.Drain();
  chain.renderer->SendEvent(EC_REPAINT, 0, 0);
  // The graph seeks every renderer to where it stands (the stream time is 0 here).
  LONGLONG position = -1;
  // Waits for the seek instead of reading the position at once, since the seek need not have
  // happened by the time SendEvent returns.
  EXPECT_TRUE(chain.renderer->WaitForSeeks(1, &position));
  EXPECT_EQ(position, 0);
  LONG code;
  LONG_PTR p1, p2;
  // Handled by the graph: not queued.
  EXPECT_EQ(chain.events->GetEvent(&code, &p1, &p2, 0), E_ABORT);
  // Passed through when the default handling is cancelled.
  chain.events->CancelDefaultHandling(EC_REPAINT);
  chain.renderer->SendEvent(EC_REPAINT, 0, 0);
  ASSERT_EQ(chain.events->GetEvent(&code, &p1, &p2, 0), S_OK);
  EXPECT_EQ(code, EC_REPAINT);
}

TEST(GraphSeeking, PositionsAndRateReachEveryRenderer) {
  Chain chain;
  chain.renderer->duration = 100000000;
  chain.renderer2->duration = 120000000;
  chain.renderer2->extraCapabilities = AM_SEEKING_CanPlayBackwards;
  LONGLONG duration = 0;
  ASSERT_EQ(chain.seeking->GetDuration(&duration), S_OK);
  // The renderers last 10 s and 12 s in units of 100 ns; the graph is as long as the longer one.
  EXPECT_EQ(duration, 120000000);
  DWORD caps = 0;
  // The graph's capabilities are those all renderers share: one that can play backwards does not
  // make the graph able to.
  ASSERT_EQ(chain.seeking->GetCapabilities(&caps), S_OK);
  EXPECT_TRUE(caps & AM_SEEKING_CanSeekAbsolute);
  EXPECT_FALSE(caps & AM_SEEKING_CanPlayBackwards);  // only one renderer can
  DWORD ask = AM_SEEKING_CanSeekForwards | AM_SEEKING_CanPlayBackwards;
  // CheckCapabilities reduces the mask to what is available. S_FALSE says that only part of the
  // request was met: forwards stays, backwards is removed.
  EXPECT_EQ(chain.seeking->CheckCapabilities(&ask), S_FALSE);
  EXPECT_EQ(ask, DWORD(AM_SEEKING_CanSeekForwards));

  ASSERT_EQ(chain.control->Run(), S_OK);
  // Seeks to 3 s with a stop at 9 s. The 6 s between them leave ample room for the clock to
  // advance before the position is read back and compared with both.
  LONGLONG to = 30000000, end = 90000000;
  ASSERT_EQ(chain.seeking->SetPositions(&to, AM_SEEKING_AbsolutePositioning, &end, AM_SEEKING_AbsolutePositioning),
            S_OK);
  EXPECT_EQ(chain.renderer->current, to);
  EXPECT_EQ(chain.renderer2->current, to);
  EXPECT_EQ(chain.renderer2->stop, end);
  LONGLONG now = 0;
  ASSERT_EQ(chain.seeking->GetCurrentPosition(&now), S_OK);
  EXPECT_GE(now, to);
  EXPECT_LT(now, end);
  OAFilterState state;
  chain.control->GetState(0, &state);
  // Seeking a running graph may halt the filters for a moment, but it must leave the graph
  // running.
  EXPECT_EQ(state, State_Running);

  ASSERT_EQ(chain.seeking->SetRate(2.0), S_OK);
  EXPECT_EQ(chain.renderer->rate, 2.0);
  EXPECT_EQ(chain.renderer2->rate, 2.0);
  // A rate one renderer refuses is taken back from all.
  EXPECT_TRUE(FAILED(chain.seeking->SetRate(-1.0)));
  // Still 2.0, not -1.0: a failed SetRate leaves the renderers at the rate that was in force
  // before it.
  EXPECT_EQ(chain.renderer->rate, 2.0);
  EXPECT_EQ(chain.seeking->SetRate(0.0), E_INVALIDARG);

  ComPtr<IMediaPosition> position = chain.graph.As<IMediaPosition>();
  REFTIME seconds = 0;
  ASSERT_EQ(position->get_Duration(&seconds), S_OK);
  // IMediaPosition counts in seconds: 120,000,000 / 10,000,000 is 12.0. The other way round, 1.5 s
  // becomes 15,000,000 at the renderer.
  EXPECT_DOUBLE_EQ(seconds, 12.0);
  ASSERT_EQ(position->put_CurrentPosition(1.5), S_OK);
  EXPECT_EQ(chain.renderer->current, 15000000);
  LONG can = 0;
  position->CanSeekForward(&can);
  // Automation's true is -1, not 1.
  EXPECT_EQ(can, -1);
  double rate = 0;
  position->get_Rate(&rate);
  EXPECT_EQ(rate, 2.0);
}

TEST(GraphSeeking, AudioAndVideoInterfacesNeedAFilterThatHasThem) {
  Chain chain;
  LONG volume = 0;
  // The graph does offer the interface, since the query itself works. The call fails because it
  // has to be passed on to a filter, and none here supports it.
  EXPECT_EQ(chain.graph.As<IBasicAudio>()->get_Volume(&volume), E_NOINTERFACE);
  LONG w, h;
  EXPECT_EQ(chain.graph.As<IBasicVideo2>()->GetVideoSize(&w, &h), E_NOINTERFACE);
  EXPECT_EQ(chain.graph.As<IVideoWindow>()->put_Visible(0), E_NOINTERFACE);
}

TEST(GraphConfig, CacheFlagsAndRemovalThatLeavesPinsConnected) {
  Chain chain;
  ComPtr<IGraphConfig> config = chain.graph.As<IGraphConfig>();
  // Preset to a value other than 0, so the check shows that the call really wrote the flags.
  DWORD flags = 7;
  EXPECT_EQ(config->GetFilterFlags(Base(chain.transform.Get()), &flags), S_OK);
  EXPECT_EQ(flags, 0u);
  EXPECT_EQ(config->SetFilterFlags(Base(chain.transform.Get()), AM_FILTER_FLAGS_REMOVABLE), S_OK);
  EXPECT_EQ(config->GetFilterFlags(Base(chain.transform.Get()), &flags), S_OK);
  EXPECT_EQ(flags, DWORD(AM_FILTER_FLAGS_REMOVABLE));
  EXPECT_EQ(config->SetFilterFlags(Base(chain.transform.Get()), 0x10), E_INVALIDARG);

  // It has the same pin types as the transform, A in and B out, so it can take the transform's
  // place between source and renderer.
  auto spare = MakeFilter(Shape("spare", {A}, {B}));
  EXPECT_EQ(config->AddFilterToCache(Base(spare.Get())), S_OK);
  // A filter is cached once; adding it again changes nothing and says so with S_FALSE.
  EXPECT_EQ(config->AddFilterToCache(Base(spare.Get())), S_FALSE);
  ComPtr<IEnumFilters> cached;
  ASSERT_EQ(config->EnumCacheFilter(&cached), S_OK);
  // Next hands out a raw pointer with a reference that the caller owns, hence the Release below.
  IBaseFilter* got = nullptr;
  ULONG n = 0;
  ASSERT_EQ(cached->Next(1, &got, &n), S_OK);
  EXPECT_EQ(got, Base(spare.Get()));
  got->Release();

  // Reconnect the source to the renderer through the cached filter, caching the removed one.
  ASSERT_EQ(config->Reconnect(chain.source->Out(0), chain.renderer->In(), nullptr, nullptr, nullptr,
                              AM_GRAPH_CONFIG_RECONNECT_CACHE_REMOVED_FILTERS |
                                  AM_GRAPH_CONFIG_RECONNECT_USE_ONLY_CACHED_FILTERS),
            S_OK);
  // The filter that was bypassed has been taken out of the graph, not merely disconnected.
  EXPECT_EQ(chain.transform->Graph(), nullptr);
  ComPtr<IPin> peer = PeerOf(chain.source->Out(0));
  ComPtr<IBaseFilter> through = FilterOf(peer.Get());
  EXPECT_TRUE(through.Get() == Base(spare.Get()) || through.Get() == Base(chain.transform.Get()));
  EXPECT_TRUE(IsConnected(chain.renderer->In()));

  // Leaving the pins connected.
  ComPtr<IBaseFilter> middle = through;
  ASSERT_EQ(config->RemoveFilterEx(middle.Get(), REMFILTERF_LEAVECONNECTED), S_OK);
  // An ordinary removal breaks the connections of the filter; with this flag the source's pin
  // stays connected to a filter no longer in the graph.
  EXPECT_TRUE(IsConnected(chain.source->Out(0)));
  EXPECT_EQ(config->RemoveFilterFromCache(Base(spare.Get())) == S_OK ||
                config->RemoveFilterFromCache(Base(chain.transform.Get())) == S_OK,
            true);
}

TEST(GraphConfig, APinReconnectsItsFilterFromInsideItsOwnConnection) {
  auto graph = NewGraph();
  auto src = MakeFilter(Shape("src", {}, {A}));
  auto mid = MakeFilter(Shape("mid", {A}, {B}));
  auto sink = MakeFilter(Shape("sink", {B}, {}));
  for (TestFilter* f : {src.Get(), mid.Get(), sink.Get()}) graph->AddFilter(Base(f), nullptr);
  // The downstream side is connected first, so that an existing connection is there to be remade
  // when the input pin gets its own.
  ASSERT_EQ(graph->ConnectDirect(mid->Out(), sink->In(), nullptr), S_OK);
  // As a transform does when its input type changes what its output offers.
  HRESULT inner = E_FAIL;
  // The callback runs while the graph is in the middle of ConnectDirect, so Reconnect enters the
  // graph again from within its own call. It must neither deadlock nor undo the connection being
  // made.
  mid->In()->onReceive = [&] { inner = graph->Reconnect(mid->Out()); };
  ASSERT_EQ(graph->ConnectDirect(src->Out(), mid->In(), nullptr), S_OK);
  // The callback refers to locals of this test, so it is removed as soon as it has served.
  mid->In()->onReceive = nullptr;
  EXPECT_EQ(inner, S_OK);
  EXPECT_TRUE(IsConnected(sink->In()));
  EXPECT_TRUE(IsConnected(mid->In()));
}

TEST(GraphConfig, AStreamingThreadReconnectsWhileTheGraphStopsItsFilter) {
  Chain chain;
  ComPtr<IGraphConfig> config = chain.graph.As<IGraphConfig>();
  ASSERT_EQ(chain.control->Run(), S_OK);
  HRESULT reconnected = E_FAIL;
  // The source's Stop waits for its "streaming thread", which is reconnecting the pin.
  chain.source->onStop = [&] {
    // A packaged_task gives a future that can be waited on with a limit. The future of std::async
    // would block in its destructor, and a plain join has no timeout.
    std::packaged_task<HRESULT()> task(
        [&] { return config->Reconnect(chain.source->Out(1), nullptr, nullptr, nullptr, nullptr, 0); });
    std::future<HRESULT> done = task.get_future();
    std::thread streaming(std::move(task));
    if (done.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
      // A failed check would not help here: the thread is stuck and could be neither joined nor
      // abandoned. Ending the process with a message beats hanging the whole test run.
      std::fprintf(stderr, "Reconnect from the streaming thread is blocked by the stopping graph\n");
      std::abort();
    }
    streaming.join();
    reconnected = done.get();
  };
  EXPECT_EQ(chain.control->Stop(), S_OK);
  // The destructor of Chain calls Stop once more, after the locals that the callback refers to are
  // gone, so it has to be removed first.
  chain.source->onStop = nullptr;
  EXPECT_EQ(reconnected, S_OK);
  EXPECT_TRUE(IsConnected(chain.renderer2->In()));
}

TEST(GraphState, ControlFromOneThreadWhileOthersAskAndNotify) {
  Chain chain;
  std::atomic<bool> done{false};
  std::thread asker([&] {
    while (!done) {
      OAFilterState state;
      // The result is ignored because any state, including one in transition, is right at this
      // moment. The point is that asking neither blocks nor crashes.
      chain.control->GetState(0, &state);
      LONGLONG position;
      chain.seeking->GetCurrentPosition(&position);
      // Changes of state must not disturb the list of filters: all four are seen at any time.
      EXPECT_GE(FilterNames(chain.graph.Get()).size(), 4u);
    }
  });
  std::thread notifier([&] {
    while (!done) {
      // Completions arrive in every state, also while the graph is stopped. Results are ignored,
      // since nobody takes events during the loop and the bounded queue may fill up and refuse
      // some.
      chain.renderer->SendEvent(EC_COMPLETE, S_OK, 0);
      chain.renderer2->SendEvent(EC_COMPLETE, S_OK, 0);
      chain.source->SendEvent(EC_USER, 0, 0);
    }
  });
  for (int i = 0; i < 100; ++i) {
    EXPECT_TRUE(SUCCEEDED(chain.control->Run()));
    EXPECT_TRUE(SUCCEEDED(chain.control->Pause()));
    LONGLONG to = 0;
    // Only the current position is set; NoPositioning leaves the stop position alone, which is why
    // its pointer may be null.
    chain.seeking->SetPositions(&to, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning);
    EXPECT_TRUE(SUCCEEDED(chain.control->Stop()));
  }
  // Both threads use the chain and this flag by reference, so they must be joined before the final
  // checks and before either goes out of scope.
  done = true;
  asker.join();
  notifier.join();
  // However the calls interleaved, the last Stop has to hold for every filter.
  for (TestFilter* f : {chain.source.Get(), chain.transform.Get(), chain.renderer.Get(), chain.renderer2.Get()})
    EXPECT_EQ(f->State(), State_Stopped);
  chain.Drain();
}

}  // namespace
