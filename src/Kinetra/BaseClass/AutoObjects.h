// The IDispatch side of the graph's dual automation interfaces. TBCMediaControl,
// TBCMediaEvent and TBCMediaPosition are COM objects bound to IMediaControl, IMediaEvent
// and IMediaPosition; they answer IDispatch from the interface's type information and
// leave the interface's own methods to a descendant. TBCBaseDispatch finds and caches the
// type information: first in the registered type library of the media control
// interfaces, else in "control.tlb".
//
// Threads: any thread. The type information is loaded once, under FLock, by the first
// caller that needs it; concurrent callers wait for that load and share its result.
#pragma once

#include <mutex>
#include <string>

#include "Kinetra/BaseClass/ComBase.h"
#include "dshow/Control.h"

class TBCBaseDispatch {
 public:
  TBCBaseDispatch() = default;
  TBCBaseDispatch(const TBCBaseDispatch&) = delete;
  TBCBaseDispatch& operator=(const TBCBaseDispatch&) = delete;

  // Always 1.
  HRESULT GetTypeInfoCount(UINT* count);
  // The type information of riid, loaded by the first call (later calls return it
  // whatever riid they pass). TYPE_E_ELEMENTNOTFOUND for an index other than 0; a load
  // failure is returned and nothing is cached, so the next call tries again.
  HRESULT GetTypeInfo(REFIID riid, UINT index, LCID lcid, ITypeInfo** info);
  HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids);

 private:
  std::mutex FLock;
  ComPtr<ITypeInfo> FTypeInfo;
};

namespace kinetra {

// A COM object whose interface I (a dual interface) has its IDispatch part answered
// from I's type information.
template <class I>
class TBCDispatchObject : public TBCUnknown, public I {
 public:
  TBC_DELEGATING_UNKNOWN

  TBCDispatchObject(std::string name, IUnknown* unk) : TBCUnknown(std::move(name), unk) {}

  // I and IDispatch are answered by the object itself.
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IidOf<I>() || riid == IID_IDispatch) return GetInterface(static_cast<I*>(this), ppv);
    return TBCUnknown::NonDelegatingQueryInterface(riid, ppv);
  }

  HRESULT GetTypeInfoCount(UINT* count) override { return FDispatch.GetTypeInfoCount(count); }
  HRESULT GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) override {
    return FDispatch.GetTypeInfo(IidOf<I>(), index, lcid, info);
  }
  // The caller's riid is not looked at.
  HRESULT GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) override {
    return FDispatch.GetIDsOfNames(IidOf<I>(), names, count, lcid, ids);
  }
  // DISP_E_UNKNOWNINTERFACE unless riid is GUID_NULL; otherwise the type information
  // invokes the member on this object's I.
  HRESULT Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                 EXCEPINFO* excepInfo, UINT* argErr) override {
    if (riid != GUID_NULL) return DISP_E_UNKNOWNINTERFACE;
    ComPtr<ITypeInfo> info;
    if (const HRESULT hr = GetTypeInfo(0, lcid, &info); FAILED(hr)) return hr;
    return info->Invoke(static_cast<I*>(this), id, flags, params, result, excepInfo, argErr);
  }

 protected:
  TBCBaseDispatch FDispatch;
};

}  // namespace kinetra

class TBCMediaControl : public kinetra::TBCDispatchObject<IMediaControl> {
 public:
  using TBCDispatchObject::TBCDispatchObject;
};

class TBCMediaEvent : public kinetra::TBCDispatchObject<IMediaEvent> {
 public:
  using TBCDispatchObject::TBCDispatchObject;
};

class TBCMediaPosition : public kinetra::TBCDispatchObject<IMediaPosition> {
 public:
  using TBCDispatchObject::TBCDispatchObject;
  // hr is not written.
  TBCMediaPosition(std::string name, IUnknown* unk, HRESULT*) : TBCDispatchObject(std::move(name), unk) {}
};
