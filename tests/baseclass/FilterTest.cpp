// The base filter: state changes driven into the pins, clock and stream time, graph
// membership, pin lookup, events, and the pin enumerator.
#include "Fixture.h"

namespace kinetra::test {
namespace {

using Filter = BaseClassTest;

// Source (outputs) -> sink (inputs), pin i to pin i, all offering and accepting SUBTYPE_A.
struct Chain {
  // Connects the pins pairwise, because pins without a peer are not called on state changes. Both
  // logs are emptied at the end, so a test sees only the calls that its own actions cause.
  Chain(TestGraph* graph, int pins) : source(Hold(new TTestFilter(0, pins, "Source"))),
                                       sink(Hold(new TTestFilter(pins, 0, "Sink"))) {
    graph->AddFilter(source->AsFilter(), u"Source");
    graph->AddFilter(sink->AsFilter(), u"Sink");
    for (int i = 0; i < pins; ++i) {
      source->Out(i)->script.offered.emplace_back(MEDIATYPE_Video, SUBTYPE_A);
      EXPECT_EQ(graph->ConnectDirect(source->Out(i), sink->In(i), nullptr), S_OK);
    }
    source->TakeLog();
    sink->TakeLog();
  }
  ComPtr<TTestFilter> source;
  ComPtr<TTestFilter> sink;
};

// The timeout of 0 combined with S_OK means the filter must already have settled in the state it
// reports; a transition still in progress would fail the check.
FILTER_STATE StateOf(TBCBaseFilter* f) {
  FILTER_STATE s;
  EXPECT_EQ(f->GetState(0, &s), S_OK);
  return s;
}

TEST_F(Filter, RunFromStoppedActivatesThenRunsPinsInOrder) {
  Chain chain(graph.Get(), 2);
  ASSERT_EQ(chain.source->Run(100), S_OK);
  // Run on a stopped filter pauses it first: both pins become active before either is told to run.
  EXPECT_EQ(chain.source->TakeLog(), (std::vector<std::string>{"Out0.Active", "Out1.Active", "Out0.Run", "Out1.Run"}));
  EXPECT_EQ(StateOf(chain.source.Get()), State_Running);
  EXPECT_EQ(chain.source->FStart, 100);
  EXPECT_TRUE(chain.source->IsActive());
  // Running again only renews the start time.
  ASSERT_EQ(chain.source->Run(250), S_OK);
  EXPECT_TRUE(chain.source->TakeLog().empty());
  // The second Run reaches no pin, yet the later start time must be stored because stream time is
  // computed from it.
  EXPECT_EQ(chain.source->FStart, 250);
  // Paused from running calls no pin.
  ASSERT_EQ(chain.source->Pause(), S_OK);
  EXPECT_TRUE(chain.source->TakeLog().empty());
  EXPECT_EQ(StateOf(chain.source.Get()), State_Paused);
  ASSERT_EQ(chain.source->Stop(), S_OK);
  EXPECT_EQ(chain.source->TakeLog(), (std::vector<std::string>{"Out0.Inactive", "Out1.Inactive"}));
}

TEST_F(Filter, UnconnectedPinsAreNotCalled) {
  auto filter = Hold(new TTestFilter(1, 1));
  // Neither pin has a peer, so the state changes succeed without a single pin call in the log.
  ASSERT_EQ(filter->Run(0), S_OK);
  ASSERT_EQ(filter->Stop(), S_OK);
  EXPECT_TRUE(filter->TakeLog().empty());
}

TEST_F(Filter, FailedPauseRollsBackAndStaysStopped) {
  Chain chain(graph.Get(), 2);
  chain.source->Out(1)->script.active = E_OUTOFMEMORY;
  EXPECT_EQ(chain.source->Pause(), E_OUTOFMEMORY);
  EXPECT_EQ(StateOf(chain.source.Get()), State_Stopped);
  // Out1 refuses to become active, so only Out0, which had succeeded, is undone. Out1 gets no
  // Inactive call for an activation that never took place.
  EXPECT_EQ(chain.source->TakeLog(), (std::vector<std::string>{"Out0.Active", "Out1.Active", "Out0.Inactive"}));
  // The first pin's allocator was decommitted again: no buffers while stopped.
  ComPtr<IMediaSample> sample;
  EXPECT_TRUE(FAILED(chain.source->Out(0)->GetDeliveryBuffer(&sample, nullptr, nullptr, AM_GBF_NOWAIT)));
  // Run fails the same way and stays stopped.
  EXPECT_EQ(chain.source->Run(0), E_OUTOFMEMORY);
  // Run pauses a stopped filter first, so it meets the same refusal and no pin gets as far as Run.
  EXPECT_EQ(StateOf(chain.source.Get()), State_Stopped);
}

TEST_F(Filter, FailedPinRunLeavesTheFilterPaused) {
  Chain chain(graph.Get(), 2);
  chain.source->Out(0)->script.run = E_ACCESSDENIED;
  EXPECT_EQ(chain.source->Run(0), E_ACCESSDENIED);
  // The refusal by Out0 ends the loop before Out1 is reached. The pause had already succeeded and
  // is not rolled back, which leaves the filter paused.
  EXPECT_EQ(chain.source->TakeLog(), (std::vector<std::string>{"Out0.Active", "Out1.Active", "Out0.Run"}));
  EXPECT_EQ(StateOf(chain.source.Get()), State_Paused);
  chain.source->Out(0)->script.run = S_OK;
  EXPECT_EQ(chain.source->Run(0), S_OK);
  // A retry from the paused state does not activate the pins again, but it calls Run on both,
  // including the one that refused before.
  EXPECT_EQ(chain.source->TakeLog(), (std::vector<std::string>{"Out0.Run", "Out1.Run"}));
}

TEST_F(Filter, StopReportsTheFirstFailureAndAlwaysStops) {
  Chain chain(graph.Get(), 2);
  ASSERT_EQ(chain.source->Pause(), S_OK);
  chain.source->Out(0)->script.inactive = E_ACCESSDENIED;
  chain.source->Out(1)->script.inactive = E_OUTOFMEMORY;
  chain.source->TakeLog();
  // Out0 fails first, so its E_ACCESSDENIED is returned. Out1 is still made inactive, and its
  // E_OUTOFMEMORY is dropped.
  EXPECT_EQ(chain.source->Stop(), E_ACCESSDENIED);
  EXPECT_EQ(chain.source->TakeLog(), (std::vector<std::string>{"Out0.Inactive", "Out1.Inactive"}));
  EXPECT_EQ(StateOf(chain.source.Get()), State_Stopped);
  chain.source->Out(0)->script.inactive = S_OK;
  chain.source->Out(1)->script.inactive = S_OK;
}

TEST_F(Filter, QueryFilterInfoCutsLongNames) {
  auto filter = Hold(new TTestFilter(0, 0));
  FILTER_INFO info;
  ASSERT_EQ(filter->QueryFilterInfo(&info), S_OK);
  EXPECT_EQ(info.achName[0], 0);
  EXPECT_EQ(info.pGraph, nullptr);

  const std::u16string longName(200, u'n');
  graph->AddFilter(filter->AsFilter(), longName.c_str());
  ASSERT_EQ(filter->QueryFilterInfo(&info), S_OK);
  // The name array in FILTER_INFO holds 128 characters, so 127 of the 200 fit beside the
  // terminator.
  EXPECT_EQ(std::u16string(info.achName), longName.substr(0, 127));
  ASSERT_EQ(info.pGraph, static_cast<IFilterGraph*>(graph.Get()));
  // QueryFilterInfo hands out a counted graph pointer; without this Release the graph would stay
  // alive.
  info.pGraph->Release();

  graph->RemoveFilter(filter->AsFilter());
  // Leaving the graph clears the graph pointer, the event sink and the name together, so a removed
  // filter has nowhere left to send events.
  EXPECT_EQ(filter->FGraph, nullptr);
  EXPECT_EQ(filter->FSink, nullptr);
  EXPECT_TRUE(filter->FFilterName.empty());
}

TEST_F(Filter, FindPinIsCaseSensitive) {
  auto filter = Hold(new TTestFilter(1, 1));
  ComPtr<IPin> pin;
  ASSERT_EQ(filter->FindPin(u"Out0", &pin), S_OK);
  EXPECT_EQ(pin.Get(), static_cast<IPin*>(filter->Out(0)));
  EXPECT_EQ(filter->FindPin(u"out0", &pin), VFW_E_NOT_FOUND);
  // Nothing of the earlier successful search may remain in the pointer after a failed one.
  EXPECT_EQ(pin.Get(), nullptr);
}

TEST_F(Filter, NotifyEventNeedsASinkAndNamesTheFilterOnCompletion) {
  auto filter = Hold(new TTestFilter(0, 0));
  EXPECT_EQ(filter->NotifyEvent(EC_COMPLETE, 0, 0), E_NOTIMPL);
  graph->AddFilter(filter->AsFilter(), u"F");
  // For EC_COMPLETE the filter puts its own IBaseFilter pointer in place of the second parameter,
  // so 12345 does not arrive. Other events, such as the next one, pass both values on unchanged.
  EXPECT_EQ(filter->NotifyEvent(EC_COMPLETE, S_OK, 12345), S_OK);
  EXPECT_EQ(filter->NotifyEvent(EC_ERRORABORT, E_FAIL, 12345), S_OK);
  const auto events = graph->Events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].param2, reinterpret_cast<LONG_PTR>(filter->AsFilter()));
  EXPECT_EQ(events[1].param2, 12345);
  EXPECT_EQ(events[1].param1, E_FAIL);
}

