// A pass-through filter on the framework: one input pin, one output pin; every sample
// received is delivered downstream unchanged, and stream control (end of stream,
// flushes, new segments) follows it. The output offers and accepts only the input's
// connection type.
#pragma once

#include "Kinetra/BaseClass/InputPin.h"

namespace kinetra::test {

inline constexpr GUID CLSID_KinetraPassThrough = MakeGuid("{6B1E0C55-8E57-4D0A-9A7B-2C41D5F0A001}");

class TPassThroughFilter;

class TPassThroughInputPin final : public TBCBaseInputPin {
 public:
  TPassThroughInputPin(TPassThroughFilter* filter, HRESULT* hr);
  HRESULT CheckMediaType(const AM_MEDIA_TYPE* mediaType) override;
  HRESULT Receive(IMediaSample* sample) override;
  HRESULT EndOfStream() override;
  HRESULT BeginFlush() override;
  HRESULT EndFlush() override;
  HRESULT NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double rate) override;

 private:
  TPassThroughFilter* const owner_;
};

class TPassThroughOutputPin final : public TBCBaseOutputPin {
 public:
  TPassThroughOutputPin(TPassThroughFilter* filter, HRESULT* hr);
  HRESULT CheckMediaType(const AM_MEDIA_TYPE* mediaType) override;
  HRESULT GetMediaType(int position, AM_MEDIA_TYPE* mediaType) override;
  // Samples travel in the upstream allocator's buffers; this pin's allocator mirrors its
  // properties so that committing it succeeds.
  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;

 private:
  TPassThroughFilter* const owner_;
};

class TPassThroughFilter final : public TBCBaseFilter {
 public:
  TPassThroughFilter(TBCClassFactory* factory, IUnknown* controller);
  explicit TPassThroughFilter(IUnknown* owner);
  ~TPassThroughFilter() override;

  int GetPinCount() override { return 2; }
  TBCBasePin* GetPin(int index) override;

  TPassThroughInputPin* Input() const { return input_; }
  TPassThroughOutputPin* Output() const { return output_; }

 private:
  void CreatePins();
  TPassThroughInputPin* input_ = nullptr;
  TPassThroughOutputPin* output_ = nullptr;
};

}  // namespace kinetra::test
