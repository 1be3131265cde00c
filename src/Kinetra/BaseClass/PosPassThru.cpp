/*
 * Answers position and seeking calls by passing them to the same interface of whatever pin is
 * connected to FForwardPin. The peer is looked up again for each forwarded call, so no pointer to
 * it is kept between calls and a reconnection is noticed at the next one. The renderer variant
 * adds time stamps, which the streaming thread registers; GetCurrentPosition reaches them through
 * the virtual GetMediaTime before it falls back to upstream. The stamps, FNoMediaTime and FAtEnd
 * change together under FTimeStampLock, which is released before a position or a conversion is
 * asked upstream.
 */
#include "Kinetra/BaseClass/PosPassThru.h"

#include "Kinetra/BaseClass/BCAssert.h"
#include "Kinetra/DSUtil/TimeArith.h"
#include "com/Com.h"

using kinetra::TBCAutoLock;

TBCPosPassThru::TBCPosPassThru(std::string name, IUnknown* unk, HRESULT* hr, IPin* pin)
    : TBCMediaPosition(std::move(name), unk, hr), FForwardPin(pin) {
  BCAssert(pin != nullptr);
}

// With an owner, both counts go up and the owner's is returned; Release must undo exactly this
// pair.
ULONG TBCPosPassThru::AddRef() {
  if (!FOwner) return NonDelegatingAddRef();
  NonDelegatingAddRef();
  return FOwner->AddRef();
}

ULONG TBCPosPassThru::Release() {
  if (!FOwner) return NonDelegatingRelease();
  // The own count goes last: it may destroy this object.
  const ULONG left = FOwner->Release();
  // The owner's Release may have destroyed the owner, which then drops its own reference to this
  // object. The count taken in AddRef keeps the object alive until here, and afterwards only the
  // local result is used, no member.
  NonDelegatingRelease();
  return left;
}

HRESULT TBCPosPassThru::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  // The cast picks the IMediaSeeking base, whose method table differs from that of IMediaPosition.
  // Other interfaces, IMediaPosition included, are left to the base class.
  if (riid == IID_IMediaSeeking) return GetInterface(static_cast<IMediaSeeking*>(this), ppv);
  return TBCMediaPosition::NonDelegatingQueryInterface(riid, ppv);
}

// The caller receives a reference and must release it; the connected pin itself is held only
// during the query.
HRESULT TBCPosPassThru::GetPeer(IMediaPosition** position) {
  if (!position) return E_POINTER;
  *position = nullptr;
  ComPtr<IPin> connected;
  // A failed ConnectedTo and a null pin both become E_NOTIMPL, so callers see one code for having
  // nobody to ask.
  if (FAILED(FForwardPin->ConnectedTo(&connected)) || !connected) return E_NOTIMPL;
  return SUCCEEDED(connected->QueryInterface(IID_IMediaPosition, reinterpret_cast<void**>(position))) ? S_OK
                                                                                                      : E_NOTIMPL;
}

HRESULT TBCPosPassThru::GetPeerSeeking(IMediaSeeking** seeking) {
  if (!seeking) return E_POINTER;
  *seeking = nullptr;
  ComPtr<IPin> connected;
  if (FAILED(FForwardPin->ConnectedTo(&connected)) || !connected) return E_NOTIMPL;
  return SUCCEEDED(connected->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(seeking))) ? S_OK
                                                                                                    : E_NOTIMPL;
}

// Failing here is what sends GetCurrentPosition upstream when a descendant has no time of its own.
HRESULT TBCPosPassThru::GetMediaTime(LONGLONG*, LONGLONG*) { return E_FAIL; }

template <class F>
HRESULT TBCPosPassThru::ViaPosition(F call) {
  // The smart pointer holds the peer's interface for the whole call, so a disconnection on another
  // thread cannot free it midway. The peer's result is returned unchanged.
  ComPtr<IMediaPosition> peer;
  if (const HRESULT hr = GetPeer(&peer); FAILED(hr)) return hr;
  return call(peer.Get());
}

