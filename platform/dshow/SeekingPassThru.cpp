/*
 * Forwards seeking and position calls to whatever pin is connected at the moment of the call: Peer
 * looks up the interface anew each time, and Seek and Position run the method's lambda on it. A
 * renderer's registered time stamps, kept under lock_, let GetCurrentPosition answer from the
 * sample being presented. Lifetime rests on inner_, whose count deletes the object, while the
 * IUnknown methods of the interfaces go through outer_. The factory at the end creates the object
 * and is registered during static initialisation.
 */
#include "dshow/SeekingPassThru.h"

#include <atomic>
#include <mutex>
#include <new>

#include "com/Com.h"
#include "com/TypeInfo.h"
#include "dshow/Control.h"
#include "dshow/ControlTypeLib.h"

namespace kinetra {
namespace {

class SeekingPassThru final : public ISeekingPassThru,
                              public IMediaSeeking,
                              public IMediaPosition,
                              public ISeekingPassThruMediaTime {
 public:
  // Without an outer object outer_ points at inner_; AddRef and Release compare the two to tell
  // whether the object is aggregated.
  explicit SeekingPassThru(IUnknown* outer) : outer_(outer ? outer : &inner_) {}

  IUnknown* Inner() { return &inner_; }

  // The delegating IUnknown of every interface.
  HRESULT QueryInterface(REFIID riid, void** ppv) override { return outer_->QueryInterface(riid, ppv); }
  // When aggregated, a reference counts on both objects. With inner_ at 1 for the owner, handing
  // out IMediaSeeking makes it 2 and raises the outer count by one; Release undoes both.
  ULONG AddRef() override {
    if (outer_ == &inner_) return inner_.AddRef();
    inner_.AddRef();
    return outer_->AddRef();
  }
  ULONG Release() override {
    if (outer_ == &inner_) return inner_.Release();
    // The outer object may be destroyed here and give up its own reference to inner_. The count
    // this interface still holds there keeps the object alive until the line after next.
    const ULONG left = outer_->Release();
    inner_.Release();  // last: it may destroy this object
    return left;
  }

  // ISeekingPassThru
  HRESULT Init(BOOL renderer, IPin* pin) override {
    if (!pin) return E_POINTER;
    std::lock_guard guard(lock_);
    // Init works once: a second call fails and the first pin stays.
    if (pin_) return E_UNEXPECTED;
    pin_ = pin;
    renderer_ = renderer != FALSE;
    return S_OK;
  }

  // IMediaSeeking
  HRESULT GetCapabilities(DWORD* c) override { return Seek([&](IMediaSeeking* s) { return s->GetCapabilities(c); }); }
  HRESULT CheckCapabilities(DWORD* c) override {
    return Seek([&](IMediaSeeking* s) { return s->CheckCapabilities(c); });
  }
  HRESULT IsFormatSupported(const GUID* f) override {
    return Seek([&](IMediaSeeking* s) { return s->IsFormatSupported(f); });
  }
  HRESULT QueryPreferredFormat(GUID* f) override {
    return Seek([&](IMediaSeeking* s) { return s->QueryPreferredFormat(f); });
  }
  HRESULT GetTimeFormat(GUID* f) override { return Seek([&](IMediaSeeking* s) { return s->GetTimeFormat(f); }); }
  HRESULT IsUsingTimeFormat(const GUID* f) override {
    return Seek([&](IMediaSeeking* s) { return s->IsUsingTimeFormat(f); });
  }
  HRESULT SetTimeFormat(const GUID* f) override { return Seek([&](IMediaSeeking* s) { return s->SetTimeFormat(f); }); }
  HRESULT GetDuration(LONGLONG* d) override { return Seek([&](IMediaSeeking* s) { return s->GetDuration(d); }); }
  HRESULT GetStopPosition(LONGLONG* p) override {
    return Seek([&](IMediaSeeking* s) { return s->GetStopPosition(p); });
  }
  HRESULT GetCurrentPosition(LONGLONG* current) override {
    if (!current) return E_POINTER;
    if (renderer_) {
      LONGLONG start = 0;
      bool known;
      {
        // The flag and the stamp are copied together, so a reset on another thread cannot fall
        // between them.
        std::lock_guard guard(lock_);
        known = hasTime_;
        start = start_;
      }
      // A null target format means the one currently in use; the stamp is in 100-nanosecond units,
      // so 20,000,000 is two seconds. If the conversion fails, the upstream's own position is the
      // answer.
      if (known && SUCCEEDED(ConvertTimeFormat(current, nullptr, start, &TIME_FORMAT_MEDIA_TIME))) return S_OK;
    }
    return Seek([&](IMediaSeeking* s) { return s->GetCurrentPosition(current); });
  }
  HRESULT ConvertTimeFormat(LONGLONG* target, const GUID* targetFormat, LONGLONG source,
                            const GUID* sourceFormat) override {
    return Seek([&](IMediaSeeking* s) { return s->ConvertTimeFormat(target, targetFormat, source, sourceFormat); });
  }
  HRESULT SetPositions(LONGLONG* c, DWORD cf, LONGLONG* s, DWORD sf) override {
    return Seek([&](IMediaSeeking* m) { return m->SetPositions(c, cf, s, sf); });
  }
  HRESULT GetPositions(LONGLONG* c, LONGLONG* s) override {
    return Seek([&](IMediaSeeking* m) { return m->GetPositions(c, s); });
  }
  HRESULT GetAvailable(LONGLONG* e, LONGLONG* l) override {
    return Seek([&](IMediaSeeking* s) { return s->GetAvailable(e, l); });
  }
  HRESULT SetRate(double rate) override {
    // Checked before the peer is looked up, so a zero rate gives this error even while the pin is
    // not connected.
    if (rate == 0.0) return E_INVALIDARG;
    return Seek([&](IMediaSeeking* s) { return s->SetRate(rate); });
  }
  HRESULT GetRate(double* r) override { return Seek([&](IMediaSeeking* s) { return s->GetRate(r); }); }
  HRESULT GetPreroll(LONGLONG* p) override { return Seek([&](IMediaSeeking* s) { return s->GetPreroll(p); }); }

  // IDispatch of IMediaPosition
  HRESULT GetTypeInfoCount(UINT* count) override {
    if (!count) return E_POINTER;
    *count = 1;
    return S_OK;
  }
  HRESULT GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) override {
    if (!info) return E_POINTER;
    *info = nullptr;
    if (index != 0) return TYPE_E_ELEMENTNOTFOUND;
    ComPtr<ITypeLib> library;
    // The type information comes from the registered type library, so the IDispatch methods fail
    // with this call's error when it cannot be loaded.
    if (const HRESULT hr = LoadRegTypeLib(LIBID_QuartzTypeLib, 1, 0, lcid, &library); FAILED(hr)) return hr;
    return library->GetTypeInfoOfGuid(IID_IMediaPosition, info);
  }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) override {
    ComPtr<ITypeInfo> info;
    if (const HRESULT hr = GetTypeInfo(0, lcid, &info); FAILED(hr)) return hr;
    return info->GetIDsOfNames(names, count, ids);
  }
  HRESULT Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                 EXCEPINFO* excepInfo, UINT* argErr) override {
    if (riid != GUID_NULL) return DISP_E_UNKNOWNINTERFACE;
    ComPtr<ITypeInfo> info;
    if (const HRESULT hr = GetTypeInfo(0, lcid, &info); FAILED(hr)) return hr;
    // The type information calls through the interface's method table, so it must get the
    // IMediaPosition base and not another of this object's bases. The call then arrives at the
    // methods below and is forwarded like a direct one.
    return info->Invoke(static_cast<IMediaPosition*>(this), id, flags, params, result, excepInfo, argErr);
  }

  // IMediaPosition
  HRESULT get_Duration(REFTIME* t) override { return Position([&](IMediaPosition* p) { return p->get_Duration(t); }); }
  HRESULT put_CurrentPosition(REFTIME t) override {
    return Position([&](IMediaPosition* p) { return p->put_CurrentPosition(t); });
  }
  HRESULT get_CurrentPosition(REFTIME* t) override {
    // The registered stamps play no part here; the peer's own position is returned.
    return Position([&](IMediaPosition* p) { return p->get_CurrentPosition(t); });
  }
  HRESULT get_StopTime(REFTIME* t) override { return Position([&](IMediaPosition* p) { return p->get_StopTime(t); }); }
  HRESULT put_StopTime(REFTIME t) override { return Position([&](IMediaPosition* p) { return p->put_StopTime(t); }); }
  HRESULT get_PrerollTime(REFTIME* t) override {
    return Position([&](IMediaPosition* p) { return p->get_PrerollTime(t); });
  }
  HRESULT put_PrerollTime(REFTIME t) override {
    return Position([&](IMediaPosition* p) { return p->put_PrerollTime(t); });
  }
  HRESULT put_Rate(double rate) override {
    if (rate == 0.0) return E_INVALIDARG;
    return Position([&](IMediaPosition* p) { return p->put_Rate(rate); });
  }
  HRESULT get_Rate(double* r) override { return Position([&](IMediaPosition* p) { return p->get_Rate(r); }); }
  HRESULT CanSeekForward(LONG* c) override { return Position([&](IMediaPosition* p) { return p->CanSeekForward(c); }); }
  HRESULT CanSeekBackward(LONG* c) override {
    return Position([&](IMediaPosition* p) { return p->CanSeekBackward(c); });
  }

  // ISeekingPassThruMediaTime
  HRESULT RegisterMediaTime(IMediaSample* sample) override {
    if (!sample) return E_POINTER;
    REFERENCE_TIME start = 0, stop = 0;
    const HRESULT hr = sample->GetTime(&start, &stop);
    // Only failures stop here. A sample with just a start time reports success with stop = start +
    // 1, and is registered.
    if (FAILED(hr)) return hr;
    return RegisterMediaTimes(start, stop);
  }
  HRESULT RegisterMediaTimes(REFERENCE_TIME start, REFERENCE_TIME stop) override {
    std::lock_guard guard(lock_);
    start_ = start;
    stop_ = stop;
    hasTime_ = true;
    return S_OK;
  }
  HRESULT ResetMediaTime() override {
    std::lock_guard guard(lock_);
    start_ = stop_ = 0;
    hasTime_ = false;
    return S_OK;
  }
  HRESULT EndOfStream() override {
    {
      // The lock is dropped before GetStopPosition, which calls upstream.
      std::lock_guard guard(lock_);
      if (!hasTime_) return E_FAIL;
    }
    LONGLONG stop = 0;
    const HRESULT hr = GetStopPosition(&stop);
    if (SUCCEEDED(hr)) {
      std::lock_guard guard(lock_);
      // hasTime_ is left alone, so a ResetMediaTime that came in between stays in force. If the
      // upstream call fails, the earlier stamps remain.
      start_ = stop_ = stop;
    }
    return hr;
  }

 private:
  // The object's own identity and reference count.
  struct Identity final : IUnknown {
    explicit Identity(SeekingPassThru* object) : self(object) {}
    HRESULT QueryInterface(REFIID riid, void** ppv) override { return self->InnerQuery(riid, ppv); }
    ULONG AddRef() override { return refs.fetch_add(1, std::memory_order_relaxed) + 1; }
    ULONG Release() override {
      // Release ordering on each decrement and acquire on the last make other threads' earlier
      // work on the object visible before it is deleted.
      const ULONG left = refs.fetch_sub(1, std::memory_order_acq_rel) - 1;
      // This destroys the Identity as well, since it is a member of self; only the local may be
      // used afterwards.
      if (left == 0) delete self;
      return left;
    }
    SeekingPassThru* const self;
    // The first reference belongs to the creator; CreateInstance gives it up.
    std::atomic<ULONG> refs{1};
  };

  HRESULT InnerQuery(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    IUnknown* out = nullptr;
    if (riid == IID_IUnknown) {
      // IUnknown is answered with inner_ itself and counted there alone. The interfaces below are
      // counted through their own AddRef, which includes the outer object.
      inner_.AddRef();
      *ppv = &inner_;
      return S_OK;
    }
    // Each cast selects the base whose method table the caller expects. IDispatch is reached
    // through IMediaPosition, and the media time interface is refused until Init has named a
    // renderer.
    if (riid == IID_ISeekingPassThru) out = static_cast<ISeekingPassThru*>(this);
    else if (riid == IID_IMediaSeeking) out = static_cast<IMediaSeeking*>(this);
    else if (riid == IID_IMediaPosition || riid == IID_IDispatch) out = static_cast<IMediaPosition*>(this);
    else if (riid == IID_ISeekingPassThruMediaTime && IsRenderer()) out = static_cast<ISeekingPassThruMediaTime*>(this);
    if (!out) return E_NOINTERFACE;
    out->AddRef();
    *ppv = out;
    return S_OK;
  }

  bool IsRenderer() {
    std::lock_guard guard(lock_);
    return pin_ && renderer_;
  }

  // The connected pin's interface I.
  template <class I>
  HRESULT Peer(ComPtr<I>& peer) {
    // Copied under the lock and used after it, so that no call to another object is made while
    // holding it.
    IPin* pin;
    {
      std::lock_guard guard(lock_);
      pin = pin_;
    }
    if (!pin) return E_UNEXPECTED;
    ComPtr<IPin> connected;
    // A success that yields no pin also counts as not connected.
    if (FAILED(pin->ConnectedTo(&connected)) || !connected) return VFW_E_NOT_CONNECTED;
    return SUCCEEDED(connected->QueryInterface(IidOf<I>(), peer.AsOut())) ? S_OK : E_NOTIMPL;
  }
  template <class F>
  HRESULT Seek(F call) {
    ComPtr<IMediaSeeking> peer;
    // The peer's reference is held until the call returns, even if the pins are disconnected
    // meanwhile.
    if (const HRESULT hr = Peer(peer); FAILED(hr)) return hr;
    return call(peer.Get());
  }
  template <class F>
  HRESULT Position(F call) {
    ComPtr<IMediaPosition> peer;
    if (const HRESULT hr = Peer(peer); FAILED(hr)) return hr;
    return call(peer.Get());
  }

  Identity inner_{this};
  // Holds no reference: the outer object owns this one, and counting it back would keep both alive
  // forever.
  IUnknown* const outer_;
  std::mutex lock_;  // guards everything below
  IPin* pin_ = nullptr;
  bool renderer_ = false;
  bool hasTime_ = false;
  LONGLONG start_ = 0;
  LONGLONG stop_ = 0;
};

