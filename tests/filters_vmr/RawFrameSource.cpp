/*
 * Sends one fixed picture a given number of times as uncompressed video, then ends the stream. The
 * picture's byte count drives the media type, the buffer size and the length of each sample, so
 * the caller must pass a picture that fits the format's width, height and bit count. The frame
 * counter is reset when the streaming thread starts, so each run sends the full number again.
 */
#include "RawFrameSource.h"

#include <algorithm>
#include <cstring>

#include "Kinetra/DSUtil/MediaTypeUtil.h"
#include "dshow/Uuids.h"

namespace kinetra::test {
namespace {

const GUID CLSID_TestRawFrameSource = MakeGuid("{9D3C2B71-4A6E-4F18-B5C0-7E2A1D9F3B01}");
constexpr REFERENCE_TIME kFrameTime = 400000;  // 25 frames a second

class TRawFrameStream final : public TBCSourceStream {
 public:
  TRawFrameStream(HRESULT* hr, TBCSource* source, const TRawFormat& format, std::vector<BYTE> picture, int frames)
      : TBCSourceStream("Raw frame stream", hr, source, u"Video"),
        FFormat(format),
        FPicture(std::move(picture)),
        FFrames(frames) {}

  HRESULT GetMediaType(AM_MEDIA_TYPE* mt) override {
    // Releases any format block the caller's type still holds before its pointer is overwritten.
    FreeMediaType(mt);
    // The block must come from CoTaskMemAlloc because whoever frees the media type uses
    // CoTaskMemFree.
    mt->pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(sizeof(VIDEOINFOHEADER)));
    if (!mt->pbFormat) return E_OUTOFMEMORY;
    mt->cbFormat = sizeof(VIDEOINFOHEADER);
    VIDEOINFOHEADER vih{};
    vih.AvgTimePerFrame = kFrameTime;
    vih.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    vih.bmiHeader.biWidth = FFormat.width;
    // The sign is passed on unchanged: a negative height describes top-down rows.
    vih.bmiHeader.biHeight = FFormat.height;
    vih.bmiHeader.biPlanes = 1;
    vih.bmiHeader.biBitCount = FFormat.bitCount;
    vih.bmiHeader.biCompression = FFormat.compression;
    vih.bmiHeader.biSizeImage = static_cast<DWORD>(FPicture.size());
    std::memcpy(mt->pbFormat, &vih, sizeof vih);
    mt->majortype = MEDIATYPE_Video;
    mt->subtype = FFormat.subtype;
    mt->formattype = FORMAT_VideoInfo;
    mt->bFixedSizeSamples = -1;
    mt->lSampleSize = static_cast<ULONG>(FPicture.size());
    return S_OK;
  }
  using TBCSourceStream::GetMediaType;

  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override {
    return SetBuffersAtLeast(allocator, request, 1, static_cast<LONG>(FPicture.size()));
  }

  HRESULT OnThreadCreate() override {
    FSent = 0;
    return S_OK;
  }

  HRESULT FillSampleData(IMediaSample* sample) override {
    if (FSent >= FFrames) return S_FALSE;
    BYTE* data = nullptr;
    // A buffer smaller than the picture is an error, as a cut-off frame would not match the
    // announced size.
    if (FAILED(sample->GetPointer(&data)) || sample->GetSize() < static_cast<LONG>(FPicture.size())) return E_FAIL;
    std::memcpy(data, FPicture.data(), FPicture.size());
    sample->SetActualDataLength(static_cast<LONG>(FPicture.size()));
    // kFrameTime is 64 bits wide, so the product is too. Frame 2 runs from 800000 to 1200000.
    REFERENCE_TIME start = FSent * kFrameTime, stop = start + kFrameTime;
    sample->SetTime(&start, &stop);
    // Each frame is a complete picture, so decoding or display can begin at any of them.
    sample->SetSyncPoint(TRUE);
    ++FSent;
    return S_OK;
  }

 private:
  const TRawFormat FFormat;
  const std::vector<BYTE> FPicture;
  const int FFrames;
  int FSent = 0;
};

}  // namespace

TRawFrameSource::TRawFrameSource(const TRawFormat& format, std::vector<BYTE> picture, int frames)
    : TBCSource("Raw frame source", nullptr, CLSID_TestRawFrameSource) {
  HRESULT hr = S_OK;
  new TRawFrameStream(&hr, this, format, std::move(picture), frames);
}

}  // namespace kinetra::test
