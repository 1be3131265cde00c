// The designer as a user drives it: the palette shows what the plug-in registers, in order,
// with the bitmaps of the library's resource files; components dropped, moved and sized on
// the surface by mouse input and edited in the inspector by keys land in the saved form
// (text and binary) and come back equal when reopened, in design state; Run plays a clip
// made by ffmpeg, the sample grabber counting ffprobe's number of frames, and closing the
// running form returns to the designer; the program runs forms from its command line.
#include "DesignerTest.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QImage>
#include <QLineEdit>
#include <QTabWidget>
#include <QTest>
#include <QToolBar>
#include <QToolButton>

#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "DesignHost.h"
#include "DesignerWindow.h"
#include "Kinetra/Kinetra/FilterGraph.h"
#include "Kinetra/Kinetra/SampleGrabber.h"
#include "Kinetra/Kinetra/VideoWindow.h"
#include "design/MediaTypeEditor.h"
#include "designer/DesignPackage.h"
#include "vcl/Streams.h"
#include "win32/Unicode.h"

namespace designer_test {

namespace {
std::filesystem::path scratch;
}

void SetScratchDir(const std::filesystem::path& dir) { scratch = dir; }

namespace {

using design_test::ClickAt;
using design_test::TInputScript;

// Runs a command and returns its standard output and exit status.
std::string Output(const std::string& command, int* status = nullptr) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return out;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  const int raw = pclose(pipe);
  if (status) *status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return out;
}

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The form as the text format writes it.
std::string FormText(TComponent* root) {
  TMemoryStream text;
  WriteComponent(text, root, sofText);
  return std::string(reinterpret_cast<const char*>(text.GetMemory()), static_cast<size_t>(text.GetSize()));
}

// Handles events until the condition holds or ten seconds have passed.
bool WaitFor(const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

// A clip of odd size made by ffmpeg once per run: 1 s at 25 frames/s, 174 x 98.
const std::string& Clip() {
  static const std::string clip = [] {
    const std::string path = (scratch / "clip.mp4").string();
    int status = -1;
    Output("ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=size=174x98:rate=25 -t 1 -c:v libx264 "
           "-pix_fmt yuv420p '" + path + "'", &status);
    return status == 0 ? path : std::string();
  }();
  return clip;
}

class Designer : public ::testing::Test {
 protected:
  void SetUp() override {
    package = LoadDesignPackage(kinetra::Utf8ToUtf16(KINETRA_DESIGN_PATH));
    ASSERT_NE(package, nullptr);
    window = std::make_unique<TDesignerWindow>();
    window->OnError = [this](const std::string& reason) { errors.push_back(reason); };
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
  }
  void TearDown() override {
    window.reset();
    // The running form's windows are finished by posted events (a window destroyed off the UI
    // thread or inside its own handler): deliver them before the test ends.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    UnloadDesignPackage(package);
  }

  TFormSurface* Surface() { return window->Surface(); }
  TForm* Form() { return window->Document().Root(); }
  template <class T = TComponent>
  T* Component(const std::string& name) {
    return dynamic_cast<T*>(Form()->FindComponent(name));
  }

  // Chooses the class on the palette and clicks the surface there.
  TComponent* Drop(const std::string& className, QPoint at) {
    QToolButton* button = window->PaletteButton(className);
    if (!button) return nullptr;
    QTest::mouseClick(button, Qt::LeftButton);
    const int before = Form()->GetComponentCount();
    QTest::mouseClick(Surface(), Qt::LeftButton, Qt::NoModifier, at);
    return Form()->GetComponentCount() == before + 1 ? Form()->GetComponent(before) : nullptr;
  }

  void Drag(QPoint from, QPoint to) {
    QTest::mousePress(Surface(), Qt::LeftButton, Qt::NoModifier, from);
    QTest::mouseMove(Surface(), (from + to) / 2);
    QTest::mouseMove(Surface(), to);
    QTest::mouseRelease(Surface(), Qt::LeftButton, Qt::NoModifier, to);
  }

  // Selects the component by a click on the surface and waits for the inspector to show it.
  void Select(TComponent* component) {
    const QRect r = Surface()->ComponentRect(component);
    QTest::mouseClick(Surface(), Qt::LeftButton, Qt::NoModifier, r.topLeft() + QPoint(r.width() / 2, 3));
    ASSERT_EQ(window->Inspector()->Inspected(), component);
  }

  // The inspector's editor of the property path, once the pending refresh has run.
  template <class W>
  W* Editor(const std::string& path) {
    W* found = nullptr;
    WaitFor([&] { return (found = window->Inspector()->findChild<W*>(QString::fromStdString(path))) != nullptr; });
    QApplication::processEvents();
    return window->Inspector()->findChild<W*>(QString::fromStdString(path));
  }

  // Types into a line editor and presses Enter.
  void Type(const std::string& path, const std::string& text) {
    QLineEdit* line = Editor<QLineEdit>(path);
    ASSERT_NE(line, nullptr) << path;
    line->setFocus();
    line->selectAll();
    QTest::keyClicks(line, QString::fromStdString(text));
    QTest::keyClick(line, Qt::Key_Return);
    QApplication::processEvents();
  }

  // Chooses a combo box's item by typing the start of its text, or with a cursor key.
  void Choose(const std::string& path, const std::string& text) {
    QComboBox* combo = Editor<QComboBox>(path);
    ASSERT_NE(combo, nullptr) << path;
    combo->setFocus();
    QTest::keyClicks(combo, QString::fromStdString(text));
    QApplication::processEvents();
  }
  void Choose(const std::string& path, Qt::Key key) {
    QComboBox* combo = Editor<QComboBox>(path);
    ASSERT_NE(combo, nullptr) << path;
    combo->setFocus();
    QTest::keyClick(combo, key);
    QApplication::processEvents();
  }

  HMODULE package = nullptr;
  std::unique_ptr<TDesignerWindow> window;
  std::vector<std::string> errors;
};

TEST_F(Designer, PaletteShowsTheRegisteredClassesInOrderWithTheirBitmaps) {
  auto* tabs = window->findChild<QTabWidget*>("Palette");
  ASSERT_NE(tabs, nullptr);
  ASSERT_EQ(tabs->count(), 1);
  EXPECT_EQ(tabs->tabText(0), "Kinetra");
  auto* page = static_cast<QToolBar*>(tabs->widget(0));
  std::vector<std::string> shown;
  for (QAction* action : page->actions()) {
    auto* button = qobject_cast<QToolButton*>(page->widgetForAction(action));
    ASSERT_NE(button, nullptr);
    shown.push_back(button->objectName().toStdString());
    // The icon is the library's bitmap file of the class, as Qt's own reader decodes it.
    const QImage file = QImage(QString::fromStdString(std::string(KINETRA_RT_BITMAPS) + "/" +
                                                       UpperCase(shown.back()) + ".bmp"))
                            .convertToFormat(QImage::Format_RGB32);
    ASSERT_FALSE(file.isNull()) << shown.back();
    EXPECT_EQ(button->icon().pixmap(24, 24).toImage().convertToFormat(QImage::Format_RGB32), file) << shown.back();
  }
  std::vector<std::string> registered;
  for (const TPaletteEntry& entry : PaletteEntries()) registered.push_back(entry.Class->ClassName());
  EXPECT_EQ(shown, registered);
  ASSERT_GE(shown.size(), 6u);
  const std::vector<std::string> first = {"TFilterGraph", "TVideoWindow", "TSampleGrabber",
                                          "TFilter",      "TASFWriter",   "TDSTrackBar"};
  EXPECT_EQ(std::vector<std::string>(shown.begin(), shown.begin() + 6), first);
}

TEST_F(Designer, BuildsSavesReopensAndRunsAForm) {
  // Drop the four components; the graph, grabber and filter show as icons.
  TComponent* graph = Drop("TFilterGraph", {300, 20});
  ASSERT_NE(graph, nullptr);
  EXPECT_EQ(graph->GetName(), "FilterGraph1");
  EXPECT_TRUE(graph->GetComponentState().Contains(csDesigning));
  EXPECT_EQ(Surface()->ComponentRect(graph).topLeft(), QPoint(300, 20));
  auto* video = dynamic_cast<TVideoWindow*>(Drop("TVideoWindow", {20, 60}));
  ASSERT_NE(video, nullptr);
  EXPECT_EQ(video->GetParent(), Form());
  EXPECT_EQ(video->GetLeft(), 20);
  EXPECT_EQ(video->GetTop(), 60);
  TComponent* grabber = Drop("TSampleGrabber", {340, 20});
  TComponent* filter = Drop("TFilter", {380, 20});
  ASSERT_NE(grabber, nullptr);
  ASSERT_NE(filter, nullptr);
  EXPECT_EQ(Form()->GetComponentCount(), 4);

  // Move the video window by 20, 10 and size it from its corner handle to 200 x 150.
  Drag({40, 70}, {60, 80});
  EXPECT_EQ(video->GetLeft(), 40);
  EXPECT_EQ(video->GetTop(), 70);
  const QRect r = Surface()->ComponentRect(video);
  const QPoint corner = r.bottomRight() - QPoint(2, 2);
  Drag(corner, corner + QPoint(200 - r.width(), 150 - r.height()));
  EXPECT_EQ(video->GetWidth(), 200);
  EXPECT_EQ(video->GetHeight(), 150);

  // References, an enumeration, a set, a nested object's value and a callback.
  Select(video);
  Choose("FilterGraph", "F");
  EXPECT_EQ(video->GetFilterGraph(), graph);
  QCheckBox* right = Editor<QCheckBox>("Anchors.akRight");
  ASSERT_NE(right, nullptr);
  QTest::keyClick(right, Qt::Key_Space);
  EXPECT_TRUE(video->GetAnchors().Contains(akRight));
  Type("VMROptions.Streams", "8");
  EXPECT_EQ(video->GetVMROptions()->GetStreams(), 8u);
  Select(grabber);
  Choose("FilterGraph", "F");
  Select(filter);
  Choose("FilterGraph", "F");
  Select(graph);
  Choose("AutoCreate", "T");
  Type("OnGraphComplete", "GraphDone");
  Select(Form());
  Choose("BorderStyle", Qt::Key_Up);
  EXPECT_EQ(Form()->GetBorderStyle(), bsSingle);
  Type("Caption", "Designed");
  EXPECT_TRUE(errors.empty()) << errors.front();
  EXPECT_TRUE(window->IsModified());

  const std::filesystem::path textFile = scratch / "form.kform";
  ASSERT_TRUE(window->SaveForm(textFile.string(), sofText));
  const std::string text = ReadFile(textFile);
  for (const char* line : {"object Form1: TForm", "BorderStyle = bsSingle", "Caption = 'Designed'",
                           "object FilterGraph1: TFilterGraph", "AutoCreate = True", "OnGraphComplete = GraphDone",
                           "object VideoWindow1: TVideoWindow", "Left = 40", "Top = 70", "Width = 200",
                           "Height = 150", "Anchors = [akLeft, akTop, akRight]", "FilterGraph = FilterGraph1",
                           "VMROptions.Streams = 8", "object SampleGrabber1: TSampleGrabber", "object Filter1: TFilter"})
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;

  // Reopened: the same form, in design state, the graph left inactive despite AutoCreate.
  ASSERT_TRUE(window->OpenForm(textFile.string()));
  EXPECT_EQ(FormText(Form()), text);
  auto* reopened = Component<TFilterGraph>("FilterGraph1");
  ASSERT_NE(reopened, nullptr);
  EXPECT_TRUE(reopened->GetComponentState().Contains(csDesigning));
  EXPECT_FALSE(reopened->GetActive());
  EXPECT_EQ(Component<TVideoWindow>("VideoWindow1")->GetFilterGraph(), reopened);

  const std::filesystem::path binaryFile = scratch / "form.bin.kform";
  ASSERT_TRUE(window->SaveForm(binaryFile.string(), sofBinary));
  EXPECT_EQ(ReadFile(binaryFile).substr(0, 4), "TPF0");
  ASSERT_TRUE(window->OpenForm(binaryFile.string()));
  EXPECT_EQ(FormText(Form()), text);
  // Save (Ctrl+S) writes the file again in the format it was read in.
  Select(Form());
  Type("Caption", "Again");
  ASSERT_TRUE(window->IsModified());
  window->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
  QTest::keyClick(Surface(), Qt::Key_S, Qt::ControlModifier);
  EXPECT_FALSE(window->IsModified());
  const std::string saved = ReadFile(binaryFile);
  EXPECT_EQ(saved.substr(0, 4), "TPF0");
  EXPECT_NE(saved.find("Again"), std::string::npos);
  Type("Caption", "Designed");

  // Run: the grabber in the running form counts the clip's frames.
  if (Clip().empty()) GTEST_SKIP() << "no ffmpeg";
  const long long frames = std::atoll(Output("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                                             "stream=nb_read_frames -of csv=p=0 '" + Clip() + "'").c_str());
  ASSERT_GT(frames, 0);
  std::atomic<int> counted{0};
  bool complete = false, ended = false;
  window->OnRunCreated = [&](TForm* running) {
    EXPECT_FALSE(running->GetComponentState().Contains(csDesigning));
    auto* runningGrabber = dynamic_cast<TSampleGrabber*>(running->FindComponent("SampleGrabber1"));
    ASSERT_NE(runningGrabber, nullptr);
    runningGrabber->SetOnBuffer([&](TObject*, double, void*, LONG) { ++counted; });
  };
  window->OnRunComplete = [&] { complete = true; };
  window->OnRunEnded = [&] { ended = true; };
  window->SetRunMedia(Clip());
  ASSERT_TRUE(window->Run()) << errors.back();
  ASSERT_NE(window->Running(), nullptr);
  auto* runningGraph = dynamic_cast<TFilterGraph*>(window->Running()->FindComponent("FilterGraph1"));
  ASSERT_NE(runningGraph, nullptr);
  EXPECT_TRUE(runningGraph->GetActive());
  EXPECT_TRUE(WaitFor([&] { return complete; }));
  EXPECT_EQ(counted.load(), frames);
  // Closing the running form's window returns to the designer, whose form is untouched.
  SendMessage(window->Running()->GetHandle(), WM_CLOSE, 0, 0);
  EXPECT_TRUE(WaitFor([&] { return ended; }));
  EXPECT_EQ(window->Running(), nullptr);
  EXPECT_EQ(FormText(Form()), text);
}

TEST_F(Designer, RefusesValuesThatDoNotFitAndDeletesTheSelection) {
  auto* video = dynamic_cast<TVideoWindow*>(Drop("TVideoWindow", {10, 10}));
  ASSERT_NE(video, nullptr);
  const struct {
    const char* path;
    const char* text;
  } refused[] = {{"Left", "12x"}, {"Left", "99999999999"}, {"OnClick", "1st"}, {"Name", "no name"}};
  for (const auto& c : refused) {
    errors.clear();
    Type(c.path, c.text);
    EXPECT_EQ(errors.size(), 1u) << c.path << " = " << c.text;
  }
  EXPECT_EQ(video->GetLeft(), 10);
  EXPECT_EQ(video->GetName(), "VideoWindow1");
  EXPECT_EQ(FormText(Form()).find("OnClick"), std::string::npos);
  // A damaged form file is refused; the form and its changes stay.
  const std::filesystem::path damaged = scratch / "truncated.kform";
  std::ofstream(damaged) << "object Form1: TForm\n  object VideoWindow2: TVideoWindow\n    Left = ";
  errors.clear();
  EXPECT_FALSE(window->OpenForm(damaged.string()));
  EXPECT_EQ(errors.size(), 1u);
  EXPECT_EQ(Form()->FindComponent("VideoWindow1"), video);
  EXPECT_TRUE(window->IsModified());
  Select(video);
  QTest::keyClick(Surface(), Qt::Key_Delete);
  EXPECT_EQ(Form()->GetComponentCount(), 0);
  EXPECT_EQ(window->Inspector()->Inspected(), Form());
}

TEST_F(Designer, OpensTheRegisteredEditorsDialogAndOKMarksTheFormModified) {
  auto* grabber = dynamic_cast<TSampleGrabber*>(Drop("TSampleGrabber", {10, 10}));
  ASSERT_NE(grabber, nullptr);
  EXPECT_EQ(Editor<QLineEdit>("MediaType")->text(), "(TMediaType)");
  auto dialog = [] { return dynamic_cast<TFormMediaType*>(Application->FindComponent("FormMediaType")); };
  const std::filesystem::path file = scratch / "grabber.kform";
  for (const bool ok : {false, true}) {
    ASSERT_TRUE(window->SaveForm(file.string(), sofText));
    ASSERT_FALSE(window->IsModified());
    QToolButton* edit = Editor<QToolButton>("MediaType.Edit");
    ASSERT_NE(edit, nullptr);
    bool shown = false;
    {
      TInputScript script({{[&] { return dialog() != nullptr; },
                            [&] {
                              shown = true;
                              ClickAt((ok ? dialog()->btOK : dialog()->btCancel)->GetHandle());
                            }}},
                          [&] {
                            if (dialog()) dialog()->SetModalResult(mrCancel);
                          });
      // The editor's Edit runs the dialog's modal loop inside this click.
      QTest::mouseClick(edit, Qt::LeftButton);
      EXPECT_TRUE(script.Done());
    }
    EXPECT_TRUE(shown);
    EXPECT_EQ(dialog(), nullptr);
    EXPECT_EQ(window->IsModified(), ok);
  }
}

TEST(DesignerProgram, RunsFormsFromTheCommandLine) {
  if (Clip().empty()) GTEST_SKIP() << "no ffmpeg";
  const std::filesystem::path form = scratch / "cli.kform";
  std::ofstream(form) << "object Form1: TForm\n"
                         "  object FilterGraph1: TFilterGraph\n"
                         "    AutoCreate = True\n"
                         "    OnGraphComplete = GraphDone\n"
                         "  end\n"
                         "  object VideoWindow1: TVideoWindow\n"
                         "    Width = 174\n"
                         "    Height = 98\n"
                         "    FilterGraph = FilterGraph1\n"
                         "  end\n"
                         "end\n";
  const std::filesystem::path damaged = scratch / "damaged.kform";
  std::ofstream(damaged) << "object Form1: TForm\n  object X: TNoSuchClass\n";
  const std::string program = std::string("QT_QPA_PLATFORM=offscreen timeout 60 '") + KINETRA_DESIGNER + "'";
  int status = -1;
  EXPECT_NE(Output(program + " --help", &status).find("--run FORM"), std::string::npos);
  EXPECT_EQ(status, 0);
  Output(program + " --run '" + form.string() + "' --play '" + Clip() + "' --until-complete 2>&1", &status);
  EXPECT_EQ(status, 0);
  Output(program + " --run '" + damaged.string() + "' 2>&1", &status);
  EXPECT_EQ(status, 1);
  Output(program + " --until-complete 2>&1", &status);
  EXPECT_EQ(status, 2);
}

}  // namespace
}  // namespace designer_test
