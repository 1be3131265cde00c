// The graph editor driven as a user drives it, with synthesised mouse and keys on an
// offscreen display: a file source, splitter, decoder and renderer put on the canvas from
// the filter tree and connected by dragging between pins play to their end and save a
// graph file that kinetra-graph plays; a graph that another process publishes is listed,
// attached, shown and stopped.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QGraphicsLineItem>
#include <QGraphicsView>
#include <QMenu>
#include <QSlider>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "GraphEditor.h"
#include "TestMain.h"
#include "WindowTestSupport.h"

extern char** environ;

namespace kinetra::test {
namespace {

namespace fs = std::filesystem;
using graphedit::FilterItem;
using graphedit::GraphEditor;
using graphedit::PinItem;

fs::path gDir;
bool gClip = false;

void Prepare(const fs::path& dir) {
  gDir = dir;
  // One second of video only, at a width that is no multiple of 16.
  gClip = std::system(("ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=size=100x60:rate=10 -t 1 "
                       "-c:v libx264 -pix_fmt yuv420p '" +
                       (dir / "clip.mp4").string() + "'")
                          .c_str()) == 0;
}

QTreeWidgetItem* TreeItem(QTreeWidget* tree, const QString& category, const QString& filter) {
  for (int c = 0; c < tree->topLevelItemCount(); ++c) {
    QTreeWidgetItem* node = tree->topLevelItem(c);
    if (node->text(0) != category) continue;
    for (int f = 0; f < node->childCount(); ++f)
      if (node->child(f)->text(0) == filter) return node->child(f);
  }
  return nullptr;
}

// Double-clicks the filter in the tree, as a user inserts it.
void InsertByDoubleClick(GraphEditor& editor, const QString& filter) {
  QTreeWidget* tree = editor.FilterTree();
  QTreeWidgetItem* item = TreeItem(tree, "DirectShow Filters", filter);
  ASSERT_NE(item, nullptr) << filter.toStdString();
  tree->expandItem(item->parent());
  tree->scrollToItem(item);
  const QPoint at = tree->visualItemRect(item).center();
  // The view takes a double click on the item it saw pressed.
  QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, at);
  QTest::mouseDClick(tree->viewport(), Qt::LeftButton, {}, at);
  ASSERT_TRUE(PumpUntil([&] { return editor.Scene()->FilterNamed(filter.toStdString()) != nullptr; }))
      << filter.toStdString() << ": " << editor.StatusText().toStdString();
}

// The name of the first pin of that direction.
std::string FirstPin(GraphEditor& editor, const std::string& filter, bool output) {
  for (const graphedit::FilterView& f : editor.Scene()->Model())
    if (f.name == filter)
      for (const graphedit::PinView& p : f.pins)
        if (p.output == output) return p.name;
  return {};
}

const graphedit::PinView* PinView(GraphEditor& editor, const std::string& filter, const std::string& pin) {
  for (const graphedit::FilterView& f : editor.Scene()->Model())
    if (f.name == filter)
      for (const graphedit::PinView& p : f.pins)
        if (p.name == pin) return &p;
  return nullptr;
}

// Drags from the first output pin of one filter to the first input pin of the other and
// waits until the canvas shows them connected.
void Drag(GraphEditor& editor, const std::string& from, const std::string& to) {
  const std::string out = FirstPin(editor, from, true), in = FirstPin(editor, to, false);
  ASSERT_FALSE(out.empty()) << from;
  ASSERT_FALSE(in.empty()) << to;
  QGraphicsView* view = editor.View();
  const PinItem* start = editor.Scene()->PinNamed(from, out);
  const PinItem* end = editor.Scene()->PinNamed(to, in);
  view->fitInView(editor.Scene()->itemsBoundingRect(), Qt::KeepAspectRatio);
  const QPoint a = view->mapFromScene(start->Anchor()), b = view->mapFromScene(end->Anchor());
  QTest::mousePress(view->viewport(), Qt::LeftButton, {}, a);
  QTest::mouseMove(view->viewport(), (a + b) / 2);
  QTest::mouseMove(view->viewport(), b);
  QTest::mouseRelease(view->viewport(), Qt::LeftButton, {}, b);
  ASSERT_TRUE(PumpUntil([&] {
    const graphedit::PinView* pin = PinView(editor, from, out);
    return pin && pin->peerFilter == to;
  })) << from << " -> " << to << ": " << editor.StatusText().toStdString();
}

// Shows the editor as the active window, which its keyboard shortcuts need.
void Show(GraphEditor& editor) {
  editor.show();
  editor.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&editor));
}

// Presses a key in the editor, made the active window again (a video window or a menu may
// have been active since).
void PressKeys(GraphEditor& editor, Qt::Key key, Qt::KeyboardModifiers modifiers) {
  Show(editor);
  QTest::keyClick(editor.windowHandle(), key, modifiers);
}

void ClickTool(GraphEditor& editor, QAction* action) {
  auto* bar = editor.findChild<QToolBar*>("control");
  ASSERT_NE(bar, nullptr);
  QWidget* button = bar->widgetForAction(action);
  ASSERT_NE(button, nullptr);
  QTest::mouseClick(button, Qt::LeftButton);
}

