/*
 * Passes samples through a filter that changes them in their own buffer where it can, so both of
 * its connections carry one media type and, if possible, one allocator. The pins therefore forward
 * type and allocator questions to the pin on the far side of the filter, and CompleteConnect
 * reconnects a side that was connected too early to agree. NotifyAllocator settles whether the two
 * sides share buffers; Receive tests the outcome for media samples and, when the allocators
 * differ, transforms a copy made by Copy instead of the original.
 */
#include "Kinetra/BaseClass/TransInPlace.h"

#include <cstddef>
#include <cstring>
#include <memory>

#include "Kinetra/BaseClass/BCAssert.h"
#include "Kinetra/DSUtil/MediaTypeUtil.h"
#include "vcl/SysUtils.h"

using kinetra::TBCAutoLock;

namespace {

// The upstream (for an input) or downstream (for an output) pin, with a reference.
ComPtr<IPin> Peer(TBCBasePin* pin) {
  ComPtr<IPin> peer;
  if (pin) pin->ConnectedTo(&peer);
  return peer;
}

}  // namespace

// ---- TBCTransInPlaceInputPin ------------------------------------------------------------

TBCTransInPlaceInputPin::TBCTransInPlaceInputPin(std::string objectName, TBCTransInPlaceFilter* filter, HRESULT* hr,
                                                 std::u16string name)
    : TBCTransformInputPin(std::move(objectName), filter, hr, std::move(name)), FInPlaceFilter(filter) {}

HRESULT TBCTransInPlaceInputPin::EnumMediaTypes(IEnumMediaTypes** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  // The input offers downstream's own list, as the type is not changed on the way; without a
  // connected output there is nothing to offer.
  ComPtr<IPin> downstream = Peer(FInPlaceFilter->OutputPin());
  if (!downstream) return VFW_E_NOT_CONNECTED;
  return downstream->EnumMediaTypes(out);
}

HRESULT TBCTransInPlaceInputPin::CheckMediaType(const AM_MEDIA_TYPE* mediaType) {
  const HRESULT hr = FInPlaceFilter->CheckInputMediaType(mediaType);
  if (hr != S_OK) return hr;
  // The same type has to suit the output side too, so a connected downstream pin has a say; with
  // none, the filter's own verdict stands.
  ComPtr<IPin> downstream = Peer(FInPlaceFilter->OutputPin());
  if (!downstream) return S_OK;
  return downstream->QueryAccept(mediaType);
}

HRESULT TBCTransInPlaceInputPin::GetAllocator(IMemAllocator** allocator) {
  if (!allocator) return E_POINTER;
  *allocator = nullptr;
  TBCAutoLock lock(FLock);
  TBCTransInPlaceOutputPin* output = FInPlaceFilter->OutputPin();
  // With no downstream to ask, the base class supplies an allocator; CompleteConnect has the input
  // reconnected once the output is connected.
  if (!output || !output->IsConnected()) return TBCBaseInputPin::GetAllocator(allocator);
  ComPtr<IMemInputPin> downstream;
  // Attach takes over the reference that ConnectedIMemInputPin added, so the smart pointer
  // releases it at the end.
  downstream.Attach(output->ConnectedIMemInputPin());
  if (!downstream) return VFW_E_NOT_CONNECTED;
  const HRESULT hr = downstream->GetAllocator(allocator);
  if (SUCCEEDED(hr) && *allocator) output->SetAllocator(*allocator);
  return hr;
}

HRESULT TBCTransInPlaceInputPin::GetAllocatorRequirements(ALLOCATOR_PROPERTIES* props) {
  TBCTransInPlaceOutputPin* output = FInPlaceFilter->OutputPin();
  if (!output || !output->IsConnected()) return E_NOTIMPL;
  ComPtr<IMemInputPin> downstream;
  downstream.Attach(output->ConnectedIMemInputPin());
  if (!downstream) return E_NOTIMPL;
  return downstream->GetAllocatorRequirements(props);
}

