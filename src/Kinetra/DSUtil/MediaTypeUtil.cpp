#include "Kinetra/DSUtil/MediaTypeUtil.h"

#include <cstring>
#include <limits>

#include "com/Com.h"
#include "dshow/MediaTypeCopy.h"
#include "dshow/Uuids.h"
#include "vcl/SysUtils.h"
#include "win32/MulDiv.h"

namespace {

constexpr BOOL kTrue = -1;
constexpr size_t kWaveFormatSize = sizeof(WAVEFORMATEX);
constexpr size_t kPcmFieldsSize = offsetof(WAVEFORMATEX, cbSize);
constexpr size_t kMasksEnd = sizeof(BITMAPINFOHEADER) + 3 * sizeof(DWORD);

bool MasksEqual(const DWORD* masks, const DWORD (&expected)[3]) {
  return masks[0] == expected[0] && masks[1] == expected[1] && masks[2] == expected[2];
}

}  // namespace

// --- Media type records ------------------------------------------------------------

void CopyMediaType(AM_MEDIA_TYPE* target, const AM_MEDIA_TYPE* source) {
  Assert(target && source);
  Assert(target != source);
  Assert(source->cbFormat == 0 || source->pbFormat);
  // The runtime's deep copy owns nothing when it fails; this routine's copy keeps its pUnk
  // reference then, and carries a format pointer that has no length unchanged.
  if (FAILED(kinetra::CopyMediaTypeInto(target, *source)) && source->pUnk) {
    target->pUnk = source->pUnk;
    target->pUnk->AddRef();
  }
  if (source->cbFormat == 0) target->pbFormat = source->pbFormat;
}

AM_MEDIA_TYPE* CreateMediaType(const AM_MEDIA_TYPE* source) {
  Assert(source);
  auto* mt = static_cast<AM_MEDIA_TYPE*>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
  if (mt) CopyMediaType(mt, source);
  return mt;
}

void FreeMediaType(AM_MEDIA_TYPE* mt) {
  Assert(mt);
  if (mt->cbFormat != 0) {
    CoTaskMemFree(mt->pbFormat);
    mt->cbFormat = 0;
    mt->pbFormat = nullptr;
  }
  if (mt->pUnk) {
    mt->pUnk->Release();
    mt->pUnk = nullptr;
  }
}

void UtilFreeMediaType(AM_MEDIA_TYPE* mt) { FreeMediaType(mt); }

void DeleteMediaType(AM_MEDIA_TYPE* mt) {
  if (!mt) return;
  FreeMediaType(mt);
  CoTaskMemFree(mt);
}

void UtilDeleteMediaType(AM_MEDIA_TYPE* mt) { DeleteMediaType(mt); }

