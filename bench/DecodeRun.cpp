// bench_decode_run CLIP native|rgb32: bench_decode's own side as a whole process. Builds
// file source -> (splitter by intelligent connect) -> the system video decoder -> a
// counting renderer that takes any video (native: the decoder's first choice) or RGB32
// only, runs the graph without a clock to its end and prints "frames N" (the frames
// rendered). Exit status 0 when the graph completed, 1 otherwise.
#include <cstdio>
#include <cstring>
#include <string>

#include "ExampleFilters.h"
#include "Kinetra/DSUtil/MediaTypeUtil.h"
#include "com/Com.h"
#include "dshow/Control.h"
#include "dshow/Uuids.h"
#include "win32/Unicode.h"

namespace {

constexpr GUID CLSID_SystemVideoDecoder = MakeGuid("{7A1C3E52-9B0D-4C8E-A5F1-2D6B8E4C0A12}");

ComPtr<IPin> FirstPin(IBaseFilter* filter, PIN_DIRECTION direction) {
  ComPtr<IEnumPins> pins;
  if (FAILED(filter->EnumPins(&pins))) return {};
  ComPtr<IPin> pin;
  while (pins->Next(1, &pin, nullptr) == S_OK) {
    PIN_DIRECTION d;
    if (SUCCEEDED(pin->QueryDirection(&d)) && d == direction) return pin;
  }
  return {};
}

// Plays the clip into renderer; the frames it rendered, -1 when the graph failed.
template <class Renderer>
int Play(const std::string& path, Renderer* renderer) {
  const ComPtr<Renderer> counter = renderer;
  ComPtr<IGraphBuilder> graph;
  if (FAILED(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, graph.AsOut())))
    return -1;
  ComPtr<IBaseFilter> source, decoder;
  if (FAILED(graph->AddSourceFilter(kinetra::Utf8ToUtf16(path).c_str(), u"Source", &source)) ||
      FAILED(CoCreateInstance(CLSID_SystemVideoDecoder, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                              decoder.AsOut())) ||
      FAILED(graph->AddFilter(decoder.Get(), u"Video Decoder")) ||
      FAILED(graph->AddFilter(counter.Get(), u"Counting Renderer")))
    return -1;
  const ComPtr<IPin> out = FirstPin(source.Get(), PINDIR_OUTPUT), in = FirstPin(decoder.Get(), PINDIR_INPUT);
  const ComPtr<IPin> decoded = FirstPin(decoder.Get(), PINDIR_OUTPUT), rendered = FirstPin(counter.Get(), PINDIR_INPUT);
  if (!out || !in || !decoded || !rendered || FAILED(graph->Connect(out.Get(), in.Get())) ||
      FAILED(graph->Connect(decoded.Get(), rendered.Get())))
    return -1;
  ComPtr<IMediaFilter> mediaFilter = graph.As<IMediaFilter>();
  ComPtr<IMediaControl> control = graph.As<IMediaControl>();
  ComPtr<IMediaEventEx> events = graph.As<IMediaEventEx>();
  if (!mediaFilter || !control || !events || FAILED(mediaFilter->SetSyncSource(nullptr))) return -1;
  LONG code = 0;
  const bool completed = SUCCEEDED(control->Run()) && events->WaitForCompletion(600000, &code) == S_OK;
  control->Stop();
  return completed && code == EC_COMPLETE ? renderer->rendered.load() : -1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 || (std::strcmp(argv[2], "native") != 0 && std::strcmp(argv[2], "rgb32") != 0)) {
    std::fprintf(stderr, "usage: bench_decode_run CLIP native|rgb32\n");
    return 2;
  }
  CoInitialize(nullptr);
  const int frames = std::strcmp(argv[2], "native") == 0 ? Play(argv[1], new kinetra::examples::TNullRenderer)
                                                          : Play(argv[1], new kinetra::examples::TStatsVideoRenderer);
  CoUninitialize();
  if (frames < 0) return 1;
  std::printf("frames %d\n", frames);
  return 0;
}
