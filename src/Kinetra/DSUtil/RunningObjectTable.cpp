/*
 * Publishes a filter graph in the running object table under a moniker built from its name, and
 * hands back the registration number that a later revocation needs.
 */
#include "Kinetra/DSUtil/RunningObjectTable.h"

#include <cinttypes>
#include <cstdio>

#include "Kinetra/DSUtil/GraphService.h"
#include "com/Com.h"
#include "win32/Thread.h"
#include "win32/Unicode.h"

std::string kinetra::RotGraphName(const IFilterGraph* graph) {
  // The longest text is 12 + 16 + 5 + 8 = 41 characters with 64-bit pointers, so it fits with its
  // terminator.
  char name[64];
  std::snprintf(name, sizeof name, "FilterGraph %0*" PRIXPTR " pid %X", static_cast<int>(2 * sizeof(void*)),
                reinterpret_cast<uintptr_t>(graph), static_cast<unsigned>(GetCurrentProcessId()));
  return name;
}

HRESULT AddGraphToRot(IFilterGraph* graph, LONG* registration) {
  if (!graph || !registration) return E_POINTER;
  ComPtr<IRunningObjectTable> rot;
  HRESULT hr = GetRunningObjectTable(0, &rot);
  if (FAILED(hr)) return hr;
  const std::u16string name = kinetra::Utf8ToUtf16(kinetra::RotGraphName(graph));
  ComPtr<IMoniker> moniker;
  hr = CreateItemMoniker(u"!", name.c_str(), &moniker);
  if (FAILED(hr)) return hr;
  DWORD cookie = 0;
  // Flags of 0 make the registration weak: the table does not keep the graph alive, so the entry
  // must be revoked before the graph goes.
  hr = rot->Register(0, graph, moniker.Get(), &cookie);
  if (FAILED(hr)) return hr;
  *registration = static_cast<LONG>(cookie);
  // Other processes of the user see the published graphs through the graph service; the
  // registration stands even when the service cannot start.
  kinetra::graphservice::StartGraphService();
  return hr;
}

HRESULT RemoveGraphFromRot(LONG registration) {
  ComPtr<IRunningObjectTable> rot;
  const HRESULT hr = GetRunningObjectTable(0, &rot);
  if (FAILED(hr)) return hr;
  return rot->Revoke(static_cast<DWORD>(registration));
}