HRESULT CreateAudioMediaType(const WAVEFORMATEX* format, size_t formatSize, AM_MEDIA_TYPE* mt, bool setFormat) {
  Assert(format && mt);
  const bool pcm = format->wFormatTag == WAVE_FORMAT_PCM;
  const bool extensible = format->wFormatTag == WAVE_FORMAT_EXTENSIBLE;
  if (formatSize < (pcm ? kPcmFieldsSize : kWaveFormatSize)) return E_INVALIDARG;
  // The block a record gets, and the bytes that must be readable to fill the record.
  const size_t size = pcm ? kWaveFormatSize : kWaveFormatSize + format->cbSize;
  size_t needed = pcm ? kPcmFieldsSize : kWaveFormatSize;
  if (extensible) {
    if (size < sizeof(WAVEFORMATEXTENSIBLE)) return E_INVALIDARG;
    needed = sizeof(WAVEFORMATEXTENSIBLE);
  }
  if (setFormat && !pcm) needed = size;
  if (formatSize < needed) return E_INVALIDARG;

  mt->majortype = MEDIATYPE_Audio;
  if (extensible) {
    std::memcpy(&mt->subtype, reinterpret_cast<const BYTE*>(format) + offsetof(WAVEFORMATEXTENSIBLE, SubFormat),
                sizeof(GUID));
  } else {
    mt->subtype = FOURCCMap(format->wFormatTag);
  }
  mt->formattype = FORMAT_WaveFormatEx;
  mt->bFixedSizeSamples = kTrue;
  mt->bTemporalCompression = FALSE;
  mt->lSampleSize = format->nBlockAlign;
  if (mt->pUnk) {
    mt->pUnk->Release();
    mt->pUnk = nullptr;
  }
  if (!setFormat) return S_OK;

  // The new block is filled before the old one is freed: format may point into it.
  auto* block = static_cast<BYTE*>(CoTaskMemAlloc(size));
  if (block) {
    if (pcm) {
      std::memcpy(block, format, kPcmFieldsSize);
      std::memset(block + kPcmFieldsSize, 0, kWaveFormatSize - kPcmFieldsSize);
    } else {
      std::memcpy(block, format, size);
    }
  }
  if (mt->cbFormat != 0) CoTaskMemFree(mt->pbFormat);
  mt->pbFormat = block;
  mt->cbFormat = block ? static_cast<ULONG>(size) : 0;
  return block ? S_OK : E_OUTOFMEMORY;
}

HRESULT CreateAudioMediaType(const WAVEFORMATEX* format, AM_MEDIA_TYPE* mt, bool setFormat) {
  Assert(format);
  const size_t vouched = format->wFormatTag == WAVE_FORMAT_PCM ? kPcmFieldsSize : kWaveFormatSize + format->cbSize;
  return CreateAudioMediaType(format, vouched, mt, setFormat);
}

// --- FOURCC codes ----------------------------------------------------------------------

DWORD FCC(std::string_view text) {
  Assert(text.size() >= 4);
  return MAKEFOURCC(text[0], text[1], text[2], text[3]);
}

std::string GetFOURCC(DWORD code) {
  switch (code) {
    case BI_RGB:
      return "RGB";
    case BI_RLE8:
      return "RLE8";
    case BI_RLE4:
      return "RLE4";
    case BI_BITFIELDS:
      return "BITFIELDS";
  }
  std::string text;
  for (int i = 0; i < 4; ++i) {
    const char c = static_cast<char>((code >> (8 * i)) & 0xFF);
    if (c == '\0') break;
    text += c;
  }
  return text;
}

// --- Bitmaps and video formats -----------------------------------------------------

DWORD GetBitmapSize(const BITMAPINFOHEADER* header) {
  Assert(header);
  if (header->biWidth < 0) return 0;
  const uint64_t rowBits = static_cast<uint64_t>(header->biWidth) * header->biBitCount;
  const uint64_t stride = ((rowBits + 31) & ~uint64_t{31}) / 8;
  const uint64_t height = header->biHeight < 0 ? -static_cast<int64_t>(header->biHeight) : header->biHeight;
  const uint64_t size = stride * height;
  return size > std::numeric_limits<DWORD>::max() ? std::numeric_limits<DWORD>::max() : static_cast<DWORD>(size);
}

LONG GetBitmapFormatSize(const BITMAPINFOHEADER& header) {
  Assert(header.biSize >= sizeof(BITMAPINFOHEADER));
  Assert(header.biBitCount <= 8 || header.biClrUsed == 0);
  int64_t size = int64_t{offsetof(VIDEOINFOHEADER, bmiHeader)} + header.biSize;
  if (header.biBitCount <= 8) {
    const int64_t entries = header.biClrUsed != 0 ? header.biClrUsed : int64_t{1} << header.biBitCount;
    size += int64_t{sizeof(RGBQUAD)} * entries;
  }
  if (header.biCompression == BI_BITFIELDS) size += 3 * sizeof(DWORD);
  Assert(size <= std::numeric_limits<LONG>::max());
  return static_cast<LONG>(size);
}

