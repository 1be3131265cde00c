// TBCTransInPlaceFilter: the transform whose output sample is its input sample, changed
// in its own buffer (or not at all), with its pins TBCTransInPlaceInputPin and
// TBCTransInPlaceOutputPin (identifiers "In" and "Out").
//
// Types are passed through: the input offers and accepts what the downstream pin offers
// and accepts, the output what the upstream pin offers and accepts. One allocator is
// shared from upstream to downstream whenever possible, so samples travel without a
// copy. Only when upstream's allocator is read-only and the filter modifies data does the
// output get an allocator of its own; every media sample is then copied into it before
// TransformInPlace.
//
// Threads and locks are those of TBCTransformFilter: Receive runs on the upstream
// streaming thread under the receive lock; GetAllocator and NotifyAllocator hold the
// filter lock. UsingDifferentAllocators reads the pins' allocators without a lock on the
// streaming thread; they change only during connection, while stopped.
#pragma once

#include "Kinetra/BaseClass/Transform.h"

class TBCTransInPlaceFilter;

class TBCTransInPlaceInputPin : public TBCTransformInputPin {
 public:
  TBCTransInPlaceInputPin(std::string objectName, TBCTransInPlaceFilter* filter, HRESULT* hr, std::u16string name);

  // VFW_E_NOT_CONNECTED while the output is unconnected; else the downstream pin's types.
  HRESULT EnumMediaTypes(IEnumMediaTypes** out) override;
  // CheckInputMediaType, then the downstream pin's QueryAccept when the output is connected.
  HRESULT CheckMediaType(const AM_MEDIA_TYPE* mediaType) override;
  // With a connected output: the downstream pin's allocator, which the output takes too.
  HRESULT GetAllocator(IMemAllocator** allocator) override;
  HRESULT GetAllocatorRequirements(ALLOCATOR_PROPERTIES* props) override;
  // The allocator decision of the filter; see the .cpp.
  HRESULT NotifyAllocator(IMemAllocator* allocator, BOOL readOnly) override;
  // The input's allocator with a new reference (null without one).
  IMemAllocator* PeekAllocator() const;

  TBCTransInPlaceFilter* const FInPlaceFilter;
  bool FAllocatorReadOnly = false;
};

class TBCTransInPlaceOutputPin : public TBCTransformOutputPin {
 public:
  TBCTransInPlaceOutputPin(std::string objectName, TBCTransInPlaceFilter* filter, HRESULT* hr, std::u16string name);

  // VFW_E_NOT_CONNECTED while the input is unconnected; else the upstream pin's types.
  HRESULT EnumMediaTypes(IEnumMediaTypes** out) override;
  // With two allocators and not stopped, only the current type; else CheckInputMediaType
  // and the upstream pin's QueryAccept.
  HRESULT CheckMediaType(const AM_MEDIA_TYPE* mediaType) override;
  // The downstream pin's IMemInputPin with a new reference.
  IMemInputPin* ConnectedIMemInputPin() const;
  IMemAllocator* PeekAllocator() const;
  // Takes a reference on allocator and releases the previous one.
  void SetAllocator(IMemAllocator* allocator);

  TBCTransInPlaceFilter* const FInPlaceFilter;
};

class TBCTransInPlaceFilter : public TBCTransformFilter {
 public:
  // modifiesData: whether TransformInPlace writes into the buffer.
  TBCTransInPlaceFilter(std::string name, IUnknown* owner, REFCLSID classId, HRESULT* hr, bool modifiesData);
  // The factory-made form modifies data.
  TBCTransInPlaceFilter(TBCClassFactory* factory, IUnknown* controller);

  TBCBasePin* GetPin(int index) override;
  HRESULT CheckTransform(const AM_MEDIA_TYPE*, const AM_MEDIA_TYPE*) override { return S_OK; }
  // Never used: the pins enumerate their neighbours' types.
  HRESULT GetMediaType(int, AM_MEDIA_TYPE*) override { return E_UNEXPECTED; }
  // Sizes the output allocator to at least the input allocator's buffers.
  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;
  // Reconnects the other side so that both carry the same type and allocator.
  HRESULT CompleteConnect(PIN_DIRECTION direction, IPin* receivePin) override;
  // Streaming thread, receive lock held.
  HRESULT Receive(IMediaSample* sample) override;

  // The in-place work: S_OK delivers, S_FALSE drops, a failure stops the sample.
  virtual HRESULT TransformInPlace(IMediaSample* sample) = 0;

  TBCTransInPlaceInputPin* InputPin() const { return static_cast<TBCTransInPlaceInputPin*>(FInput.get()); }
  TBCTransInPlaceOutputPin* OutputPin() const { return static_cast<TBCTransInPlaceOutputPin*>(FOutput.get()); }
  bool TypesMatch() const;
  bool UsingDifferentAllocators() const;

  const bool FModifiesData;

 protected:
  // A sample from the output allocator carrying source's data and properties; null when
  // no buffer could be had or the properties were refused.
  IMediaSample* Copy(IMediaSample* source);
};
