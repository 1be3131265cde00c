// The dynamic output pin: flow control (Block, waits of the streaming thread, release by
// stop and flush) and media type changes while running, taken by the peer directly or by
// the graph reconnecting the pin through IGraphConfig.
#include <future>

#include "../baseclass/Fixture.h"
#include "Kinetra/BaseClass/DynamicOutputPin.h"
#include "win32/Synch.h"
#include "win32/Handle.h"

namespace kinetra::test {
namespace {

inline constexpr GUID CLSID_DynamicSource = MakeGuid("{6B1E0C55-8E57-4D0A-9A7B-2C41D5F0B201}");
inline constexpr GUID CLSID_DynamicSink = MakeGuid("{6B1E0C55-8E57-4D0A-9A7B-2C41D5F0B202}");

// The test graph with IGraphConfig: it forwards to a TestGraph and reconnects a pin while
// the graph runs by stopping the downstream filter, connecting again with the new type
// and bringing that filter back to the graph's state.
class ConfigGraph final : public ComObject<IFilterGraph, IMediaEventSink, IGraphConfig> {
 public:
  // The second join makes the filter point at this wrapper rather than at the inner graph, so a
  // filter that asks its graph for IGraphConfig, as TDynamicSource does in JoinFilterGraph, gets
  // this object.
  HRESULT AddFilter(IBaseFilter* filter, LPCWSTR name) override {
    const HRESULT hr = inner_->AddFilter(filter, name);
    return FAILED(hr) ? hr : filter->JoinFilterGraph(this, name);
  }
  HRESULT RemoveFilter(IBaseFilter* filter) override { return inner_->RemoveFilter(filter); }
  HRESULT EnumFilters(IEnumFilters** out) override { return inner_->EnumFilters(out); }
  HRESULT FindFilterByName(LPCWSTR name, IBaseFilter** filter) override {
    return inner_->FindFilterByName(name, filter);
  }
  HRESULT ConnectDirect(IPin* out, IPin* in, const AM_MEDIA_TYPE* pmt) override {
    return inner_->ConnectDirect(out, in, pmt);
  }
  HRESULT Reconnect(IPin* pin) override { return inner_->Reconnect(pin); }
  HRESULT Disconnect(IPin* pin) override { return inner_->Disconnect(pin); }
  HRESULT SetDefaultSyncSource() override { return inner_->SetDefaultSyncSource(); }
  HRESULT Notify(LONG code, LONG_PTR param1, LONG_PTR param2) override {
    return inner_->Notify(code, param1, param2);
  }

  // Runs while the rest of the graph keeps going: only the filter behind the input pin is stopped.
  // Without an input pin the current peer of the output pin is used, so the connection must still
  // exist at the call. The abort event is only recorded, not waited on, and the result is that of
  // the new Connect.
  HRESULT Reconnect(IPin* outputPin, IPin* inputPin, const AM_MEDIA_TYPE* first, IBaseFilter*, HANDLE abortEvent,
                    DWORD flags) override {
    ++reconnects;
    lastFlags = flags;
    lastAbortEvent = abortEvent;
    ComPtr<IPin> peer(inputPin);
    if (!peer && FAILED(outputPin->ConnectedTo(&peer))) return VFW_E_NOT_CONNECTED;
    PIN_INFO info{};
    HRESULT hr = peer->QueryPinInfo(&info);
    if (FAILED(hr)) return hr;
    ComPtr<IBaseFilter> downstream;
    // QueryPinInfo returns the filter with a reference. Attach takes that reference over without
    // adding one, so it is released on return.
    downstream.Attach(info.pFilter);
    downstream->Stop();
    // IPin::Disconnect clears just its own side, so both pins are told; otherwise the peer would
    // still count as connected when Connect reaches it.
    outputPin->Disconnect();
    peer->Disconnect();
    hr = outputPin->Connect(peer.Get(), first);
    // The downstream filter is brought back to the graph's state even if Connect failed, and hr
    // still reports that failure. A running graph takes it through Pause first and then Run.
    if (state_ != State_Stopped) downstream->Pause();
    if (state_ == State_Running) downstream->Run(0);
    return hr;
  }
  HRESULT Reconfigure(IGraphConfigCallback*, void*, DWORD, HANDLE) override { return E_NOTIMPL; }
  HRESULT AddFilterToCache(IBaseFilter*) override { return E_NOTIMPL; }
  HRESULT EnumCacheFilter(IEnumFilters**) override { return E_NOTIMPL; }
  HRESULT RemoveFilterFromCache(IBaseFilter*) override { return E_NOTIMPL; }
  HRESULT GetStartTime(REFERENCE_TIME*) override { return E_NOTIMPL; }
  HRESULT PushThroughData(IPin*, IPinConnection*, HANDLE) override { return E_NOTIMPL; }
  HRESULT SetFilterFlags(IBaseFilter*, DWORD) override { return E_NOTIMPL; }
  HRESULT GetFilterFlags(IBaseFilter*, DWORD*) override { return E_NOTIMPL; }
  HRESULT RemoveFilterEx(IBaseFilter*, DWORD) override { return E_NOTIMPL; }