template <class F>
HRESULT TBCPosPassThru::ViaSeeking(F call) {
  ComPtr<IMediaSeeking> peer;
  if (const HRESULT hr = GetPeerSeeking(&peer); FAILED(hr)) return hr;
  return call(peer.Get());
}

// ---- IMediaPosition -----------------------------------------------------------------------

HRESULT TBCPosPassThru::get_Duration(REFTIME* length) {
  return ViaPosition([&](IMediaPosition* p) { return p->get_Duration(length); });
}
HRESULT TBCPosPassThru::put_CurrentPosition(REFTIME time) {
  return ViaPosition([&](IMediaPosition* p) { return p->put_CurrentPosition(time); });
}
// Unlike GetCurrentPosition below, this does not consult GetMediaTime: the answer comes from
// upstream even when a renderer has stamps registered.
HRESULT TBCPosPassThru::get_CurrentPosition(REFTIME* time) {
  return ViaPosition([&](IMediaPosition* p) { return p->get_CurrentPosition(time); });
}
HRESULT TBCPosPassThru::get_StopTime(REFTIME* time) {
  return ViaPosition([&](IMediaPosition* p) { return p->get_StopTime(time); });
}
HRESULT TBCPosPassThru::put_StopTime(REFTIME time) {
  return ViaPosition([&](IMediaPosition* p) { return p->put_StopTime(time); });
}
HRESULT TBCPosPassThru::get_PrerollTime(REFTIME* time) {
  return ViaPosition([&](IMediaPosition* p) { return p->get_PrerollTime(time); });
}
HRESULT TBCPosPassThru::put_PrerollTime(REFTIME time) {
  return ViaPosition([&](IMediaPosition* p) { return p->put_PrerollTime(time); });
}
HRESULT TBCPosPassThru::put_Rate(double rate) {
  // Tested before the peer is looked up, so a zero rate gives E_INVALIDARG even on an unconnected
  // pin. Negative rates are passed on for the peer to judge.
  if (rate == 0.0) return E_INVALIDARG;
  return ViaPosition([&](IMediaPosition* p) { return p->put_Rate(rate); });
}
HRESULT TBCPosPassThru::get_Rate(double* rate) {
  return ViaPosition([&](IMediaPosition* p) { return p->get_Rate(rate); });
}
HRESULT TBCPosPassThru::CanSeekForward(LONG* canSeek) {
  return ViaPosition([&](IMediaPosition* p) { return p->CanSeekForward(canSeek); });
}
HRESULT TBCPosPassThru::CanSeekBackward(LONG* canSeek) {
  return ViaPosition([&](IMediaPosition* p) { return p->CanSeekBackward(canSeek); });
}

// ---- IMediaSeeking ------------------------------------------------------------------------

