/*
 * Forwards samples and stream control from one input pin to one output pin without touching the
 * data. The input pin's overrides run the base-class step and pass the call to the output pin,
 * which they reach through the filter, so delivery happens on the upstream caller's thread. Type
 * negotiation starts at the input: the output has a type to offer only once the input is
 * connected. Both pins share the filter's lock and belong to the filter, which creates them in its
 * constructors and deletes them in its destructor.
 */
#include "PassThrough.h"

#include "Kinetra/DSUtil/MediaTypeUtil.h"

namespace kinetra::test {

TPassThroughInputPin::TPassThroughInputPin(TPassThroughFilter* filter, HRESULT* hr)
    : TBCBaseInputPin("Pass-through input", filter, filter->Lock(), hr, u"Input"), owner_(filter) {}

HRESULT TPassThroughInputPin::CheckMediaType(const AM_MEDIA_TYPE* mediaType) {
  if (mediaType->majortype == GUID_NULL) return VFW_E_TYPE_NOT_ACCEPTED;
  TPassThroughOutputPin* out = owner_->Output();
  // With the output already connected, a new input type must also suit the downstream pin, because
  // samples go on to it unchanged.
  if (out->IsConnected()) return out->FConnected->QueryAccept(mediaType);
  return S_OK;
}

HRESULT TPassThroughInputPin::Receive(IMediaSample* sample) {
  const HRESULT hr = TBCBaseInputPin::Receive(sample);
  // Tests against S_OK, not FAILED, so a success code such as S_FALSE also goes back upstream and
  // the sample is not delivered.
  if (hr != S_OK) return hr;
  return owner_->Output()->Deliver(sample);
}

HRESULT TPassThroughInputPin::EndOfStream() {
  const HRESULT hr = CheckStreaming();
  if (hr != S_OK) return hr;
  return owner_->Output()->DeliverEndOfStream();
}

HRESULT TPassThroughInputPin::BeginFlush() {
  const HRESULT hr = TBCBaseInputPin::BeginFlush();
  if (FAILED(hr)) return hr;
  return owner_->Output()->DeliverBeginFlush();
}

HRESULT TPassThroughInputPin::EndFlush() {
  // Downstream leaves its flush before this pin does, so no new sample is let in here while the
  // next filter is still flushing. The result returned is the downstream one.
  const HRESULT hr = owner_->Output()->DeliverEndFlush();
  TBCBaseInputPin::EndFlush();
  return hr;
}

HRESULT TPassThroughInputPin::NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double rate) {
  TBCBaseInputPin::NewSegment(tStart, tStop, rate);
  return owner_->Output()->DeliverNewSegment(tStart, tStop, rate);
}

TPassThroughOutputPin::TPassThroughOutputPin(TPassThroughFilter* filter, HRESULT* hr)
    : TBCBaseOutputPin("Pass-through output", filter, filter->Lock(), hr, u"Output"), owner_(filter) {}

HRESULT TPassThroughOutputPin::CheckMediaType(const AM_MEDIA_TYPE* mediaType) {
  TPassThroughInputPin* in = owner_->Input();
  if (!in->IsConnected()) return VFW_E_NOT_CONNECTED;
  return TBCMediaType{in->GetCurrentMediaType()}.Equal(mediaType) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT TPassThroughOutputPin::GetMediaType(int position, AM_MEDIA_TYPE* mediaType) {
  TPassThroughInputPin* in = owner_->Input();
  if (!in->IsConnected()) return E_UNEXPECTED;
  if (position != 0) return VFW_S_NO_MORE_ITEMS;
  CopyMediaType(mediaType, in->GetCurrentMediaType());
  return S_OK;
}

HRESULT TPassThroughOutputPin::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) {
  // Starts from one buffer of one byte. If the upstream allocator reports, say, 4 buffers of 4096
  // bytes, the request becomes 1 buffer of 4096: only the size is taken over.
  ALLOCATOR_PROPERTIES wanted{1, 1, request->cbAlign, request->cbPrefix};
  if (IMemAllocator* upstream = owner_->Input()->FAllocator) {
    ALLOCATOR_PROPERTIES props{};
    if (SUCCEEDED(upstream->GetProperties(&props)) && props.cBuffers > 0) wanted.cbBuffer = props.cbBuffer;
  }
  ALLOCATOR_PROPERTIES actual{};
  return allocator->SetProperties(&wanted, &actual);
}

TPassThroughFilter::TPassThroughFilter(TBCClassFactory* factory, IUnknown* controller)
    : TBCBaseFilter(factory, controller) {
  CreatePins();
}

TPassThroughFilter::TPassThroughFilter(IUnknown* owner)
    : TBCBaseFilter("Pass-through", owner, new TBCCritSec, CLSID_KinetraPassThrough) {
  CreatePins();
}

void TPassThroughFilter::CreatePins() {
  HRESULT hr = S_OK;
  input_ = new TPassThroughInputPin(this, &hr);
  output_ = new TPassThroughOutputPin(this, &hr);
}

TPassThroughFilter::~TPassThroughFilter() {
  delete input_;
  delete output_;
}

TBCBasePin* TPassThroughFilter::GetPin(int index) {
  switch (index) {
    case 0:
      return input_;
    case 1:
      return output_;
    default:
      return nullptr;
  }
}

}  // namespace kinetra::test