  // The state is set before the inner graph stops and whatever that returns, whereas Pause and Run
  // record theirs only on success. Reconnect reads this value to decide how far to restart the
  // downstream filter.
  HRESULT Stop() {
    state_ = State_Stopped;
    return inner_->Stop();
  }
  HRESULT Pause() {
    const HRESULT hr = inner_->Pause();
    if (SUCCEEDED(hr)) state_ = State_Paused;
    return hr;
  }
  HRESULT Run() {
    const HRESULT hr = inner_->Run(0);
    if (SUCCEEDED(hr)) state_ = State_Running;
    return hr;
  }
  void Clear() { inner_->Clear(); }

  // Written by the IGraphConfig form of Reconnect and read by the tests, which tell a reconnection
  // through the graph from a change the peer took directly by this count.
  int reconnects = 0;
  DWORD lastFlags = 0;
  HANDLE lastAbortEvent = nullptr;

 private:
  ComPtr<TestGraph> inner_ = MakeComObject<TestGraph>();
  FILTER_STATE state_ = State_Stopped;
};

OwnedType TypeOf(REFGUID subtype) { return OwnedType(MEDIATYPE_Video, subtype); }

// Buffer size per subtype, so that a renegotiation shows in the samples.
LONG BufferSizeFor(REFGUID subtype) { return subtype == SUBTYPE_B ? 200 : 100; }

class TDynamicSource;

class TDynamicPin final : public TBCDynamicOutputPin {
 public:
  TDynamicPin(TBCBaseFilter* filter, HRESULT* hr)
      : TBCDynamicOutputPin("Dynamic output", filter, filter->Lock(), hr, u"Out") {}

  HRESULT CheckMediaType(const AM_MEDIA_TYPE* mt) override {
    return mt->majortype == MEDIATYPE_Video && (mt->subtype == SUBTYPE_A || mt->subtype == SUBTYPE_B) ? S_OK
                                                                                                     : E_FAIL;
  }
  // Subtype A is the only type offered, so a connection made without a type starts with A. B
  // passes CheckMediaType but comes into play only when a test asks for it explicitly.
  HRESULT GetMediaType(int position, AM_MEDIA_TYPE* mt) override {
    if (position != 0) return VFW_S_NO_MORE_ITEMS;
    CopyMediaType(mt, TypeOf(SUBTYPE_A).get());
    return S_OK;
  }
  // The size follows the pin's current type at the time of the call, so the new type must be set
  // before the allocator is negotiated again. With A the request is two buffers of 100 bytes, with
  // B two of 200.
  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES*) override {
    ALLOCATOR_PROPERTIES want{2, BufferSizeFor(FMT.subtype), 1, 0};
    ALLOCATOR_PROPERTIES got{};
    return allocator->SetProperties(&want, &got);
  }

