/*
 * Negotiates, holds and ends the connection between a pin and its peer, and enumerates the media
 * types a pin offers. Connect runs AgreeMediaType, which tries either the one complete type given
 * or the types listed by both pins; each candidate goes through AttemptConnection, which calls the
 * peer's ReceiveConnection. Descendants take part through CheckConnect, CheckMediaType,
 * SetMediaType, CompleteConnect and BreakConnect, called in that order. FConnected, held with a
 * reference, marks the pin as connected, and FMT describes the connection only while it is set.
 * TBCEnumMediaTypes steps through GetMediaType by index and compares version numbers to notice
 * that the pin's types have changed.
 */
#include "Kinetra/BaseClass/BasePin.h"

#include <algorithm>
#include <new>

#include "Kinetra/BaseClass/BCAssert.h"
#include "Kinetra/DSUtil/MediaTypeUtil.h"

using kinetra::TBCAutoLock;

namespace {

// The refusals that never hide a more specific failure during negotiation.
bool IsGenericRefusal(HRESULT hr) { return hr == E_FAIL || hr == E_INVALIDARG || hr == VFW_E_TYPE_NOT_ACCEPTED; }

// A deep copy that reports a format block that could not be copied.
HRESULT CopyTypeChecked(AM_MEDIA_TYPE* target, const AM_MEDIA_TYPE* source) {
  CopyMediaType(target, source);
  // The copy is judged by its format size: a block that could not be allocated leaves the two
  // sizes different.
  return target->cbFormat == source->cbFormat ? S_OK : E_OUTOFMEMORY;
}

}  // namespace

// ---- TBCBasePin -----------------------------------------------------------------------

TBCBasePin::TBCBasePin(std::string objectName, TBCBaseFilter* filter, TBCCritSec* lock, HRESULT*,
                       std::u16string name, PIN_DIRECTION direction)
    : TBCUnknown(std::move(objectName), nullptr),
      FPinName(std::move(name)),
      FDirection(direction),
      FLock(lock),
      FFilter(filter) {
  // Filter and lock are borrowed without a reference, so both must outlive the pin.
  BCAssert(filter != nullptr);
  BCAssert(lock != nullptr);
}

TBCBasePin::~TBCBasePin() {
  // A connected pin still holds a reference on its peer, so it must be disconnected before it is
  // destroyed.
  BCAssertFatal(FConnected == nullptr, "Pin destroyed while connected");
  BCAssertFatal(FRef == 0);
  FreeMediaType(&FMT);
  if (FQSink) FQSink->Release();
}

HRESULT TBCBasePin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IPin) return GetInterface(static_cast<IPin*>(this), ppv);
  if (riid == IID_IQualityControl) return GetInterface(static_cast<IQualityControl*>(this), ppv);
  return TBCUnknown::NonDelegatingQueryInterface(riid, ppv);
}

ULONG TBCBasePin::NonDelegatingAddRef() {
  BCAssert(InterlockedIncrement(&FRef) > 0);
  // A reference on the pin is a reference on its filter, so a client holding just a pin keeps the
  // whole filter alive. The value returned is the filter's count; FRef serves the checks here and
  // in the destructor.
  return FFilter->AddRef();
}

ULONG TBCBasePin::NonDelegatingRelease() {
  BCAssertFatal(InterlockedDecrement(&FRef) >= 0);
  return FFilter->Release();
}

// Runs on failure paths, sometimes before anything was set up and sometimes twice for one failed
// Connect (once in AttemptConnection, once in Connect), so BreakConnect must cope with having
// nothing to undo.
void TBCBasePin::BreakConnectOrAssert() {
  const HRESULT hr = BreakConnect();
  BCAssert(SUCCEEDED(hr));
}

