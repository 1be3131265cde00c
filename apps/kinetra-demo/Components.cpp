// The components' part of the tour: a form with a graph component and a seek track bar
// plays a media file to its end. The track bar follows the position once per interval,
// the graph's events arrive through its notify window on this thread, and the form is
// written as text to show what a designer would store.
#include <cstdio>
#include <string>

#include "Kinetra/DSUtil/ErrorCheck.h"
#include "Kinetra/Kinetra/Kinetra.h"
#include "dshow/Evcode.h"
#include "vcl/FormStreaming.h"
#include "vcl/Forms.h"
#include "vcl/Streams.h"
#include "win32/QtBridge.h"
#include "win32/Unicode.h"

void ShowComponents(int& argc, char** argv) {
  std::printf("== Components\n");
  if (argc < 2) {
    std::printf("give a media file (kinetra-demo FILE) to play it with the graph component\n");
    return;
  }
  kinetra::EnsureApplication(argc, argv);
  TForm form(nullptr);
  form.SetName("DemoForm");
  form.SetCaption("Kinetra demo");
  form.SetBounds(100, 100, 420, 80);
  auto* graph = new TFilterGraph(&form);
  graph->SetName("FilterGraph1");
  auto* bar = new TDSTrackBar(&form);
  bar->SetName("SeekBar");
  bar->SetParent(&form);
  bar->SetBounds(8, 8, 400, 40);
  bar->SetFilterGraph(graph);
  bar->SetInterval(500);
  bar->SetOnTimer([bar](TObject*, DWORD current, DWORD stop) {
    std::printf("  %6.2f s of %.2f s (thumb %d of %d)\n", current / 1000.0, stop / 1000.0, bar->GetPosition(),
                bar->GetMax());
  });
  int events = 0;
  bool done = false;
  graph->OnDSEvent = [&](TComponent*, LONG, LONG_PTR, LONG_PTR) { ++events; };
  graph->OnGraphComplete = [&](TObject*, HRESULT result, IBaseFilter*) {
    std::printf("  complete: %s\n", GetErrorString(result).c_str());
    done = true;
  };
  graph->OnGraphErrorAbort = [&](TObject*, HRESULT result) {
    std::printf("  aborted: %s\n", GetErrorString(result).c_str());
    done = true;
  };
  try {
    graph->SetActive(true);
    graph->RenderFile(kinetra::Utf8ToUtf16(argv[1]));
    graph->SetVolume(5000);
    std::printf("%s: %d ms; volume 5000 (linear) sent as %d/100 dB\n", argv[1], graph->GetDuration(),
                SetBasicAudioVolume(graph->GetVolume()));
    form.Show();
    graph->Play();
  } catch (const Exception& e) {
    std::printf("cannot play it: %s\n", e.Message.c_str());
    return;
  }
  while (!done) Application->HandleMessage();
  graph->Stop();
  std::printf("%d graph events went through the notify window\n", events);
  TStringStream text;
  WriteComponent(text, &form, sofText);
  std::printf("the form as a designer stores it:\n%s", text.GetDataString().c_str());
}
