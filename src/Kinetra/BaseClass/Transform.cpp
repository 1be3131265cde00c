/*
 * Turns each input sample into an output sample in a separate buffer, through a filter and its two
 * pins. The pins hold little logic: they combine the base class's steps with the filter's hooks
 * for types, connections, flushing and streaming. A media sample goes from the input pin's Receive
 * to the filter's Receive, gets its buffer from InitializeOutputSample, passes through Transform
 * and leaves by the output pin. The input has to be connected first, because output types are
 * judged against its current type. FSampleSkipped carries a dropped sample over to the next buffer
 * request, and FQualityChanged limits the quality event to one until Pause clears both.
 */
#include "Kinetra/BaseClass/Transform.h"

#include <cstddef>
#include <memory>

#include "Kinetra/BaseClass/BCAssert.h"
#include "Kinetra/BaseClass/PosPassThru.h"
#include "dshow/Evcode.h"

using kinetra::TBCAutoLock;

// ---- TBCTransformInputPin ---------------------------------------------------------------

TBCTransformInputPin::TBCTransformInputPin(std::string objectName, TBCTransformFilter* filter, HRESULT* hr,
                                           std::u16string name)
    : TBCBaseInputPin(std::move(objectName), filter, filter->FcsFilter, hr, std::move(name)),
      FTransformFilter(filter) {}

HRESULT TBCTransformInputPin::QueryId(LPWSTR* id) { return AMGetWideString(u"In", id); }

// The filter's hook can refuse the pin before the base check runs. Only failure codes refuse; a
// success code such as S_FALSE goes on.
HRESULT TBCTransformInputPin::CheckConnect(IPin* pin) {
  const HRESULT hr = FTransformFilter->CheckConnect(PINDIR_INPUT, pin);
  if (FAILED(hr)) return hr;
  return TBCBaseInputPin::CheckConnect(pin);
}

// The hook runs before the base step and its result is ignored, so a descendant cannot keep the
// pin connected by failing it.
HRESULT TBCTransformInputPin::BreakConnect() {
  BCAssert(IsStopped());
  FTransformFilter->BreakConnect(PINDIR_INPUT);
  return TBCBaseInputPin::BreakConnect();
}

// A failure of the filter's hook ends the connection attempt before the base class completes
// anything.
HRESULT TBCTransformInputPin::CompleteConnect(IPin* receivePin) {
  const HRESULT hr = FTransformFilter->CompleteConnect(PINDIR_INPUT, receivePin);
  if (FAILED(hr)) return hr;
  return TBCBaseInputPin::CompleteConnect(receivePin);
}

HRESULT TBCTransformInputPin::CheckMediaType(const AM_MEDIA_TYPE* mediaType) {
  const HRESULT hr = FTransformFilter->CheckInputMediaType(mediaType);
  // Compared with S_OK and not tested with FAILED, so an S_FALSE from CheckInputMediaType refuses
  // the type too.
  if (hr != S_OK) return hr;
  TBCTransformOutputPin* output = FTransformFilter->OutputPin();
  // With the output already connected, a new input type must still convert to the type in use
  // downstream.
  if (output && output->IsConnected())
    return FTransformFilter->CheckTransform(mediaType, output->GetCurrentMediaType());
  return S_OK;
}

// The base stores the type first, so the filter's hook can already read it from the pin. The type
// must have passed CheckInputMediaType before; the assertion does not report a refusal to the
// caller.
HRESULT TBCTransformInputPin::SetMediaType(const AM_MEDIA_TYPE* mediaType) {
  const HRESULT hr = TBCBaseInputPin::SetMediaType(mediaType);
  if (FAILED(hr)) return hr;
  BCAssert(SUCCEEDED(FTransformFilter->CheckInputMediaType(mediaType)));
  return FTransformFilter->SetMediaType(PINDIR_INPUT, mediaType);
}

HRESULT TBCTransformInputPin::CheckStreaming() {
  TBCTransformOutputPin* output = FTransformFilter->OutputPin();
  BCAssert(output != nullptr);
  if (!output->IsConnected()) return VFW_E_NOT_CONNECTED;
  BCAssert(IsConnected());
  // S_FALSE is a success code, so callers must compare with S_OK. EndOfStream does, and returns
  // S_FALSE upstream without passing the end of stream on.
  if (FFlushing) return S_FALSE;
  if (IsStopped()) return VFW_E_WRONG_STATE;
  if (FRunTimeError) return VFW_E_RUNTIME_ERROR;
  return S_OK;
}