HRESULT TBCTransInPlaceInputPin::NotifyAllocator(IMemAllocator* allocator, BOOL readOnly) {
  if (!allocator) return E_POINTER;
  TBCAutoLock lock(FLock);
  FAllocatorReadOnly = readOnly != 0;
  TBCTransInPlaceOutputPin* output = FInPlaceFilter->OutputPin();
  if (!output || !output->IsConnected()) return TBCBaseInputPin::NotifyAllocator(allocator, readOnly);

  ComPtr<IMemInputPin> downstream;
  downstream.Attach(output->ConnectedIMemInputPin());
  if (!downstream) return VFW_E_NOT_CONNECTED;
  HRESULT hr = S_OK;
  if (FAllocatorReadOnly && FInPlaceFilter->FModifiesData) {
    // The buffers may not be written: the output gets buffers of its own, at least as
    // many and as large as upstream's, and every sample is copied into them.
    ComPtr<IMemAllocator> outAllocator;
    outAllocator.Attach(output->PeekAllocator());
    if (!outAllocator) {
      hr = downstream->GetAllocator(&outAllocator);
      if (FAILED(hr)) hr = CreateMemoryAllocator(&outAllocator);
      if (SUCCEEDED(hr)) output->SetAllocator(outAllocator.Get());
    }
    // Sharing upstream's allocator would put the writes back into its read-only buffers, so this
    // case fails.
    if (SUCCEEDED(hr) && IsSameObject(allocator, outAllocator.Get())) hr = E_FAIL;
    if (SUCCEEDED(hr)) {
      ALLOCATOR_PROPERTIES wanted{};
      ALLOCATOR_PROPERTIES actual{};
      hr = allocator->GetProperties(&wanted);
      if (SUCCEEDED(hr)) hr = outAllocator->SetProperties(&wanted, &actual);
      // If upstream has 4 buffers of 4096 bytes, an outcome of 3 buffers or 2048 bytes is refused:
      // Copy needs room for a whole upstream sample.
      if (SUCCEEDED(hr) && (actual.cBuffers < wanted.cBuffers || actual.cbBuffer < wanted.cbBuffer ||
                            actual.cbAlign < wanted.cbAlign))
        hr = E_FAIL;
    }
    if (SUCCEEDED(hr)) hr = downstream->NotifyAllocator(outAllocator.Get(), FALSE);
  } else {
    hr = downstream->NotifyAllocator(allocator, readOnly);
    // Both pins hold the same allocator once FAllocator is set below, which makes
    // UsingDifferentAllocators false, so Receive works without copying.
    if (SUCCEEDED(hr)) output->SetAllocator(allocator);
  }
  if (SUCCEEDED(hr)) {
    // Adding the reference before the release keeps the allocator alive when it is the one already
    // held. After a failure the old one stays.
    allocator->AddRef();
    if (FAllocator) FAllocator->Release();
    FAllocator = allocator;
  }
  return hr;
}

IMemAllocator* TBCTransInPlaceInputPin::PeekAllocator() const {
  if (FAllocator) FAllocator->AddRef();
  return FAllocator;
}

// ---- TBCTransInPlaceOutputPin -----------------------------------------------------------

TBCTransInPlaceOutputPin::TBCTransInPlaceOutputPin(std::string objectName, TBCTransInPlaceFilter* filter,
                                                   HRESULT* hr, std::u16string name)
    : TBCTransformOutputPin(std::move(objectName), filter, hr, std::move(name)), FInPlaceFilter(filter) {}

HRESULT TBCTransInPlaceOutputPin::EnumMediaTypes(IEnumMediaTypes** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  ComPtr<IPin> upstream = Peer(FInPlaceFilter->InputPin());
  if (!upstream) return VFW_E_NOT_CONNECTED;
  return upstream->EnumMediaTypes(out);
}

HRESULT TBCTransInPlaceOutputPin::CheckMediaType(const AM_MEDIA_TYPE* mediaType) {
  // Once separate buffers are in use and the filter is not stopped, only the type already agreed
  // is accepted; neither the filter nor upstream is asked.
  if (FInPlaceFilter->UsingDifferentAllocators() && !FInPlaceFilter->IsStopped())
    return TBCMediaType{GetCurrentMediaType()}.Equal(mediaType) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  const HRESULT hr = FInPlaceFilter->CheckInputMediaType(mediaType);
  if (hr != S_OK) return hr;
  ComPtr<IPin> upstream = Peer(FInPlaceFilter->InputPin());
  if (!upstream) return S_OK;
  return upstream->QueryAccept(mediaType);
}

