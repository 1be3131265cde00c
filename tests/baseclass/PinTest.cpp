// Connection and media type negotiation between framework pins, disconnection and
// reconnection, the connection type, pin information and the media type enumerator.
#include "Fixture.h"

namespace kinetra::test {
namespace {

// Two filters joined to one graph: up has a single output pin, down a single input pin. The ComPtr
// members hold references of their own, while the pins returned by out() and in() are raw pointers
// that live only as long as their filters.
struct Pair {
  explicit Pair(TestGraph* graph)
      : up(Hold(new TTestFilter(0, 1, "Up"))), down(Hold(new TTestFilter(1, 0, "Down"))) {
    graph->AddFilter(up->AsFilter(), u"Up");
    graph->AddFilter(down->AsFilter(), u"Down");
  }
  TTestOutputPin* out() const { return up->Out(0); }
  TTestInputPin* in() const { return down->In(0); }
  ComPtr<TTestFilter> up;
  ComPtr<TTestFilter> down;
};

class Pins : public BaseClassTest {
 protected:
  void TearDown() override {
    // The filter references go before the base class tears down the rest. The raw pointers out and
    // in are not cleared, so nothing may use them after this.
    pair.up.Reset();
    pair.down.Reset();
    BaseClassTest::TearDown();
  }
  // Members are initialized in the order they are declared, so pair must stay above out and in,
  // which read their pins from it. The graph belongs to the base class and is ready before any of
  // them.
  Pair pair{graph.Get()};
  TTestOutputPin* out = pair.out();
  TTestInputPin* in = pair.in();
};

HRESULT Refuse(const AM_MEDIA_TYPE*) { return VFW_E_TYPE_NOT_ACCEPTED; }

// A type with nothing left open bypasses enumeration: the pins offer A and B, yet both checked
// lists hold only C, the type passed to Connect. One CompleteConnect entry per side shows a single
// attempt with nothing undone.
TEST_F(Pins, FullySpecifiedTypeIsTheOnlyOneTried) {
  out->script.offered.emplace_back(MEDIATYPE_Video, SUBTYPE_A);
  in->script.offered.emplace_back(MEDIATYPE_Video, SUBTYPE_B);
  OwnedType wanted(MEDIATYPE_Video, SUBTYPE_C);
  ASSERT_EQ(out->Connect(in, wanted.get()), S_OK);
  EXPECT_EQ(out->script.checked, std::vector<GUID>{SUBTYPE_C});
  EXPECT_EQ(in->script.checked, std::vector<GUID>{SUBTYPE_C});
  EXPECT_TRUE(TBCMediaType{out->GetCurrentMediaType()}.Equal(wanted.get()));
  EXPECT_TRUE(TBCMediaType{in->GetCurrentMediaType()}.Equal(wanted.get()));
  EXPECT_EQ(pair.up->TakeLog(), std::vector<std::string>{"Out0.CompleteConnect"});
  EXPECT_EQ(pair.down->TakeLog(), std::vector<std::string>{"In0.CompleteConnect"});
}

// Both pins accept everything, so the first candidate wins and checked has one entry. With the
// flag off that is B from the input pin's list, with it on A from the output pin's own list.
TEST_F(Pins, PeerTypesFirstUnlessTryMyTypesFirst) {
  struct Case {
    bool mineFirst;
    GUID connected;
    std::vector<GUID> tried;
  };
  for (const Case& c : {Case{false, SUBTYPE_B, {SUBTYPE_B}}, Case{true, SUBTYPE_A, {SUBTYPE_A}}}) {
    out->script.offered = {OwnedType(MEDIATYPE_Video, SUBTYPE_A)};
    in->script.offered = {OwnedType(MEDIATYPE_Video, SUBTYPE_B)};
    // The list of checked types grows over successive connections. Without this the second round
    // would compare {B, A} with {A}.
    out->script.checked.clear();
    out->FTryMyTypesFirst = c.mineFirst;
    ASSERT_EQ(out->Connect(in, nullptr), S_OK);
    EXPECT_EQ(out->GetCurrentMediaType()->subtype, c.connected);
    EXPECT_EQ(out->script.checked, c.tried);
    // Each pin gives up only its own side, so both calls are needed. A pin left connected would
    // refuse the next round with VFW_E_ALREADY_CONNECTED.
    ASSERT_EQ(graph->Disconnect(out), S_OK);
    ASSERT_EQ(graph->Disconnect(in), S_OK);
  }
}

TEST_F(Pins, RefusedTypesFallThroughToTheOtherPinsList) {
  out->script.offered = {OwnedType(MEDIATYPE_Video, SUBTYPE_A)};
  in->script.offered = {OwnedType(MEDIATYPE_Video, SUBTYPE_B), OwnedType(MEDIATYPE_Video, SUBTYPE_C)};
  // The output pin takes only A, the type it offers itself. The peer's list comes first, so B and
  // C are checked and refused before A succeeds, which gives the order B, C, A below.
  out->script.check = [](const AM_MEDIA_TYPE* mt) { return mt->subtype == SUBTYPE_A ? S_OK : S_FALSE; };
  ASSERT_EQ(out->Connect(in, nullptr), S_OK);
  EXPECT_EQ(out->script.checked, (std::vector<GUID>{SUBTYPE_B, SUBTYPE_C, SUBTYPE_A}));
  EXPECT_EQ(in->GetCurrentMediaType()->subtype, SUBTYPE_A);
}

TEST_F(Pins, PartialTypeFiltersTheEnumeratedTypes) {
  out->script.offered = {OwnedType(MEDIATYPE_Audio, SUBTYPE_A), OwnedType(MEDIATYPE_Video, SUBTYPE_B)};
  // Null subtype and format GUIDs leave those two open, so only the major type filters. The audio
  // type is dropped before the output pin is asked to check it, which is why checked holds just B.
  OwnedType partial(MEDIATYPE_Video, GUID_NULL, GUID_NULL, {});
  ASSERT_EQ(out->Connect(in, partial.get()), S_OK);
  EXPECT_EQ(out->script.checked, std::vector<GUID>{SUBTYPE_B});
  EXPECT_EQ(in->GetCurrentMediaType()->majortype, MEDIATYPE_Video);
}

TEST_F(Pins, RefusalCodes) {
  out->script.offered = {OwnedType(MEDIATYPE_Video, SUBTYPE_A), OwnedType(MEDIATYPE_Video, SUBTYPE_B)};
  // Every attempt refused generically: no acceptable types.
  in->script.check = Refuse;
  // Both offered types fail with VFW_E_TYPE_NOT_ACCEPTED, but Connect reports the summary code for
  // the whole search instead of the last refusal.
  EXPECT_EQ(out->Connect(in, nullptr), VFW_E_NO_ACCEPTABLE_TYPES);
  EXPECT_FALSE(out->IsConnected());
  EXPECT_FALSE(in->IsConnected());
  // The first specific failure wins over generic ones and over later specific ones.
  in->script.check = [](const AM_MEDIA_TYPE* mt) {
    // A is offered ahead of B, so E_ACCESSDENIED is met first and kept; E_OUTOFMEMORY for B cannot
    // replace it.
    return mt->subtype == SUBTYPE_A ? E_ACCESSDENIED : E_OUTOFMEMORY;
  };
  EXPECT_EQ(out->Connect(in, nullptr), E_ACCESSDENIED);
  // A success code other than S_OK refuses in ReceiveConnection.
  in->script.check = [](const AM_MEDIA_TYPE*) { return S_FALSE; };
  OwnedType full(MEDIATYPE_Video, SUBTYPE_A);
  // S_FALSE counts as success to a caller that tests only for failure, so it must be turned into
  // an error here, or the other pin would take the connection as made.
  EXPECT_EQ(in->ReceiveConnection(out, full.get()), VFW_E_TYPE_NOT_ACCEPTED);
  EXPECT_EQ(in->QueryAccept(full.get()), S_FALSE);
  in->script.check = [](const AM_MEDIA_TYPE*) { return E_ACCESSDENIED; };
  // QueryAccept is a yes or no question: even a real error becomes S_FALSE. ReceiveConnection
  // passes the same error on unchanged, as the next check shows.
  EXPECT_EQ(in->QueryAccept(full.get()), S_FALSE);
  EXPECT_EQ(in->ReceiveConnection(out, full.get()), E_ACCESSDENIED);
  in->script.check = nullptr;
  EXPECT_EQ(in->QueryAccept(full.get()), S_OK);
  // Every failed connection undid itself through BreakConnect.
  for (const std::string& entry : pair.down->TakeLog()) EXPECT_EQ(entry, "In0.BreakConnect");
}

TEST_F(Pins, WrongDirectionAndNotStopped) {
  auto other = Hold(new TTestFilter(0, 1, "Other"));
  graph->AddFilter(other->AsFilter(), u"Other");
  OwnedType full(MEDIATYPE_Video, SUBTYPE_A);
  EXPECT_EQ(out->Connect(other->Out(0), full.get()), VFW_E_INVALID_DIRECTION);
  // One failed Connect logs BreakConnect twice, though no connection was ever completed. An
  // override therefore has to bear repeated calls with nothing set up to undo.
  EXPECT_EQ(pair.up->TakeLog(), (std::vector<std::string>{"Out0.BreakConnect", "Out0.BreakConnect"}));

  // Only the output pin's filter leaves the stopped state, so its state alone is enough to refuse.
  // The flag set below lifts that condition for the same call.
  ASSERT_EQ(pair.up->Pause(), S_OK);
  EXPECT_EQ(out->Connect(in, full.get()), VFW_E_NOT_STOPPED);
  out->FCanReconnectWhenActive = true;
  EXPECT_EQ(out->Connect(in, full.get()), S_OK);
  ASSERT_EQ(pair.up->Stop(), S_OK);
}

TEST_F(Pins, ConnectedPinsRefuseAnotherConnection) {
  OwnedType full(MEDIATYPE_Video, SUBTYPE_A);
  ASSERT_EQ(out->Connect(in, full.get()), S_OK);
  OwnedType other(MEDIATYPE_Video, SUBTYPE_B);
  // Both entry points guard themselves: Connect on the output pin and ReceiveConnection on the
  // input pin. The refused type B must not overwrite the connection type A or the stored peer.
  EXPECT_EQ(out->Connect(in, other.get()), VFW_E_ALREADY_CONNECTED);
  EXPECT_EQ(in->ReceiveConnection(out, other.get()), VFW_E_ALREADY_CONNECTED);
  EXPECT_EQ(out->GetCurrentMediaType()->subtype, SUBTYPE_A);
  ComPtr<IPin> peer;
  ASSERT_EQ(out->ConnectedTo(&peer), S_OK);
  EXPECT_EQ(peer.Get(), static_cast<IPin*>(in));
}

TEST_F(Pins, DisconnectAndReconnect) {
  OwnedType first(MEDIATYPE_Video, SUBTYPE_A);
  ASSERT_EQ(out->Connect(in, first.get()), S_OK);
  ASSERT_EQ(pair.down->Pause(), S_OK);
  // A pin can be disconnected only while its own filter is stopped.
  EXPECT_EQ(in->Disconnect(), VFW_E_NOT_STOPPED);
  ASSERT_EQ(pair.down->Stop(), S_OK);
  EXPECT_EQ(in->Disconnect(), S_OK);
  // Disconnecting twice is no error; S_FALSE says there was nothing to undo. The output pin still
  // returns S_OK afterwards, because the input pin's Disconnect did not touch its side.
  EXPECT_EQ(in->Disconnect(), S_FALSE);
  EXPECT_EQ(out->Disconnect(), S_OK);
  ComPtr<IPin> peer;
  EXPECT_EQ(out->ConnectedTo(&peer), VFW_E_NOT_CONNECTED);
  EXPECT_EQ(peer.Get(), nullptr);
  // The last type stays until the next connection.
  EXPECT_EQ(out->GetCurrentMediaType()->subtype, SUBTYPE_A);

  OwnedType second(MEDIATYPE_Video, SUBTYPE_B);
  ASSERT_EQ(out->Connect(in, second.get()), S_OK);
  AM_MEDIA_TYPE mt;
  ASSERT_EQ(in->ConnectionMediaType(&mt), S_OK);
  EXPECT_TRUE(TBCMediaType{&mt}.Equal(second.get()));
  // The caller gets a deep copy with a format block of its own. FreeMediaType releases that block
  // but not the structure, which is on the stack here.
  EXPECT_NE(mt.pbFormat, second.mt.pbFormat);
  FreeMediaType(&mt);
}

TEST_F(Pins, ConnectionMediaTypeWhenUnconnected) {
  AM_MEDIA_TYPE mt;
  // The fill pattern makes any field the call leaves untouched visible. Even when it fails, the
  // call has to write a complete empty type: sample size 1, fixed size set to -1, null GUIDs and
  // no format.
  std::memset(&mt, 0x77, sizeof(mt));
  EXPECT_EQ(in->ConnectionMediaType(&mt), VFW_E_NOT_CONNECTED);
  EXPECT_EQ(mt.lSampleSize, 1u);
  EXPECT_EQ(mt.bFixedSizeSamples, -1);
  EXPECT_EQ(mt.majortype, GUID_NULL);
  EXPECT_EQ(mt.cbFormat, 0u);
}

TEST_F(Pins, FailedCompleteConnectDisconnectsThePeer) {
  OwnedType full(MEDIATYPE_Video, SUBTYPE_A);
  // The failure comes after the input pin has accepted the connection, so Connect must undo the
  // peer's side as well as its own, and drop the allocator and the input interface.
  out->script.completeConnect = E_ACCESSDENIED;
  EXPECT_EQ(out->Connect(in, full.get()), E_ACCESSDENIED);
  EXPECT_FALSE(out->IsConnected());
  EXPECT_FALSE(in->IsConnected());
  EXPECT_EQ(out->FAllocator, nullptr);
  EXPECT_EQ(out->FInputPin, nullptr);
}

TEST_F(Pins, PeerThatKeepsItsSideKeepsBothSides) {
  OwnedType full(MEDIATYPE_Video, SUBTYPE_A);
  out->script.offered = {OwnedType(MEDIATYPE_Video, SUBTYPE_A), OwnedType(MEDIATYPE_Video, SUBTYPE_B)};
  out->script.completeConnect = E_ACCESSDENIED;
  // The input pin now refuses to let go when the failed Connect tries to undo its side. Clearing
  // only the output pin would leave the peer pointing at a pin that no longer knows it.
  in->disconnect = VFW_E_NOT_STOPPED;
  EXPECT_EQ(out->Connect(in, nullptr), E_ACCESSDENIED);
  // No half connection: both pins point at each other, and negotiation stopped there.
  ComPtr<IPin> peer;
  ASSERT_EQ(out->ConnectedTo(&peer), S_OK);
  EXPECT_EQ(peer.Get(), static_cast<IPin*>(in));
  ASSERT_EQ(in->ConnectedTo(&peer), S_OK);
  EXPECT_EQ(peer.Get(), static_cast<IPin*>(out));
  // The output pin offers A and B. Had negotiation gone on after the failed undo, B would be in
  // this list too.
  EXPECT_EQ(in->script.checked, std::vector<GUID>{SUBTYPE_A});
  // What CompleteConnect set up was undone: nothing to deliver to.
  EXPECT_EQ(out->FInputPin, nullptr);
  EXPECT_EQ(out->Active(), VFW_E_NO_ALLOCATOR);
  // Both sides can be undone once the peer lets go.
  in->disconnect = S_OK;
  EXPECT_EQ(graph->Disconnect(in), S_OK);
  EXPECT_EQ(graph->Disconnect(out), S_OK);
}

TEST_F(Pins, InformationAndHooks) {
  PIN_INFO info;
  ASSERT_EQ(out->QueryPinInfo(&info), S_OK);
  EXPECT_EQ(info.pFilter, pair.up->AsFilter());
  EXPECT_EQ(info.dir, PINDIR_OUTPUT);
  EXPECT_EQ(std::u16string(info.achName), u"Out0");
  // QueryPinInfo hands out the filter with a reference added, which the caller must release or the
  // filter is never destroyed.
  info.pFilter->Release();
  PIN_DIRECTION dir;
  ASSERT_EQ(in->QueryDirection(&dir), S_OK);
  EXPECT_EQ(dir, PINDIR_INPUT);
  LPWSTR id = nullptr;
  ASSERT_EQ(in->QueryId(&id), S_OK);
  EXPECT_EQ(std::u16string(id), u"In0");
  CoTaskMemFree(id);

  // The starting value 5 shows that the count is set to 0 even though the call answers E_NOTIMPL.
  ULONG count = 5;
  EXPECT_EQ(in->QueryInternalConnections(nullptr, &count), E_NOTIMPL);
  EXPECT_EQ(count, 0u);
  // End of stream and flushing travel downstream into input pins, so an output pin rejects them.
  EXPECT_EQ(out->EndOfStream(), E_UNEXPECTED);
  EXPECT_EQ(out->BeginFlush(), E_UNEXPECTED);
  EXPECT_EQ(out->Notify(pair.up->AsFilter(), Quality{}), E_NOTIMPL);
  EXPECT_EQ(in->NewSegment(10, 20, 2.0), S_OK);
  EXPECT_EQ(in->FStart, 10);
  EXPECT_EQ(in->FStop, 20);
  EXPECT_EQ(in->FRate, 2.0);
  // No segment was sent to this pin, so its stop time is still the initial one, the largest signed
  // 64-bit value.
  EXPECT_EQ(out->FStop, 0x7FFFFFFFFFFFFFFF);

  // A reference on a pin is a reference on its filter.
  const LONG refs = pair.up->RefCount();
  out->AddRef();
  EXPECT_EQ(pair.up->RefCount(), refs + 1);
  EXPECT_EQ(out->FRef, 1);
  ComPtr<IUnknown> identity;
  // The pin has its own identity, separate from the filter's, and this reference counts on the pin
  // as well: FRef goes from 1 to 2. Resetting identity and releasing out bring it back to 0
  // without destroying the pin, whose lifetime follows the filter.
  out->QueryInterface(IID_IUnknown, identity.AsOut());
  EXPECT_EQ(identity.Get(), out->NonDelegatingUnknown());
  EXPECT_EQ(out->FRef, 2);
  identity.Reset();
  out->Release();
  EXPECT_EQ(pair.up->RefCount(), refs);
  EXPECT_EQ(out->FRef, 0);
}

// ---- media type enumerator -------------------------------------------------------------

TEST_F(Pins, TypeEnumeratorHandsOutOwnedRecords) {
  out->script.offered = {OwnedType(MEDIATYPE_Video, SUBTYPE_A, FORMAT_Test, {1, 2, 3, 4}),
                         OwnedType(MEDIATYPE_Video, SUBTYPE_B)};
  // The baseline already includes the two types offered so far, so only records handed out, and
  // the type added later, can change the count.
  const size_t blocks = CoTaskMemLiveBlocks();
  ComPtr<IEnumMediaTypes> e;
  ASSERT_EQ(out->EnumMediaTypes(&e), S_OK);
  AM_MEDIA_TYPE* types[3] = {};
  ULONG fetched = 0;
  // Three are asked for and two exist, so the call returns S_FALSE with fetched at 2, and both
  // records belong to the caller.
  EXPECT_EQ(e->Next(3, types, &fetched), S_FALSE);
  ASSERT_EQ(fetched, 2u);
  EXPECT_TRUE(TBCMediaType{types[0]}.Equal(out->script.offered[0].get()));
  EXPECT_NE(types[0]->pbFormat, out->script.offered[0].mt.pbFormat);
  EXPECT_EQ(types[1]->subtype, SUBTYPE_B);
  DeleteMediaType(types[0]);
  DeleteMediaType(types[1]);
  // The position moved by three: a third type offered now is not seen.
  out->script.offered.emplace_back(MEDIATYPE_Video, SUBTYPE_C);
  EXPECT_EQ(e->Next(1, types, nullptr), S_FALSE);
  ASSERT_EQ(e->Reset(), S_OK);
  EXPECT_EQ(e->Skip(3), S_OK);
  // Skip(3) has reached the end of the three types exactly, which is still S_OK; one step more is
  // S_FALSE.
  EXPECT_EQ(e->Skip(1), S_FALSE);
  ASSERT_EQ(e->Reset(), S_OK);
  EXPECT_EQ(e->Skip(0), S_OK);
  // A null fetched pointer is allowed for one record only. With two, the caller could not tell how
  // many it has to free.
  EXPECT_EQ(e->Next(2, types, nullptr), E_INVALIDARG);
  ComPtr<IEnumMediaTypes> copy;
  // The refused Next did not move the position, so skipping two from the start lands on C, and the
  // clone takes that position over.
  ASSERT_EQ(e->Skip(2), S_OK);
  ASSERT_EQ(e->Clone(&copy), S_OK);
  ASSERT_EQ(copy->Next(1, types, nullptr), S_OK);
  EXPECT_EQ(types[0]->subtype, SUBTYPE_C);
  DeleteMediaType(types[0]);
  e.Reset();
  copy.Reset();
  EXPECT_EQ(CoTaskMemLiveBlocks(), blocks + 1) << "only the third offered type's format block";
}

TEST_F(Pins, TypeEnumeratorOutOfSyncUntilReset) {
  out->script.offered = {OwnedType(MEDIATYPE_Video, SUBTYPE_A)};
  ComPtr<IEnumMediaTypes> e;
  ASSERT_EQ(out->EnumMediaTypes(&e), S_OK);
  // The offered list stays the same; the changed version alone makes Next, Skip and Clone fail.
  // Reset adopts the new version, after which enumeration works again.
  out->IncrementTypeVersion();
  AM_MEDIA_TYPE* type = nullptr;
  EXPECT_EQ(e->Next(1, &type, nullptr), VFW_E_ENUM_OUT_OF_SYNC);
  EXPECT_EQ(e->Skip(1), VFW_E_ENUM_OUT_OF_SYNC);
  ComPtr<IEnumMediaTypes> copy;
  EXPECT_EQ(e->Clone(&copy), VFW_E_ENUM_OUT_OF_SYNC);
  EXPECT_EQ(copy.Get(), nullptr);
  ASSERT_EQ(e->Reset(), S_OK);
  ASSERT_EQ(e->Next(1, &type, nullptr), S_OK);
  DeleteMediaType(type);
}

TEST_F(Pins, TypeEnumeratorSurvivesAllocationFailure) {
  out->script.offered = {OwnedType(MEDIATYPE_Video, SUBTYPE_A, FORMAT_Test, {9, 9})};
  ComPtr<IEnumMediaTypes> e;
  ASSERT_EQ(out->EnumMediaTypes(&e), S_OK);
  const size_t blocks = CoTaskMemLiveBlocks();
  // The scratch copy's format block succeeds, the record fails: nothing may leak.
  CoTaskMemFailAfter(1);
  AM_MEDIA_TYPE* type = nullptr;
  ULONG fetched = 5;
  // Running out of memory looks like the end of the list: S_FALSE with fetched set to 0, not an
  // error code.
  EXPECT_EQ(e->Next(1, &type, &fetched), S_FALSE);
  // The injected failure ends before the checks and tear-down, which may allocate themselves.
  CoTaskMemFailClear();
  EXPECT_EQ(fetched, 0u);
  EXPECT_EQ(CoTaskMemLiveBlocks(), blocks);
}

}  // namespace
}  // namespace kinetra::test