TEST(GraphEditor, BuildsByDraggingPlaysToItsEndAndSavesAGraphThatTheToolPlays) {
  if (!gClip) GTEST_SKIP() << "no ffmpeg";
  const std::string clip = (gDir / "clip.mp4").string(), saved = (gDir / "built.grf").string();
  GraphEditor editor;
  editor.ChooseFile = [&](const QString&, bool save) { return QString::fromStdString(save ? saved : clip); };
  Show(editor);
  for (const char* filter : {"File Source (Async)", "Kinetra Media Splitter", "Kinetra Video Decoder", "Video Renderer"})
    InsertByDoubleClick(editor, filter);
  const std::string source = "File Source (Async)", splitter = "Kinetra Media Splitter",
                    decoder = "Kinetra Video Decoder", renderer = "Video Renderer";
  Drag(editor, source, splitter);
  Drag(editor, splitter, decoder);
  Drag(editor, decoder, renderer);
  // The connection shows its media type, the decoded picture with the clip's size.
  const graphedit::PinView* decoded = PinView(editor, decoder, FirstPin(editor, decoder, true));
  ASSERT_NE(decoded, nullptr);
  EXPECT_NE(decoded->mediaType.find("Video"), std::string::npos) << decoded->mediaType;
  EXPECT_NE(decoded->mediaType.find("100x60"), std::string::npos) << decoded->mediaType;

  bool tooltip = false;
  for (QGraphicsItem* item : editor.Scene()->items())
    tooltip |= dynamic_cast<QGraphicsLineItem*>(item) && item->toolTip().toStdString() == decoded->mediaType;
  EXPECT_TRUE(tooltip);

  ClickTool(editor, editor.PlayAction());
  ASSERT_TRUE(PumpUntil([&] { return editor.Completions() == 1; }, 30000)) << editor.StatusText().toStdString();
  EXPECT_EQ(editor.SeekSlider()->value(), editor.SeekSlider()->maximum());
  ClickTool(editor, editor.StopAction());

  PressKeys(editor, Qt::Key_S, Qt::ControlModifier);
  ASSERT_TRUE(fs::exists(saved)) << editor.StatusText().toStdString();
  const std::string command = std::string("'") + KINETRA_GRAPH_TOOL + "' load '" + saved +
                              "' --play --headless >/dev/null 2>&1";
  EXPECT_EQ(std::system(command.c_str()), 0);
}

// Right-clicks at a point of the canvas and chooses the entry with that text in the menu
// that opens.
void ChooseFromContextMenu(GraphEditor& editor, QPointF scenePoint, const QString& text) {
  QGraphicsView* view = editor.View();
  bool chosen = false;
  QTimer::singleShot(0, [&] {
    ASSERT_TRUE(PumpUntil([] { return QApplication::activePopupWidget() != nullptr; }));
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    ASSERT_NE(menu, nullptr);
    for (QAction* action : menu->actions())
      if (action->text().remove('&') == text) {
        QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(action).center());
        chosen = true;
        return;
      }
    menu->close();
  });
  const QPoint at = view->mapFromScene(scenePoint);
  QContextMenuEvent event(QContextMenuEvent::Mouse, at, view->viewport()->mapToGlobal(at));
  QApplication::sendEvent(view->viewport(), &event);
  EXPECT_TRUE(chosen) << text.toStdString();
}

TEST(GraphEditor, RendersAFileAndAPinAndRemovesTheSelectedFilters) {
  if (!gClip) GTEST_SKIP() << "no ffmpeg";
  const std::string clip = (gDir / "clip.mp4").string();
  GraphEditor editor;
  editor.ChooseFile = [&](const QString&, bool) { return QString::fromStdString(clip); };
  Show(editor);
  // Render Media File (Ctrl+R) builds the whole chain.
  PressKeys(editor, Qt::Key_R, Qt::ControlModifier);
  ASSERT_TRUE(PumpUntil([&] { return editor.Scene()->Model().size() == 4; })) << editor.StatusText().toStdString();
  ASSERT_NE(editor.Scene()->FilterNamed("Video Renderer"), nullptr);

  // A fresh graph (Ctrl+N); a file source whose pin is rendered from its menu.
  PressKeys(editor, Qt::Key_N, Qt::ControlModifier);
  ASSERT_TRUE(PumpUntil([&] { return editor.Scene()->Model().empty(); }));
  InsertByDoubleClick(editor, "File Source (Async)");
  const std::string source = "File Source (Async)";
  editor.View()->fitInView(editor.Scene()->itemsBoundingRect(), Qt::KeepAspectRatio);
  ChooseFromContextMenu(editor, editor.Scene()->PinNamed(source, FirstPin(editor, source, true))->Anchor(), "Render");
  ASSERT_TRUE(PumpUntil([&] { return editor.Scene()->Model().size() == 4; })) << editor.StatusText().toStdString();

  // Clicking the renderer's box selects it, Delete removes it.
  FilterItem* renderer = editor.Scene()->FilterNamed("Video Renderer");
  ASSERT_NE(renderer, nullptr);
  editor.View()->fitInView(editor.Scene()->itemsBoundingRect(), Qt::KeepAspectRatio);
  const QPoint title = editor.View()->mapFromScene(renderer->mapToScene(QPointF(renderer->rect().width() / 2, 6)));
  QTest::mouseClick(editor.View()->viewport(), Qt::LeftButton, {}, title);
  ASSERT_TRUE(renderer->isSelected());
  PressKeys(editor, Qt::Key_Delete, {});
  ASSERT_TRUE(PumpUntil([&] { return editor.Scene()->Model().size() == 3; })) << editor.StatusText().toStdString();
  EXPECT_EQ(editor.Scene()->FilterNamed("Video Renderer"), nullptr);
  EXPECT_TRUE(PinView(editor, "Kinetra Video Decoder", FirstPin(editor, "Kinetra Video Decoder", true))->peerFilter.empty());
}