HRESULT TBCBasePin::Connect(IPin* receivePin, const AM_MEDIA_TYPE* mediaType) {
  if (!receivePin) return E_POINTER;
  // The lock stays held through the whole negotiation, including the calls into the peer.
  TBCAutoLock lock(FLock);
  if (FConnected) return VFW_E_ALREADY_CONNECTED;
  if (!IsStopped() && !FCanReconnectWhenActive) return VFW_E_NOT_STOPPED;
  const HRESULT hr = AgreeMediaType(receivePin, mediaType);
  if (FAILED(hr)) {
    BreakConnectOrAssert();
    return hr;
  }
  return S_OK;
}

HRESULT TBCBasePin::AgreeMediaType(IPin* receivePin, const AM_MEDIA_TYPE* mediaType) {
  BCAssert(receivePin != nullptr);
  // A complete type gets a single attempt, without falling back on the lists. A null or partial
  // type goes on to the enumerators, where a partial one acts as a filter.
  if (mediaType && !TBCMediaType{const_cast<AM_MEDIA_TYPE*>(mediaType)}.IsPartiallySpecified())
    return AttemptConnection(receivePin, mediaType);
  HRESULT failure = VFW_E_NO_ACCEPTABLE_TYPES;
  for (int pass = 0; pass < 2; ++pass) {
    IEnumMediaTypes* types = nullptr;
    // By default pass 0 asks the peer and pass 1 this pin; with FTryMyTypesFirst set, pass 0
    // compares with 1 and the order is reversed.
    const HRESULT got = pass == (FTryMyTypesFirst ? 1 : 0) ? receivePin->EnumMediaTypes(&types) : EnumMediaTypes(&types);
    if (FAILED(got) || !types) continue;
    const HRESULT hr = TryMediaTypes(receivePin, mediaType, types);
    types->Release();
    if (SUCCEEDED(hr)) return S_OK;
    if (!IsGenericRefusal(hr)) failure = hr;
    // A connection the peer would not give up ends the negotiation (see AttemptConnection).
    if (IsConnected()) return hr;
  }
  return failure;
}

HRESULT TBCBasePin::TryMediaTypes(IPin* receivePin, const AM_MEDIA_TYPE* mediaType, IEnumMediaTypes* types) {
  HRESULT hr = types->Reset();
  if (FAILED(hr)) return hr;
  HRESULT recorded = S_OK;
  for (;;) {
    AM_MEDIA_TYPE* type = nullptr;
    ULONG fetched = 0;
    if (types->Next(1, &type, &fetched) != S_OK || fetched != 1 || !type) {
      // A peer enumerator that claims success without a type ends the list as well.
      if (type) DeleteMediaType(type);
      // When the list runs out, the first specific failure is reported in preference to the
      // general one.
      return FAILED(recorded) ? recorded : VFW_E_NO_ACCEPTABLE_TYPES;
    }
    // Types that do not fit the caller's partial type are passed over without troubling the peer.
    if (!mediaType || TBCMediaType{type}.MatchesPartial(mediaType)) {
      hr = AttemptConnection(receivePin, type);
      if (FAILED(hr) && SUCCEEDED(recorded) && !IsGenericRefusal(hr)) recorded = hr;
    } else {
      hr = VFW_E_NO_ACCEPTABLE_TYPES;
    }
    DeleteMediaType(type);
    if (SUCCEEDED(hr)) return S_OK;
    // Still connected after a failure means that the peer refused to disconnect; another attempt
    // would overwrite FConnected.
    if (IsConnected()) return hr;
  }
}

