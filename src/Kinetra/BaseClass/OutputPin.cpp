/*
 * Sets up the memory transport to a downstream pin and pushes samples and stream events through
 * it. CheckConnect obtains the peer's IMemInputPin, CompleteConnect uses it to settle on an
 * allocator, and Active commits that allocator so that GetDeliveryBuffer can supply buffers for
 * Deliver. FInputPin and FAllocator each hold a reference, which BreakConnect or the destructor
 * gives up. Samples travel through FInputPin, while end of stream, flushes and segments go through
 * FConnected.
 */
#include "Kinetra/BaseClass/OutputPin.h"

#include "Kinetra/BaseClass/BCAssert.h"

#include <algorithm>

HRESULT CreateMemoryAllocator(IMemAllocator** allocator) {
  if (!allocator) return E_POINTER;
  *allocator = nullptr;
  return CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER, IID_IMemAllocator,
                          reinterpret_cast<void**>(allocator));
}

TBCBaseOutputPin::TBCBaseOutputPin(std::string objectName, TBCBaseFilter* filter, TBCCritSec* lock, HRESULT* hr,
                                   std::u16string name)
    : TBCBasePin(std::move(objectName), filter, lock, hr, std::move(name), PINDIR_OUTPUT) {}

TBCBaseOutputPin::~TBCBaseOutputPin() {
  if (FAllocator) FAllocator->Release();
  if (FInputPin) FInputPin->Release();
}

HRESULT TBCBaseOutputPin::CheckConnect(IPin* pin) {
  HRESULT hr = TBCBasePin::CheckConnect(pin);
  if (FAILED(hr)) return hr;
  // A reference left from an earlier attempt is dropped first, as the query below overwrites the
  // pointer.
  if (FInputPin) {
    FInputPin->Release();
    FInputPin = nullptr;
  }
  // A peer without IMemInputPin fails the connection here, before any allocator is discussed.
  return pin->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&FInputPin));
}

HRESULT TBCBaseOutputPin::CompleteConnect(IPin*) { return DecideAllocator(FInputPin, &FAllocator); }

HRESULT TBCBaseOutputPin::BreakConnect() {
  if (FAllocator) {
    // Nothing is released when decommitting fails, so both references are still there for a later
    // attempt.
    const HRESULT hr = FAllocator->Decommit();
    if (FAILED(hr)) return hr;
    FAllocator->Release();
    FAllocator = nullptr;
  }
  if (FInputPin) {
    FInputPin->Release();
    FInputPin = nullptr;
  }
  return S_OK;
}

HRESULT TBCBaseOutputPin::Active() { return FAllocator ? FAllocator->Commit() : VFW_E_NO_ALLOCATOR; }

HRESULT TBCBaseOutputPin::Inactive() {
  FRunTimeError = false;
  return FAllocator ? FAllocator->Decommit() : VFW_E_NO_ALLOCATOR;
}

// These three calls run downstream and arrive at input pins; an output pin sends them with the
// Deliver methods instead.
HRESULT TBCBaseOutputPin::EndOfStream() { return E_UNEXPECTED; }
HRESULT TBCBaseOutputPin::BeginFlush() { return E_UNEXPECTED; }
HRESULT TBCBaseOutputPin::EndFlush() { return E_UNEXPECTED; }

