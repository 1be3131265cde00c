// Format blocks from outside (stored types, peers): the bounded helpers read nothing past
// the block, never crash, keep the record consistent and leak nothing.
#include <cstdlib>
#include <cstring>

#include "Kinetra/DSUtil/MediaTypeUtil.h"
#include "com/Com.h"
#include "dshow/Uuids.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

void VideoFormat(const GUID& formattype, const uint8_t* block, size_t size) {
  AM_MEDIA_TYPE mt{};
  mt.formattype = formattype;
  mt.cbFormat = static_cast<ULONG>(size);
  mt.pbFormat = const_cast<BYTE*>(block);
  const RECT r = GetSourceRectFromMediaType(mt);
  const bool empty = r.left == 0 && r.top == 0 && r.right == 0 && r.bottom == 0;
  const bool fromRecord = r.right > r.left && r.bottom > r.top;
  const bool fromBitmap = r.left == 0 && r.top == 0 && r.right >= 0 && r.bottom >= 0;
  Check(empty || fromRecord || fromBitmap);
  const size_t offset = formattype == FORMAT_VideoInfo2 ? offsetof(VIDEOINFOHEADER2, bmiHeader)
                                                        : offsetof(VIDEOINFOHEADER, bmiHeader);
  if (size < offset + sizeof(BITMAPINFOHEADER)) return;
  BITMAPINFOHEADER header;
  std::memcpy(&header, block + offset, sizeof header);
  GetBitmapSize(&header);
  // The header in place, bounded by what the block holds after it.
  if (reinterpret_cast<uintptr_t>(block + offset) % alignof(BITMAPINFOHEADER) == 0) {
    const auto* inPlace = reinterpret_cast<const BITMAPINFOHEADER*>(block + offset);
    GetBitmapSubtype(inPlace, size - offset);
  }
}

void AudioFormat(const uint8_t* block, size_t size, bool setFormat) {
  if (size < sizeof(WAVEFORMATEX) ||
      reinterpret_cast<uintptr_t>(block) % alignof(WAVEFORMATEX) != 0)
    return;
  const auto* format = reinterpret_cast<const WAVEFORMATEX*>(block);
  const size_t live = CoTaskMemLiveBlocks();
  AM_MEDIA_TYPE mt{};
  const HRESULT hr = CreateAudioMediaType(format, size, &mt, setFormat);
  if (FAILED(hr)) {
    Check(hr == E_INVALIDARG && mt.cbFormat == 0 && mt.pbFormat == nullptr);
  } else if (setFormat) {
    Check(mt.cbFormat >= sizeof(WAVEFORMATEX) && mt.cbFormat <= size + 2);
    if (format->wFormatTag != WAVE_FORMAT_PCM) Check(std::memcmp(mt.pbFormat, block, mt.cbFormat) == 0);
    // A copy of the record is as good as the record.
    AM_MEDIA_TYPE copy{};
    CopyMediaType(&copy, &mt);
    Check(copy.cbFormat == mt.cbFormat && std::memcmp(copy.pbFormat, mt.pbFormat, mt.cbFormat) == 0);
    FreeMediaType(&copy);
  }
  FreeMediaType(&mt);
  Check(CoTaskMemLiveBlocks() == live);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t selector = data[0];
  // The block in an allocation of exactly its size, so that any read past it is caught.
  const size_t blockSize = size - 1;
  auto* block = static_cast<uint8_t*>(std::malloc(blockSize ? blockSize : 1));
  if (blockSize) std::memcpy(block, data + 1, blockSize);
  switch (selector % 4) {
    case 0:
      VideoFormat(FORMAT_VideoInfo, block, blockSize);
      break;
    case 1:
      VideoFormat(FORMAT_VideoInfo2, block, blockSize);
      break;
    case 2:
      AudioFormat(block, blockSize, true);
      break;
    case 3:
      AudioFormat(block, blockSize, false);
      break;
  }
  std::free(block);
  return 0;
}
