/*
 * Guards the entry to a filter's sample processing: Receive first asks CheckStreaming, then
 * gathers the sample's properties into FSampleProps and has a carried media type checked.
 * Processing goes on only after S_OK; flushing, a stopped filter or an earlier run-time error
 * turns the sample away. The allocator comes from the peer through NotifyAllocator or is created
 * on demand by GetAllocator, and the pin holds one reference to it until BreakConnect or
 * destruction. FFlushing and FRunTimeError carry state between calls, and EndFlush and Inactive
 * clear them.
 */
#include "Kinetra/BaseClass/InputPin.h"

#include <memory>

#include "Kinetra/BaseClass/BCAssert.h"
#include "Kinetra/DSUtil/MediaTypeUtil.h"
#include "dshow/MemAllocator.h"

using kinetra::TBCAutoLock;

TBCBaseInputPin::TBCBaseInputPin(std::string objectName, TBCBaseFilter* filter, TBCCritSec* lock, HRESULT* hr,
                                 std::u16string name)
    : TBCBasePin(std::move(objectName), filter, lock, hr, std::move(name), PINDIR_INPUT) {}

TBCBaseInputPin::~TBCBaseInputPin() {
  if (FAllocator) FAllocator->Release();
  DeleteMediaType(FSampleType);
}

HRESULT TBCBaseInputPin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IMemInputPin) return GetInterface(static_cast<IMemInputPin*>(this), ppv);
  return TBCBasePin::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT TBCBaseInputPin::GetAllocator(IMemAllocator** allocator) {
  if (!allocator) return E_POINTER;
  *allocator = nullptr;
  TBCAutoLock lock(FLock);
  // Created on first request and then kept, so repeated calls hand out the same allocator until
  // NotifyAllocator or BreakConnect changes it.
  if (!FAllocator) {
    const HRESULT hr = CreateMemoryAllocator(&FAllocator);
    if (FAILED(hr)) return hr;
  }
  // This reference belongs to the caller; the pin keeps its own.
  FAllocator->AddRef();
  *allocator = FAllocator;
  return S_OK;
}

HRESULT TBCBaseInputPin::NotifyAllocator(IMemAllocator* allocator, BOOL readOnly) {
  TBCAutoLock lock(FLock);
  // AddRef comes before Release because the peer often hands back the very allocator this pin
  // supplied, which could otherwise be destroyed in between. A null allocator just clears the
  // stored one.
  if (allocator) allocator->AddRef();
  if (FAllocator) FAllocator->Release();
  FAllocator = allocator;
  FReadOnly = readOnly != 0;
  return S_OK;
}

// No wishes of its own. TBCBaseOutputPin::DecideAllocator ignores this result and goes on with its
// zeroed request, raising only the alignment to 1.
HRESULT TBCBaseInputPin::GetAllocatorRequirements(ALLOCATOR_PROPERTIES*) { return E_NOTIMPL; }

HRESULT TBCBaseInputPin::Receive(IMediaSample* sample) {
  BCAssert(sample != nullptr);
  HRESULT hr = CheckStreaming();
  // Compared with S_OK rather than tested with FAILED, because S_FALSE during a flush must also
  // stop the sample.
  if (hr != S_OK) return hr;

  // The previous sample's type copy is freed only now, which keeps FSampleProps.pMediaType usable
  // between two calls.
  if (FSampleType) {
    DeleteMediaType(FSampleType);
    FSampleType = nullptr;
  }
  // The platform's own samples are read directly; others through IMediaSample2 or,
  // failing that, IMediaSample.
  if (!kinetra::ReadPlatformSampleProperties(sample, &FSampleProps)) {
    ComPtr<IMediaSample2> sample2;
    if (SUCCEEDED(Query<IMediaSample2>(sample, std::addressof(sample2))) && sample2) {
      hr = sample2->GetProperties(sizeof(FSampleProps), reinterpret_cast<BYTE*>(&FSampleProps));
      if (FAILED(hr)) return hr;
    } else {
      // Starts from zero so that flags, times and the type pointer of the previous sample do not
      // leak into this one.
      FSampleProps = AM_SAMPLE2_PROPERTIES{};
      FSampleProps.cbData = sizeof(FSampleProps);
      FSampleProps.dwStreamId = AM_STREAM_MEDIA;
      if (sample->IsDiscontinuity() == S_OK) FSampleProps.dwSampleFlags |= AM_SAMPLE_DATADISCONTINUITY;
      if (sample->IsPreroll() == S_OK) FSampleProps.dwSampleFlags |= AM_SAMPLE_PREROLL;
      if (sample->IsSyncPoint() == S_OK) FSampleProps.dwSampleFlags |= AM_SAMPLE_SPLICEPOINT;
      REFERENCE_TIME start = 0;
      REFERENCE_TIME stop = 0;
      if (SUCCEEDED(sample->GetTime(&start, &stop))) {
        FSampleProps.tStart = start;
        FSampleProps.tStop = stop;
        FSampleProps.dwSampleFlags |= AM_SAMPLE_TIMEVALID | AM_SAMPLE_STOPVALID;
      }
      // GetMediaType gives S_OK only when the sample carries a type change; the copy it returns is
      // the pin's to free.
      if (sample->GetMediaType(&FSampleType) == S_OK && FSampleType) {
        FSampleProps.pMediaType = FSampleType;
        FSampleProps.dwSampleFlags |= AM_SAMPLE_TYPECHANGED;
      } else if (FSampleType) {
        DeleteMediaType(FSampleType);
        FSampleType = nullptr;
      }
      sample->GetPointer(&FSampleProps.pbBuffer);
      FSampleProps.lActual = sample->GetActualDataLength();
      FSampleProps.cbBuffer = sample->GetSize();
    }
  }

  // A sample without a type change needs no check. One that claims a change but has no type
  // pointer is treated like a refused type.
  if (!(FSampleProps.dwSampleFlags & AM_SAMPLE_TYPECHANGED)) return S_OK;
  if (FSampleProps.pMediaType && CheckMediaType(FSampleProps.pMediaType) == S_OK) return S_OK;
  if (FSampleType) {
    DeleteMediaType(FSampleType);
    FSampleType = nullptr;
  }
  FSampleProps.pMediaType = nullptr;
  // End the stream while streaming is still allowed, so that a descendant's EndOfStream
  // reaches downstream; then refuse everything until Inactive or EndFlush.
  EndOfStream();
  FRunTimeError = true;
  FFilter->NotifyEvent(EC_ERRORABORT, VFW_E_TYPE_NOT_ACCEPTED, 0);
  return VFW_E_INVALIDMEDIATYPE;
}