  // One use of the pin by the streaming thread: a buffer filled and delivered.
  HRESULT PushOne() {
    // This is where a blocked pin holds the calling thread. If it fails, the pin was not taken
    // into use, so the early return must not call StopUsingOutputPin; after a success every path
    // below reaches that call, or a later Block would stay pending.
    HRESULT hr = StartUsingOutputPin();
    if (FAILED(hr)) return hr;
    ComPtr<IMediaSample> sample;
    hr = GetDeliveryBuffer(&sample, nullptr, nullptr, 0);
    if (SUCCEEDED(hr)) {
      // The buffer content does not matter to the tests, so the sample is simply declared full.
      sample->SetActualDataLength(sample->GetSize());
      hr = Deliver(sample.Get());
    }
    StopUsingOutputPin();
    return hr;
  }
};

// A filter with one dynamic output pin; it hands the pin the graph's IGraphConfig and its
// own stop event when it joins a graph.
class TDynamicSource final : public TBCBaseFilter {
 public:
  TDynamicSource() : TBCBaseFilter("Dynamic source", nullptr, new TBCCritSec, CLSID_DynamicSource) {
    // Manual-reset and signalled from the start, to match a filter that begins stopped. It has to
    // exist before the filter joins a graph, because JoinFilterGraph hands it to the pin.
    stopEvent_ = CreateEvent(nullptr, TRUE, TRUE, nullptr);
    HRESULT hr = S_OK;
    pin_ = std::make_unique<TDynamicPin>(this, &hr);
    EXPECT_EQ(hr, S_OK);
  }
  // The pin goes first, since it may still hold the event handle that is closed next.
  ~TDynamicSource() override {
    pin_.reset();
    CloseHandle(stopEvent_);
  }
  int GetPinCount() override { return 1; }
  TBCBasePin* GetPin(int index) override { return index == 0 ? pin_.get() : nullptr; }
  // Also called with a null graph when the filter leaves. The query is then skipped and the pin
  // gets two nulls, which drops its pointer to the old graph. A graph without IGraphConfig gives
  // the same two nulls.
  HRESULT JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) override {
    const HRESULT hr = TBCBaseFilter::JoinFilterGraph(graph, name);
    ComPtr<IGraphConfig> config;
    if (graph) graph->QueryInterface(IID_IGraphConfig, config.AsOut());
    // Kept without a reference: the graph outlives the pin's use of it.
    pin_->SetConfigInfo(config.Get(), config ? stopEvent_ : nullptr);
    return hr;
  }
  IBaseFilter* AsFilter() { return static_cast<IBaseFilter*>(this); }
  TDynamicPin* Pin() { return pin_.get(); }
  HANDLE StopEvent() const { return stopEvent_; }

 private:
  HANDLE stopEvent_;
  std::unique_ptr<TDynamicPin> pin_;
};

class TDynamicSinkPin final : public TBCBaseInputPin, public IPinConnection {
 public:
  TBC_DELEGATING_UNKNOWN

  explicit TDynamicSinkPin(TBCBaseFilter* filter)
      : TBCBaseInputPin("Dynamic sink input", filter, filter->Lock(), nullptr, u"In") {
    // In the DirectShow base classes this flag lets a pin accept a connection although its filter
    // is not stopped.
    FCanReconnectWhenActive = true;
  }
  // Exposes IPinConnection, through which a connected output pin can ask DynamicQueryAccept before
  // it changes the type.
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IPinConnection) return GetInterface(static_cast<IPinConnection*>(this), ppv);
    return TBCBaseInputPin::NonDelegatingQueryInterface(riid, ppv);
  }
  HRESULT CheckMediaType(const AM_MEDIA_TYPE* mt) override {
    return mt->majortype == MEDIATYPE_Video ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }
  // The connected peer may hand a new type while connected (after DynamicQueryAccept).
  HRESULT ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* mt) override {
    kinetra::TBCAutoLock lock(FLock);
    if (IsConnected() && connector == FConnected) {
      if (CheckMediaType(mt) != S_OK) return VFW_E_TYPE_NOT_ACCEPTED;
      return SetMediaType(mt);
    }
    return TBCBaseInputPin::ReceiveConnection(connector, mt);
  }
  HRESULT Receive(IMediaSample* sample) override {
    // The base class decides first, so a sample it refuses, for instance during a flush, is not
    // recorded. The two lists therefore stay the same length, with one entry in each per accepted
    // sample.
    const HRESULT hr = TBCBaseInputPin::Receive(sample);
    if (hr != S_OK) return hr;
    std::lock_guard lock(recordLock_);
    // The pin's type at the moment of receipt is stored, which shows whether a type change took
    // effect before the sample arrived.
    subtypes_.push_back(FMT.subtype);
    sizes_.push_back(sample->GetSize());
    return S_OK;
  }
  HRESULT NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override {
    ++newSegments;
    return TBCBaseInputPin::NewSegment(start, stop, rate);
  }

  // IPinConnection
  HRESULT DynamicQueryAccept(const AM_MEDIA_TYPE* mt) override {
    return acceptDynamically ? CheckMediaType(mt) : S_FALSE;
  }
  HRESULT NotifyEndOfStream(HANDLE) override { return E_NOTIMPL; }
  HRESULT IsEndPin() override { return S_OK; }
  HRESULT DynamicDisconnect() override {
    kinetra::TBCAutoLock lock(FLock);
    return DisconnectInternal();
  }

  // Returns a copy made under the lock, as Receive may run on another thread than the test.
  std::vector<GUID> Subtypes() {
    std::lock_guard lock(recordLock_);
    return subtypes_;
  }
  std::vector<LONG> Sizes() {
    std::lock_guard lock(recordLock_);
    return sizes_;
  }

  bool acceptDynamically = false;
  std::atomic<int> newSegments{0};

 private:
  std::mutex recordLock_;
  std::vector<GUID> subtypes_;
  std::vector<LONG> sizes_;
};