// A child process with its standard output in a pipe.
class Child {
 public:
  explicit Child(const char* program) {
    int fds[2];
    if (pipe(fds) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    char* argv[] = {const_cast<char*>(program), nullptr};
    if (posix_spawn(&pid_, program, &actions, nullptr, argv, environ) != 0) pid_ = 0;
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    out_ = fdopen(fds[0], "r");
  }
  ~Child() {
    if (out_) fclose(out_);
    if (pid_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  pid_t Pid() const { return pid_; }
  // The next line of its output, without the line end; empty at the end.
  std::string Line() {
    char line[256];
    if (!out_ || !std::fgets(line, sizeof line, out_)) return {};
    std::string text = line;
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
  }
  // The exit status; -1 when it did not exit normally.
  int Wait() {
    int status = 0;
    const pid_t pid = pid_;
    pid_ = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
  }

 private:
  pid_t pid_ = 0;
  FILE* out_ = nullptr;
};

// Opens the Attach menu and clicks the entry with that text (ignoring the & of its key).
void ChooseAttachEntry(GraphEditor& editor, const std::string& text) {
  QMenu* menu = editor.AttachMenu();
  menu->popup(editor.mapToGlobal(QPoint(10, 10)));
  QAction* entry = nullptr;
  for (QAction* action : menu->actions())
    if (action->text().remove('&').toStdString() == text) entry = action;
  ASSERT_NE(entry, nullptr) << text;
  QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(entry).center());
  ASSERT_TRUE(PumpUntil([&] { return !menu->isVisible(); }));
}

TEST(GraphEditor, AttachesToAGraphOfAnotherProcessShowsItAndStopsIt) {
  Child publisher(KINETRA_PUBLISHER);
  ASSERT_NE(publisher.Pid(), 0);
  const std::string published = publisher.Line();
  ASSERT_EQ(published.rfind("published FilterGraph ", 0), 0u) << published;
  const std::string name = published.substr(10);

  GraphEditor editor;
  Show(editor);
  // The Attach menu lists the other process's graph; clicking it attaches.
  ASSERT_NO_FATAL_FAILURE(ChooseAttachEntry(editor, name));
  ASSERT_TRUE(editor.Attached().has_value()) << editor.StatusText().toStdString();
  EXPECT_EQ(editor.Attached()->pid, DWORD(publisher.Pid()));
  EXPECT_EQ(editor.Graph(), nullptr);
  // Detaching leaves the other process's graph running.
  ASSERT_NO_FATAL_FAILURE(ChooseAttachEntry(editor, "Detach"));
  ASSERT_FALSE(editor.Attached().has_value());
  graphservice::Reply state;
  ASSERT_TRUE(graphservice::Send(graphservice::SocketPath(DWORD(publisher.Pid())),
                                 "state " + name.substr(12, 16), &state));
  EXPECT_EQ(state.lines, std::vector<std::string>{"running"});
  ASSERT_NO_FATAL_FAILURE(ChooseAttachEntry(editor, name));
  ASSERT_TRUE(editor.Attached().has_value());

  // Its filters and their connection, with the connection's media type.
  ASSERT_NE(editor.Scene()->FilterNamed("Camera"), nullptr);
  ASSERT_NE(editor.Scene()->FilterNamed("Null Renderer"), nullptr);
  const graphedit::PinView* out = PinView(editor, "Camera", FirstPin(editor, "Camera", true));
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(out->peerFilter, "Null Renderer");
  EXPECT_NE(out->mediaType.find("Video"), std::string::npos) << out->mediaType;
  // Editing is refused: the pins are not this process's.
  PressKeys(editor, Qt::Key_S, Qt::ControlModifier);
  EXPECT_NE(editor.StatusText().indexOf("only be viewed"), -1) << editor.StatusText().toStdString();

  ClickTool(editor, editor.StopAction());
  EXPECT_EQ(publisher.Line(), "stopped");
  EXPECT_EQ(publisher.Wait(), 0);
}

}  // namespace
}  // namespace kinetra::test

int main(int argc, char** argv) {
  return kinetra::test::RunTestMain(argc, argv,
                                    {.name = "graphedit", .filters = KINETRA_FILTERS_PATH, .prepare = kinetra::test::Prepare});
}