HRESULT TBCTransformInputPin::Receive(IMediaSample* sample) {
  TBCAutoLock lock(&FTransformFilter->FcsReceive);
  const HRESULT hr = TBCBaseInputPin::Receive(sample);
  // Anything but S_OK, S_FALSE included, ends here, and the filter never sees the sample.
  if (hr != S_OK) return hr;
  return FTransformFilter->Receive(sample);
}

HRESULT TBCTransformInputPin::EndOfStream() {
  TBCAutoLock lock(&FTransformFilter->FcsReceive);
  const HRESULT hr = CheckStreaming();
  if (hr != S_OK) return hr;
  return FTransformFilter->EndOfStream();
}

HRESULT TBCTransformInputPin::BeginFlush() {
  TBCAutoLock lock(FLock);
  TBCTransformOutputPin* output = FTransformFilter->OutputPin();
  if (!IsConnected() || !output || !output->IsConnected()) return VFW_E_NOT_CONNECTED;
  // The input refuses data before downstream is told, so no new sample can slip in while
  // downstream is letting go of the old ones.
  const HRESULT hr = TBCBaseInputPin::BeginFlush();
  if (FAILED(hr)) return hr;
  return FTransformFilter->BeginFlush();
}

HRESULT TBCTransformInputPin::EndFlush() {
  TBCAutoLock lock(FLock);
  TBCTransformOutputPin* output = FTransformFilter->OutputPin();
  if (!IsConnected() || !output || !output->IsConnected()) return VFW_E_NOT_CONNECTED;
  // The reverse of BeginFlush: downstream is ready again before the input accepts data, so the
  // first new sample is not refused further down.
  const HRESULT hr = FTransformFilter->EndFlush();
  if (FAILED(hr)) return hr;
  return TBCBaseInputPin::EndFlush();
}

HRESULT TBCTransformInputPin::NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double rate) {
  TBCBasePin::NewSegment(tStart, tStop, rate);
  return FTransformFilter->NewSegment(tStart, tStop, rate);
}

// ---- TBCTransformOutputPin --------------------------------------------------------------

TBCTransformOutputPin::TBCTransformOutputPin(std::string objectName, TBCTransformFilter* filter, HRESULT* hr,
                                             std::u16string name)
    : TBCBaseOutputPin(std::move(objectName), filter, filter->FcsFilter, hr, std::move(name)),
      FTransformFilter(filter) {}

// Gives back the reference taken in NonDelegatingQueryInterface. It counts on the pass-through
// itself and not on this pin.
TBCTransformOutputPin::~TBCTransformOutputPin() {
  if (FPositionPassThru) FPositionPassThru->Release();
}

HRESULT TBCTransformOutputPin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IMediaPosition || riid == IID_IMediaSeeking) {
    // Keeps two simultaneous first requests from making two pass-throughs.
    std::lock_guard<std::mutex> lock(FPassThruLock);
    if (!FPositionPassThru) {
      HRESULT hr = S_OK;
      // Aggregated into this pin: references handed out count on the pin (and so on the
      // filter), and the pass-through lives as long as the pin.
      IUnknown* outer = static_cast<IPin*>(this);
      auto* passThru = new TBCPosPassThru("Transform TBCPosPassThru", outer, &hr,
                                          static_cast<IPin*>(FTransformFilter->GetPin(0)));
      // No reference has been taken yet, so the failed object is deleted and not released.
      // FPositionPassThru stays null, and a later request tries again.
      if (FAILED(hr)) {
        delete passThru;
        return hr;
      }
      // This is the pin's own reference. A delegating AddRef would count on the pin, which would
      // then keep itself alive.
      passThru->NonDelegatingAddRef();
      FPositionPassThru = passThru->NonDelegatingUnknown();
    }
    return FPositionPassThru->QueryInterface(riid, ppv);
  }
  return TBCBaseOutputPin::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT TBCTransformOutputPin::QueryId(LPWSTR* id) { return AMGetWideString(u"Out", id); }

HRESULT TBCTransformOutputPin::CheckConnect(IPin* pin) {
  TBCTransformInputPin* input = FTransformFilter->InputPin();
  BCAssert(input != nullptr);
  // Without an input type there is nothing to check an output type against, so the output cannot
  // connect first.
  if (!input->IsConnected()) return E_UNEXPECTED;
  const HRESULT hr = FTransformFilter->CheckConnect(PINDIR_OUTPUT, pin);
  if (FAILED(hr)) return hr;
  return TBCBaseOutputPin::CheckConnect(pin);
}