class TDynamicSink final : public TBCBaseFilter {
 public:
  TDynamicSink() : TBCBaseFilter("Dynamic sink", nullptr, new TBCCritSec, CLSID_DynamicSink) {
    pin_ = std::make_unique<TDynamicSinkPin>(this);
  }
  ~TDynamicSink() override { pin_.reset(); }
  int GetPinCount() override { return 1; }
  TBCBasePin* GetPin(int index) override { return index == 0 ? pin_.get() : nullptr; }
  IBaseFilter* AsFilter() { return static_cast<IBaseFilter*>(this); }
  TDynamicSinkPin* Pin() { return pin_.get(); }

 private:
  std::unique_ptr<TDynamicSinkPin> pin_;
};

class DynamicPin : public BaseClassTest {
 protected:
  // The source joins the graph before the pins are connected, so its pin already has the graph
  // configuration and stop event. The null type makes the connection settle on subtype A.
  void SetUp() override {
    config->AddFilter(source->AsFilter(), u"Source");
    config->AddFilter(sink->AsFilter(), u"Sink");
    ASSERT_EQ(config->ConnectDirect(out(), in(), nullptr), S_OK);
    event = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  }
  // The graph is cleared while this fixture still holds both filters, and it is let go before
  // them.
  void TearDown() override {
    CloseHandle(event);
    config->Clear();
    config.Reset();
    source.Reset();
    sink.Reset();
    BaseClassTest::TearDown();
  }
  TDynamicPin* out() { return source->Pin(); }
  TDynamicSinkPin* in() { return sink->Pin(); }
  // A zero timeout only polls. The events used here are manual-reset, so looking does not consume
  // the signal and a test may check again.
  static bool Signalled(HANDLE h) { return WaitForSingleObject(h, 0) == WAIT_OBJECT_0; }

  ComPtr<ConfigGraph> config = MakeComObject<ConfigGraph>();
  ComPtr<TDynamicSource> source = Hold(new TDynamicSource);
  ComPtr<TDynamicSink> sink = Hold(new TDynamicSink);
  HANDLE event = nullptr;
};

// Only the block flag or zero is valid, and an event makes sense only with a request to block, so
// unblocking with one is refused.
TEST_F(DynamicPin, BlockArguments) {
  EXPECT_EQ(out()->Block(2, nullptr), E_INVALIDARG);
  EXPECT_EQ(out()->Block(0, event), E_INVALIDARG);
  EXPECT_EQ(out()->Block(0, nullptr), S_OK);  // not blocked: the S_FALSE becomes S_OK
  ComPtr<IPinFlowControl> flow;
  EXPECT_EQ(static_cast<IPin*>(out())->QueryInterface(IID_IPinFlowControl, flow.AsOut()), S_OK);
}