TEST_F(Filter, ClockAndStreamTime) {
  auto filter = Hold(new TTestFilter(0, 0));
  REFERENCE_TIME t = 0;
  EXPECT_EQ(filter->StreamTime(&t), VFW_E_NO_CLOCK);
  ComPtr<IReferenceClock> clock;
  // Having no clock is a valid answer here, S_OK with a null pointer, whereas StreamTime needs a
  // clock and fails.
  EXPECT_EQ(filter->GetSyncSource(&clock), S_OK);
  EXPECT_EQ(clock.Get(), nullptr);

  graph->AddFilter(filter->AsFilter(), u"F");
  // The graph hands its clock to the filter it already holds, so the filter is added first.
  ASSERT_EQ(graph->SetDefaultSyncSource(), S_OK);
  ASSERT_EQ(filter->GetSyncSource(&clock), S_OK);
  EXPECT_EQ(clock.Get(), static_cast<IReferenceClock*>(graph->Clock()));
  graph->Clock()->SetTime(1000);
  ASSERT_EQ(filter->Run(400), S_OK);
  ASSERT_EQ(filter->StreamTime(&t), S_OK);
  // Stream time is the clock's time less the start time given to Run: 1000 - 400 = 600.
  EXPECT_EQ(t, 600);
  graph->Clock()->failure = E_UNEXPECTED;
  // An error from the clock is passed on as it is and not turned into VFW_E_NO_CLOCK.
  EXPECT_EQ(filter->StreamTime(&t), E_UNEXPECTED);
  graph->Clock()->failure = S_OK;
  EXPECT_EQ(filter->SetSyncSource(nullptr), S_OK);
  EXPECT_EQ(filter->StreamTime(&t), VFW_E_NO_CLOCK);
}

