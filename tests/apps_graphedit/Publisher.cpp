// A second process for the editor's tests: plays the test pattern camera into a null
// renderer, publishes the graph in the running object table, prints
// "published <name>" and waits until someone else stops the graph; then prints "stopped"
// and exits with 0 (1 when nobody stops it within a minute, 2 when the graph cannot run).
#include <chrono>
#include <cstdio>

#include "Kinetra/DSUtil/GraphInspection.h"
#include "Kinetra/DSUtil/RunningObjectTable.h"
#include "Kinetra/DSUtil/SysDevEnum.h"
#include "com/Com.h"
#include "dshow/Control.h"

namespace {

int Publish() {
  ComPtr<IGraphBuilder> graph;
  if (FAILED(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&graph)))) return 2;
  const TSysDevEnum cameras(CLSID_VideoInputDeviceCategory);
  const ComPtr<IBaseFilter> camera = cameras.GetBaseFilter(cameras.FilterIndexOfFriendlyName("Kinetra Test Pattern Camera"));
  ComPtr<IBaseFilter> sink;
  if (!camera || FAILED(CoCreateInstance(CLSID_NullRenderer, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&sink))))
    return 2;
  if (FAILED(graph->AddFilter(camera.Get(), u"Camera")) || FAILED(graph->AddFilter(sink.Get(), u"Null Renderer")) ||
      FAILED(graph->Connect(GetOutPin(camera.Get(), 0).Get(), GetInPin(sink.Get(), 0).Get())))
    return 2;
  ComPtr<IMediaControl> control = graph.As<IMediaControl>();
  LONG registration = 0;
  if (!control || FAILED(control->Run()) || FAILED(AddGraphToRot(graph.Get(), &registration))) return 2;
  std::printf("published %s\n", kinetra::RotGraphName(graph.Get()).c_str());
  std::fflush(stdout);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  ComPtr<IMediaEvent> events = graph.As<IMediaEvent>();
  OAFilterState state = State_Running;
  // The wait for the graph's next event (at most 50 ms) paces the checks of the state.
  while (std::chrono::steady_clock::now() < deadline) {
    if (SUCCEEDED(control->GetState(50, &state)) && state == State_Stopped) break;
    LONG code = 0;
    LONG_PTR p1 = 0, p2 = 0;
    if (events->GetEvent(&code, &p1, &p2, 50) == S_OK) events->FreeEventParams(code, p1, p2);
  }
  RemoveGraphFromRot(registration);
  if (state != State_Stopped) {
    control->Stop();
    return 1;
  }
  std::printf("stopped\n");
  return 0;
}

}  // namespace

int main() {
  CoInitialize(nullptr);
  const int status = Publish();
  CoUninitialize();
  return status;
}
