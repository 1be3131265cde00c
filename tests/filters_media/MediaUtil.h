// Small helpers of the media tests: pins of a filter, filters by class, file bytes.
#pragma once

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "com/Com.h"
#include "dshow/Control.h"
#include "dshow/MediaTypeCopy.h"
#include "dshow/Strmif.h"
#include "dshow/SystemFilters.h"
#include "dshow/Uuids.h"
#include "win32/Synch.h"
#include "win32/Unicode.h"

namespace media_test {

using kinetra::FreeMediaTypeContents;
using kinetra::Utf16ToUtf8;
using kinetra::Utf8ToUtf16;

inline constexpr GUID CLSID_Splitter = MakeGuid("{7A1C3E52-9B0D-4C8E-A5F1-2D6B8E4C0A11}");
inline constexpr GUID CLSID_VideoDecoder = MakeGuid("{7A1C3E52-9B0D-4C8E-A5F1-2D6B8E4C0A12}");
inline constexpr GUID CLSID_AudioDecoder = MakeGuid("{7A1C3E52-9B0D-4C8E-A5F1-2D6B8E4C0A13}");

inline std::vector<ComPtr<IPin>> PinsOf(IBaseFilter* filter, PIN_DIRECTION dir) {
  std::vector<ComPtr<IPin>> pins;
  ComPtr<IEnumPins> e;
  if (FAILED(filter->EnumPins(&e))) return pins;
  IPin* pin = nullptr;
  while (e->Next(1, &pin, nullptr) == S_OK) {
    PIN_DIRECTION d;
    pin->QueryDirection(&d);
    ComPtr<IPin> held;
    held.Attach(pin);
    if (d == dir) pins.push_back(held);
  }
  return pins;
}

inline ComPtr<IBaseFilter> Create(REFCLSID clsid) {
  kinetra::EnsureSystemFilters();
  ComPtr<IBaseFilter> filter;
  CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, filter.AsOut());
  return filter;
}

// A file source with the file loaded (null when that failed).
inline ComPtr<IBaseFilter> LoadedSource(const std::string& path, HRESULT* result = nullptr) {
  ComPtr<IBaseFilter> source = Create(CLSID_AsyncReader);
  ComPtr<IFileSourceFilter> file;
  if (!source || FAILED(Query(source.Get(), std::addressof(file)))) return {};
  const HRESULT hr = file->Load(Utf8ToUtf16(path).c_str(), nullptr);
  if (result) *result = hr;
  return SUCCEEDED(hr) ? source : ComPtr<IBaseFilter>();
}

// Runs the graph until it completes (30 s at most) and stops it: the completion's event
// code, 0 when the graph did not run or complete.
inline LONG PlayToTheEnd(IGraphBuilder* graph) {
  ComPtr<IMediaControl> control;
  ComPtr<IMediaEvent> events;
  if (FAILED(Query(graph, std::addressof(control))) || FAILED(Query(graph, std::addressof(events))) ||
      FAILED(control->Run()))
    return 0;
  LONG code = 0;
  if (FAILED(events->WaitForCompletion(30000, &code))) code = 0;
  control->Stop();
  return code;
}

inline std::vector<BYTE> FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<BYTE>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The media type a pin is connected with (caller frees it with FreeMediaTypeContents).
inline AM_MEDIA_TYPE FirstType(IPin* pin) {
  AM_MEDIA_TYPE result{};
  ComPtr<IEnumMediaTypes> e;
  AM_MEDIA_TYPE* mt = nullptr;
  if (SUCCEEDED(pin->EnumMediaTypes(&e)) && e->Next(1, &mt, nullptr) == S_OK) {
    result = *mt;
    CoTaskMemFree(mt);
  }
  return result;
}

}  // namespace media_test