TEST_F(Filter, ReconnectPinGoesThroughTheGraph) {
  auto filter = Hold(new TTestFilter(0, 1));
  // Outside a graph there is nobody to ask for the reconnection, which is reported as
  // E_NOINTERFACE.
  EXPECT_EQ(filter->ReconnectPin(filter->Out(0), nullptr), E_NOINTERFACE);
  graph->AddFilter(filter->AsFilter(), u"F");
  // The test graph has no IFilterGraph2: its Reconnect answers.
  EXPECT_EQ(filter->ReconnectPin(filter->Out(0), nullptr), E_NOTIMPL);
}

TEST_F(Filter, RegisterWithoutAFactoryInTheModule) {
  auto filter = Hold(new TTestFilter(0, 0));
  // No factory in this program carries the filter's class id, so there is nothing to register.
  // S_FALSE tells this apart from a failed registration.
  EXPECT_EQ(filter->Register(), S_FALSE);
  EXPECT_EQ(filter->Unregister(), S_FALSE);
}

// ---- pin enumerator ------------------------------------------------------------------

std::vector<IPin*> NextAll(IEnumPins* e, ULONG count, HRESULT expected) {
  std::vector<IPin*> pins(count, nullptr);
  // Next must overwrite this even when it returns S_FALSE, because the value becomes the size of
  // the result.
  ULONG fetched = 99;
  EXPECT_EQ(e->Next(count, pins.data(), &fetched), expected);
  pins.resize(fetched);
  // Each pin from Next carries a reference, which is given back here. The returned pointers serve
  // for comparison and stay valid only while the caller holds the filter.
  for (IPin* p : pins) p->Release();
  return pins;
}