HRESULT TBCPosPassThru::GetCapabilities(DWORD* capabilities) {
  return ViaSeeking([&](IMediaSeeking* s) { return s->GetCapabilities(capabilities); });
}
HRESULT TBCPosPassThru::CheckCapabilities(DWORD* capabilities) {
  return ViaSeeking([&](IMediaSeeking* s) { return s->CheckCapabilities(capabilities); });
}
HRESULT TBCPosPassThru::IsFormatSupported(const GUID* format) {
  return ViaSeeking([&](IMediaSeeking* s) { return s->IsFormatSupported(format); });
}
HRESULT TBCPosPassThru::QueryPreferredFormat(GUID* format) {
  return ViaSeeking([&](IMediaSeeking* s) { return s->QueryPreferredFormat(format); });
}
HRESULT TBCPosPassThru::GetTimeFormat(GUID* format) {
  return ViaSeeking([&](IMediaSeeking* s) { return s->GetTimeFormat(format); });
}
HRESULT TBCPosPassThru::IsUsingTimeFormat(const GUID* format) {
  return ViaSeeking([&](IMediaSeeking* s) { return s->IsUsingTimeFormat(format); });
}
HRESULT TBCPosPassThru::SetTimeFormat(const GUID* format) {
  return ViaSeeking([&](IMediaSeeking* s) { return s->SetTimeFormat(format); });
}
HRESULT TBCPosPassThru::GetDuration(LONGLONG* duration) {
  return ViaSeeking([&](IMediaSeeking* s) { return s->GetDuration(duration); });
}
HRESULT TBCPosPassThru::GetStopPosition(LONGLONG* stop) {
  return ViaSeeking([&](IMediaSeeking* s) { return s->GetStopPosition(stop); });
}
HRESULT TBCPosPassThru::GetCurrentPosition(LONGLONG* current) {
  // Checked here because GetMediaTime writes through the pointer without a test of its own.
  if (!current) return E_POINTER;
  LONGLONG stop = 0;
  // Only the start is reported; the stop is dropped. Any failure, be it no stamp or a failed
  // conversion, leads to the upstream question, which sets the value afresh.
  if (SUCCEEDED(GetMediaTime(current, &stop))) return S_OK;
  return ViaSeeking([&](IMediaSeeking* s) { return s->GetCurrentPosition(current); });
}
// Null format pointers are passed on as they are; in IMediaSeeking they stand for the current time
// format, and the renderer's GetMediaTime relies on that.
HRESULT TBCPosPassThru::ConvertTimeFormat(LONGLONG* target, const GUID* targetFormat, LONGLONG source,
                                          const GUID* sourceFormat) {
  return ViaSeeking([&](IMediaSeeking* s) { return s->ConvertTimeFormat(target, targetFormat, source, sourceFormat); });
}
// A seek does not touch a renderer's stamps: GetCurrentPosition goes on answering from the old
// ones until a new time is registered or ResetMediaTime is called.
HRESULT TBCPosPassThru::SetPositions(LONGLONG* current, DWORD currentFlags, LONGLONG* stop, DWORD stopFlags) {
  return ViaSeeking([&](IMediaSeeking* s) { return s->SetPositions(current, currentFlags, stop, stopFlags); });
}
HRESULT TBCPosPassThru::GetPositions(LONGLONG* current, LONGLONG* stop) {
  return ViaSeeking([&](IMediaSeeking* s) { return s->GetPositions(current, stop); });
}
HRESULT TBCPosPassThru::GetAvailable(LONGLONG* earliest, LONGLONG* latest) {
  return ViaSeeking([&](IMediaSeeking* s) { return s->GetAvailable(earliest, latest); });
}
HRESULT TBCPosPassThru::SetRate(double rate) {
  if (rate == 0.0) return E_INVALIDARG;
  return ViaSeeking([&](IMediaSeeking* s) { return s->SetRate(rate); });
}
HRESULT TBCPosPassThru::GetRate(double* rate) {
  return ViaSeeking([&](IMediaSeeking* s) { return s->GetRate(rate); });
}
HRESULT TBCPosPassThru::GetPreroll(LONGLONG* preroll) {
  return ViaSeeking([&](IMediaSeeking* s) { return s->GetPreroll(preroll); });
}

// ---- TBCRendererPosPassThru ---------------------------------------------------------------

TBCRendererPosPassThru::TBCRendererPosPassThru(std::string name, IUnknown* unk, HRESULT* hr, IPin* pin)
    : TBCPosPassThru(std::move(name), unk, hr, pin) {}

HRESULT TBCRendererPosPassThru::RegisterMediaTime(IMediaSample* sample) {
  BCAssert(sample != nullptr);
  REFERENCE_TIME start = 0, stop = 0;
  TBCAutoLock lock(&FTimeStampLock);
  // Read into locals first, so a sample without times leaves the previous stamps whole. Success
  // codes other than S_OK, such as VFW_S_NO_STOP_TIME, count as registered.
  const HRESULT hr = sample->GetTime(&start, &stop);
  if (FAILED(hr)) return hr;
  FSampleStart = start;
  FSampleStop = stop;
  FNoMediaTime = false;
  // A sample after the end of stream, for instance after a seek, makes the position follow the
  // stamps again.
  FAtEnd = false;
  return S_OK;
}

HRESULT TBCRendererPosPassThru::RegisterMediaTime(LONGLONG startTime, LONGLONG endTime) {
  TBCAutoLock lock(&FTimeStampLock);
  FSampleStart = startTime;
  FSampleStop = endTime;
  FNoMediaTime = false;
  FAtEnd = false;
  return S_OK;
}

