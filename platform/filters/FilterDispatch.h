// TFilterDispatchPart: one automation interface of a system filter (IVideoWindow,
// IBasicVideo2, IBasicAudio), implemented by a part object embedded in the filter. Its
// IUnknown goes to the filter (so every interface of the filter is reachable from it and
// it lives exactly as long as the filter), and its IDispatch side is answered from the
// interface's type information. A part is reached only through the filter's query.
//
// Threads: any thread; the type information is loaded once by TBCBaseDispatch.
#pragma once

#include "Kinetra/BaseClass/AutoObjects.h"

namespace kinetra {

template <class I>
class TFilterDispatchPart : public I {
 public:
  explicit TFilterDispatchPart(TBCUnknown* filter) : FFilter(filter) {}
  TFilterDispatchPart(const TFilterDispatchPart&) = delete;
  TFilterDispatchPart& operator=(const TFilterDispatchPart&) = delete;

  HRESULT QueryInterface(REFIID riid, void** ppv) override { return FFilter->QueryInterface(riid, ppv); }
  ULONG AddRef() override { return FFilter->AddRef(); }
  ULONG Release() override { return FFilter->Release(); }

  HRESULT GetTypeInfoCount(UINT* count) override { return FDispatch.GetTypeInfoCount(count); }
  HRESULT GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) override {
    return FDispatch.GetTypeInfo(IidOf<I>(), index, lcid, info);
  }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) override {
    return FDispatch.GetIDsOfNames(IidOf<I>(), names, count, lcid, ids);
  }
  HRESULT Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                 EXCEPINFO* excepInfo, UINT* argErr) override {
    if (riid != GUID_NULL) return DISP_E_UNKNOWNINTERFACE;
    ComPtr<ITypeInfo> info;
    if (const HRESULT hr = GetTypeInfo(0, lcid, &info); FAILED(hr)) return hr;
    return info->Invoke(static_cast<I*>(this), id, flags, params, result, excepInfo, argErr);
  }

 protected:
  TBCUnknown* const FFilter;

 private:
  TBCBaseDispatch FDispatch;
};

}  // namespace kinetra