HRESULT TBCTransformOutputPin::BreakConnect() {
  BCAssert(IsStopped());
  FTransformFilter->BreakConnect(PINDIR_OUTPUT);
  return TBCBaseOutputPin::BreakConnect();
}

HRESULT TBCTransformOutputPin::CompleteConnect(IPin* receivePin) {
  const HRESULT hr = FTransformFilter->CompleteConnect(PINDIR_OUTPUT, receivePin);
  if (FAILED(hr)) return hr;
  return TBCBaseOutputPin::CompleteConnect(receivePin);
}

HRESULT TBCTransformOutputPin::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) {
  return FTransformFilter->DecideBufferSize(allocator, request);
}

HRESULT TBCTransformOutputPin::CheckMediaType(const AM_MEDIA_TYPE* mediaType) {
  TBCTransformInputPin* input = FTransformFilter->InputPin();
  BCAssert(input != nullptr);
  if (!input->IsConnected()) return E_INVALIDARG;
  return FTransformFilter->CheckTransform(input->GetCurrentMediaType(), mediaType);
}

// Needs an input that already carries a real type; a major type of GUID_NULL means none was set.
HRESULT TBCTransformOutputPin::SetMediaType(const AM_MEDIA_TYPE* mediaType) {
  TBCTransformInputPin* input = FTransformFilter->InputPin();
  BCAssert(input != nullptr && input->GetCurrentMediaType()->majortype != GUID_NULL);
  const HRESULT hr = TBCBaseOutputPin::SetMediaType(mediaType);
  if (FAILED(hr)) return hr;
  return FTransformFilter->SetMediaType(PINDIR_OUTPUT, mediaType);
}

HRESULT TBCTransformOutputPin::GetMediaType(int position, AM_MEDIA_TYPE* mediaType) {
  TBCTransformInputPin* input = FTransformFilter->InputPin();
  // VFW_S_NO_MORE_ITEMS is a success code, so a caller walking the types must test for it and not
  // just for failure.
  if (!input || !input->IsConnected()) return VFW_S_NO_MORE_ITEMS;
  return FTransformFilter->GetMediaType(position, mediaType);
}

HRESULT TBCTransformOutputPin::Notify(IBaseFilter*, Quality quality) {
  const HRESULT hr = FTransformFilter->AlterQuality(quality);
  // Only S_FALSE sends the message upstream. S_OK or a failure from AlterQuality is final.
  if (hr != S_FALSE) return hr;
  TBCTransformInputPin* input = FTransformFilter->InputPin();
  BCAssert(input != nullptr);
  return input->PassNotify(quality);
}

// ---- TBCTransformFilter -----------------------------------------------------------------

TBCTransformFilter::TBCTransformFilter(std::string name, IUnknown* owner, REFCLSID classId)
    : TBCBaseFilter(std::move(name), owner, new TBCCritSec, classId), FcsFilter(FLock.get()) {}

TBCTransformFilter::TBCTransformFilter(TBCClassFactory* factory, IUnknown* controller)
    : TBCTransformFilter(factory->FName, controller, factory->FClassID) {}

// Frees the pins while the filter and its locks still exist, the input first. Left to the member
// order, the output would go first.
TBCTransformFilter::~TBCTransformFilter() {
  FInput.reset();
  FOutput.reset();
}

// Creating the pins here and not in the constructor lets a descendant's override make its own pin
// classes. InputPin and OutputPin return null until then. An index other than 0 or 1 gives null.
TBCBasePin* TBCTransformFilter::GetPin(int index) {
  if (!FPinsCreated.load(std::memory_order_acquire)) {
    std::lock_guard<std::mutex> lock(FPinCreationLock);
    // Tested again because another thread may have made the pins while this one waited. The mutex
    // already orders the memory, so a relaxed read is enough.
    if (!FPinsCreated.load(std::memory_order_relaxed)) {
      HRESULT hr = S_OK;
      FInput = std::make_unique<TBCTransformInputPin>("Transform input pin", this, &hr, u"XForm In");
      FOutput = std::make_unique<TBCTransformOutputPin>("Transform output pin", this, &hr, u"XForm Out");
      // Set only after both pointers, so a thread that reads true without the lock also sees the
      // finished pins.
      FPinsCreated.store(true, std::memory_order_release);
    }
  }
  if (index == 0) return FInput.get();
  if (index == 1) return FOutput.get();
  return nullptr;
}