TEST_F(Filter, EnumeratesPinsInOrder) {
  auto filter = Hold(new TTestFilter(1, 2));
  ComPtr<IEnumPins> e;
  ASSERT_EQ(filter->EnumPins(&e), S_OK);
  EXPECT_EQ(NextAll(e.Get(), 2, S_OK),
            (std::vector<IPin*>{static_cast<IPin*>(filter->In(0)), static_cast<IPin*>(filter->Out(0))}));
  EXPECT_EQ(NextAll(e.Get(), 2, S_FALSE), (std::vector<IPin*>{static_cast<IPin*>(filter->Out(1))}));
  EXPECT_EQ(NextAll(e.Get(), 1, S_FALSE).size(), 0u);

  IPin* pins[2];
  // With more than one pin requested, a caller could not tell how many slots were filled, so the
  // count may not be null.
  EXPECT_EQ(e->Next(2, pins, nullptr), E_INVALIDARG);
  ASSERT_EQ(e->Reset(), S_OK);
  // Skipping 4 of 3 pins fails and leaves the position at the start; otherwise the Skip(3) that
  // follows could not succeed.
  EXPECT_EQ(e->Skip(4), S_FALSE);
  EXPECT_EQ(e->Skip(3), S_OK);
  ASSERT_EQ(e->Reset(), S_OK);
  EXPECT_EQ(e->Skip(1), S_OK);
  ComPtr<IEnumPins> copy;
  ASSERT_EQ(e->Clone(&copy), S_OK);
  // The copy starts at the position of the original, after one pin, and then moves on its own: the
  // original returns Out0 again below.
  EXPECT_EQ(NextAll(copy.Get(), 1, S_OK), (std::vector<IPin*>{static_cast<IPin*>(filter->Out(0))}));
  // A single pin without a fetched count is allowed.
  ASSERT_EQ(e->Next(1, pins, nullptr), S_OK);
  EXPECT_EQ(pins[0], static_cast<IPin*>(filter->Out(0)));
  pins[0]->Release();
}