// Copies the state under the lock, then works on the copy, because the calls below go upstream.
// Example: stamps 10,000,000 to 10,400,000, then MarkEndOfStream. With an upstream stop of
// 600,000,000 both results are 600,000,000; with none, or with MAX_TIME, both are converted from
// 10,400,000.
HRESULT TBCRendererPosPassThru::GetMediaTime(LONGLONG* startTime, LONGLONG* endTime) {
  LONGLONG start, stop;
  bool atEnd;
  {
    TBCAutoLock lock(&FTimeStampLock);
    if (FNoMediaTime) return E_FAIL;
    start = FSampleStart;
    stop = FSampleStop;
    atEnd = FAtEnd;
  }
  if (atEnd) {
    LONGLONG end = 0;
    // The stop position already comes in the upstream's current time format, so it is handed out
    // without conversion.
    if (SUCCEEDED(GetStopPosition(&end)) && end < MAX_TIME) {
      *startTime = *endTime = end;
      return S_OK;
    }
    start = stop;
  }
  // The null target format means the upstream's current one. Without a connected peer this fails
  // with E_NOTIMPL, even though stamps are registered.
  HRESULT hr = ConvertTimeFormat(startTime, nullptr, start, &TIME_FORMAT_MEDIA_TIME);
  if (SUCCEEDED(hr)) hr = ConvertTimeFormat(endTime, nullptr, stop, &TIME_FORMAT_MEDIA_TIME);
  return hr;
}

HRESULT TBCRendererPosPassThru::ResetMediaTime() {
  TBCAutoLock lock(&FTimeStampLock);
  FSampleStart = 0;
  FSampleStop = 0;
  // From here GetMediaTime and EOS fail, and GetCurrentPosition asks upstream, until a time is
  // registered or the end is marked.
  FNoMediaTime = true;
  FAtEnd = false;
  return S_OK;
}

void TBCRendererPosPassThru::MarkEndOfStream() {
  TBCAutoLock lock(&FTimeStampLock);
  // A stream may end without a single registered time; the position to fall back on is then 0.
  // Clearing FNoMediaTime below lets GetMediaTime answer in that case too.
  if (FNoMediaTime) FSampleStart = FSampleStop = 0;
  FNoMediaTime = false;
  FAtEnd = true;
}

HRESULT TBCRendererPosPassThru::EOS() {
  {
    // The lock is taken twice so that it is not held during GetStopPosition. A reset in between
    // stays in force, since only the stamps are written afterwards and FNoMediaTime is left alone.
    TBCAutoLock lock(&FTimeStampLock);
    if (FNoMediaTime) return E_FAIL;
  }
  LONGLONG stop = 0;
  const HRESULT hr = GetStopPosition(&stop);
  if (SUCCEEDED(hr)) {
    TBCAutoLock lock(&FTimeStampLock);
    FSampleStart = stop;
    FSampleStop = stop;
  }
  return hr;
}

HRESULT CreatePosPassThru(IUnknown* agg, bool renderer, IPin* pin, IUnknown** passThru) {
  if (!passThru) return E_POINTER;
  *passThru = nullptr;
  ComPtr<IUnknown> object;
  // COM requires IID_IUnknown to be the interface asked for when an object is created into an
  // aggregate.
  HRESULT hr = CoCreateInstance(CLSID_SeekingPassThru, agg, CLSCTX_INPROC_SERVER, IID_IUnknown, object.AsOut());
  if (FAILED(hr)) return hr;
  ComPtr<ISeekingPassThru> init;
  hr = object->QueryInterface(IID_ISeekingPassThru, init.AsOut());
  if (FAILED(hr)) return hr;
  // Until Init succeeds the object is held only by the local pointer, so each early return frees
  // it and leaves the caller's pointer null. Detach then passes that reference to the caller.
  hr = init->Init(renderer ? static_cast<BOOL>(-1) : FALSE, pin);
  if (FAILED(hr)) return hr;
  *passThru = object.Detach();
  return S_OK;
}