HRESULT TBCBasePin::AttemptConnection(IPin* receivePin, const AM_MEDIA_TYPE* mediaType) {
  HRESULT hr = CheckConnect(receivePin);
  if (FAILED(hr)) {
    BreakConnectOrAssert();
    return hr;
  }
  hr = CheckMediaType(mediaType);
  if (hr != S_OK) {
    // S_FALSE from CheckMediaType is a refusal too, although it passes SUCCEEDED, so it is turned
    // into a real error code.
    if (SUCCEEDED(hr) || hr == E_FAIL || hr == E_INVALIDARG) hr = VFW_E_TYPE_NOT_ACCEPTED;
  } else {
    // Set before the peer is called, so that a peer asking ConnectedTo during ReceiveConnection
    // already gets an answer.
    FConnected = receivePin;
    FConnected->AddRef();
    hr = SetMediaType(mediaType);
    if (SUCCEEDED(hr)) {
      hr = receivePin->ReceiveConnection(static_cast<IPin*>(this), mediaType);
      if (SUCCEEDED(hr)) {
        // Comes last, once both pins hold the type and each other. If it fails, the peer has
        // already accepted and must be told to disconnect.
        hr = CompleteConnect(receivePin);
        if (SUCCEEDED(hr)) return hr;
        if (FAILED(receivePin->Disconnect())) {
          // The peer keeps its side: keep ours too, so that both pins agree and a later
          // disconnection of both can undo it. What CompleteConnect set up is undone.
          BreakConnectOrAssert();
          return hr;
        }
      }
    }
  }
  // Reached by a refused type as well as by a failed later step, hence the test of FConnected
  // below. BreakConnect runs while the peer is still recorded.
  BreakConnectOrAssert();
  if (FConnected) {
    FConnected->Release();
    FConnected = nullptr;
  }
  return hr;
}

// The peer's half of AttemptConnection: the type is already chosen, so it is accepted or refused
// without negotiation. Any failure leaves this pin unconnected.
HRESULT TBCBasePin::ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* mediaType) {
  if (!connector || !mediaType) return E_POINTER;
  TBCAutoLock lock(FLock);
  if (FConnected) return VFW_E_ALREADY_CONNECTED;
  if (!IsStopped() && !FCanReconnectWhenActive) return VFW_E_NOT_STOPPED;
  HRESULT hr = CheckConnect(connector);
  if (FAILED(hr)) {
    BreakConnectOrAssert();
    return hr;
  }
  hr = CheckMediaType(mediaType);
  if (hr != S_OK) {
    BreakConnectOrAssert();
    return SUCCEEDED(hr) || hr == E_FAIL || hr == E_INVALIDARG ? VFW_E_TYPE_NOT_ACCEPTED : hr;
  }
  FConnected = connector;
  FConnected->AddRef();
  hr = SetMediaType(mediaType);
  if (SUCCEEDED(hr)) {
    hr = CompleteConnect(connector);
    if (SUCCEEDED(hr)) return S_OK;
  }
  // Here the peer is dropped before BreakConnect runs, the reverse of AttemptConnection, so
  // BreakConnect cannot count on FConnected being set.
  FConnected->Release();
  FConnected = nullptr;
  BreakConnectOrAssert();
  return hr;
}

HRESULT TBCBasePin::Disconnect() {
  TBCAutoLock lock(FLock);
  // FCanReconnectWhenActive makes no difference here: it relaxes the stopped rule for connecting,
  // not for disconnecting.
  if (!IsStopped()) return VFW_E_NOT_STOPPED;
  return DisconnectInternal();
}

// Takes no lock and does not check the filter's state; both are left to the caller. If
// BreakConnect fails, the connection stays as it was.
HRESULT TBCBasePin::DisconnectInternal() {
  if (!FConnected) return S_FALSE;
  const HRESULT hr = BreakConnect();
  if (FAILED(hr)) return hr;
  FConnected->Release();
  FConnected = nullptr;
  return S_OK;
}

HRESULT TBCBasePin::ConnectedTo(IPin** pin) {
  if (!pin) return E_POINTER;
  IPin* peer = FConnected;
  *pin = peer;
  if (!peer) return VFW_E_NOT_CONNECTED;
  peer->AddRef();
  return S_OK;
}

HRESULT TBCBasePin::ConnectionMediaType(AM_MEDIA_TYPE* mediaType) {
  if (!mediaType) return E_POINTER;
  TBCAutoLock lock(FLock);
  if (FConnected) return CopyTypeChecked(mediaType, &FMT);
  // The caller gets an empty type along with the error, so freeing it afterwards does no harm.
  TBCMediaType{mediaType}.InitMediaType();
  return VFW_E_NOT_CONNECTED;
}