GUID GetTrueColorType(const BITMAPINFOHEADER* header, size_t available) {
  Assert(header);
  Assert(header->biBitCount == 16);
  if (header->biCompression == BI_RGB) return MEDIASUBTYPE_RGB555;
  if (header->biCompression != BI_BITFIELDS || available < kMasksEnd) return GUID_NULL;
  DWORD masks[3];
  std::memcpy(masks, reinterpret_cast<const BYTE*>(header) + sizeof(BITMAPINFOHEADER), sizeof masks);
  if (MasksEqual(masks, bits555)) return MEDIASUBTYPE_RGB555;
  if (MasksEqual(masks, bits565)) return MEDIASUBTYPE_RGB565;
  return GUID_NULL;
}

GUID GetTrueColorType(const BITMAPINFOHEADER* header) { return GetTrueColorType(header, kMasksEnd); }

GUID GetBitmapSubtype(const BITMAPINFOHEADER* header, size_t available) {
  Assert(header);
  if (header->biCompression != BI_RGB && header->biCompression != BI_BITFIELDS)
    return FOURCCMap(header->biCompression);
  switch (header->biBitCount) {
    case 1:
      return MEDIASUBTYPE_RGB1;
    case 4:
      return MEDIASUBTYPE_RGB4;
    case 8:
      return MEDIASUBTYPE_RGB8;
    case 16:
      return GetTrueColorType(header, available);
    case 24:
      return MEDIASUBTYPE_RGB24;
    case 32:
      return MEDIASUBTYPE_RGB32;
    default:
      return GUID_NULL;
  }
}

GUID GetBitmapSubtype(const BITMAPINFOHEADER* header) { return GetBitmapSubtype(header, kMasksEnd); }

RECT GetSourceRectFromMediaType(const AM_MEDIA_TYPE& mt) {
  const RECT empty{0, 0, 0, 0};
  if (!mt.pbFormat) return empty;
  size_t headerOffset = 0;
  if (mt.formattype == FORMAT_VideoInfo && mt.cbFormat >= sizeof(VIDEOINFOHEADER))
    headerOffset = offsetof(VIDEOINFOHEADER, bmiHeader);
  else if (mt.formattype == FORMAT_VideoInfo2 && mt.cbFormat >= sizeof(VIDEOINFOHEADER2))
    headerOffset = offsetof(VIDEOINFOHEADER2, bmiHeader);
  else
    return empty;
  // Both records begin with rcSource.
  RECT source;
  std::memcpy(&source, mt.pbFormat, sizeof source);
  if (source.right > source.left && source.bottom > source.top) return source;
  BITMAPINFOHEADER header;
  std::memcpy(&header, mt.pbFormat + headerOffset, sizeof header);
  // |INT32_MIN| does not fit: it becomes the largest width.
  auto magnitude = [](LONG v) {
    if (v >= 0) return v;
    return v == std::numeric_limits<LONG>::min() ? std::numeric_limits<LONG>::max() : -v;
  };
  return RECT{0, 0, magnitude(header.biWidth), magnitude(header.biHeight)};
}

RECT StretchRect(const RECT& area, const RECT& image) {
  const LONG w = area.right - area.left;
  const LONG h = area.bottom - area.top;
  const LONG iw = image.right - image.left;
  const LONG ih = image.bottom - image.top;
  if (iw == 0 || ih == 0) {
    const LONG cx = area.left + w / 2;
    const LONG cy = area.top + h / 2;
    return RECT{cx, cy, cx, cy};
  }
  LONG newWidth, newHeight;
  if (static_cast<double>(h) / ih > static_cast<double>(w) / iw) {
    newWidth = w;
    newHeight = MulDiv(ih, w, iw);
  } else {
    newWidth = MulDiv(iw, h, ih);
    newHeight = h;
  }
  const LONG left = area.left + (w - newWidth) / 2;
  const LONG top = area.top + (h - newHeight) / 2;
  return RECT{left, top, left + newWidth, top + newHeight};
}
