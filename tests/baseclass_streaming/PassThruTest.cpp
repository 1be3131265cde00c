// The framework's seeking pass-throughs and the platform's seeking pass-through object.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "Kinetra/BaseClass/PosPassThru.h"
#include "PassThruFakes.h"
#include "com/Com.h"
#include "dshow/SeekingPassThru.h"
#include "win32/Synch.h"
#include "win32/Thread.h"

using namespace passthru_test;

namespace {

// Every forwarded call of both interfaces, for the tables below.
std::vector<std::function<HRESULT(IMediaSeeking*, IMediaPosition*)>> ForwardedCalls() {
  // Static, so that the lambdas can use them without captures and they outlive this function. The
  // calls overwrite each other's results, so the table is good for checking return codes only, on
  // one thread at a time.
  static LONGLONG t;
  static double d;
  static DWORD caps;
  static LONG yes;
  static GUID format;
  using S = IMediaSeeking*;
  using P = IMediaPosition*;
  // The index shown in a failure message is the place in this list: 0 to 15 are IMediaSeeking
  // calls, 16 to 24 IMediaPosition calls. SetTimeFormat, put_StopTime and put_PrerollTime are left
  // out; UpstreamPin answers them with E_NOTIMPL, which would fail the checks for success.
  return {
      [](S s, P) { return s->GetCapabilities(&caps); },
      [](S s, P) {
        // Set anew each time, because the parameter is read as well as written and GetCapabilities
        // has just used the same variable.
        caps = AM_SEEKING_CanSeekAbsolute;
        return s->CheckCapabilities(&caps);
      },
      [](S s, P) { return s->IsFormatSupported(&TIME_FORMAT_MEDIA_TIME); },
      [](S s, P) { return s->QueryPreferredFormat(&format); },
      [](S s, P) { return s->GetTimeFormat(&format); },
      [](S s, P) { return s->IsUsingTimeFormat(&TIME_FORMAT_MEDIA_TIME); },
      [](S s, P) { return s->GetDuration(&t); },
      [](S s, P) { return s->GetStopPosition(&t); },
      [](S s, P) { return s->GetCurrentPosition(&t); },
      [](S s, P) { return s->ConvertTimeFormat(&t, nullptr, 5, &TIME_FORMAT_MEDIA_TIME); },
      [](S s, P) {
        // The calls before this one leave other values in t.
        t = 7;
        return s->SetPositions(&t, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning);
      },
      [](S s, P) {
        LONGLONG stop;
        return s->GetPositions(&t, &stop);
      },
      [](S s, P) {
        LONGLONG latest;
        return s->GetAvailable(&t, &latest);
      },
      [](S s, P) { return s->SetRate(2.0); },
      [](S s, P) { return s->GetRate(&d); },
      [](S s, P) { return s->GetPreroll(&t); },
      [](S, P p) { return p->get_Duration(&d); },
      [](S, P p) { return p->put_CurrentPosition(1.5); },
      [](S, P p) { return p->get_CurrentPosition(&d); },
      [](S, P p) { return p->get_StopTime(&d); },
      [](S, P p) { return p->get_PrerollTime(&d); },
      [](S, P p) { return p->put_Rate(2.0); },
      [](S, P p) { return p->get_Rate(&d); },
      [](S, P p) { return p->CanSeekForward(&yes); },
      [](S, P p) { return p->CanSeekBackward(&yes); },
  };
}

// A framework pass-through, not aggregated, held through its interfaces.
template <class T>
struct Framework {
  // The two queries take the references that keep the object alive. They go through the
  // non-delegating method because object is a bare class pointer, not yet an interface.
  explicit Framework(IPin* pin) {
    HRESULT hr = S_OK;
    object = new T("pass-through", nullptr, &hr, pin);
    object->NonDelegatingQueryInterface(IID_IMediaSeeking, seeking.AsOut());
    object->NonDelegatingQueryInterface(IID_IMediaPosition, position.AsOut());
  }
  // Owns no reference: valid only while seeking or position is held.
  T* object;
  ComPtr<IMediaSeeking> seeking;
  ComPtr<IMediaPosition> position;
};

// Runs the whole table against a seeking peer, then checks a few values to show that results
// really come from the upstream pin.
TEST(PassThruTest, ForwardsToTheConnectedPinsInterfaces) {
  auto own = kinetra::MakeComObject<OwnPin>();
  auto up = kinetra::MakeComObject<UpstreamPin>();
  own->peer = up.Get();
  Framework<TBCPosPassThru> p(own.Get());
  for (const auto& call : ForwardedCalls()) EXPECT_TRUE(SUCCEEDED(call(p.seeking.Get(), p.position.Get())));
  LONGLONG duration = 0;
  EXPECT_EQ(p.seeking->GetDuration(&duration), S_OK);
  EXPECT_EQ(duration, UpstreamPin::Duration);
  EXPECT_EQ(p.seeking->SetRate(0.5), S_OK);
  // The table left the rate at 2.0, so 0.5 can only come from the call just made.
  EXPECT_EQ(up->rate, 0.5);
  REFTIME seconds = 0;
  EXPECT_EQ(p.position->get_Duration(&seconds), S_OK);
  // The duration of 100000000 units, now in seconds.
  EXPECT_EQ(seconds, 10.0);
  // The base pass-through knows no media time: the current position comes from upstream.
  const int before = up->currentCalls;
  LONGLONG current = 0;
  EXPECT_EQ(p.seeking->GetCurrentPosition(&current), S_OK);
  EXPECT_EQ(current, UpstreamPin::Current);
  // Compared with the count taken before, since the table has already asked for the position.
  EXPECT_EQ(up->currentCalls, before + 1);
  EXPECT_EQ(p.object->GetMediaTime(&current, &duration), E_FAIL);
  EXPECT_EQ(p.object->ForceRefresh(), S_OK);
  // Identity: both interfaces and IDispatch are one object.
  ComPtr<IDispatch> dispatch;
  EXPECT_EQ(p.seeking->QueryInterface(IID_IDispatch, dispatch.AsOut()), S_OK);
  // Compares by COM identity, as pointers to different interfaces of one object may differ.
  EXPECT_TRUE(IsSameObject(dispatch.Get(), p.position.Get()));
  own->peer = nullptr;
}

// A missing peer and a peer without the seeking interfaces must look the same to the caller. The
// platform's object, tested further down, tells the two apart.
TEST(PassThruTest, WithoutAPeerOrItsInterfaceEveryCallIsNotImplemented) {
  auto own = kinetra::MakeComObject<OwnPin>();
  Framework<TBCPosPassThru> p(own.Get());
  const auto calls = ForwardedCalls();
  for (size_t i = 0; i < calls.size(); ++i) EXPECT_EQ(calls[i](p.seeking.Get(), p.position.Get()), E_NOTIMPL) << i;
  // A peer without seeking.
  own->peer = kinetra::MakeComObject<OwnPin>();
  for (size_t i = 0; i < calls.size(); ++i) EXPECT_EQ(calls[i](p.seeking.Get(), p.position.Get()), E_NOTIMPL) << i;
  // A zero rate is refused before anything is forwarded.
  EXPECT_EQ(p.seeking->SetRate(0.0), E_INVALIDARG);
  // This peer would turn a forwarded call into E_NOTIMPL, so E_INVALIDARG shows that the rate is
  // checked first.
  EXPECT_EQ(p.position->put_Rate(0.0), E_INVALIDARG);
  own->peer = nullptr;
}

// Walks the renderer's pass-through through its states in order: nothing registered, a sample
// registered, end of stream, reset, and registered times with no peer left. The upstream's call
// counter shows at each stage who answered.
TEST(PassThruTest, RendererReportsThePresentedSampleAsCurrentPosition) {
  auto own = kinetra::MakeComObject<OwnPin>();
  auto up = kinetra::MakeComObject<UpstreamPin>();
  own->peer = up.Get();
  Framework<TBCRendererPosPassThru> p(own.Get());
  LONGLONG current = 0;
  // Nothing registered: forwarded.
  EXPECT_EQ(p.seeking->GetCurrentPosition(&current), S_OK);
  EXPECT_EQ(current, UpstreamPin::Current);
  EXPECT_EQ(up->currentCalls, 1);
  // End of stream cannot be reported before a time has been registered.
  EXPECT_EQ(p.object->EOS(), E_FAIL);

  auto sample = kinetra::MakeComObject<StampedSample>();
  // The sample has no stamp yet; its own error comes back from the registration.
  EXPECT_EQ(p.object->RegisterMediaTime(sample.Get()), VFW_E_SAMPLE_TIME_NOT_SET);
  // 2 s to 2.04 s, well away from the upstream's 1234, so the source of the answer is plain.
  REFERENCE_TIME start = 20000000, stop = 20400000;
  sample->SetTime(&start, &stop);
  EXPECT_EQ(p.object->RegisterMediaTime(sample.Get()), S_OK);
  EXPECT_EQ(p.seeking->GetCurrentPosition(&current), S_OK);
  EXPECT_EQ(current, 20000000);
  EXPECT_EQ(up->currentCalls, 1);  // not asked for the position, only for the conversion
  EXPECT_GT(up->conversions, 0);
  LONGLONG s = 0, e = 0;
  // The registered pair is also available directly, without the upstream pin's position.
  EXPECT_EQ(p.object->GetMediaTime(&s, &e), S_OK);
  EXPECT_EQ(s, start);
  EXPECT_EQ(e, stop);

  // End of stream: the stop position.
  EXPECT_EQ(p.object->EOS(), S_OK);
  EXPECT_EQ(p.seeking->GetCurrentPosition(&current), S_OK);
  // 50000000 is the upstream's stop position, not the sample's stop of 20400000.
  EXPECT_EQ(current, UpstreamPin::Stop);

  // Reset: forwarded again.
  EXPECT_EQ(p.object->ResetMediaTime(), S_OK);
  EXPECT_EQ(p.seeking->GetCurrentPosition(&current), S_OK);
  EXPECT_EQ(current, UpstreamPin::Current);
  // One more than before: none of the answers given since the sample was registered had asked
  // upstream for its current position.
  EXPECT_EQ(up->currentCalls, 2);

  // Registered times without an upstream that converts: the position falls back to
  // forwarding, which fails without a peer.
  EXPECT_EQ(p.object->RegisterMediaTime(5, 6), S_OK);
  // The peer goes after the registration, so a time is present but there is no pin left to convert
  // it.
  own->peer = nullptr;
  EXPECT_EQ(p.seeking->GetCurrentPosition(&current), E_NOTIMPL);
}

// One thread registers times while this one reads the position, as a renderer's streaming thread
// and an application would.
TEST(PassThruTest, RegisteringFromAStreamingThreadWhileReading) {
  auto own = kinetra::MakeComObject<OwnPin>();
  auto up = kinetra::MakeComObject<UpstreamPin>();
  own->peer = up.Get();
  Framework<TBCRendererPosPassThru> p(own.Get());
  // The thread function must be a lambda without captures to convert to a function pointer, so the
  // object reaches it through the parameter.
  struct Shared {
    TBCRendererPosPassThru* object;
  } shared{p.object};
  HANDLE streaming = CreateThread(
      nullptr, 0,
      [](LPVOID param) -> DWORD {
        auto* s = static_cast<Shared*>(param);
        // Starts are 100, 200 and so on up to 200000, each with a stop 50 later. A stop returned
        // by mistake, such as 150, would fail the check for a multiple of 100.
        for (LONGLONG t = 1; t <= 2000; ++t) s->object->RegisterMediaTime(t * 100, t * 100 + 50);
        return 0;
      },
      &shared, 0, nullptr);
  LONGLONG last = 0;
  for (int i = 0; i < 2000; ++i) {
    LONGLONG current = 0;
    ASSERT_EQ(p.seeking->GetCurrentPosition(&current), S_OK);
    // Until the first registration the position is forwarded and reads 1234, which is no multiple
    // of 100 and so cannot be taken for a registered start.
    if (current != UpstreamPin::Current) {
      EXPECT_EQ(current % 100, 0);  // always a registered start, never a torn value
      // Starts only rise, so a later read must not see an earlier one. Equal values are fine,
      // since the reader may overtake the writer.
      EXPECT_GE(current, last);
      last = current;
    }
  }
  // The thread uses both shared and the pass-through, so it has to end before they go out of
  // scope.
  ASSERT_EQ(WaitForSingleObject(streaming, 60000), WAIT_OBJECT_0);
  CloseHandle(streaming);
  own->peer = nullptr;
}

// Follows the references of an aggregated pass-through: its owner may drop it, and then be
// released itself, while a caller still holds an interface.
TEST(PassThruTest, AggregatedInterfacesOutliveTheOwnersReference) {
  // Taken before the pass-through is made, so that equality at the end proves it was destroyed.
  const LONG objectsBefore = TBCBaseObject::ObjectsActive();
  auto own = kinetra::MakeComObject<OwnPin>();
  auto up = kinetra::MakeComObject<UpstreamPin>();
  own->peer = up.Get();
  auto* outer = new Outer;
  HRESULT hr = S_OK;
  auto* inner = new TBCRendererPosPassThru("Renderer TBCPosPassThru", outer, &hr, own.Get());
  // Asked through the non-delegating method, IUnknown is the inner's own and its reference belongs
  // to the outer. The delegating QueryInterface would return the outer, which would then hold a
  // reference on itself.
  inner->NonDelegatingQueryInterface(IID_IUnknown, reinterpret_cast<void**>(&outer->inner));

  ComPtr<IMediaSeeking> seeking;
  ASSERT_EQ(outer->QueryInterface(IID_IMediaSeeking, seeking.AsOut()), S_OK);
  ComPtr<IUnknown> identity;
  EXPECT_EQ(seeking->QueryInterface(IID_IUnknown, identity.AsOut()), S_OK);
  EXPECT_EQ(identity.Get(), static_cast<IUnknown*>(outer));  // delegates to the owner
  // Given back at once, or it would keep the outer alive past the last release below.
  identity = nullptr;

  // The owner lets its pass-through go while the caller still holds IMediaSeeking.
  outer->DropInner();
  LONGLONG duration = 0;
  EXPECT_EQ(seeking->GetDuration(&duration), S_OK);
  EXPECT_EQ(duration, UpstreamPin::Duration);
  outer->Release();  // the outer lives on through the caller's reference
  EXPECT_EQ(seeking->GetDuration(&duration), S_OK);
  seeking = nullptr;  // the last reference: outer and pass-through go
  EXPECT_EQ(TBCBaseObject::ObjectsActive(), objectsBefore);
  own->peer = nullptr;
}

// ---- The platform's object ----------------------------------------------------------------

TEST(PassThruTest, PlatformObjectForwardsAndReportsAMissingConnection) {
  // The connection passes through three stages, each with its own result: no peer, a peer that
  // does not seek, and a seeking peer.
  auto own = kinetra::MakeComObject<OwnPin>();
  ComPtr<IUnknown> object;
  // With false the object is the plain variant, which has no ISeekingPassThruMediaTime.
  ASSERT_EQ(CreatePosPassThru(nullptr, false, own.Get(), &object), S_OK);
  ComPtr<IMediaSeeking> seeking;
  ComPtr<IMediaPosition> position;
  ASSERT_EQ(object->QueryInterface(IID_IMediaSeeking, seeking.AsOut()), S_OK);
  ASSERT_EQ(object->QueryInterface(IID_IMediaPosition, position.AsOut()), S_OK);
  ComPtr<ISeekingPassThruMediaTime> times;
  EXPECT_EQ(object->QueryInterface(IID_ISeekingPassThruMediaTime, times.AsOut()), E_NOINTERFACE);

  // One table serves all three stages, as the interfaces are passed in with each call.
  const auto calls = ForwardedCalls();
  for (size_t i = 0; i < calls.size(); ++i)
    EXPECT_EQ(calls[i](seeking.Get(), position.Get()), VFW_E_NOT_CONNECTED) << i;
  // E_INVALIDARG while still unconnected: the rate is checked before the connection.
  EXPECT_EQ(seeking->SetRate(0), E_INVALIDARG);

  own->peer = kinetra::MakeComObject<OwnPin>();  // a peer that does not seek
  for (size_t i = 0; i < calls.size(); ++i) EXPECT_EQ(calls[i](seeking.Get(), position.Get()), E_NOTIMPL) << i;

  auto up = kinetra::MakeComObject<UpstreamPin>();
  own->peer = up.Get();
  for (size_t i = 0; i < calls.size(); ++i) EXPECT_TRUE(SUCCEEDED(calls[i](seeking.Get(), position.Get()))) << i;
  // 42 differs from what the table leaves in setTo, 15000000 from put_CurrentPosition(1.5).
  LONGLONG t = 42;
  EXPECT_EQ(seeking->SetPositions(&t, AM_SEEKING_AbsolutePositioning, nullptr, 0), S_OK);
  EXPECT_EQ(up->setTo, 42);

  // Its IDispatch side reaches the forwarded properties.
  LPOLESTR names[] = {const_cast<LPOLESTR>(u"Duration")};
  DISPID id = 0;
  ASSERT_EQ(position->GetIDsOfNames(GUID_NULL, names, 1, 0, &id), S_OK);
  VARIANT result;
  VariantInit(&result);
  // A property read takes no arguments.
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  EXPECT_EQ(position->Invoke(id, GUID_NULL, 0, DISPATCH_PROPERTYGET, &none, &result, nullptr, nullptr), S_OK);
  // REFTIME is a double, hence VT_R8.
  EXPECT_EQ(result.vt, VT_R8);
  EXPECT_EQ(result.dblVal, 10.0);
  own->peer = nullptr;
}

// Covers creation through COM, where the pin is supplied by a separate Init, and the arguments
// that creation refuses.
TEST(PassThruTest, PlatformObjectInitialisation) {
  ComPtr<IUnknown> object;
  ASSERT_EQ(CoCreateInstance(CLSID_SeekingPassThru, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, object.AsOut()), S_OK);
  ComPtr<IMediaSeeking> seeking;
  ASSERT_EQ(object->QueryInterface(IID_IMediaSeeking, seeking.AsOut()), S_OK);
  LONGLONG t = 0;
  // Before Init the answer is E_UNEXPECTED, which differs from an initialised object whose pin has
  // no peer.
  EXPECT_EQ(seeking->GetDuration(&t), E_UNEXPECTED);
  ComPtr<ISeekingPassThru> init;
  ASSERT_EQ(object->QueryInterface(IID_ISeekingPassThru, init.AsOut()), S_OK);
  // A refused Init does not use up the one allowed: the next call succeeds.
  EXPECT_EQ(init->Init(FALSE, nullptr), E_POINTER);
  auto own = kinetra::MakeComObject<OwnPin>();
  EXPECT_EQ(init->Init(FALSE, own.Get()), S_OK);
  // A second Init is refused, even with the same pin.
  EXPECT_EQ(init->Init(FALSE, own.Get()), E_UNEXPECTED);
  // Now the pin is known, and only its connection is missing.
  EXPECT_EQ(seeking->GetDuration(&t), VFW_E_NOT_CONNECTED);

  // Aggregation hands out only the inner identity.
  auto* outer = new Outer;
  ComPtr<IMediaSeeking> refused;
  // COM lets an aggregating creator ask for IUnknown only, since that is how it gets the inner's
  // own identity.
  EXPECT_EQ(CoCreateInstance(CLSID_SeekingPassThru, outer, CLSCTX_INPROC_SERVER, IID_IMediaSeeking, refused.AsOut()),
            CLASS_E_NOAGGREGATION);
  EXPECT_FALSE(refused);
  outer->Release();
  IUnknown* null = nullptr;
  EXPECT_EQ(CreatePosPassThru(nullptr, false, own.Get(), nullptr), E_POINTER);
  // The pointer that was null going in must be null after the failure too.
  EXPECT_EQ(CreatePosPassThru(nullptr, false, nullptr, &null), E_POINTER);
  EXPECT_EQ(null, nullptr);
}

// The same course as the framework's renderer test, but through ISeekingPassThruMediaTime and with
// the platform's object aggregated.
TEST(PassThruTest, PlatformRendererObjectAggregatedTracksTheSampleTime) {
  auto own = kinetra::MakeComObject<OwnPin>();
  auto up = kinetra::MakeComObject<UpstreamPin>();
  own->peer = up.Get();
  auto* outer = new Outer;
  // When aggregated, the call hands back the inner's own IUnknown, so it can be stored straight
  // into the outer, which releases it in DropInner. True selects the variant that tracks media
  // times.
  ASSERT_EQ(CreatePosPassThru(outer, true, own.Get(), &outer->inner), S_OK);

  ComPtr<IMediaSeeking> seeking;
  ComPtr<ISeekingPassThruMediaTime> times;
  ASSERT_EQ(outer->QueryInterface(IID_IMediaSeeking, seeking.AsOut()), S_OK);
  ASSERT_EQ(outer->QueryInterface(IID_ISeekingPassThruMediaTime, times.AsOut()), S_OK);
  ComPtr<IUnknown> identity;
  EXPECT_EQ(seeking->QueryInterface(IID_IUnknown, identity.AsOut()), S_OK);
  EXPECT_EQ(identity.Get(), static_cast<IUnknown*>(outer));
  identity = nullptr;

  LONGLONG current = 0;
  EXPECT_EQ(seeking->GetCurrentPosition(&current), S_OK);
  EXPECT_EQ(current, UpstreamPin::Current);
  // Nothing has been registered yet, as with EOS in the framework class.
  EXPECT_EQ(times->EndOfStream(), E_FAIL);
  auto sample = kinetra::MakeComObject<StampedSample>();
  EXPECT_EQ(times->RegisterMediaTime(sample.Get()), VFW_E_SAMPLE_TIME_NOT_SET);
  REFERENCE_TIME start = 20000000, stop = 20400000;
  sample->SetTime(&start, &stop);
  EXPECT_EQ(times->RegisterMediaTime(sample.Get()), S_OK);
  EXPECT_EQ(seeking->GetCurrentPosition(&current), S_OK);
  EXPECT_EQ(current, 20000000);
  // Still the single forwarded call from the start: the registered time answered the last one.
  EXPECT_EQ(up->currentCalls, 1);
  EXPECT_EQ(times->EndOfStream(), S_OK);
  EXPECT_EQ(seeking->GetCurrentPosition(&current), S_OK);
  EXPECT_EQ(current, UpstreamPin::Stop);
  EXPECT_EQ(times->ResetMediaTime(), S_OK);
  EXPECT_EQ(seeking->GetCurrentPosition(&current), S_OK);
  EXPECT_EQ(current, UpstreamPin::Current);

  // The owner drops its pass-through; the interfaces held keep working.
  times = nullptr;
  outer->DropInner();
  outer->Release();
  // With the owner's references gone, seeking alone keeps the aggregate usable; current merely
  // receives the duration.
  EXPECT_EQ(seeking->GetDuration(&current), S_OK);
  seeking = nullptr;
  own->peer = nullptr;
}

}  // namespace
