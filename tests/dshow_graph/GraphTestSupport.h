// Shared pieces of the graph manager's tests: a graph, mapper registrations of test
// classes, and the media types the test filters speak.
#pragma once

#include <gtest/gtest.h>

#include "TestFilters.h"
#include "dshow/Control.h"
#include "dshow/GraphPins.h"

namespace kinetra::test {

// Types: A leaves the sources, B is what renderers take, C and Z nobody takes.
inline constexpr GUID kMajor = MakeGuid("{6B0E0000-0000-4000-8000-000000000001}");
inline constexpr GUID kTypeA = MakeGuid("{6B0E0000-0000-4000-8000-00000000000A}");
inline constexpr GUID kTypeB = MakeGuid("{6B0E0000-0000-4000-8000-00000000000B}");
inline constexpr GUID kTypeC = MakeGuid("{6B0E0000-0000-4000-8000-00000000000C}");
inline constexpr GUID kTypeZ = MakeGuid("{6B0E0000-0000-4000-8000-00000000000F}");
inline constexpr TypePair A{kMajor, kTypeA};
inline constexpr TypePair B{kMajor, kTypeB};
inline constexpr TypePair C{kMajor, kTypeC};
inline constexpr TypePair Z{kMajor, kTypeZ};

inline CLSID TestClsid(int n) {
  GUID g = MakeGuid("{6B0E1000-0000-4000-8000-000000000000}");
  g.Data4[7] = BYTE(n);
  return g;
}

inline ComPtr<IFilterGraph2> NewGraph() {
  ComPtr<IFilterGraph2> graph;
  EXPECT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterGraph2, graph.AsOut()),
            S_OK);
  return graph;
}

// Registers a test class with the filter mapper (legacy category) under `name`.
inline void RegisterWithMapper(REFCLSID clsid, const char16_t* name, DWORD merit, const std::vector<TypePair>& in,
                               const std::vector<TypePair>& out) {
  ComPtr<IFilterMapper2> mapper;
  ASSERT_EQ(CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper2, mapper.AsOut()),
            S_OK);
  std::vector<REGPINTYPES> inTypes, outTypes;
  for (const TypePair& t : in) inTypes.push_back({&t.major, &t.subtype});
  for (const TypePair& t : out) outTypes.push_back({&t.major, &t.subtype});
  std::vector<REGFILTERPINS2> pins;
  if (!inTypes.empty()) pins.push_back({0, 1, UINT(inTypes.size()), inTypes.data(), 0, nullptr, nullptr});
  if (!outTypes.empty())
    pins.push_back({REG_PINFLAG_B_OUTPUT, 1, UINT(outTypes.size()), outTypes.data(), 0, nullptr, nullptr});
  REGFILTER2 rf{};
  rf.dwVersion = 2;
  rf.dwMerit = merit;
  rf.cPins2 = ULONG(pins.size());
  rf.rgPins2 = pins.data();
  ASSERT_EQ(mapper->RegisterFilter(clsid, name, nullptr, nullptr, nullptr, &rf), S_OK);
}

inline void UnregisterFromMapper(REFCLSID clsid) {
  ComPtr<IFilterMapper2> mapper;
  ASSERT_EQ(CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper2, mapper.AsOut()),
            S_OK);
  mapper->UnregisterFilter(nullptr, nullptr, clsid);
}

inline IBaseFilter* Base(TestFilter* f) { return static_cast<IBaseFilter*>(f); }

}  // namespace kinetra::test
