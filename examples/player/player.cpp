// Plays a media file to its end: the graph manager builds source, splitter, decoders and
// renderers for it (RenderFile), runs it and waits for EC_COMPLETE while this thread,
// the UI thread, dispatches the video window's messages.
//   player FILE [--with {CLSID}]   --with adds that filter to the graph first, so that
//                                  building the graph connects it where its types flow
#include <cstdio>
#include <cstring>
#include <string>

#include "com/Com.h"
#include "dshow/Control.h"
#include "dshow/Evcode.h"
#include "dshow/Strmif.h"
#include "dshow/Uuids.h"
#include "win32/Synch.h"
#include "win32/Unicode.h"
#include "win32/WinUser.h"

namespace {

bool IsConnected(IBaseFilter* filter) {
  ComPtr<IEnumPins> pins;
  if (FAILED(filter->EnumPins(&pins))) return false;
  for (ComPtr<IPin> pin, peer; pins->Next(1, &pin, nullptr) == S_OK;)
    if (SUCCEEDED(pin->ConnectedTo(&peer))) return true;
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && !(argc == 4 && std::strcmp(argv[2], "--with") == 0)) {
    std::fprintf(stderr, "usage: player FILE [--with {CLSID}]\n");
    return 2;
  }
  CoInitialize(nullptr);
  ComPtr<IGraphBuilder> graph;
  if (FAILED(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&graph)))) return 1;
  ComPtr<IBaseFilter> filter;
  if (argc == 4) {
    CLSID clsid;
    if (FAILED(CLSIDFromString(kinetra::Utf8ToUtf16(argv[3]).c_str(), &clsid)) ||
        FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&filter))) ||
        FAILED(graph->AddFilter(filter.Get(), u"Added filter"))) {
      std::fprintf(stderr, "player: cannot add the filter %s\n", argv[3]);
      return 1;
    }
  }
  if (HRESULT hr = graph->RenderFile(kinetra::Utf8ToUtf16(argv[1]).c_str(), nullptr); FAILED(hr)) {
    std::fprintf(stderr, "player: cannot render %s (0x%08X)\n", argv[1], static_cast<unsigned>(hr));
    return 1;
  }
  if (filter && !IsConnected(filter.Get())) {
    std::fprintf(stderr, "player: the filter %s found no place in the graph\n", argv[3]);
    return 1;
  }
  ComPtr<IMediaControl> control;
  ComPtr<IMediaEvent> events;
  Query<IMediaControl>(graph.Get(), &control);
  Query<IMediaEvent>(graph.Get(), &events);
  OAEVENT ready = 0;
  if (!control || !events || FAILED(events->GetEventHandle(&ready)) || FAILED(control->Run())) return 1;
  bool done = false, failed = false;
  while (!done) {
    const HANDLE handle = reinterpret_cast<HANDLE>(ready);
    MsgWaitForMultipleObjects(1, &handle, FALSE, INFINITE, QS_ALLINPUT);
    for (MSG msg; PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE);) DispatchMessage(&msg);
    LONG code = 0;
    LONG_PTR param1 = 0, param2 = 0;
    while (events->GetEvent(&code, &param1, &param2, 0) == S_OK) {
      done = done || code == EC_COMPLETE || code == EC_USERABORT || code == EC_ERRORABORT;
      failed = failed || code == EC_ERRORABORT;
      events->FreeEventParams(code, param1, param2);
    }
  }
  control->Stop();
  if (failed) {
    std::fprintf(stderr, "player: playing %s failed\n", argv[1]);
    return 1;
  }
  std::printf("player: played %s to its end\n", argv[1]);
  return 0;
}