// The test thread itself plays the streaming thread. Because it holds the pin, Block with an event
// returns at once and leaves the state at PENDING; the final StopUsingOutputPin turns that into
// BLOCKED and signals the event.
TEST_F(DynamicPin, ABlockWhileThePinIsInUseTakesEffectWhenTheUseEnds) {
  ASSERT_EQ(config->Run(), S_OK);
  ASSERT_EQ(out()->StartUsingOutputPin(), S_OK);
  SetEvent(event);  // Block resets the caller's event first
  ASSERT_EQ(out()->Block(AM_PIN_FLOW_CONTROL_BLOCK, event), S_OK);
  EXPECT_FALSE(Signalled(event));
  EXPECT_EQ(out()->FBlockState, PENDING);

  EXPECT_EQ(out()->Block(AM_PIN_FLOW_CONTROL_BLOCK, event), VFW_E_PIN_ALREADY_BLOCKED_ON_THIS_THREAD);
  // The code is also compared with its literal value, since a constant with a wrong number would
  // otherwise agree with itself in the pin and in the test.
  EXPECT_EQ(VFW_E_PIN_ALREADY_BLOCKED_ON_THIS_THREAD, static_cast<HRESULT>(0x80040293));
  // The answer depends on which thread asks, so launch::async is needed to force a second one.
  auto other = std::async(std::launch::async, [&] { return out()->Block(AM_PIN_FLOW_CONTROL_BLOCK, nullptr); });
  EXPECT_EQ(other.get(), VFW_E_PIN_ALREADY_BLOCKED);
  EXPECT_EQ(VFW_E_PIN_ALREADY_BLOCKED, static_cast<HRESULT>(0x80040294));

  out()->StopUsingOutputPin();
  EXPECT_TRUE(Signalled(event));
  EXPECT_EQ(out()->FBlockState, BLOCKED);
  EXPECT_EQ(out()->Block(0, nullptr), S_OK);
  EXPECT_EQ(out()->FBlockState, NOT_BLOCKED);
}

