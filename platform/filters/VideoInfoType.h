// A fixed-size video media type (MEDIATYPE_Video, FORMAT_VideoInfo) of a subtype with a
// copy of the given format block; the sample size is the picture's biSizeImage.
#pragma once

#include "dshow/Strmif.h"

namespace kinetra {

inline HRESULT MakeVideoInfoType(const GUID& subtype, const VIDEOINFOHEADER& format, AM_MEDIA_TYPE* mediaType) {
  auto* vih = static_cast<VIDEOINFOHEADER*>(CoTaskMemAlloc(sizeof(VIDEOINFOHEADER)));
  if (!vih) return E_OUTOFMEMORY;
  *vih = format;
  *mediaType = AM_MEDIA_TYPE{};
  mediaType->majortype = MEDIATYPE_Video;
  mediaType->subtype = subtype;
  mediaType->bFixedSizeSamples = TRUE;
  mediaType->lSampleSize = vih->bmiHeader.biSizeImage;
  mediaType->formattype = FORMAT_VideoInfo;
  mediaType->cbFormat = sizeof(VIDEOINFOHEADER);
  mediaType->pbFormat = reinterpret_cast<BYTE*>(vih);
  return S_OK;
}

}  // namespace kinetra