HRESULT TBCBaseInputPin::ReceiveMultiple(IMediaSample** samples, LONG count, LONG* processed) {
  if (!processed) return E_POINTER;
  *processed = 0;
  if (count > 0 && !samples) return E_POINTER;
  for (LONG i = 0; i < count; ++i) {
    const HRESULT hr = Receive(samples[i]);
    // Stops at the first sample not taken, S_FALSE included. If the second of three is refused,
    // *processed is 1 and the caller gets the second's result.
    if (hr != S_OK) return hr;
    ++*processed;
  }
  return S_OK;
}

HRESULT TBCBaseInputPin::ReceiveCanBlock() {
  const int pins = FFilter->GetPinCount();
  int outputs = 0;
  for (int i = 0; i < pins; ++i) {
    TBCBasePin* pin = FFilter->GetPin(i);
    if (!pin) continue;
    PIN_DIRECTION direction;
    HRESULT hr = pin->QueryDirection(&direction);
    if (FAILED(hr)) return hr;
    if (direction != PINDIR_OUTPUT) continue;
    ComPtr<IPin> peer;
    // An unconnected output has no peer that could block, so it is left out of the count.
    if (FAILED(pin->ConnectedTo(&peer))) continue;
    ++outputs;
    ComPtr<IMemInputPin> input;
    // A peer that cannot be asked is assumed to block, which is the careful answer.
    if (FAILED(Query<IMemInputPin>(peer.Get(), std::addressof(input))) || !input) return S_OK;
    if (input->ReceiveCanBlock() != S_FALSE) return S_OK;
  }
  // With no connected output nothing vouches for this filter, so it reports that it may block.
  return outputs == 0 ? S_OK : S_FALSE;
}

HRESULT TBCBaseInputPin::CheckStreaming() {
  BCAssert(IsConnected());
  // The order decides the answer when several conditions hold: a stopped filter reports the wrong
  // state even while flushing, and a flush hides a run-time error.
  if (IsStopped()) return VFW_E_WRONG_STATE;
  if (FFlushing) return S_FALSE;
  if (FRunTimeError) return VFW_E_RUNTIME_ERROR;
  return S_OK;
}

HRESULT TBCBaseInputPin::BeginFlush() {
  TBCAutoLock lock(FLock);
  BCAssert(!FFlushing);
  FFlushing = true;
  return S_OK;
}

HRESULT TBCBaseInputPin::EndFlush() {
  TBCAutoLock lock(FLock);
  // Not flushing is no error: a stop ends the flush (Inactive) while the flushing thread
  // may still be on its way here, and a peer's call must not bring the process down.
  FFlushing = false;
  // Data after the flush gets a fresh start, so Receive accepts samples again after a refused
  // type.
  FRunTimeError = false;
  return S_OK;
}

HRESULT TBCBaseInputPin::Inactive() {
  FRunTimeError = false;
  if (!FAllocator) return VFW_E_NO_ALLOCATOR;
  FFlushing = false;
  return FAllocator->Decommit();
}

HRESULT TBCBaseInputPin::BreakConnect() {
  if (FAllocator) {
    // If decommitting fails, the allocator and its reference stay in place and the connection is
    // not taken apart here.
    const HRESULT hr = FAllocator->Decommit();
    if (FAILED(hr)) return hr;
    FAllocator->Release();
    FAllocator = nullptr;
  }
  return S_OK;
}

// Accepts the message and drops it; a filter that wants it to travel on calls PassNotify.
HRESULT TBCBaseInputPin::Notify(IBaseFilter*, Quality) { return S_OK; }

HRESULT TBCBaseInputPin::PassNotify(const Quality& quality) {
  IBaseFilter* self = static_cast<IBaseFilter*>(FFilter);
  // A sink that has been set takes the message alone; the upstream peer is tried only without one.
  if (FQSink) return FQSink->Notify(self, quality);
  if (!FConnected) return VFW_E_NOT_FOUND;
  ComPtr<IQualityControl> upstream;
  if (FAILED(Query<IQualityControl>(FConnected, std::addressof(upstream))) || !upstream) return VFW_E_NOT_FOUND;
  return upstream->Notify(self, quality);
}

AM_SAMPLE2_PROPERTIES* TBCBaseInputPin::SampleProps() {
  // cbData is zero until the first sample has been read, so this must not be called before
  // Receive.
  BCAssert(FSampleProps.cbData != 0);
  return &FSampleProps;
}
