// Forms holding a graph component with a track bar or a sample grabber are written and
// read back: the published properties in their order without defaults, the callbacks bound
// to the form's methods by name, the references to the graph component and the grabber's
// media type.
#include <gtest/gtest.h>

#include <filesystem>

#include "Clips.h"
#include "TestComponents.h"
#include "dshow/Uuids.h"
#include "vcl/FormStreaming.h"
#include "vcl/Forms.h"
#include "vcl/Streams.h"

namespace components_test {
namespace {

// Builds a form in code, writes it to text, reads it into a second, empty form and compares the
// two. TPlayerForm supplies the handlers: Published lists them by name, BindMethod looks them up
// by that name, and the text carries it, so the copy's callbacks fill its own vectors and not the
// original's. Classes are registered before the forms are built, since reading has to create
// components from their class names.
class TPlayerForm : public TForm {
  KINETRA_CLASS(TPlayerForm, TForm)

 public:
  explicit TPlayerForm(TComponent* owner) : TForm(owner) {}
  // These strings are what BindMethod is given and what the text shows after each event, so
  // renaming one means changing the bindings and expected text in the tests too.
  static void Published(TPropertyTable<TPlayerForm>& t) {
    t.Method("GraphComplete", &TPlayerForm::GraphComplete);
    t.Method("GraphEvent", &TPlayerForm::GraphEvent);
    t.Method("Positioned", &TPlayerForm::Positioned);
    t.Method("Frame", &TPlayerForm::Frame);
  }
  void GraphComplete(TObject*, HRESULT result, IBaseFilter*) { completions.push_back(result); }
  void GraphEvent(TComponent*, LONG event, LONG_PTR, LONG_PTR) { events.push_back(event); }
  // Records nothing; its binding is checked only through the written text.
  void Positioned(TObject*, DWORD, DWORD) {}
  void Frame(TObject*, double time, void*, LONG) { frames.push_back(time); }