HRESULT TBCBasePin::QueryPinInfo(PIN_INFO* info) {
  if (!info) return E_POINTER;
  info->pFilter = static_cast<IBaseFilter*>(FFilter);
  // The caller owns this reference and must release it.
  info->pFilter->AddRef();
  // Leaves room for the terminator: MAX_PIN_NAME is 128, so a name of 200 characters is cut to
  // 127.
  const size_t length = std::min<size_t>(FPinName.size(), MAX_PIN_NAME - 1);
  std::copy_n(FPinName.data(), length, info->achName);
  info->achName[length] = 0;
  info->dir = FDirection;
  return S_OK;
}

HRESULT TBCBasePin::QueryDirection(PIN_DIRECTION* direction) {
  if (!direction) return E_POINTER;
  *direction = FDirection;
  return S_OK;
}

HRESULT TBCBasePin::QueryId(LPWSTR* id) { return AMGetWideString(FPinName, id); }

HRESULT TBCBasePin::QueryAccept(const AM_MEDIA_TYPE* mediaType) {
  if (!mediaType) return E_POINTER;
  const HRESULT hr = CheckMediaType(mediaType);
  // A type the pin cannot take is an answer, not an error, so each failure code becomes S_FALSE.
  return FAILED(hr) ? S_FALSE : hr;
}

HRESULT TBCBasePin::EnumMediaTypes(IEnumMediaTypes** out) {
  if (!out) return E_POINTER;
  TBCEnumMediaTypes* types = new (std::nothrow) TBCEnumMediaTypes(this, nullptr);
  *out = types;
  if (!types) return E_OUTOFMEMORY;
  // This is the caller's reference; the constructor takes one on the pin but none on the
  // enumerator itself.
  types->AddRef();
  return S_OK;
}

HRESULT TBCBasePin::QueryInternalConnections(IPin**, ULONG* count) {
  if (count) *count = 0;
  return E_NOTIMPL;
}

HRESULT TBCBasePin::EndOfStream() { return S_OK; }

HRESULT TBCBasePin::NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double rate) {
  FStart = tStart;
  FStop = tStop;
  FRate = rate;
  return S_OK;
}

HRESULT TBCBasePin::Notify(IBaseFilter*, Quality) { return E_NOTIMPL; }

HRESULT TBCBasePin::SetSink(IQualityControl* sink) {
  TBCAutoLock lock(FLock);
  // Taken before the old sink is released, so that setting the same sink again cannot drop its
  // last reference. Null clears the sink.
  if (sink) sink->AddRef();
  if (FQSink) FQSink->Release();
  FQSink = sink;
  return S_OK;
}

HRESULT TBCBasePin::Inactive() {
  FRunTimeError = false;
  return S_OK;
}

HRESULT TBCBasePin::Run(REFERENCE_TIME) { return S_OK; }

HRESULT TBCBasePin::SetMediaType(const AM_MEDIA_TYPE* mediaType) {
  // The old type goes first, so mediaType must not point to FMT, and a failed copy does not bring
  // the old type back.
  FreeMediaType(&FMT);
  return CopyTypeChecked(&FMT, mediaType);
}

HRESULT TBCBasePin::CheckConnect(IPin* pin) {
  PIN_DIRECTION direction;
  const HRESULT hr = pin->QueryDirection(&direction);
  if (FAILED(hr)) return hr;
  // Two outputs or two inputs cannot be joined; the peer must have the opposite direction.
  return direction == FDirection ? VFW_E_INVALID_DIRECTION : S_OK;
}

HRESULT TBCBasePin::CompleteConnect(IPin*) { return S_OK; }

// The enumerator takes any result other than S_OK as the end of the list, so a pin that does not
// override this offers no types.
HRESULT TBCBasePin::GetMediaType(int, AM_MEDIA_TYPE*) { return E_UNEXPECTED; }

// ---- TBCEnumMediaTypes ----------------------------------------------------------------