// The ids are those that QueryId returns, not the pin names "XForm In" and "XForm Out". The pin
// comes back with a reference that the caller must release.
HRESULT TBCTransformFilter::FindPin(LPCWSTR id, IPin** pin) {
  if (!pin) return E_POINTER;
  *pin = nullptr;
  if (!id) return E_POINTER;
  const std::u16string_view wanted(id);
  int index;
  if (wanted == u"In")
    index = 0;
  else if (wanted == u"Out")
    index = 1;
  else
    return VFW_E_NOT_FOUND;
  TBCBasePin* found = GetPin(index);
  if (!found) return E_OUTOFMEMORY;
  found->AddRef();
  *pin = static_cast<IPin*>(found);
  return S_OK;
}

// A descendant that overrides Receive can do without Transform. With the Receive below, this
// default makes each media sample fail.
HRESULT TBCTransformFilter::Transform(IMediaSample*, IMediaSample*) { return E_UNEXPECTED; }

void TBCTransformFilter::NotifyQualityChangeOnce() {
  // The exchange sets the flag and reads its old value in one step, so concurrent callers still
  // send one event.
  if (!FQualityChanged.exchange(true)) NotifyEvent(EC_QUALITY_CHANGE, 0, 0);
}

HRESULT TBCTransformFilter::Receive(IMediaSample* sample) {
  BCAssert(FOutput != nullptr);
  const AM_SAMPLE2_PROPERTIES* props = FInput->SampleProps();
  // Data with another stream id is handed on as it is, without an output buffer or Transform.
  if (props->dwStreamId != AM_STREAM_MEDIA) return FOutput->Deliver(sample);
  ComPtr<IMediaSample> out;
  HRESULT hr = InitializeOutputSample(sample, &out);
  if (FAILED(hr)) return hr;
  hr = Transform(sample, out.Get());
  if (FAILED(hr)) return hr;
  if (hr == S_OK) {
    hr = FOutput->Deliver(out.Get());
    // The skip was reported in this sample's buffer request, so it is cleared even if delivery
    // failed. If A is dropped and B and C are delivered, B's request carries
    // AM_GBF_PREVFRAMESKIPPED and C's does not.
    FSampleSkipped = false;
    return hr;
  }
  if (hr == S_FALSE) {
    FSampleSkipped = true;
    NotifyQualityChangeOnce();
    // A drop is no error: S_OK keeps upstream sending, while S_FALSE would tell it to stop.
    return S_OK;
  }
  return hr;
}

HRESULT TBCTransformFilter::InitializeOutputSample(IMediaSample* sample, IMediaSample** outSample) {
  *outSample = nullptr;
  const AM_SAMPLE2_PROPERTIES* props = FInput->SampleProps();
  DWORD flags = 0;
  if (FSampleSkipped) flags |= AM_GBF_PREVFRAMESKIPPED;
  if (!(props->dwSampleFlags & AM_SAMPLE_SPLICEPOINT)) flags |= AM_GBF_NOTASYNCPOINT;
  BCAssert(FOutput->FAllocator != nullptr);
  REFERENCE_TIME start = props->tStart;
  REFERENCE_TIME stop = props->tStop;
  IMediaSample* out = nullptr;
  // A time goes to the allocator only when the input marks it valid; otherwise the pointer is
  // null.
  HRESULT hr = FOutput->FAllocator->GetBuffer(&out, (props->dwSampleFlags & AM_SAMPLE_TIMEVALID) ? &start : nullptr,
                                              (props->dwSampleFlags & AM_SAMPLE_STOPVALID) ? &stop : nullptr, flags);
  if (FAILED(hr)) return hr;
  if (!out) return E_UNEXPECTED;

  ComPtr<IMediaSample2> out2;
  if (SUCCEEDED(Query<IMediaSample2>(out, std::addressof(out2))) && out2) {
    AM_SAMPLE2_PROPERTIES outProps{};
    // Reads just the fields before tStart. This fetches the buffer's own flags and its lActual,
    // which SetProperties below writes back unchanged.
    hr = out2->GetProperties(offsetof(AM_SAMPLE2_PROPERTIES, tStart), reinterpret_cast<BYTE*>(&outProps));
    BCAssert(SUCCEEDED(hr));
    outProps.dwTypeSpecificFlags = props->dwTypeSpecificFlags;
    // The type-changed bit comes from the output buffer, all other bits from the input. An input
    // with SPLICEPOINT and TYPECHANGED and a buffer with neither gives SPLICEPOINT alone.
    outProps.dwSampleFlags =
        (outProps.dwSampleFlags & AM_SAMPLE_TYPECHANGED) | (props->dwSampleFlags & ~DWORD{AM_SAMPLE_TYPECHANGED});
    outProps.tStart = props->tStart;
    outProps.tStop = props->tStop;
    // The size ends before dwStreamId, so the stream id, media type and buffer fields of the
    // output sample are left alone.
    outProps.cbData = offsetof(AM_SAMPLE2_PROPERTIES, dwStreamId);
    out2->SetProperties(offsetof(AM_SAMPLE2_PROPERTIES, dwStreamId), reinterpret_cast<const BYTE*>(&outProps));
    // A discontinuity makes earlier skips irrelevant. The flag has already gone into this sample's
    // request, so only later ones are affected.
    if (props->dwSampleFlags & AM_SAMPLE_DATADISCONTINUITY) FSampleSkipped = false;
  } else {
    // Without IMediaSample2 the same facts are set one by one through IMediaSample.
    if (props->dwSampleFlags & AM_SAMPLE_TIMEVALID) out->SetTime(&start, &stop);
    if (props->dwSampleFlags & AM_SAMPLE_SPLICEPOINT) out->SetSyncPoint(TRUE);
    if (props->dwSampleFlags & AM_SAMPLE_DATADISCONTINUITY) {
      out->SetDiscontinuity(TRUE);
      FSampleSkipped = false;
    }
    LONGLONG mediaStart = 0;
    LONGLONG mediaStop = 0;
    if (sample->GetMediaTime(&mediaStart, &mediaStop) == S_OK) out->SetMediaTime(&mediaStart, &mediaStop);
  }
  *outSample = out;
  // The caller now owns the reference that GetBuffer returned.
  return S_OK;
}

