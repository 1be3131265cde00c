/*
 * Answers the type-information part of IDispatch. Name lookup goes through GetTypeInfo, which
 * loads one ITypeInfo on demand under the lock and gives each successful caller its own reference
 * to it.
 */
#include "Kinetra/BaseClass/AutoObjects.h"

#include "com/TypeInfo.h"
#include "dshow/ControlTypeLib.h"

HRESULT TBCBaseDispatch::GetTypeInfoCount(UINT* count) {
  if (!count) return E_POINTER;
  *count = 1;
  return S_OK;
}

HRESULT TBCBaseDispatch::GetTypeInfo(REFIID riid, UINT index, LCID lcid, ITypeInfo** info) {
  if (!info) return E_POINTER;
  *info = nullptr;
  if (index != 0) return TYPE_E_ELEMENTNOTFOUND;
  std::lock_guard guard(FLock);
  // lcid counts only in the load that fills the cache; later callers with another locale get the
  // same object.
  if (!FTypeInfo) {
    ComPtr<ITypeLib> library;
    HRESULT hr = LoadRegTypeLib(LIBID_QuartzTypeLib, 1, 0, lcid, &library);
    if (FAILED(hr)) hr = LoadTypeLib(u"control.tlb", &library);
    if (FAILED(hr)) return hr;
    hr = library->GetTypeInfoOfGuid(riid, &FTypeInfo);
    if (FAILED(hr)) return hr;
  }
  FTypeInfo.CopyTo(info);
  return S_OK;
}

HRESULT TBCBaseDispatch::GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) {
  ComPtr<ITypeInfo> info;
  const HRESULT hr = GetTypeInfo(riid, 0, lcid, &info);
  if (FAILED(hr)) return hr;
  return info->GetIDsOfNames(names, count, ids);
}
