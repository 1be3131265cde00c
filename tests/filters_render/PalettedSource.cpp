/*
 * Plays a fixed list of 8-bit pictures through a push source, so that tests can change the palette
 * in mid-stream. The source only creates its stream, which offers a type with the first frame's
 * palette, asks for buffers of one picture, and fills one sample per frame until the list ends.
 * PalettedType builds both the connection's type and those sent on samples, so they differ only in
 * their colour tables.
 */
#include "PalettedSource.h"

#include <cstring>

#include "Kinetra/DSUtil/MediaTypeUtil.h"
#include "dshow/Uuids.h"

namespace kinetra::test {
namespace {

const GUID CLSID_TestPalettedSource = MakeGuid("{5B8E0C42-9A17-4D63-8F2E-3C6D1A7B9E04}");
constexpr REFERENCE_TIME kFrameTime = 400000;  // 25 frames a second

// DIB rows are padded to a multiple of four bytes: a width of 66 becomes 69, then 68 once the two
// low bits are cleared.
size_t Stride(LONG width) { return (static_cast<size_t>(width) + 3) & ~size_t{3}; }

class TPalettedStream final : public TBCSourceStream {
 public:
  TPalettedStream(HRESULT* hr, TBCSource* source, LONG width, LONG height, std::vector<TPalettedFrame> frames)
      : TBCSourceStream("Paletted stream", hr, source, u"Video"), FWidth(width), FHeight(height), FFrames(std::move(frames)) {}

  HRESULT GetMediaType(AM_MEDIA_TYPE* mt) override {
    // PalettedType overwrites the whole structure, so a format block already in it has to be freed
    // first.
    FreeMediaType(mt);
    // The list needs at least one frame, as at(0) throws on an empty one.
    return PalettedType(FWidth, FHeight, FFrames.at(0).palette, mt);
  }
  using TBCSourceStream::GetMediaType;

  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override {
    return SetBuffersAtLeast(allocator, request, 1, static_cast<LONG>(ImageSize()));
  }

  HRESULT OnThreadCreate() override {
    // Each new streaming thread starts the list over, so a graph that is stopped and run again
    // replays from the first frame.
    FSent = 0;
    return S_OK;
  }

  // Rows bottom-up in the DIB's stride.
  HRESULT FillSampleData(IMediaSample* sample) override {
    if (FSent >= FFrames.size()) return S_FALSE;
    const TPalettedFrame& frame = FFrames[FSent];
    BYTE* data = nullptr;
    if (FAILED(sample->GetPointer(&data)) || sample->GetSize() < static_cast<LONG>(ImageSize())) return E_FAIL;
    // Clears the padding at the row ends, which the row copies below don't write.
    std::memset(data, 0, ImageSize());
    // Flips the picture: with 50 rows, row 0 goes to row 49 of the buffer. The frame must hold
    // width times height bytes.
    for (LONG y = 0; y < FHeight; ++y)
      std::memcpy(data + Stride(FWidth) * static_cast<size_t>(FHeight - 1 - y),
                  frame.pixels.data() + static_cast<size_t>(FWidth) * static_cast<size_t>(y), static_cast<size_t>(FWidth));
    sample->SetActualDataLength(static_cast<LONG>(ImageSize()));
    // The type travels on the very sample whose indices need it, so palette and picture change
    // together.
    if (frame.newType) {
      AM_MEDIA_TYPE mt{};
      const HRESULT hr = PalettedType(FWidth, FHeight, frame.palette, &mt);
      if (SUCCEEDED(hr)) sample->SetMediaType(&mt);
      FreeMediaType(&mt);
      if (FAILED(hr)) return hr;
    }
    // Times are in 100 ns units and leave no gaps: frame 2 runs from 800000 to 1200000.
    REFERENCE_TIME start = static_cast<REFERENCE_TIME>(FSent) * kFrameTime, stop = start + kFrameTime;
    sample->SetTime(&start, &stop);
    sample->SetSyncPoint(TRUE);
    ++FSent;
    return S_OK;
  }

 private:
  size_t ImageSize() const { return Stride(FWidth) * static_cast<size_t>(FHeight); }

  const LONG FWidth, FHeight;
  const std::vector<TPalettedFrame> FFrames;
  size_t FSent = 0;
};

}  // namespace

HRESULT PalettedType(LONG width, LONG height, const std::vector<RGBQUAD>& palette, AM_MEDIA_TYPE* mt) {
  const size_t size = sizeof(VIDEOINFOHEADER) + palette.size() * sizeof(RGBQUAD);
  *mt = AM_MEDIA_TYPE{};
  // The block comes from the COM task allocator because FreeMediaType releases it there. If this
  // fails, the type is still empty and can be passed to FreeMediaType.
  mt->pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(size));
  if (!mt->pbFormat) return E_OUTOFMEMORY;
  mt->cbFormat = static_cast<ULONG>(size);
  VIDEOINFOHEADER vih{};
  vih.AvgTimePerFrame = kFrameTime;
  vih.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  vih.bmiHeader.biWidth = width;
  vih.bmiHeader.biHeight = height;
  vih.bmiHeader.biPlanes = 1;
  vih.bmiHeader.biBitCount = 8;
  vih.bmiHeader.biCompression = BI_RGB;
  vih.bmiHeader.biSizeImage = static_cast<DWORD>(Stride(width) * static_cast<size_t>(height));
  vih.bmiHeader.biClrUsed = static_cast<DWORD>(palette.size());
  std::memcpy(mt->pbFormat, &vih, sizeof vih);
  if (!palette.empty()) std::memcpy(mt->pbFormat + sizeof vih, palette.data(), palette.size() * sizeof(RGBQUAD));
  mt->majortype = MEDIATYPE_Video;
  mt->subtype = MEDIASUBTYPE_RGB8;
  mt->formattype = FORMAT_VideoInfo;
  mt->bFixedSizeSamples = TRUE;
  mt->lSampleSize = vih.bmiHeader.biSizeImage;
  return S_OK;
}

TPalettedSource::TPalettedSource(LONG width, LONG height, std::vector<TPalettedFrame> frames)
    : TBCSource("Paletted source", nullptr, CLSID_TestPalettedSource) {
  HRESULT hr = S_OK;
  new TPalettedStream(&hr, this, width, height, std::move(frames));
}

}  // namespace kinetra::test
