// The graph editor's main window: a tree of the system's filter categories and filters (as
// the device enumerator lists them, sorted), the canvas of the graph (GraphScene.h), a tool
// bar with play, pause, stop and a seek slider that follows the graph's position, and the
// menus to open and save graph files, render a file, remove filters and attach to a graph
// that another process publishes (GraphService.h).
//
// A graph of this process is edited: dragging from pin to pin connects them directly (with
// Ctrl, through intelligent connect), a pin's menu renders it or opens its property pages,
// a filter's menu opens its property pages or removes it, a connection's menu disconnects
// it. An attached graph is viewed and controlled only (state and position); the editor
// never holds its interfaces, only the service's answers.
//
// Everything runs on the UI thread. The graph's events are read by a timer, which also
// moves the slider; reaching the graph's end (EC_COMPLETE) is shown in the status bar and
// counted by Completions().
#pragma once

#include <QMainWindow>

#include <functional>
#include <optional>
#include <string>

#include "GraphScene.h"
#include "Kinetra/DSUtil/GraphService.h"

class QAction;
class QGraphicsView;
class QLabel;
class QMenu;
class QSlider;
class QTimer;
class QTreeWidget;
class QTreeWidgetItem;

namespace kinetra::graphedit {

class GraphEditor : public QMainWindow {
 public:
  GraphEditor();
  ~GraphEditor() override;

  // Asks for a file name to read (save false) or to write; empty when the user gives none.
  // A file dialog unless replaced.
  std::function<QString(const QString& caption, bool save)> ChooseFile;

  // A fresh empty graph of this process (detaching from another process's graph, which
  // goes on as it was).
  void NewGraph();
  // Loads a graph file into a fresh graph; false (with the reason in the status bar) when it
  // cannot be loaded.
  bool OpenGraphFile(const QString& file);
  bool SaveGraphFile(const QString& file);
  // Adds to the graph the filters that play a media file.
  bool RenderMediaFile(const QString& file);
  // Creates the filter of a tree item and adds it under its friendly name. A file source
  // or a file writer asks for its file first. Null when nothing was added.
  ComPtr<IBaseFilter> InsertFilter(QTreeWidgetItem* item);
  // Shows a graph of another process; false when its service does not answer.
  bool Attach(const graphservice::PublishedGraph& graph);

  bool Run();
  bool Pause();
  bool Stop();

  QTreeWidget* FilterTree() const { return tree_; }
  QGraphicsView* View() const { return view_; }
  GraphScene* Scene() const { return scene_; }
  QMenu* AttachMenu() const { return attachMenu_; }
  QAction* PlayAction() const { return play_; }
  QAction* PauseAction() const { return pause_; }
  QAction* StopAction() const { return stop_; }
  QSlider* SeekSlider() const { return slider_; }
  // The graph being edited; null while attached to another process's graph.
  IGraphBuilder* Graph() const { return graph_.Get(); }
  const std::optional<graphservice::PublishedGraph>& Attached() const { return attached_; }
  // The number of EC_COMPLETE events the graph sent since it was made.
  int Completions() const { return completions_; }
  QString StatusText() const;

 private:
  void BuildMenus();
  // Stops and releases the graph of this process, or forgets the attached one.
  void ReleaseGraph();
  // Sends run, pause or stop to the attached graph and shows it again.
  bool Control(const std::string& verb);
  void FillTree();
  // Shows the graph as it is now, after the current event has been handled.
  void RefreshLater();
  void Refresh();
  void Report(const QString& text);
  // Reports a failed call; true when hr succeeded.
  bool Checked(HRESULT hr, const QString& what);
  // Sends a request to the attached graph's service; false (reported) when it fails.
  bool Ask(const std::string& request, graphservice::Reply* reply = nullptr);
  void Tick();
  void FillAttachMenu();
  void Seek(int sliderValue);

  void Link(int filter, int pin, int otherFilter, int otherPin, bool intelligent);
  void FilterMenu(int filter, QPoint screen);
  void PinMenu(int filter, int pin, QPoint screen);
  void ConnectionMenu(int filter, int pin, QPoint screen);
  void RemoveSelected();
  // True (with a message) when the graph shown belongs to another process.
  bool ViewOnly();

  ComPtr<IGraphBuilder> graph_;
  std::optional<graphservice::PublishedGraph> attached_;
  GraphScene* scene_;
  QGraphicsView* view_;
  QTreeWidget* tree_;
  QMenu* attachMenu_ = nullptr;
  QAction *play_ = nullptr, *pause_ = nullptr, *stop_ = nullptr;
  QSlider* slider_;
  QLabel* position_;
  QTimer* timer_;
  LONGLONG duration_ = 0;
  int ticks_ = 0;
  int completions_ = 0;
};

}  // namespace kinetra::graphedit
