/*
 * Duplicates and empties media type records so that each one owns its format block and interface
 * reference alone.
 */
#include "dshow/MediaTypeCopy.h"

#include <cstring>
#include <utility>

#include "com/Com.h"

namespace kinetra {

HRESULT CopyMediaTypeInto(AM_MEDIA_TYPE* dst, const AM_MEDIA_TYPE& src) {
  *dst = src;
  // The owning fields are cleared straight after the plain copy, so no failure below leaves dst
  // pointing at what src owns.
  dst->pbFormat = nullptr;
  dst->cbFormat = 0;
  dst->pUnk = nullptr;
  if (src.cbFormat != 0) {
    if (!src.pbFormat) return E_POINTER;
    dst->pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(src.cbFormat));
    if (!dst->pbFormat) return E_OUTOFMEMORY;
    std::memcpy(dst->pbFormat, src.pbFormat, src.cbFormat);
    dst->cbFormat = src.cbFormat;
  }
  if (src.pUnk) {
    dst->pUnk = src.pUnk;
    dst->pUnk->AddRef();
  }
  return S_OK;
}

void FreeMediaTypeContents(AM_MEDIA_TYPE& mt) {
  if (mt.cbFormat != 0) CoTaskMemFree(mt.pbFormat);
  mt.pbFormat = nullptr;
  mt.cbFormat = 0;
  if (IUnknown* unk = std::exchange(mt.pUnk, nullptr)) unk->Release();
}

}  // namespace kinetra
