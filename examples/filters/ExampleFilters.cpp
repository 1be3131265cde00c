/*
 * Small DirectShow filters on top of the base classes: one inverts bytes in place, two copy
 * samples from input to output, and two renderers draw nothing and only record what arrives. For
 * the copying filters, the type checks and GetMediaType settle on an output that matches the
 * input, DecideBufferSize then sizes the output buffers, and Transform relies on both when it
 * copies each sample. The constructors taking a class factory serve creation through COM, the
 * others direct creation in code.
 */
#include "ExampleFilters.h"

#include <algorithm>
#include <cstring>

#include "Kinetra/DSUtil/MediaTypeUtil.h"

namespace kinetra::examples {

// ---- TInvertFilter ----------------------------------------------------------------------

TInvertFilter::TInvertFilter(bool invert)
    : TBCTransInPlaceFilter("Example invert", nullptr, CLSID_ExampleInvert, nullptr, invert) {}

// Passes no invert flag, so whether the data is modified is left to the base class.
TInvertFilter::TInvertFilter(TBCClassFactory* factory, IUnknown* controller)
    : TBCTransInPlaceFilter(factory, controller) {}

HRESULT TInvertFilter::TransformInPlace(IMediaSample* sample) {
  ++transformed;
  // The sample is counted above even when it passes through unchanged. Without the flag the buffer
  // must not be written to.
  if (!FModifiesData) return S_OK;
  BYTE* data = nullptr;
  if (FAILED(sample->GetPointer(&data))) return E_FAIL;
  const LONG length = sample->GetActualDataLength();
  // Flips every bit of the valid data, not of the whole buffer: 0x3C becomes 0xC3, and a second
  // pass restores it.
  for (LONG i = 0; i < length; ++i) data[i] = static_cast<BYTE>(~data[i]);
  return S_OK;
}

// ---- TCopyFilter ------------------------------------------------------------------------

HRESULT CopySampleData(IMediaSample* in, IMediaSample* out) {
  BYTE* from = nullptr;
  BYTE* to = nullptr;
  if (FAILED(in->GetPointer(&from)) || FAILED(out->GetPointer(&to))) return E_FAIL;
  const LONG length = in->GetActualDataLength();
  // Checked before the copy so that it cannot run past the output buffer: 5000 bytes into a buffer
  // of 4096 fails with nothing written. The output's data length is set afterwards, as its buffer
  // may be larger than the data. Times and flags are not copied here.
  if (length < 0 || length > out->GetSize()) return E_FAIL;
  std::memcpy(to, from, static_cast<size_t>(length));
  return out->SetActualDataLength(length);
}

TCopyFilter::TCopyFilter() : TBCTransformFilter("Example copy", nullptr, CLSID_ExampleCopy) {}

TCopyFilter::TCopyFilter(TBCClassFactory* factory, IUnknown* controller) : TBCTransformFilter(factory, controller) {}

HRESULT TCopyFilter::CheckTransform(const AM_MEDIA_TYPE* inType, const AM_MEDIA_TYPE* outType) {
  // The bytes are copied unchanged, so the output type has to equal the input type. The cast only
  // satisfies the wrapper's non-const pointer.
  return TBCMediaType{const_cast<AM_MEDIA_TYPE*>(inType)}.Equal(outType) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT TCopyFilter::GetMediaType(int position, AM_MEDIA_TYPE* mediaType) {
  if (position < 0) return E_INVALIDARG;
  // The input's current type is the single offer, at position 0; any higher position ends the
  // enumeration.
  if (position > 0) return VFW_S_NO_MORE_ITEMS;
  CopyMediaType(mediaType, InputPin()->GetCurrentMediaType());
  return S_OK;
}

HRESULT TCopyFilter::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) {
  // Stand-by values of one buffer of 65536 bytes, used when the input pin has no allocator.
  // Otherwise the output buffers follow the upstream size, so a full input sample fits.
  ALLOCATOR_PROPERTIES upstream{1, 65536, 1, 0};
  if (InputPin()->FAllocator) InputPin()->FAllocator->GetProperties(&upstream);
  request->cBuffers = std::max<LONG>(upstream.cBuffers, 1);
  return SetBuffersAtLeast(allocator, request, 1, std::max<LONG>(upstream.cbBuffer, 1));
}

HRESULT TCopyFilter::Transform(IMediaSample* in, IMediaSample* out) { return CopySampleData(in, out); }

// ---- TVideoCopyFilter -------------------------------------------------------------------

namespace {

// Checking the block's size and pointer is what allows CheckTransform and DecideBufferSize to read
// pbFormat as a VIDEOINFOHEADER.
bool IsRgb32Video(const AM_MEDIA_TYPE* mt) {
  return mt->majortype == MEDIATYPE_Video && mt->subtype == MEDIASUBTYPE_RGB32 && mt->formattype == FORMAT_VideoInfo &&
         mt->cbFormat >= sizeof(VIDEOINFOHEADER) && mt->pbFormat != nullptr;
}

}  // namespace

TVideoCopyFilter::TVideoCopyFilter() : TBCVideoTransformFilter(u"Example video copy", nullptr, CLSID_ExampleVideoCopy) {}

TVideoCopyFilter::TVideoCopyFilter(TBCClassFactory* factory, IUnknown* controller)
    : TBCVideoTransformFilter(factory, controller) {}

HRESULT TVideoCopyFilter::CheckInputMediaType(const AM_MEDIA_TYPE* mediaType) {
  return IsRgb32Video(mediaType) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT TVideoCopyFilter::CheckTransform(const AM_MEDIA_TYPE* inType, const AM_MEDIA_TYPE* outType) {
  if (!IsRgb32Video(inType) || !IsRgb32Video(outType)) return VFW_E_TYPE_NOT_ACCEPTED;
  const auto* in = reinterpret_cast<const VIDEOINFOHEADER*>(inType->pbFormat);
  const auto* out = reinterpret_cast<const VIDEOINFOHEADER*>(outType->pbFormat);
  // Heights are compared with their sign, so 240 (bottom-up) and -240 (top-down) do not match; a
  // plain copy could not flip the rows.
  return in->bmiHeader.biWidth == out->bmiHeader.biWidth && in->bmiHeader.biHeight == out->bmiHeader.biHeight
             ? S_OK
             : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT TVideoCopyFilter::GetMediaType(int position, AM_MEDIA_TYPE* mediaType) {
  if (position < 0) return E_INVALIDARG;
  if (position > 0) return VFW_S_NO_MORE_ITEMS;
  CopyMediaType(mediaType, InputPin()->GetCurrentMediaType());
  return S_OK;
}

HRESULT TVideoCopyFilter::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) {
  const auto* vih = reinterpret_cast<const VIDEOINFOHEADER*>(InputPin()->GetCurrentMediaType()->pbFormat);
  // One whole frame per buffer: 320 by 240 pixels at 4 bytes each need 307200 bytes. The lower
  // bound of 1 avoids asking for an empty buffer.
  const LONG frame = static_cast<LONG>(std::max<DWORD>(GetBitmapSize(&vih->bmiHeader), 1));
  return SetBuffersAtLeast(allocator, request, 2, frame);
}

HRESULT TVideoCopyFilter::Transform(IMediaSample* in, IMediaSample* out) {
  ++transformed;
  return CopySampleData(in, out);
}

// ---- TNullRenderer ----------------------------------------------------------------------

TNullRenderer::TNullRenderer() : TBCBaseRenderer(CLSID_ExampleNullRenderer, "Example null renderer", nullptr, nullptr) {}

// This base class takes no factory, so the class identifier and name are read from it here.
TNullRenderer::TNullRenderer(TBCClassFactory* factory, IUnknown* controller)
    : TBCBaseRenderer(factory->FClassID, factory->FName, controller, nullptr) {}

HRESULT TNullRenderer::RenderSampleData(IMediaSample* sample) {
  REFERENCE_TIME start = 0;
  REFERENCE_TIME stop = 0;
  // A sample without a time stamp records 0, which looks the same as a real start at 0.
  lastStart = SUCCEEDED(sample->GetTime(&start, &stop)) ? start : 0;
  ++rendered;
  return S_OK;
}

HRESULT TNullRenderer::BeginFlush() {
  // Only counts; the base class call does the actual flushing and has to stay.
  ++flushes;
  return TBCBaseRenderer::BeginFlush();
}

// ---- TStatsVideoRenderer ----------------------------------------------------------------

TStatsVideoRenderer::TStatsVideoRenderer()
    : TBCBaseVideoRenderer(CLSID_ExampleStatsRenderer, "Example statistics renderer", nullptr, nullptr) {}

TStatsVideoRenderer::TStatsVideoRenderer(TBCClassFactory* factory, IUnknown* controller)
    : TBCBaseVideoRenderer(factory->FClassID, factory->FName, controller, nullptr) {}

HRESULT TStatsVideoRenderer::CheckMediaType(const AM_MEDIA_TYPE* mediaType) {
  // Format type and block are not examined, since RenderSampleData never reads the picture.
  return mediaType->majortype == MEDIATYPE_Video && mediaType->subtype == MEDIASUBTYPE_RGB32 ? S_OK
                                                                                              : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT TStatsVideoRenderer::RenderSampleData(IMediaSample*) {
  ++rendered;
  return S_OK;
}

}  // namespace kinetra::examples