HRESULT TBCBaseOutputPin::DecideAllocator(IMemInputPin* pin, IMemAllocator** allocator) {
  if (!pin || !allocator) return E_POINTER;
  // The caller must pass null or a reference it owns, since an old allocator is released here.
  if (*allocator) (*allocator)->Release();
  *allocator = nullptr;
  ALLOCATOR_PROPERTIES request{};
  pin->GetAllocatorRequirements(&request);
  // A peer may leave the request all zero; an alignment of 0 is unusable, so it becomes 1.
  if (request.cbAlign == 0) request.cbAlign = 1;

  // The peer's allocator is tried first. Failure at any of the three steps, obtaining, sizing or
  // notifying, drops it and moves on to one of this pin's own.
  HRESULT hr = pin->GetAllocator(allocator);
  if (SUCCEEDED(hr)) {
    hr = DecideBufferSize(*allocator, &request);
    if (SUCCEEDED(hr)) {
      hr = pin->NotifyAllocator(*allocator, FALSE);
      if (SUCCEEDED(hr)) return S_OK;
    }
  }
  if (*allocator) {
    (*allocator)->Release();
    *allocator = nullptr;
  }

  // The second and last attempt, with the same request structure, which DecideBufferSize may have
  // altered in the first. Its result is the one returned if both fail.
  hr = InitAllocator(allocator);
  if (SUCCEEDED(hr)) {
    hr = DecideBufferSize(*allocator, &request);
    if (SUCCEEDED(hr)) {
      hr = pin->NotifyAllocator(*allocator, FALSE);
      if (SUCCEEDED(hr)) return S_OK;
    }
  }
  if (*allocator) {
    (*allocator)->Release();
    *allocator = nullptr;
  }
  return hr;
}

// Leaves the allocator's properties as they are; a pin that needs certain buffers overrides this
// and can call SetBuffersAtLeast.
HRESULT TBCBaseOutputPin::DecideBufferSize(IMemAllocator*, ALLOCATOR_PROPERTIES*) { return S_OK; }

HRESULT SetCheckedProperties(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request,
                             const ALLOCATOR_PROPERTIES& least) {
  ALLOCATOR_PROPERTIES actual{};
  const HRESULT hr = allocator->SetProperties(request, &actual);
  if (FAILED(hr)) return hr;
  // SetProperties may succeed and still grant less than requested, so the granted values are
  // compared with the minimum. The prefix size is not compared.
  if (actual.cBuffers < least.cBuffers || actual.cbBuffer < least.cbBuffer || actual.cbAlign < least.cbAlign)
    return E_FAIL;
  return S_OK;
}

HRESULT SetBuffersAtLeast(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request, LONG count, LONG size) {
  // Raises the peer's wishes but does not lower them: a request for 4 buffers with count 2 stays
  // at 4.
  request->cBuffers = std::max(request->cBuffers, count);
  request->cbBuffer = std::max(request->cbBuffer, size);
  request->cbAlign = std::max<LONG>(request->cbAlign, 1);
  // The size is binding, the count is not: with count 4, an allocator that grants a single buffer
  // of the full size still passes.
  return SetCheckedProperties(allocator, request, {1, size, 1, 0});
}

HRESULT TBCBaseOutputPin::GetDeliveryBuffer(IMediaSample** sample, REFERENCE_TIME* startTime,
                                            REFERENCE_TIME* endTime, DWORD flags) {
  if (!sample) return E_POINTER;
  *sample = nullptr;
  if (!FAllocator) return E_NOINTERFACE;
  // May wait until a buffer is free; decommitting the allocator ends that wait with an error.
  return FAllocator->GetBuffer(sample, startTime, endTime, flags);
}

HRESULT TBCBaseOutputPin::Deliver(IMediaSample* sample) {
  // Deliver runs on the peer's Receive, so it returns when the peer has dealt with the sample or
  // taken it over.
  if (!FInputPin) return VFW_E_NOT_CONNECTED;
  return FInputPin->Receive(sample);
}

HRESULT TBCBaseOutputPin::InitAllocator(IMemAllocator** allocator) {
  return CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER, IID_IMemAllocator,
                          reinterpret_cast<void**>(allocator));
}

HRESULT TBCBaseOutputPin::DeliverEndOfStream() {
  if (!FConnected) return VFW_E_NOT_CONNECTED;
  return FConnected->EndOfStream();
}

HRESULT TBCBaseOutputPin::DeliverBeginFlush() {
  if (!FConnected) return VFW_E_NOT_CONNECTED;
  return FConnected->BeginFlush();
}

HRESULT TBCBaseOutputPin::DeliverEndFlush() {
  if (!FConnected) return VFW_E_NOT_CONNECTED;
  return FConnected->EndFlush();
}

HRESULT TBCBaseOutputPin::DeliverNewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double rate) {
  if (!FConnected) return VFW_E_NOT_CONNECTED;
  return FConnected->NewSegment(tStart, tStop, rate);
}