// The factory: unlike the other built-in classes, this one can be aggregated.
class SeekingPassThruFactory final : public IClassFactory {
 public:
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid != IID_IUnknown && riid != IID_IClassFactory) {
      *ppv = nullptr;
      return E_NOINTERFACE;
    }
    *ppv = static_cast<IClassFactory*>(this);
    return S_OK;
  }
  // The factory is a static object, so the counts are constants and Release destroys nothing.
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    // An aggregating owner must receive the object's own IUnknown, as the other interfaces
    // delegate back to the owner.
    if (outer && riid != IID_IUnknown) return CLASS_E_NOAGGREGATION;
    auto* object = new (std::nothrow) SeekingPassThru(outer);
    if (!object) return E_OUTOFMEMORY;
    const HRESULT hr = object->Inner()->QueryInterface(riid, ppv);
    // The new object starts at one reference and a successful query makes it two, so this leaves
    // the caller's one. After a failed query it drops to zero and deletes the object.
    object->Inner()->Release();
    return hr;
  }
  HRESULT LockServer(BOOL) override { return S_OK; }
};

HRESULT GetSeekingPassThruFactory(REFIID riid, void** ppv) {
  static SeekingPassThruFactory factory;
  return factory.QueryInterface(riid, ppv);
}

struct Registration {
  Registration() { CoRegisterBuiltinClass(CLSID_SeekingPassThru, &GetSeekingPassThruFactory); }
} registration;

}  // namespace
}  // namespace kinetra