IMemInputPin* TBCTransInPlaceOutputPin::ConnectedIMemInputPin() const {
  if (FInputPin) FInputPin->AddRef();
  return FInputPin;
}

IMemAllocator* TBCTransInPlaceOutputPin::PeekAllocator() const {
  if (FAllocator) FAllocator->AddRef();
  return FAllocator;
}

void TBCTransInPlaceOutputPin::SetAllocator(IMemAllocator* allocator) {
  if (allocator) allocator->AddRef();
  if (FAllocator) FAllocator->Release();
  FAllocator = allocator;
}

// ---- TBCTransInPlaceFilter --------------------------------------------------------------

TBCTransInPlaceFilter::TBCTransInPlaceFilter(std::string name, IUnknown* owner, REFCLSID classId, HRESULT*,
                                             bool modifiesData)
    : TBCTransformFilter(std::move(name), owner, classId), FModifiesData(modifiesData) {}

TBCTransInPlaceFilter::TBCTransInPlaceFilter(TBCClassFactory* factory, IUnknown* controller)
    : TBCTransformFilter(factory, controller), FModifiesData(true) {}

TBCBasePin* TBCTransInPlaceFilter::GetPin(int index) {
  BCAssert(index >= 0 && index <= 1);
  // The acquire load pairs with the release store below: a thread that reads true also sees both
  // finished pins. The second test, under the lock, stops a thread that waited there from creating
  // them again.
  if (!FPinsCreated.load(std::memory_order_acquire)) {
    std::lock_guard<std::mutex> lock(FPinCreationLock);
    if (!FPinsCreated.load(std::memory_order_relaxed)) {
      HRESULT hr = S_OK;
      FInput = std::make_unique<TBCTransInPlaceInputPin>("TransInPlace input pin", this, &hr, u"Input");
      FOutput = std::make_unique<TBCTransInPlaceOutputPin>("TransInPlace output pin", this, &hr, u"Output");
      FPinsCreated.store(true, std::memory_order_release);
    }
  }
  return index == 0 ? static_cast<TBCBasePin*>(FInput.get()) : FOutput.get();
}

bool TBCTransInPlaceFilter::TypesMatch() const {
  return TBCMediaType{FInput->GetCurrentMediaType()}.Equal(FOutput->GetCurrentMediaType());
}

bool TBCTransInPlaceFilter::UsingDifferentAllocators() const {
  if (!FInput || !FOutput) return false;
  // Compares pointers, so two pins without an allocator count as sharing one.
  return FInput->FAllocator != FOutput->FAllocator;
}

HRESULT TBCTransInPlaceFilter::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) {
  ALLOCATOR_PROPERTIES upstream{1, 1, 0, 0};
  // An input connected without an allocator (upstream never notified one) sizes like an
  // unconnected one.
  if (FInput->IsConnected() && FInput->FAllocator) {
    const HRESULT hr = FInput->FAllocator->GetProperties(&upstream);
    if (FAILED(hr)) return hr;
  }
  // Upstream's 3 buffers of 0 bytes would become a request for 3 of 1 byte; unconnected, it is 1
  // of 1. Alignment and prefix in the request are left alone.
  request->cBuffers = std::max<LONG>(upstream.cBuffers, 1);
  request->cbBuffer = std::max<LONG>(upstream.cbBuffer, 1);
  return SetCheckedProperties(allocator, request, upstream);
}

HRESULT TBCTransInPlaceFilter::CompleteConnect(PIN_DIRECTION direction, IPin*) {
  BCAssert(FInput && FOutput);
  if (!FGraph) return VFW_E_NOT_IN_GRAPH;
  if (direction == PINDIR_OUTPUT) {
    // Let upstream connect again, now that it can share downstream's allocator.
    if (FInput->IsConnected()) return ReconnectPin(FInput.get(), FOutput->GetCurrentMediaType());
    return S_OK;
  }
  BCAssert(direction == PINDIR_INPUT);
  if (FOutput->IsConnected() && !TypesMatch()) return ReconnectPin(FOutput.get(), FInput->GetCurrentMediaType());
  return S_OK;
}

