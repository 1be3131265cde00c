// Small helpers of the media tests: pins of a filter, filters by class, file bytes.
#pragma once

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "Kinetra/DSUtil/FilterList.h"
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

// The filter's pins of one direction, in enumeration order.
inline std::vector<ComPtr<IPin>> PinsOf(IBaseFilter* filter, PIN_DIRECTION dir) {
  const TPinList all(filter);
  std::vector<ComPtr<IPin>> pins;
  for (int i = 0; i < all.GetCount(); ++i) {
    PIN_DIRECTION d;
    const ComPtr<IPin> pin = all.GetPin(i);
    if (pin && SUCCEEDED(pin->QueryDirection(&d)) && d == dir) pins.push_back(pin);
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

// Runs the graph on its clock until it completes or the time passes, then stops it: the
// completion event's code (0 when it failed to run or did not complete in time).
inline LONG PlayToCompletion(IGraphBuilder* graph, LONG milliseconds = 30000) {
  ComPtr<IMediaControl> control;
  ComPtr<IMediaEvent> events;
  if (FAILED(Query(graph, std::addressof(control))) || FAILED(Query(graph, std::addressof(events)))) return 0;
  if (FAILED(control->Run())) return 0;
  LONG code = 0;
  if (events->WaitForCompletion(milliseconds, &code) != S_OK) code = 0;
  control->Stop();
  return code;
}

}  // namespace media_test