TEST_F(Filter, EnumeratorOutOfSyncRestartsWithoutRepeatingPins) {
  auto filter = Hold(new TTestFilter(1, 1));
  ComPtr<IEnumPins> e;
  ASSERT_EQ(filter->EnumPins(&e), S_OK);
  EXPECT_EQ(NextAll(e.Get(), 1, S_OK), (std::vector<IPin*>{static_cast<IPin*>(filter->In(0))}));
  // Changes the filter's pins behind the enumerator's back, which makes its position meaningless.
  TTestOutputPin* added = filter->AddOutput(u"Extra");
  EXPECT_EQ(e->Skip(1), VFW_E_ENUM_OUT_OF_SYNC);
  ComPtr<IEnumPins> copy;
  EXPECT_EQ(e->Clone(&copy), VFW_E_ENUM_OUT_OF_SYNC);
  EXPECT_EQ(copy.Get(), nullptr);
  // Next starts over and hands out only the pins not yet returned.
  EXPECT_EQ(NextAll(e.Get(), 3, S_FALSE),
            (std::vector<IPin*>{static_cast<IPin*>(filter->Out(0)), static_cast<IPin*>(added)}));
  // Next has taken over the changed pin list, so the enumerator is in step again and can be
  // cloned.
  EXPECT_EQ(e->Clone(&copy), S_OK);
  ASSERT_EQ(e->Reset(), S_OK);
  // Reset also forgets which pins were returned, so In0 appears again along with Out0 and Extra.
  EXPECT_EQ(NextAll(e.Get(), 3, S_OK).size(), 3u);
}

TEST_F(Filter, MissingPinGivesBackWhatTheCallHandedOut) {
  auto filter = Hold(new TTestFilter(1, 2));
  ComPtr<IEnumPins> e;
  ASSERT_EQ(filter->EnumPins(&e), S_OK);
  const LONG refs = filter->RefCount();
  // Makes the pin at index 2 unavailable, so Next fails after it has already fetched the first
  // two.
  filter->hideFrom = 2;
  IPin* pins[3] = {};
  ULONG fetched = 7;
  EXPECT_EQ(e->Next(3, pins, &fetched), VFW_E_ENUM_OUT_OF_SYNC);
  EXPECT_EQ(fetched, 0u);
  EXPECT_EQ(pins[0], nullptr);
  EXPECT_EQ(pins[1], nullptr);
  // A pin's references count on the filter, so this total shows whether the failed call released
  // both pins it had fetched.
  EXPECT_EQ(filter->RefCount(), refs) << "handed-out pins leaked";
  EXPECT_EQ(filter->In(0)->FRef, 0);
  filter->hideFrom = -1;
  // The pins given back were not marked as returned.
  ASSERT_EQ(e->Reset(), S_OK);
  EXPECT_EQ(NextAll(e.Get(), 3, S_OK).size(), 3u);
}

TEST_F(Filter, EnumeratorKeepsTheFilterAlive) {
  auto* filter = new TTestFilter(0, 1);
  IEnumPins* e = nullptr;
  {
    auto held = Hold(filter);
    ASSERT_EQ(filter->EnumPins(&e), S_OK);
  }
  // The local holder is gone, so the one reference left is the enumerator's.
  EXPECT_EQ(filter->RefCount(), 1);
  IPin* pin = nullptr;
  ASSERT_EQ(e->Next(1, &pin, nullptr), S_OK);
  e->Release();
  EXPECT_EQ(filter->RefCount(), 1) << "the pin's reference is the filter's";
  // This was the last reference, so the filter goes and takes the pin with it; neither pointer may
  // be used afterwards.
  pin->Release();
}

TEST(FilterDeath, DestroyingAConnectedPinIsABrokenInvariant) {
  // In this style googletest starts the test binary afresh for the child process instead of only
  // forking, so threads of the parent do not disturb it.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The statement runs in the child, whose objects never enter this process's count. If Connect
  // failed, the child would exit normally and the test would fail.
  EXPECT_DEATH(
      {
        auto up = Hold(new TTestFilter(0, 1));
        auto down = Hold(new TTestFilter(1, 0));
        up->Out(0)->script.offered.emplace_back(MEDIATYPE_Video, SUBTYPE_A);
        if (up->Out(0)->Connect(down->In(0), nullptr) == S_OK) up->RemoveLastPin();
      },
      "Pin destroyed while connected \\(BaseClass, line");
}

}  // namespace
}  // namespace kinetra::test
