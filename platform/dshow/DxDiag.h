// The diagnostics provider: a tree of named containers of named properties describing the
// system's media platform. CLSID_DxDiagProvider is a built-in class of this library.
//
// What this platform answers. The root container has one child, "DxDiag_SystemInfo":
//   dwDirectXVersionMajor   VT_UI4   9
//   dwDirectXVersionMinor   VT_UI4   0
//   szDirectXVersionLetter  VT_BSTR  "c"
//   szDirectXVersionEnglish VT_BSTR  "DirectX 9.0c"
//   szOSEnglish             VT_BSTR  the kernel's name, release and machine (uname)
// The media runtime offers the interfaces of release 9.0c (the mixing renderer 9, the
// Windows Media writer and its profiles), so that is the release it reports.
//
// Threads: any thread. The tree is built by Initialize and not changed afterwards;
// Initialize itself must not race with other calls on the same provider.
#pragma once

#include "com/Com.h"
#include "com/Variant.h"

inline constexpr GUID CLSID_DxDiagProvider = MakeGuid("{A65B8071-3BFE-4213-9A5B-491DA4461CA7}");

// The header version a caller must pass to Initialize.
inline constexpr DWORD DXDIAG_DX9_SDK_VERSION = 111;
// A name did not fit the caller's buffer.
inline constexpr HRESULT DXDIAG_E_INSUFFICIENT_BUFFER = HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);

// dwSize is sizeof(DXDIAG_INIT_PARAMS) (24 on this 64-bit build).
struct DXDIAG_INIT_PARAMS {
  DWORD dwSize;
  DWORD dwDxDiagHeaderVersion;
  BOOL bAllowWHQLChecks;
  void* pReserved;
};

// One container: child containers and properties, both listed in a fixed order.
struct IDxDiagContainer : IUnknown {
  virtual HRESULT GetNumberOfChildContainers(DWORD* count) = 0;
  // The name of child index into name (capacity chars with the NUL): E_INVALIDARG past the
  // last child, DXDIAG_E_INSUFFICIENT_BUFFER when it does not fit.
  virtual HRESULT EnumChildContainerNames(DWORD index, LPWSTR name, DWORD capacity) = 0;
  // A child by name; a dotted name walks down ("DxDiag_SystemInfo" from the root).
  // E_INVALIDARG when there is no such child.
  virtual HRESULT GetChildContainer(LPCWSTR name, IDxDiagContainer** child) = 0;
  virtual HRESULT GetNumberOfProps(DWORD* count) = 0;
  // As EnumChildContainerNames, for the properties.
  virtual HRESULT EnumPropNames(DWORD index, LPWSTR name, DWORD capacity) = 0;
  // A copy of the property's value into an initialised variant (cleared first);
  // E_INVALIDARG when there is no such property.
  virtual HRESULT GetProp(LPCWSTR name, VARIANT* value) = 0;
};
KINETRA_INTERFACE_IID(IDxDiagContainer, "{7D0F462F-4064-4862-BC7F-933E5058C10F}");

struct IDxDiagProvider : IUnknown {
  // E_POINTER for null params, E_INVALIDARG for a wrong dwSize or header version; S_OK
  // (and nothing more) when called again.
  virtual HRESULT Initialize(DXDIAG_INIT_PARAMS* params) = 0;
  // CO_E_NOTINITIALIZED before Initialize.
  virtual HRESULT GetRootContainer(IDxDiagContainer** root) = 0;
};
KINETRA_INTERFACE_IID(IDxDiagProvider, "{9C6B4CB0-23F8-49CC-A3ED-45A55000A6D2}");

namespace kinetra {

// Creates a provider (the built-in class's creation function).
HRESULT CreateDxDiagProvider(REFIID riid, void** ppv);

}  // namespace kinetra