// Without an event Block itself waits until the pin is free. It must run on a second thread here,
// because the test thread is the one holding the pin and would otherwise wait for itself.
TEST_F(DynamicPin, ASynchronousBlockWaitsForTheStreamingThreadToLetGo) {
  ASSERT_EQ(config->Run(), S_OK);
  ASSERT_EQ(out()->StartUsingOutputPin(), S_OK);
  auto blocked = std::async(std::launch::async, [&] { return out()->Block(AM_PIN_FLOW_CONTROL_BLOCK, nullptr); });
  // The request stays pending while the use lasts.
  EXPECT_EQ(blocked.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  out()->StopUsingOutputPin();
  ASSERT_EQ(blocked.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(blocked.get(), S_OK);
  EXPECT_EQ(out()->FBlockState, BLOCKED);
  EXPECT_EQ(out()->Block(0, nullptr), S_OK);
}

TEST_F(DynamicPin, AStreamingThreadWaitingOnABlockedPinGoesOnAfterUnblock) {
  ASSERT_EQ(config->Run(), S_OK);
  ASSERT_EQ(out()->Block(AM_PIN_FLOW_CONTROL_BLOCK, nullptr), S_OK);  // no user: at once
  EXPECT_EQ(out()->FBlockState, BLOCKED);
  // PushOne stops in StartUsingOutputPin, before it takes a buffer, so the sink has seen nothing
  // when the wait times out. After the unblock the same call finishes and delivers its one sample.
  auto pushed = std::async(std::launch::async, [&] { return out()->PushOne(); });
  EXPECT_EQ(pushed.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  EXPECT_TRUE(in()->Subtypes().empty());
  ASSERT_EQ(out()->Block(0, nullptr), S_OK);
  ASSERT_EQ(pushed.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(pushed.get(), S_OK);
  EXPECT_EQ(in()->Subtypes().size(), 1u);
}

TEST_F(DynamicPin, StopAndFlushReleaseAStreamingThreadWaitingOnABlock) {
  ASSERT_EQ(config->Run(), S_OK);
  ASSERT_EQ(out()->Block(AM_PIN_FLOW_CONTROL_BLOCK, nullptr), S_OK);
  auto flushed = std::async(std::launch::async, [&] { return out()->StartUsingOutputPin(); });
  // The flush ends only after the waiting thread has returned, so it sees the flush whether it was
  // already waiting or arrived late.
  ASSERT_EQ(out()->DeliverBeginFlush(), S_OK);
  ASSERT_EQ(flushed.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(flushed.get(), VFW_E_STATE_CHANGED);
  ASSERT_EQ(out()->DeliverEndFlush(), S_OK);
  EXPECT_FALSE(Signalled(source->StopEvent()));

  // The flush released the thread but did not lift the block, so a second use waits again and this
  // time the stop event lets it go.
  auto stopped = std::async(std::launch::async, [&] { return out()->StartUsingOutputPin(); });
  ASSERT_EQ(config->Stop(), S_OK);
  ASSERT_EQ(stopped.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(stopped.get(), VFW_E_STATE_CHANGED);
  EXPECT_TRUE(Signalled(source->StopEvent()));
  EXPECT_EQ(out()->Block(0, nullptr), S_OK);
}

// The sink declines with its default S_FALSE, so the change goes through ConfigGraph. The numbers
// passed with the type are the new segment's start, stop and rate, and the sink counts that
// segment once.
TEST_F(DynamicPin, ATypeTheUpstreamCannotTakeDynamicallyMakesTheGraphReconnect) {
  ASSERT_EQ(config->Run(), S_OK);
  ASSERT_EQ(out()->PushOne(), S_OK);
  // The format is changed from inside a use of the pin, as a streaming thread would do it, so no
  // Block can take effect halfway through.
  ASSERT_EQ(out()->StartUsingOutputPin(), S_OK);
  OwnedType b = TypeOf(SUBTYPE_B);
  EXPECT_EQ(out()->ChangeOutputFormat(b.get(), 0, 1000, 1.0), S_OK);
  out()->StopUsingOutputPin();
  EXPECT_EQ(config->reconnects, 1);
  EXPECT_EQ(config->lastFlags, static_cast<DWORD>(AM_GRAPH_CONFIG_RECONNECT_CACHE_REMOVED_FILTERS));
  EXPECT_EQ(config->lastAbortEvent, source->StopEvent());
  EXPECT_EQ(in()->newSegments, 1);
  EXPECT_EQ(in()->GetCurrentMediaType()->subtype, SUBTYPE_B);
  EXPECT_EQ(out()->GetCurrentMediaType()->subtype, SUBTYPE_B);
  // The new connection streams at once, in buffers sized for the new type.
  ASSERT_EQ(out()->PushOne(), S_OK);
  EXPECT_EQ(in()->Subtypes(), (std::vector<GUID>{SUBTYPE_A, SUBTYPE_B}));
  EXPECT_EQ(in()->Sizes(), (std::vector<LONG>{100, 200}));
}

// Here the sink accepts, so the graph is not involved. The allocator pointer stays the same on
// both pins, yet the sizes go from 100 to 200, which shows that DecideBufferSize ran again on that
// allocator.
TEST_F(DynamicPin, ATypeTheUpstreamTakesDynamicallyRenegotiatesTheSameAllocator) {
  in()->acceptDynamically = true;
  ASSERT_EQ(config->Run(), S_OK);
  IMemAllocator* allocator = out()->FAllocator;
  ASSERT_EQ(out()->PushOne(), S_OK);
  ASSERT_EQ(out()->StartUsingOutputPin(), S_OK);
  OwnedType b = TypeOf(SUBTYPE_B);
  EXPECT_EQ(out()->ChangeMediaType(b.get()), S_OK);
  out()->StopUsingOutputPin();
  EXPECT_EQ(config->reconnects, 0);
  EXPECT_EQ(out()->FAllocator, allocator);
  EXPECT_EQ(in()->FAllocator, allocator);
  ASSERT_EQ(out()->PushOne(), S_OK);
  EXPECT_EQ(in()->Subtypes(), (std::vector<GUID>{SUBTYPE_A, SUBTYPE_B}));
  EXPECT_EQ(in()->Sizes(), (std::vector<LONG>{100, 200}));
}

TEST_F(DynamicPin, DisconnectsWhileRunningAndNeedsTheGraphConfigurationToBecomeActive) {
  ASSERT_EQ(config->Run(), S_OK);
  // Only the output side is disconnected while running; the sink's pin is disconnected separately
  // once the graph has stopped.
  EXPECT_EQ(out()->Disconnect(), S_OK);
  EXPECT_FALSE(out()->IsConnected());
  ASSERT_EQ(config->Stop(), S_OK);
  in()->Disconnect();

  // In a graph without IGraphConfig the pin cannot become active.
  auto plain = Hold(new TDynamicSource);
  auto plainSink = Hold(new TTestFilter(1, 0, "Sink"));
  graph->AddFilter(plain->AsFilter(), u"Plain");
  graph->AddFilter(plainSink->AsFilter(), u"Sink");
  ASSERT_EQ(graph->ConnectDirect(plain->Pin(), plainSink->In(0), nullptr), S_OK);
  // Joining this graph gave the pin a null configuration and a null event, and activation fails
  // for that reason although the pin is connected.
  EXPECT_EQ(plain->Pause(), E_FAIL);
  graph->Clear();
}

}  // namespace
}  // namespace kinetra::test
