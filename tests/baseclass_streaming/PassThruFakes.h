// Test doubles for the seeking pass-throughs: the pass-through's own pin, whose peer can
// be set, an upstream pin that seeks and counts the calls it gets, a sample with a settable
// time, and an aggregating outer object.
#pragma once

#include <atomic>
#include <utility>

#include "com/ComObject.h"
#include "dshow/Control.h"
#include "dshow/Strmif.h"

namespace passthru_test {

// IPin with every method failing but ConnectedTo.
template <class... More>
class PinBase : public kinetra::ComObject<IPin, More...> {
 public:
  HRESULT Connect(IPin*, const AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
  HRESULT ReceiveConnection(IPin*, const AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
  HRESULT Disconnect() override { return E_NOTIMPL; }
  // Looks up peer afresh on each call, so a test can connect, swap or drop the upstream pin while
  // a pass-through is using this pin. The out pointer is written on failure too, where it becomes
  // null; on success the caller owns one reference.
  HRESULT ConnectedTo(IPin** pin) override {
    *pin = peer.Get();
    if (!*pin) return VFW_E_NOT_CONNECTED;
    (*pin)->AddRef();
    return S_OK;
  }
  HRESULT ConnectionMediaType(AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
  HRESULT QueryPinInfo(PIN_INFO*) override { return E_NOTIMPL; }
  HRESULT QueryDirection(PIN_DIRECTION*) override { return E_NOTIMPL; }
  HRESULT QueryId(LPWSTR*) override { return E_NOTIMPL; }
  HRESULT QueryAccept(const AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
  HRESULT EnumMediaTypes(IEnumMediaTypes**) override { return E_NOTIMPL; }
  HRESULT QueryInternalConnections(IPin**, ULONG*) override { return E_NOTIMPL; }
  HRESULT EndOfStream() override { return E_NOTIMPL; }
  HRESULT BeginFlush() override { return E_NOTIMPL; }
  HRESULT EndFlush() override { return E_NOTIMPL; }
  HRESULT NewSegment(REFERENCE_TIME, REFERENCE_TIME, double) override { return E_NOTIMPL; }

  // Set directly by the tests, since Connect does nothing here. Null means not connected.
  ComPtr<IPin> peer;
};

using OwnPin = PinBase<>;

// An upstream output pin that seeks in reference time and converts formats one to one.
class UpstreamPin : public PinBase<IMediaSeeking, IMediaPosition> {
 public:
  // In units of 100 ns: a duration of 10 s and a stop at 5 s. Current is no multiple of 100, which
  // lets the threaded test tell it from the registered times.
  static constexpr LONGLONG Duration = 100000000, Stop = 50000000, Current = 1234;

  // IMediaSeeking
  HRESULT GetCapabilities(DWORD* c) override {
    *c = AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanGetDuration;
    return S_OK;
  }
  // S_FALSE is still a success code, so a table call that only checks SUCCEEDED passes.
  HRESULT CheckCapabilities(DWORD*) override { return S_FALSE; }
  HRESULT IsFormatSupported(const GUID* f) override { return *f == TIME_FORMAT_MEDIA_TIME ? S_OK : S_FALSE; }
  HRESULT QueryPreferredFormat(GUID* f) override {
    *f = TIME_FORMAT_MEDIA_TIME;
    return S_OK;
  }
  HRESULT GetTimeFormat(GUID* f) override { return QueryPreferredFormat(f); }
  HRESULT IsUsingTimeFormat(const GUID* f) override { return IsFormatSupported(f); }
  HRESULT SetTimeFormat(const GUID*) override { return E_NOTIMPL; }
  HRESULT GetDuration(LONGLONG* d) override {
    *d = Duration;
    return S_OK;
  }
  HRESULT GetStopPosition(LONGLONG* s) override {
    *s = Stop;
    return S_OK;
  }
  HRESULT GetCurrentPosition(LONGLONG* c) override {
    // Lets a test tell a position that was forwarded from one the pass-through answered from its
    // registered times. The IMediaPosition getter does not count here.
    ++currentCalls;
    *c = Current;
    return S_OK;
  }
  HRESULT ConvertTimeFormat(LONGLONG* target, const GUID* targetFormat, LONGLONG source,
                            const GUID* sourceFormat) override {
    // Counted before the formats are checked, so refused conversions count as well.
    ++conversions;
    // A null format stands for the one in use, which is media time for this pin. Converting 5 from
    // media time to a null target therefore gives 5.
    const bool media = (!targetFormat || *targetFormat == TIME_FORMAT_MEDIA_TIME) &&
                       (!sourceFormat || *sourceFormat == TIME_FORMAT_MEDIA_TIME);
    // The target is left untouched on refusal.
    if (!media) return E_INVALIDARG;
    *target = source;
    return S_OK;
  }
  HRESULT SetPositions(LONGLONG* c, DWORD, LONGLONG*, DWORD) override {
    // Records the current position only: the flags and the stop position are ignored, and c must
    // not be null.
    setTo = *c;
    return S_OK;
  }
  HRESULT GetPositions(LONGLONG* c, LONGLONG* s) override {
    *c = Current;
    *s = Stop;
    return S_OK;
  }
  HRESULT GetAvailable(LONGLONG* e, LONGLONG* l) override {
    *e = 0;
    *l = Duration;
    return S_OK;
  }
  HRESULT SetRate(double r) override {
    // Stores whatever rate comes, zero included; the refusal of a zero rate that the tests expect
    // is not made here.
    rate = r;
    return S_OK;
  }
  HRESULT GetRate(double* r) override {
    *r = rate;
    return S_OK;
  }
  HRESULT GetPreroll(LONGLONG* p) override {
    *p = 0;
    return S_OK;
  }

  // IMediaPosition (seconds)
  HRESULT GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override { return E_NOTIMPL; }
  // 100000000 / 1e7 gives 10.0 seconds.
  HRESULT get_Duration(REFTIME* t) override {
    *t = Duration / 1e7;
    return S_OK;
  }
  HRESULT put_CurrentPosition(REFTIME t) override {
    // Seconds become 100 ns units, so 1.5 is stored as 15000000. The field is shared with
    // SetPositions, and the last call of either interface wins.
    setTo = static_cast<LONGLONG>(t * 1e7);
    return S_OK;
  }
  HRESULT get_CurrentPosition(REFTIME* t) override {
    *t = Current / 1e7;
    return S_OK;
  }
  HRESULT get_StopTime(REFTIME* t) override {
    *t = Stop / 1e7;
    return S_OK;
  }
  HRESULT put_StopTime(REFTIME) override { return E_NOTIMPL; }
  HRESULT get_PrerollTime(REFTIME* t) override {
    *t = 0;
    return S_OK;
  }
  HRESULT put_PrerollTime(REFTIME) override { return E_NOTIMPL; }
  // Both interfaces work on the same rate field, so a rate set through one is read back through
  // the other.
  HRESULT put_Rate(double r) override { return SetRate(r); }
  HRESULT get_Rate(double* r) override { return GetRate(r); }
  // -1 is the Automation value for true, as opposed to the 1 of a BOOL.
  HRESULT CanSeekForward(LONG* c) override {
    *c = -1;
    return S_OK;
  }
  HRESULT CanSeekBackward(LONG* c) override {
    *c = -1;
    return S_OK;
  }

  // The counters are atomic so that calls may arrive on several threads; rate and setTo are plain
  // and should be read only where no other thread sets them.
  std::atomic<int> currentCalls{0};
  std::atomic<int> conversions{0};
  double rate = 1.0;
  // -1 until a position has been set through either interface.
  LONGLONG setTo = -1;
};

// A sample with only its time stamps.
class StampedSample : public kinetra::ComObject<IMediaSample> {
 public:
  HRESULT GetPointer(BYTE**) override { return E_NOTIMPL; }
  LONG GetSize() override { return 0; }
  HRESULT GetTime(REFERENCE_TIME* start, REFERENCE_TIME* stop) override {
    // Without a stamp neither output is written.
    if (!timed) return VFW_E_SAMPLE_TIME_NOT_SET;
    *start = this->start;
    *stop = this->stop;
    return S_OK;
  }
  HRESULT SetTime(REFERENCE_TIME* start, REFERENCE_TIME* stop) override {
    // A null start clears the stamp. A start with a null stop marks the sample as timed but keeps
    // the previous stop value.
    timed = start != nullptr;
    if (start) this->start = *start;
    if (stop) this->stop = *stop;
    return S_OK;
  }
  HRESULT IsSyncPoint() override { return S_OK; }
  HRESULT SetSyncPoint(BOOL) override { return S_OK; }
  HRESULT IsPreroll() override { return S_FALSE; }
  HRESULT SetPreroll(BOOL) override { return S_OK; }
  LONG GetActualDataLength() override { return 0; }
  HRESULT SetActualDataLength(LONG) override { return S_OK; }
  HRESULT GetMediaType(AM_MEDIA_TYPE** pmt) override {
    *pmt = nullptr;
    return S_FALSE;
  }
  HRESULT SetMediaType(AM_MEDIA_TYPE*) override { return S_OK; }
  HRESULT IsDiscontinuity() override { return S_FALSE; }
  HRESULT SetDiscontinuity(BOOL) override { return S_OK; }
  HRESULT GetMediaTime(LONGLONG*, LONGLONG*) override { return VFW_E_MEDIA_TIME_NOT_SET; }
  HRESULT SetMediaTime(LONGLONG*, LONGLONG*) override { return S_OK; }

  bool timed = false;
  REFERENCE_TIME start = 0, stop = 0;
};

// An object that aggregates an inner object (the role of a renderer filter): it holds the
// inner's own IUnknown and hands out the inner's interfaces as its own.
class Outer final : public IUnknown {
 public:
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    // IUnknown must be answered by the outer itself, because COM identity is decided by comparing
    // this pointer. Other interfaces come from the inner, whose IUnknown, handed back instead,
    // would split the aggregate into two objects.
    if (riid == IID_IUnknown) {
      AddRef();
      *ppv = static_cast<IUnknown*>(this);
      return S_OK;
    }
    // The state before an inner is attached and after DropInner: interfaces handed out earlier may
    // still be in use, but no new ones can be had.
    if (!inner) {
      *ppv = nullptr;
      return E_NOINTERFACE;
    }
    return inner->QueryInterface(riid, ppv);
  }
  ULONG AddRef() override { return ++refs; }
  ULONG Release() override {
    // The count is kept in a local because the member is gone once the object has deleted itself.
    const ULONG left = --refs;
    if (left == 0) {
      // Does nothing if a test has already dropped the inner.
      DropInner();
      delete this;
    }
    return left;
  }
  // Releases the outer's reference on the inner object (a renderer leaving its graph).
  void DropInner() {
    // The pointer is cleared before Release is called, so a call back into QueryInterface during
    // the release finds no inner, and a second DropInner cannot release twice.
    if (IUnknown* i = std::exchange(inner, nullptr)) i->Release();
  }

  IUnknown* inner = nullptr;  // the inner object's own IUnknown, one reference
  // Starts with the creator's reference, which a test gives back with Release.
  std::atomic<ULONG> refs{1};
};

}  // namespace passthru_test