TBCEnumMediaTypes::TBCEnumMediaTypes(TBCBasePin* pin, const TBCEnumMediaTypes* source) : FPin(pin) {
  BCAssert(pin != nullptr);
  // Keeps the pin, and through it the filter, alive for as long as the enumerator exists.
  FPin->AddRef();
  if (source) {
    // A clone takes over the version as well as the position, so it goes out of step at the same
    // change as its source.
    FPosition = source->FPosition;
    FVersion = source->FVersion;
  } else {
    FVersion = FPin->GetMediaTypeVersion();
  }
}

TBCEnumMediaTypes::~TBCEnumMediaTypes() { FPin->Release(); }

HRESULT TBCEnumMediaTypes::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_IEnumMediaTypes) {
    *ppv = static_cast<IEnumMediaTypes*>(this);
    AddRef();
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

ULONG TBCEnumMediaTypes::AddRef() { return ++FRefs; }

ULONG TBCEnumMediaTypes::Release() {
  // Kept in a local because the object may be gone by the time the count is returned.
  const ULONG left = --FRefs;
  if (left == 0) delete this;
  return left;
}

HRESULT TBCEnumMediaTypes::Next(ULONG count, AM_MEDIA_TYPE** types, ULONG* fetched) {
  if (AreWeOutOfSync()) return VFW_E_ENUM_OUT_OF_SYNC;
  if (fetched)
    *fetched = 0;
  else if (count > 1)
    return E_INVALIDARG;
  if (!types && count > 0) return E_POINTER;
  AM_MEDIA_TYPE scratch;
  ULONG got = 0;
  while (got < count) {
    TBCMediaType{&scratch}.InitMediaType();
    if (FPin->GetMediaType(FPosition++, &scratch) != S_OK) break;
    auto* record = static_cast<AM_MEDIA_TYPE*>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
    // The type not handed out stays in scratch and is freed after the loop; those already stored
    // are still returned.
    if (!record) break;
    *record = scratch;  // the record takes over the format block and pUnk
    // Ownership has moved to the record, so scratch lets go of the block and the interface to keep
    // them from being freed twice.
    scratch.pbFormat = nullptr;
    scratch.cbFormat = 0;
    scratch.pUnk = nullptr;
    types[got++] = record;
  }
  FreeMediaType(&scratch);
  if (fetched) *fetched = got;
  // Asking for 5 types from a pin with 3 stores 3 and returns S_FALSE.
  return got == count ? S_OK : S_FALSE;
}

HRESULT TBCEnumMediaTypes::Skip(ULONG count) {
  if (count == 0) return S_OK;
  if (AreWeOutOfSync()) return VFW_E_ENUM_OUT_OF_SYNC;
  FPosition += static_cast<LONG>(count);
  AM_MEDIA_TYPE scratch;
  TBCMediaType{&scratch}.InitMediaType();
  // Probes the last type skipped to learn whether it exists. With 3 types, Skip(3) from the start
  // probes index 2 and returns S_OK, while Skip(4) probes index 3 and returns S_FALSE.
  const HRESULT hr = FPin->GetMediaType(FPosition - 1, &scratch);
  FreeMediaType(&scratch);
  return hr == S_OK ? S_OK : S_FALSE;
}

HRESULT TBCEnumMediaTypes::Reset() {
  FPosition = 0;
  // Taking the pin's current version is what makes an enumerator usable again after
  // VFW_E_ENUM_OUT_OF_SYNC.
  FVersion = FPin->GetMediaTypeVersion();
  return S_OK;
}

HRESULT TBCEnumMediaTypes::Clone(IEnumMediaTypes** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (AreWeOutOfSync()) return VFW_E_ENUM_OUT_OF_SYNC;
  TBCEnumMediaTypes* copy = new (std::nothrow) TBCEnumMediaTypes(FPin, this);
  if (!copy) return E_OUTOFMEMORY;
  copy->AddRef();
  *out = copy;
  return S_OK;
}
