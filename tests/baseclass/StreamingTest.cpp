// The allocator decision, sample delivery and reception, stream control through a
// pass-through filter, in-stream type changes, quality messages.
#include "Fixture.h"
#include "module/PassThrough.h"

namespace kinetra::test {
namespace {

// A sample that offers only IMediaSample, over a sample of the memory allocator.
class PlainSample final : public ComObject<IMediaSample> {
 public:
  // Shares ownership of the wrapped sample and forwards to it, so flags and times set on the inner
  // sample show through. A receiver has to gather the properties one getter at a time.
  explicit PlainSample(ComPtr<IMediaSample> inner) : inner_(std::move(inner)) {}
  HRESULT GetPointer(BYTE** buffer) override { return inner_->GetPointer(buffer); }
  LONG GetSize() override { return inner_->GetSize(); }
  HRESULT GetTime(REFERENCE_TIME* start, REFERENCE_TIME* stop) override {
    // The failure path leaves start and stop unwritten, so a receiver that keeps its variables
    // between samples would see the old times.
    return failTime ? VFW_E_SAMPLE_TIME_NOT_SET : inner_->GetTime(start, stop);
  }
  HRESULT SetTime(REFERENCE_TIME* start, REFERENCE_TIME* stop) override { return inner_->SetTime(start, stop); }
  HRESULT IsSyncPoint() override { return inner_->IsSyncPoint(); }
  HRESULT SetSyncPoint(BOOL v) override { return inner_->SetSyncPoint(v); }
  HRESULT IsPreroll() override { return inner_->IsPreroll(); }
  HRESULT SetPreroll(BOOL v) override { return inner_->SetPreroll(v); }
  LONG GetActualDataLength() override { return inner_->GetActualDataLength(); }
  HRESULT SetActualDataLength(LONG n) override { return inner_->SetActualDataLength(n); }
  HRESULT GetMediaType(AM_MEDIA_TYPE** pmt) override { return inner_->GetMediaType(pmt); }
  HRESULT SetMediaType(AM_MEDIA_TYPE* pmt) override { return inner_->SetMediaType(pmt); }
  HRESULT IsDiscontinuity() override { return inner_->IsDiscontinuity(); }
  HRESULT SetDiscontinuity(BOOL v) override { return inner_->SetDiscontinuity(v); }
  HRESULT GetMediaTime(LONGLONG* a, LONGLONG* b) override { return inner_->GetMediaTime(a, b); }
  HRESULT SetMediaTime(LONGLONG* a, LONGLONG* b) override { return inner_->SetMediaTime(a, b); }
  bool failTime = false;

 private:
  ComPtr<IMediaSample> inner_;
};

// source -> sink, connected with SUBTYPE_A.
class Streaming : public BaseClassTest {
 protected:
  // Leaves the pins unconnected on purpose: tests script allocator behaviour first and then call
  // Connect, since the allocator is settled while connecting.
  void SetUp() override {
    graph->AddFilter(source->AsFilter(), u"Source");
    graph->AddFilter(sink->AsFilter(), u"Sink");
    out()->script.offered.emplace_back(MEDIATYPE_Video, SUBTYPE_A);
  }
  void TearDown() override {
    source.Reset();
    sink.Reset();
    BaseClassTest::TearDown();
  }
  // A failed ASSERT returns from this helper only; the calling test goes on.
  void Connect() { ASSERT_EQ(graph->ConnectDirect(out(), in(), nullptr), S_OK); }
  TTestOutputPin* out() { return source->Out(0); }
  TTestInputPin* in() { return sink->In(0); }
  // Needs a connected output pin and a paused or running graph, because a stopped one has its
  // allocator decommitted. The check is an EXPECT, as ASSERT cannot be used in a function that
  // returns a value; on failure the caller gets what the call left in sample.
  ComPtr<IMediaSample> Buffer() {
    ComPtr<IMediaSample> sample;
    EXPECT_EQ(out()->GetDeliveryBuffer(&sample, nullptr, nullptr, 0), S_OK);
    return sample;
  }