HRESULT TBCTransformFilter::EndOfStream() { return FOutput ? FOutput->DeliverEndOfStream() : S_OK; }

HRESULT TBCTransformFilter::BeginFlush() { return FOutput ? FOutput->DeliverBeginFlush() : S_OK; }

HRESULT TBCTransformFilter::EndFlush() {
  BCAssert(FOutput != nullptr);
  return FOutput->DeliverEndFlush();
}

HRESULT TBCTransformFilter::NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double rate) {
  return FOutput ? FOutput->DeliverNewSegment(tStart, tStop, rate) : S_OK;
}

// StartStreaming runs only when coming from stopped with both pins connected; from running, only
// the base Pause is called. If StartStreaming fails, the base Pause is skipped and the state stays
// stopped.
HRESULT TBCTransformFilter::Pause() {
  TBCAutoLock lock(FcsFilter);
  HRESULT hr = S_OK;
  if (FState != State_Paused) {
    // The pins are made on demand; this call ensures that FInput can be dereferenced below.
    GetPin(0);
    if (!FInput->IsConnected()) {
      // Without an input nothing will ever come: tell downstream at once, so that
      // renderers complete.
      if (FOutput && !FEOSDelivered) {
        FOutput->DeliverEndOfStream();
        FEOSDelivered = true;
      }
      FState = State_Paused;
    } else if (!FOutput->IsConnected()) {
      FState = State_Paused;
    } else {
      if (FState == State_Stopped) {
        // Held for this block only, so the base Pause runs under the filter lock alone.
        TBCAutoLock receive(&FcsReceive);
        hr = StartStreaming();
      }
      if (SUCCEEDED(hr)) hr = TBCBaseFilter::Pause();
    }
  }
  FSampleSkipped = false;
  FQualityChanged = false;
  return hr;
}

HRESULT TBCTransformFilter::Stop() {
  TBCAutoLock lock(FcsFilter);
  if (FState == State_Stopped) return S_OK;
  GetPin(0);
  // Mirrors Pause, which does not call StartStreaming with a pin unconnected, so there is nothing
  // for StopStreaming to undo.
  if (!FInput->IsConnected() || !FOutput->IsConnected()) {
    FState = State_Stopped;
    FEOSDelivered = false;
    return S_OK;
  }
  // Decommitting the input allocator first makes an upstream thread waiting for a buffer
  // give up; then the receive lock waits for a sample in progress.
  FInput->Inactive();
  TBCAutoLock receive(&FcsReceive);
  // With the receive lock held no sample is in Transform or delivery, so the output and the
  // descendant's streaming resources can be shut down.
  FOutput->Inactive();
  const HRESULT hr = StopStreaming();
  if (SUCCEEDED(hr)) {
    FState = State_Stopped;
    FEOSDelivered = false;
  }
  return hr;
}
