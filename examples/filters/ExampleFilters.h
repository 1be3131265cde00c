// Example filters written on the framework's transforms and renderers:
//  - TInvertFilter: in-place transform that inverts every byte (or, built as a
//    pass-through, leaves the data alone and so never needs a copy);
//  - TCopyFilter: copy transform delivering each sample's bytes in a new buffer, output
//    type = input type;
//  - TVideoCopyFilter: RGB32 to RGB32 video transform that copies frames and drops them
//    when the renderer's quality messages say it is too late;
//  - TNullRenderer: renders nothing, accepts any type and counts what it renders;
//  - TStatsVideoRenderer: video renderer (RGB32) that draws nothing and keeps the
//    renderer's IQualProp statistics.
// The counters are atomics: the streaming thread writes them, any thread reads them.
#pragma once

#include <atomic>

#include "Kinetra/BaseClass/TransInPlace.h"
#include "Kinetra/BaseClass/VideoRenderer.h"
#include "Kinetra/BaseClass/VideoTransform.h"

namespace kinetra::examples {

inline constexpr GUID CLSID_ExampleInvert = MakeGuid("{4C1B7A20-3E55-4F0B-9D3E-7A1E5B000001}");
inline constexpr GUID CLSID_ExampleCopy = MakeGuid("{4C1B7A20-3E55-4F0B-9D3E-7A1E5B000002}");
inline constexpr GUID CLSID_ExampleVideoCopy = MakeGuid("{4C1B7A20-3E55-4F0B-9D3E-7A1E5B000003}");
inline constexpr GUID CLSID_ExampleNullRenderer = MakeGuid("{4C1B7A20-3E55-4F0B-9D3E-7A1E5B000004}");
inline constexpr GUID CLSID_ExampleStatsRenderer = MakeGuid("{4C1B7A20-3E55-4F0B-9D3E-7A1E5B000005}");

class TInvertFilter final : public TBCTransInPlaceFilter {
 public:
  // invert false: a pass-through that does not touch (or copy) the data.
  explicit TInvertFilter(bool invert = true);
  TInvertFilter(TBCClassFactory* factory, IUnknown* controller);

  HRESULT CheckInputMediaType(const AM_MEDIA_TYPE*) override { return S_OK; }
  HRESULT TransformInPlace(IMediaSample* sample) override;

  std::atomic<int> transformed{0};
};

class TCopyFilter final : public TBCTransformFilter {
 public:
  TCopyFilter();
  TCopyFilter(TBCClassFactory* factory, IUnknown* controller);

  HRESULT CheckInputMediaType(const AM_MEDIA_TYPE*) override { return S_OK; }
  // Output type = input type.
  HRESULT CheckTransform(const AM_MEDIA_TYPE* inType, const AM_MEDIA_TYPE* outType) override;
  HRESULT GetMediaType(int position, AM_MEDIA_TYPE* mediaType) override;
  // Buffers as many and as large as upstream's (at least one of 64 KiB without).
  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;
  HRESULT Transform(IMediaSample* in, IMediaSample* out) override;
};

// The byte copy both copying examples use; E_FAIL when out is too small.
HRESULT CopySampleData(IMediaSample* in, IMediaSample* out);

class TVideoCopyFilter final : public TBCVideoTransformFilter {
 public:
  TVideoCopyFilter();
  TVideoCopyFilter(TBCClassFactory* factory, IUnknown* controller);

  // Video, RGB32, a VIDEOINFOHEADER format block.
  HRESULT CheckInputMediaType(const AM_MEDIA_TYPE* mediaType) override;
  HRESULT CheckTransform(const AM_MEDIA_TYPE* inType, const AM_MEDIA_TYPE* outType) override;
  HRESULT GetMediaType(int position, AM_MEDIA_TYPE* mediaType) override;
  // One frame of the input's image size per buffer, two buffers.
  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;
  HRESULT Transform(IMediaSample* in, IMediaSample* out) override;

  std::atomic<int> transformed{0};
};

class TNullRenderer final : public TBCBaseRenderer {
 public:
  TNullRenderer();
  TNullRenderer(TBCClassFactory* factory, IUnknown* controller);

  HRESULT CheckMediaType(const AM_MEDIA_TYPE*) override { return S_OK; }
  HRESULT RenderSampleData(IMediaSample* sample) override;
  HRESULT BeginFlush() override;

  std::atomic<int> rendered{0};
  std::atomic<int> flushes{0};
  // Start time of the last sample rendered (0 without times).
  std::atomic<REFERENCE_TIME> lastStart{0};
};

class TStatsVideoRenderer final : public TBCBaseVideoRenderer {
 public:
  TStatsVideoRenderer();
  TStatsVideoRenderer(TBCClassFactory* factory, IUnknown* controller);

  // Video, RGB32.
  HRESULT CheckMediaType(const AM_MEDIA_TYPE* mediaType) override;
  HRESULT RenderSampleData(IMediaSample* sample) override;

  std::atomic<int> rendered{0};
};

}  // namespace kinetra::examples