HRESULT TBCTransInPlaceFilter::Receive(IMediaSample* sample) {
  const AM_SAMPLE2_PROPERTIES* props = FInput->SampleProps();
  // Other stream ids mark data that is not media, so it goes on untransformed and uncopied.
  if (props->dwStreamId != AM_STREAM_MEDIA) return FOutput->Deliver(sample);
  ComPtr<IMediaSample> copy;
  if (UsingDifferentAllocators()) {
    copy.Attach(Copy(sample));
    if (!copy) return E_UNEXPECTED;
    sample = copy.Get();
  }
  HRESULT hr = TransformInPlace(sample);
  if (FAILED(hr)) return hr;
  if (hr == S_OK) return FOutput->Deliver(sample);
  if (hr == S_FALSE) {
    // The flag waits for the next Copy, which reports the gap to the allocator; upstream gets S_OK
    // and keeps sending.
    FSampleSkipped = true;
    NotifyQualityChangeOnce();
    return S_OK;
  }
  return hr;
}

// Returns a filled sample whose reference passes to the caller, or null. It reads
// FInput->SampleProps, so it serves only for the sample being received.
IMediaSample* TBCTransInPlaceFilter::Copy(IMediaSample* source) {
  REFERENCE_TIME start = 0;
  REFERENCE_TIME stop = 0;
  // A sample with a start but no stop time answers with another success code and counts as untimed
  // here.
  const bool timeValid = source->GetTime(&start, &stop) == S_OK;
  IMediaSample* dest = nullptr;
  BCAssert(FOutput->FAllocator != nullptr);
  HRESULT hr = FOutput->FAllocator->GetBuffer(&dest, timeValid ? &start : nullptr, timeValid ? &stop : nullptr,
                                              FSampleSkipped ? AM_GBF_PREVFRAMESKIPPED : 0);
  if (FAILED(hr) || !dest) return nullptr;

  ComPtr<IMediaSample2> dest2;
  if (SUCCEEDED(Query<IMediaSample2>(dest, std::addressof(dest2))) && dest2) {
    AM_SAMPLE2_PROPERTIES props = *FInput->SampleProps();
    // The size stops short of pbBuffer, so flags, times and type are copied while dest keeps its
    // own buffer address and size.
    props.cbData = offsetof(AM_SAMPLE2_PROPERTIES, pbBuffer);
    hr = dest2->SetProperties(offsetof(AM_SAMPLE2_PROPERTIES, pbBuffer), reinterpret_cast<const BYTE*>(&props));
    if (FAILED(hr)) {
      dest->Release();
      return nullptr;
    }
  } else {
    if (timeValid) dest->SetTime(&start, &stop);
    if (source->IsSyncPoint() == S_OK) dest->SetSyncPoint(TRUE);
    if (source->IsDiscontinuity() == S_OK || FSampleSkipped) dest->SetDiscontinuity(TRUE);
    if (source->IsPreroll() == S_OK) dest->SetPreroll(TRUE);
    AM_MEDIA_TYPE* type = nullptr;
    // type stays null when source carries no format change, and DeleteMediaType accepts null.
    if (source->GetMediaType(&type) == S_OK && type) dest->SetMediaType(type);
    DeleteMediaType(type);
  }
  // Cleared only now, so a copy that failed above leaves the gap to be reported by the next one.
  FSampleSkipped = false;
  LONGLONG mediaStart = 0;
  LONGLONG mediaStop = 0;
  // AM_SAMPLE2_PROPERTIES has no media times, so they are copied apart on both paths.
  if (source->GetMediaTime(&mediaStart, &mediaStop) == S_OK) dest->SetMediaTime(&mediaStart, &mediaStop);

  const LONG length = source->GetActualDataLength();
  const LONG destSize = dest->GetSize();
  const LONG sourceSize = source->GetSize();
  BCAssert(destSize >= sourceSize, Format("DestSize (%d) < SourceSize (%d)", destSize, sourceSize));
  BCAssert(length >= 0 && length <= destSize);
  dest->SetActualDataLength(length);
  if (destSize > 0) {
    BYTE* from = nullptr;
    BYTE* to = nullptr;
    source->GetPointer(&from);
    dest->GetPointer(&to);
    BCAssert(from != nullptr && to != nullptr);
    // Copies the data in use, not the whole buffer: 1500 bytes of a 4096-byte sample, for example.
    std::memcpy(to, from, static_cast<size_t>(length));
  }
  return dest;
}