  std::vector<HRESULT> completions;
  std::vector<LONG> events;
  std::vector<double> frames;
};

// A whole form becomes one string, so two forms compare with a single equality and a failed
// expectation can print everything.
std::string AsText(TComponent* root) {
  TStringStream text;
  WriteComponent(text, root, sofText);
  return text.GetDataString();
}

TEST(Persistence, AFormWithAGraphComponentReadsBackIdentically) {
  RegisterClasses({TPlayerForm::StaticClass(), TFilterGraph::StaticClass(), TDSTrackBar::StaticClass()});
  TPlayerForm form(nullptr);
  form.SetName("PlayerForm");
  // The form owns the component, so the test never deletes it.
  auto* graph = new TFilterGraph(&form);
  graph->SetName("FilterGraph1");
  graph->SetGraphMode(gmCapture);
  graph->SetGraphEdit(true);
  graph->SetLinearVolume(false);
  const std::string log = std::filesystem::path(ClipPath(Clip::Short)).parent_path() / "form-graph.log";
  graph->SetLogFile(log);
  graph->AutoCreate = true;
  graph->OnGraphComplete = BindMethod<void(TObject*, HRESULT, IBaseFilter*)>(&form, "GraphComplete");
  graph->OnDSEvent = BindMethod<void(TComponent*, LONG, LONG_PTR, LONG_PTR)>(&form, "GraphEvent");
  // Stops the test if either name found no method, before the text is compared.
  ASSERT_TRUE(graph->OnGraphComplete && graph->OnDSEvent);
  auto* bar = new TDSTrackBar(&form);
  bar->SetName("SeekBar");
  bar->SetParent(&form);
  bar->SetFilterGraph(graph);
  bar->SetInterval(250);
  bar->SetOnTimer(BindMethod<void(TObject*, DWORD, DWORD)>(&form, "Positioned"));

  const std::string text = AsText(&form);
  const size_t at = text.find("object FilterGraph1: TFilterGraph");
  ASSERT_NE(at, std::string::npos) << text;
  // The cut starts at the word "object" and stops at the first "end" after it, so it keeps the two
  // spaces that indent "end"; they are the last piece of the expected string.
  const std::string graphText = text.substr(at, text.find("end", at) - at);
  // An exact match also catches extra properties and a changed order. The order is not that of the
  // setters: the mode was set before the log file but is written after it.
  EXPECT_EQ(graphText,
            "object FilterGraph1: TFilterGraph\n"
            "    LogFile = '" + log + "'\n"
            "    AutoCreate = True\n"
            "    Mode = gmCapture\n"
            "    GraphEdit = True\n"
            "    LinearVolume = False\n"
            "    OnDSEvent = GraphEvent\n"
            "    OnGraphComplete = GraphComplete\n"
            "  ")
      << text;
  EXPECT_NE(text.find("FilterGraph = FilterGraph1"), std::string::npos) << text;
  EXPECT_NE(text.find("TimerInterval = 250"), std::string::npos) << text;
  EXPECT_NE(text.find("OnTimer = Positioned"), std::string::npos) << text;

  // Gets no name and no components here; the text comparison below holds only if reading supplied
  // them.
  TPlayerForm back(nullptr);
  ReadBack(&form, &back);
  auto* readGraph = dynamic_cast<TFilterGraph*>(back.FindComponent("FilterGraph1"));
  ASSERT_TRUE(readGraph);
  // AutoCreate activated the graph once the form was read; inactive again, it writes as
  // it was written.
  EXPECT_TRUE(readGraph->GetActive());
  readGraph->SetActive(false);
  EXPECT_EQ(AsText(&back), text);
  EXPECT_EQ(readGraph->GetMode(), gmCapture);
  auto* readBar = dynamic_cast<TDSTrackBar*>(back.FindComponent("SeekBar"));
  ASSERT_TRUE(readBar);
  // Both forms hold a FilterGraph1, so the reference must resolve inside the form being read.
  EXPECT_EQ(readBar->GetFilterGraph(), readGraph);
  // The callbacks call the new form's methods.
  readGraph->OnGraphComplete(readGraph, S_FALSE, nullptr);
  // No graph has to run, as the handlers just store the values looked up next.
  readGraph->OnDSEvent(readGraph, 42, 0, 0);
  EXPECT_EQ(back.completions, std::vector<HRESULT>{S_FALSE});
  EXPECT_EQ(back.events, std::vector<LONG>{42});
  EXPECT_TRUE(form.completions.empty());
}

TEST(Persistence, ASampleGrabberKeepsItsCallbackGraphAndMediaType) {
  RegisterClasses({TPlayerForm::StaticClass(), TFilterGraph::StaticClass(), TSampleGrabber::StaticClass()});
  TPlayerForm form(nullptr);
  form.SetName("GrabberForm");
  auto* graph = new TFilterGraph(&form);
  graph->SetName("FilterGraph1");
  auto* grabber = new TSampleGrabber(&form);
  grabber->SetName("SampleGrabber1");
  grabber->SetFilterGraph(graph);
  // Without a source type the depth alone picks the subtype: 32 gives the RGB32 expected after
  // reading.
  grabber->SetBMPCompatible(nullptr, 32);
  grabber->SetOnBuffer(BindMethod<void(TObject*, double, void*, LONG)>(&form, "Frame"));
  const std::string text = AsText(&form);
  EXPECT_NE(text.find("OnBuffer = Frame"), std::string::npos) << text;
  EXPECT_NE(text.find("FilterGraph = FilterGraph1"), std::string::npos) << text;
  // Only the entry's presence is checked here; its content is compared after reading, through
  // Equal.
  EXPECT_NE(text.find("MediaType.data"), std::string::npos) << text;

  TPlayerForm back(nullptr);
  ReadBack(&form, &back);
  auto* readGrabber = dynamic_cast<TSampleGrabber*>(back.FindComponent("SampleGrabber1"));
  ASSERT_TRUE(readGrabber);
  EXPECT_EQ(readGrabber->GetFilterGraph(), back.FindComponent("FilterGraph1"));
  EXPECT_TRUE(readGrabber->GetMediaType()->Equal(grabber->GetMediaType()));
  EXPECT_EQ(readGrabber->GetMediaType()->GetSubType(), MEDIASUBTYPE_RGB32);
  BYTE byte = 0;
  // Calling BufferCB directly stands in for a delivered sample; Frame ignores the buffer and keeps
  // the time, 0.5.
  EXPECT_EQ(readGrabber->BufferCB(0.5, &byte, 1), S_OK);
  EXPECT_EQ(back.frames, std::vector<double>{0.5});
  EXPECT_TRUE(form.frames.empty());
  EXPECT_EQ(AsText(&back), text);
}

}  // namespace
}  // namespace components_test