  ComPtr<TTestFilter> source = Hold(new TTestFilter(0, 1, "Source"));
  ComPtr<TTestFilter> sink = Hold(new TTestFilter(1, 0, "Sink"));
};

TEST_F(Streaming, TheInputPinsAllocatorWithItsRequirements) {
  in()->hasRequirements = true;
  // In field order: 3 buffers of 1000 bytes, alignment 0 and a prefix of 8.
  in()->requirements = {3, 1000, 0, 8};
  Connect();
  EXPECT_EQ(out()->lastRequest.cBuffers, 3);
  EXPECT_EQ(out()->lastRequest.cbBuffer, 1000);
  EXPECT_EQ(out()->lastRequest.cbAlign, 1) << "alignment 0 becomes 1";
  EXPECT_EQ(out()->lastRequest.cbPrefix, 8);
  // The input pin's allocator was accepted, so the output pin never had to make its own. Both pins
  // must end up holding the very allocator the input pin handed out.
  EXPECT_EQ(out()->initAllocatorCalls, 0);
  ASSERT_NE(out()->FAllocator, nullptr);
  EXPECT_EQ(out()->FAllocator, in()->handedOut);
  EXPECT_EQ(in()->FAllocator, out()->FAllocator);
  EXPECT_FALSE(in()->IsReadOnly());
  ALLOCATOR_PROPERTIES props{};
  out()->FAllocator->GetProperties(&props);
  EXPECT_EQ(props.cBuffers, 3);
  // The requirements are a starting point, not the final size: 1000 bytes were asked for, and the
  // allocator ends up with at least 4096.
  EXPECT_GE(props.cbBuffer, 4096);
}

TEST_F(Streaming, WithoutRequirementsTheRequestIsEmpty) {
  Connect();
  EXPECT_EQ(out()->lastRequest.cBuffers, 0);
  EXPECT_EQ(out()->lastRequest.cbBuffer, 0);
  // Even with nothing requested the alignment is 1, since 0 is not a usable alignment.
  EXPECT_EQ(out()->lastRequest.cbAlign, 1);
}

// The common end of DecideBufferSize: the request raised to the least values, the
// allocator's answer checked against what the pin needs.
TEST(BufferProperties, RaisedRequestAndCheckedAnswer) {
  ComPtr<IMemAllocator> allocator;
  ASSERT_EQ(CreateMemoryAllocator(&allocator), S_OK);
  ALLOCATOR_PROPERTIES request{1, 100, 0, 0};
  // Each value is raised on its own: 1 buffer becomes 3, 100 bytes become 5000 and alignment 0
  // becomes 1. The request is changed in place, so the caller sees what was asked for.
  ASSERT_EQ(SetBuffersAtLeast(allocator.Get(), &request, 3, 5000), S_OK);
  EXPECT_EQ(request.cBuffers, 3);
  EXPECT_EQ(request.cbBuffer, 5000);
  EXPECT_EQ(request.cbAlign, 1);
  ALLOCATOR_PROPERTIES given{};
  ASSERT_EQ(allocator->GetProperties(&given), S_OK);
  EXPECT_EQ(given.cBuffers, 3);
  // The allocator may round the size up, so only a lower bound can be checked, while the buffer
  // count must match.
  EXPECT_GE(given.cbBuffer, 5000);

  request = {6, 9000, 1, 0};
  ASSERT_EQ(SetBuffersAtLeast(allocator.Get(), &request, 2, 10), S_OK);
  EXPECT_EQ(request.cBuffers, 6) << "a larger request is kept";
  EXPECT_EQ(request.cbBuffer, 9000);

  // Every case asks for the same 2 buffers of 4096 bytes; only the least acceptable answer varies.
  // The call fails when the allocator's answer has too few buffers, too small ones (1 << 20 is
  // 1048576 bytes) or too coarse a need for alignment.
  struct Case {
    ALLOCATOR_PROPERTIES least;
    HRESULT hr;
  } cases[] = {
      {{2, 4096, 1, 0}, S_OK},
      {{3, 4096, 1, 0}, E_FAIL},
      {{2, 1 << 20, 1, 0}, E_FAIL},
      {{2, 4096, 1 << 20, 0}, E_FAIL},
  };
  for (const Case& c : cases) {
    // Built afresh for each case because it is passed by pointer and could be changed by the call.
    ALLOCATOR_PROPERTIES asked{2, 4096, 1, 0};
    EXPECT_EQ(SetCheckedProperties(allocator.Get(), &asked, c.least), c.hr)
        << c.least.cBuffers << " x " << c.least.cbBuffer << " aligned " << c.least.cbAlign;
  }
}

TEST_F(Streaming, OwnAllocatorWhenTheInputPinsFails) {
  struct Case {
    const char* what;
    bool refuseOwn;
    HRESULT getAllocator;
  };
  // Two ways to lose the input pin's allocator: it is handed out and then refused by the pin
  // itself, or GetAllocator fails outright. Both must lead to exactly one InitAllocator call and
  // one allocator shared by both pins.
  for (const Case& c : {Case{"its own allocator refused", true, S_OK}, Case{"no allocator", false, E_OUTOFMEMORY}}) {
    in()->refuseOwnAllocator = c.refuseOwn;
    in()->getAllocator = c.getAllocator;
    // Clears the pointer from the round before, since the second case hands out nothing and would
    // otherwise be compared with a stale address.
    in()->handedOut = nullptr;
    out()->initAllocatorCalls = 0;
    Connect();
    EXPECT_EQ(out()->initAllocatorCalls, 1) << c.what;
    ASSERT_NE(out()->FAllocator, nullptr);
    EXPECT_NE(out()->FAllocator, in()->handedOut) << c.what;
    EXPECT_EQ(in()->FAllocator, out()->FAllocator) << c.what;
    graph->Disconnect(out());
    graph->Disconnect(in());
  }
}

TEST_F(Streaming, BufferSizeRefusedEverywhereFailsTheConnection) {
  // The failure hits the input pin's allocator and then the output pin's own, as the single
  // InitAllocator call shows. The original error code comes back, and neither pin stays connected.
  out()->decideBufferSize = E_OUTOFMEMORY;
  EXPECT_EQ(graph->ConnectDirect(out(), in(), nullptr), E_OUTOFMEMORY);
  EXPECT_EQ(out()->initAllocatorCalls, 1);
  EXPECT_FALSE(out()->IsConnected());
  EXPECT_FALSE(in()->IsConnected());
  EXPECT_EQ(out()->FAllocator, nullptr);
}

TEST_F(Streaming, UnconnectedOutputPin) {
  EXPECT_EQ(out()->Active(), VFW_E_NO_ALLOCATOR);
  EXPECT_EQ(out()->Inactive(), VFW_E_NO_ALLOCATOR);
  ComPtr<IMediaSample> sample;
  // The missing piece decides the code: no allocator interface gives E_NOINTERFACE here, while the
  // delivery calls below test for the peer and answer VFW_E_NOT_CONNECTED. Deliver does so before
  // it looks at the sample, so null is accepted.
  EXPECT_EQ(out()->GetDeliveryBuffer(&sample, nullptr, nullptr, 0), E_NOINTERFACE);
  EXPECT_EQ(out()->Deliver(nullptr), VFW_E_NOT_CONNECTED);
  EXPECT_EQ(out()->DeliverEndOfStream(), VFW_E_NOT_CONNECTED);
  EXPECT_EQ(out()->DeliverBeginFlush(), VFW_E_NOT_CONNECTED);
  EXPECT_EQ(out()->DeliverEndFlush(), VFW_E_NOT_CONNECTED);
  EXPECT_EQ(out()->DeliverNewSegment(0, 1, 1.0), VFW_E_NOT_CONNECTED);
  EXPECT_EQ(in()->Inactive(), VFW_E_NO_ALLOCATOR);
}

TEST_F(Streaming, InputPinServesOneAllocator) {
  ComPtr<IMemAllocator> a;
  ComPtr<IMemAllocator> b;
  ASSERT_EQ(in()->GetAllocator(&a), S_OK);
  ASSERT_EQ(in()->GetAllocator(&b), S_OK);
  // The pin keeps the allocator from the first call and hands out the same one again.
  EXPECT_EQ(a.Get(), b.Get());
  EXPECT_EQ(in()->GetAllocatorRequirements(nullptr), E_NOTIMPL);
  EXPECT_EQ(in()->NotifyAllocator(a.Get(), TRUE), S_OK);
  EXPECT_TRUE(in()->IsReadOnly());
}

TEST_F(Streaming, ReceiveInEveryState) {
  Connect();
  ASSERT_EQ(graph->Pause(), S_OK);
  // Fetched while paused, when the allocator is committed, and kept across the stop so that
  // Receive can be tried in the stopped state.
  ComPtr<IMediaSample> sample = Buffer();
  ASSERT_EQ(graph->Stop(), S_OK);
  EXPECT_EQ(in()->Receive(sample.Get()), VFW_E_WRONG_STATE);
  ASSERT_EQ(graph->Pause(), S_OK);
  EXPECT_EQ(in()->Receive(sample.Get()), S_OK);
  ASSERT_EQ(graph->Run(0), S_OK);
  EXPECT_EQ(in()->Receive(sample.Get()), S_OK);
  ASSERT_EQ(in()->BeginFlush(), S_OK);
  EXPECT_TRUE(in()->IsFlushing());
  EXPECT_EQ(in()->Receive(sample.Get()), S_FALSE);
  // Flushes do not nest: a second BeginFlush before EndFlush is a caller's mistake and raises an
  // assertion.
  EXPECT_THROW(in()->BeginFlush(), EAssertionFailed);
  ASSERT_EQ(in()->EndFlush(), S_OK);
  // Sets the error state directly. Receive keeps failing until a flush has run through.
  in()->FRunTimeError = true;
  EXPECT_EQ(in()->Receive(sample.Get()), VFW_E_RUNTIME_ERROR);
  ASSERT_EQ(in()->BeginFlush(), S_OK);
  ASSERT_EQ(in()->EndFlush(), S_OK);
  EXPECT_EQ(in()->Receive(sample.Get()), S_OK) << "EndFlush clears the run-time error";
  // Stopping ends flushing too.
  ASSERT_EQ(in()->BeginFlush(), S_OK);
  sample.Reset();
  ASSERT_EQ(graph->Stop(), S_OK);
  EXPECT_FALSE(in()->IsFlushing());
  // The flushing thread's EndFlush arrives after the stop, and again after a restart.
  EXPECT_EQ(in()->EndFlush(), S_OK);
  ASSERT_EQ(graph->Run(0), S_OK);
  // No flush is open at this point, so EndFlush must be harmless. It can come late from another
  // thread, and must not trip an assertion or disturb the running stream.
  EXPECT_EQ(in()->EndFlush(), S_OK);
  ASSERT_EQ(graph->Stop(), S_OK);
  // Counts only the samples that reached processing: one while paused, one while running and one
  // after the error was cleared. Those refused for state, flushing or error are left out.
  EXPECT_EQ(in()->received, 3);
}

TEST_F(Streaming, SamplePropertiesFromBothSampleKinds) {
  Connect();
  ASSERT_EQ(graph->Run(0), S_OK);
  ComPtr<IMediaSample> sample = Buffer();
  REFERENCE_TIME start = 100;
  REFERENCE_TIME stop = 200;
  sample->SetTime(&start, &stop);
  sample->SetSyncPoint(TRUE);
  sample->SetDiscontinuity(TRUE);
  sample->SetActualDataLength(10);
  ASSERT_EQ(out()->Deliver(sample.Get()), S_OK);
  // The properties belong to the pin and are rewritten for each sample, so they are read again
  // after every Deliver.
  AM_SAMPLE2_PROPERTIES* p = in()->SampleProps();
  EXPECT_EQ(p->cbData, sizeof(AM_SAMPLE2_PROPERTIES));
  EXPECT_EQ(p->tStart, 100);
  EXPECT_EQ(p->tStop, 200);
  EXPECT_EQ(p->lActual, 10);
  const DWORD expected = AM_SAMPLE_SPLICEPOINT | AM_SAMPLE_DATADISCONTINUITY | AM_SAMPLE_TIMEVALID | AM_SAMPLE_STOPVALID;
  EXPECT_EQ(p->dwSampleFlags & expected, expected);

  // The same through IMediaSample only; then a sample whose times cannot be read.
  auto plain = MakeComObject<PlainSample>(sample);
  ASSERT_EQ(out()->Deliver(plain.Get()), S_OK);
  p = in()->SampleProps();
  EXPECT_EQ(p->cbData, sizeof(AM_SAMPLE2_PROPERTIES));
  // Compared in full, without the mask used above: these flags are put together from the single
  // getters, so nothing beyond the four set on the sample may appear.
  EXPECT_EQ(p->dwSampleFlags, expected);
  EXPECT_EQ(p->tStart, 100);
  BYTE* data = nullptr;
  sample->GetPointer(&data);
  EXPECT_EQ(p->pbBuffer, data);
  EXPECT_EQ(p->cbBuffer, sample->GetSize());
  EXPECT_EQ(p->lActual, 10);
  plain->failTime = true;
  ASSERT_EQ(out()->Deliver(plain.Get()), S_OK);
  p = in()->SampleProps();
  EXPECT_EQ(p->dwSampleFlags & (AM_SAMPLE_TIMEVALID | AM_SAMPLE_STOPVALID), 0u);
  // The delivery before left 100 and 200 here. Clearing the flags alone would not do, as code
  // reading the times without testing the flags would take them for this sample's.
  EXPECT_EQ(p->tStart, 0) << "no stale time from the sample before";
  EXPECT_EQ(p->tStop, 0);
}

TEST_F(Streaming, ReceiveMultipleStopsAtTheFirstOtherResult) {
  Connect();
  ASSERT_EQ(graph->Run(0), S_OK);
  int calls = 0;
  // The first call returns S_OK and the second S_FALSE, which ends the loop. Only the accepted
  // sample counts, so processed is 1, and the third is never offered.
  in()->onReceive = [&](IMediaSample*) { return ++calls == 2 ? S_FALSE : S_OK; };
  ComPtr<IMediaSample> s = Buffer();
  IMediaSample* samples[3] = {s.Get(), s.Get(), s.Get()};
  LONG processed = -1;
  EXPECT_EQ(in()->ReceiveMultiple(samples, 3, &processed), S_FALSE);
  EXPECT_EQ(processed, 1);
  // An empty batch succeeds and still writes processed, replacing the 1 from the call before.
  EXPECT_EQ(in()->ReceiveMultiple(samples, 0, &processed), S_OK);
  EXPECT_EQ(processed, 0);
}

// source -> pass-through -> sink.
class PassThrough : public Streaming {
 protected:
  void SetUp() override {
    Streaming::SetUp();
    graph->AddFilter(static_cast<IBaseFilter*>(pass.Get()), u"Pass");
    // No type is given for either link, and only the source pin was told to offer A, so the sink
    // can end up with A only by way of the pass-through.
    ASSERT_EQ(graph->ConnectDirect(out(), pass->Input(), nullptr), S_OK);
    ASSERT_EQ(graph->ConnectDirect(pass->Output(), in(), nullptr), S_OK);
  }
  void TearDown() override {
    // The middle filter's reference goes first; the base class then releases the two ends and
    // tears down the rest.
    pass.Reset();
    Streaming::TearDown();
  }
  ComPtr<TPassThroughFilter> pass = Hold(new TPassThroughFilter(nullptr));
};

TEST_F(PassThrough, SamplesAndStreamControlGoThrough) {
  EXPECT_EQ(in()->GetCurrentMediaType()->subtype, SUBTYPE_A);
  ASSERT_EQ(graph->Run(0), S_OK);
  REFERENCE_TIME start = 5;
  REFERENCE_TIME stop = 6;
  ASSERT_EQ(out()->Push(100, &start, &stop), S_OK);
  EXPECT_EQ(in()->received, 1);
  EXPECT_EQ(in()->props.back().tStart, 5);
  ASSERT_EQ(out()->DeliverNewSegment(10, 20, 0.5), S_OK);
  EXPECT_EQ(in()->FStart, 10);
  EXPECT_EQ(in()->FStop, 20);
  EXPECT_EQ(in()->FRate, 0.5);
  ASSERT_EQ(out()->DeliverBeginFlush(), S_OK);
  EXPECT_TRUE(in()->IsFlushing());
  // The flush state is seen all the way up: the source gets S_FALSE, which is no error but tells
  // it to stop sending.
  EXPECT_EQ(out()->Push(100), S_FALSE);
  ASSERT_EQ(out()->DeliverEndFlush(), S_OK);
  EXPECT_FALSE(in()->IsFlushing());
  // Sent after EndFlush, because an end of stream during a flush is refused. The sink gets it
  // once, and the graph records one EC_COMPLETE.
  ASSERT_EQ(out()->DeliverEndOfStream(), S_OK);
  EXPECT_EQ(in()->endOfStreams, 1);
  EXPECT_EQ(graph->CountEvents(EC_COMPLETE), 1u);
  ASSERT_EQ(graph->Stop(), S_OK);
  // Stopping decommits the allocator, so Push fails on getting a buffer and nothing is delivered.
  EXPECT_EQ(out()->Push(100), VFW_E_NOT_COMMITTED);
}

TEST_F(PassThrough, StreamControlInEveryState) {
  struct Case {
    const char* state;
    HRESULT receive;
    HRESULT endOfStream;
  };
  const Case cases[] = {{"stopped", VFW_E_WRONG_STATE, VFW_E_WRONG_STATE},
                        {"paused", S_OK, S_OK},
                        {"running", S_OK, S_OK},
                        {"flushing", S_FALSE, S_FALSE}};
  for (const Case& c : cases) {
    const std::string state = c.state;
    // Each round starts from the stopped state, so no flush or end of stream carries over from the
    // one before.
    ASSERT_EQ(graph->Stop(), S_OK);
    if (state == "paused" || state == "flushing") {
      ASSERT_EQ(graph->Pause(), S_OK);
    }
    if (state == "running") {
      ASSERT_EQ(graph->Run(0), S_OK);
    }
    // Lives for one round only, so its buffer is returned before the next round stops the graph.
    ComPtr<IMediaSample> sample;
    if (state != "stopped") sample = Buffer();
    if (state == "flushing") {
      // The sample is already in hand when the flush starts, so it is Deliver that meets the flush
      // and not the request for a buffer.
      ASSERT_EQ(out()->DeliverBeginFlush(), S_OK);
    }
    const int before = in()->received;
    // A stopped graph gives no buffer to deliver, so that round asks the input pin's own state
    // check, which must answer with the same code.
    const HRESULT received = sample ? out()->Deliver(sample.Get()) : pass->Input()->CheckStreaming();
    EXPECT_EQ(received, c.receive) << c.state;
    EXPECT_EQ(in()->received - before, c.receive == S_OK ? 1 : 0) << c.state;
    EXPECT_EQ(out()->DeliverEndOfStream(), c.endOfStream) << c.state;
    // New segments pass in every state.
    EXPECT_EQ(out()->DeliverNewSegment(1, 2, 1.0), S_OK) << c.state;
    if (state == "flushing") {
      ASSERT_EQ(out()->DeliverEndFlush(), S_OK);
    }
  }
  // Only the paused and running rounds let the end of stream through, hence 2; the stopped and
  // flushing rounds turned it away before the sink.
  EXPECT_EQ(in()->endOfStreams, 2);
  EXPECT_EQ(graph->CountEvents(EC_COMPLETE), 2u);
}

TEST_F(PassThrough, RefusedTypeChangeEndsTheStream) {
  // Set after connecting with A, so the connection stands and only a later change of type is
  // refused.
  in()->script.check = [](const AM_MEDIA_TYPE* mt) { return mt->subtype == SUBTYPE_A ? S_OK : S_FALSE; };
  ASSERT_EQ(graph->Run(0), S_OK);
  // The inner scope ends before the second count, so the samples and the type attached to them
  // must be gone by then.
  const size_t blocks = CoTaskMemLiveBlocks();
  {
    ComPtr<IMediaSample> sample = Buffer();
    OwnedType changed(MEDIATYPE_Video, SUBTYPE_B);
    ASSERT_EQ(sample->SetMediaType(changed.get()), S_OK);
    // Through IMediaSample only, so that the pass-through gets its own copy of the type.
    auto plain = MakeComObject<PlainSample>(sample);
    // The deliverer gets VFW_E_INVALIDMEDIATYPE, whereas the abort event carries
    // VFW_E_TYPE_NOT_ACCEPTED as its reason. The two codes are different on purpose of the checks
    // here and must not be merged.
    EXPECT_EQ(out()->Deliver(plain.Get()), VFW_E_INVALIDMEDIATYPE);
  }
  EXPECT_EQ(CoTaskMemLiveBlocks(), blocks) << "the sample's type copy leaked";
  // The end of stream reached downstream, the graph heard of the abort once.
  EXPECT_EQ(in()->endOfStreams, 1);
  EXPECT_EQ(graph->CountEvents(EC_COMPLETE), 1u);
  EXPECT_EQ(graph->CountEvents(EC_ERRORABORT), 1u);
  auto events = graph->Events();
  for (const RecordedEvent& e : events)
    if (e.code == EC_ERRORABORT) {
      EXPECT_EQ(e.param1, VFW_E_TYPE_NOT_ACCEPTED);
    }
  // The error sticks: later samples are refused too, whatever their type, until the graph is
  // stopped.
  EXPECT_EQ(out()->Push(10), VFW_E_RUNTIME_ERROR);
  EXPECT_EQ(in()->received, 0);
  // Stopping clears the error.
  ASSERT_EQ(graph->Stop(), S_OK);
  ASSERT_EQ(graph->Run(0), S_OK);
  EXPECT_EQ(out()->Push(10), S_OK);
  EXPECT_EQ(in()->received, 1);
}

TEST_F(PassThrough, AcceptedTypeChangeIsVisibleToTheProcessing) {
  ASSERT_EQ(graph->Run(0), S_OK);
  GUID seen = GUID_NULL;
  // Runs inside the sink's Receive, when the properties are already filled in. The type pointer is
  // read only under the type-changed flag, and the subtype is copied out because the record
  // belongs to the pin.
  in()->onReceive = [&](IMediaSample*) {
    const AM_SAMPLE2_PROPERTIES* p = in()->SampleProps();
    if (p->dwSampleFlags & AM_SAMPLE_TYPECHANGED) seen = p->pMediaType->subtype;
    return S_OK;
  };
  ComPtr<IMediaSample> sample = Buffer();
  OwnedType changed(MEDIATYPE_Video, SUBTYPE_C);
  sample->SetMediaType(changed.get());
  auto plain = MakeComObject<PlainSample>(sample);
  EXPECT_EQ(out()->Deliver(plain.Get()), S_OK);
  EXPECT_EQ(seen, SUBTYPE_C);
  // The pass-through's input pin still holds the changed type after Deliver has returned.
  EXPECT_EQ(pass->Input()->SampleProps()->pMediaType->subtype, SUBTYPE_C);
  EXPECT_EQ(in()->GetCurrentMediaType()->subtype, SUBTYPE_A) << "the connection type stays";
}

TEST_F(PassThrough, ReceiveCanBlockAsksDownstream) {
  EXPECT_EQ(in()->ReceiveCanBlock(), S_OK) << "a filter without outputs may block";
  // The pass-through has no answer of its own: it repeats what the pin downstream says, so
  // changing the sink's scripted result changes the result upstream.
  in()->receiveCanBlock = S_FALSE;
  EXPECT_EQ(pass->Input()->ReceiveCanBlock(), S_FALSE);
  in()->receiveCanBlock = S_OK;
  EXPECT_EQ(pass->Input()->ReceiveCanBlock(), S_OK);
}

// Records quality messages.
class QualitySink final : public ComObject<IQualityControl> {
 public:
  HRESULT Notify(IBaseFilter* sender, Quality q) override {
    // The parameter hides the member, so this-> is required. The pointer is stored without a
    // reference and serves only for comparison.
    this->sender = sender;
    proportion = q.Proportion;
    return S_OK;
  }
  HRESULT SetSink(IQualityControl*) override { return S_OK; }
  IBaseFilter* sender = nullptr;
  LONG proportion = 0;
};

TEST_F(PassThrough, PassNotifyGoesToTheSinkOrUpstream) {
  Quality q{Famine, 800, 0, 0};
  // Upstream is a framework output pin: its Notify answers.
  EXPECT_EQ(in()->PassNotify(q), E_NOTIMPL);
  auto qsink = MakeComObject<QualitySink>();
  ASSERT_EQ(in()->SetSink(qsink.Get()), S_OK);
  EXPECT_EQ(in()->PassNotify(q), S_OK);
  // The sender is the filter that owns the pin, not the pin or the filter upstream.
  EXPECT_EQ(qsink->sender, sink->AsFilter());
  EXPECT_EQ(qsink->proportion, 800);
  in()->SetSink(nullptr);
  // With the sink cleared, the input pin's own Notify still accepts a message, even with a null
  // sender.
  EXPECT_EQ(in()->Notify(nullptr, q), S_OK);
  graph->Disconnect(pass->Output());
  graph->Disconnect(in());
  // With neither a sink nor a connected peer the message has nowhere to go, and the caller is told
  // so.
  EXPECT_EQ(in()->PassNotify(q), VFW_E_NOT_FOUND);
}

}  // namespace
}  // namespace kinetra::test
