/*
 * Edits a filter graph of this process, or watches and steers one of another process through text
 * requests. Exactly which mode applies is decided by attached_: when it is set, graph_ is null and
 * requests go through Ask; otherwise calls go to the COM interfaces of graph_. Menus, tree and
 * scene callbacks change the graph and then ask for a refresh, which builds a new model from the
 * graph and hands it to the scene. Filter and pin arguments are indices into that model, so they
 * hold only until the next refresh. A timer drives the position display and reads the graph's
 * events.
 */
#include "GraphEditor.h"

#include <QApplication>
#include <QDockWidget>
#include <QFileDialog>
#include <QGraphicsView>
#include <QHeaderView>
#include <QKeySequence>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QSlider>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>
#include <QTreeWidget>

#include <cinttypes>
#include <cstdio>
#include <memory>

#include "GraphTool.h"
#include "Kinetra/DSUtil/FilterPropertyPages.h"
#include "Kinetra/DSUtil/GraphFiles.h"
#include "Kinetra/DSUtil/SysDevEnum.h"
#include "com/Com.h"
#include "com/Guid.h"
#include "com/OCIdl.h"
#include "dshow/Control.h"
#include "win32/Unicode.h"

namespace kinetra::graphedit {

namespace {

constexpr int kCategoryRole = Qt::UserRole;     // a filter item's category GUID, in text
constexpr int kIndexRole = Qt::UserRole + 1;    // its index within the category
// The local graph is polled at this interval. An attached one is asked on every fifth tick, so
// every 500 ms.
constexpr int kTickMs = 100;
// The slider counts thousandths of the duration, whatever its length, so Tick and Seek convert
// between steps and time.
constexpr int kSliderSteps = 1000;

// Takes time in units of 100 ns, 10000 to the millisecond. 754000000 gives 75400 ms and so
// "1:15.400". Minutes are not carried into hours: one hour reads "60:00.000".
QString TimeText(LONGLONG t) {
  const long long ms = t / 10000;
  return QString::asprintf("%lld:%02lld.%03lld", ms / 60000, ms / 1000 % 60, ms % 1000);
}

// Writes the address as 16 hexadecimal digits with leading zeros, the form in which requests to
// the service name a graph. With the terminating zero that takes 17 of the 24 bytes.
std::string AddressText(uint64_t address) {
  char text[24];
  std::snprintf(text, sizeof text, "%016" PRIX64, address);
  return text;
}

}  // namespace

// The order matters in places: BuildMenus puts slider_ and position_ into the tool bar, so both
// must exist before it runs, and NewGraph comes last because it fills the scene and may report an
// error. The timer cannot call Tick before the event loop runs, when everything is in place.
GraphEditor::GraphEditor() : scene_(new GraphScene(this)), view_(new QGraphicsView), tree_(new QTreeWidget) {
  setWindowTitle("Kinetra Graph Editor");
  resize(1100, 700);
  view_->setScene(scene_);
  view_->setRenderHint(QPainter::Antialiasing);
  setCentralWidget(view_);

  tree_->setHeaderHidden(true);
  auto* dock = new QDockWidget("Filters", this);
  dock->setObjectName("filters");
  dock->setWidget(tree_);
  addDockWidget(Qt::LeftDockWidgetArea, dock);
  connect(tree_, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item) {
    // Category rows have no parent and stand for no filter, so a double click on one inserts
    // nothing.
    if (item->parent()) InsertFilter(item);
  });

  slider_ = new QSlider(Qt::Horizontal);
  slider_->setRange(0, kSliderSteps);
  slider_->setEnabled(false);
  connect(slider_, &QSlider::sliderReleased, this, [this] { Seek(slider_->value()); });
  connect(slider_, &QSlider::actionTriggered, this, [this](int action) {
    // Clicks and keys on the slider seek at once; a drag seeks when released.
    if (action != QAbstractSlider::SliderMove) QTimer::singleShot(0, this, [this] { Seek(slider_->value()); });
  });
  position_ = new QLabel(TimeText(0) + " / " + TimeText(0));
  BuildMenus();

  scene_->OnLink = [this](int f, int p, int of, int op, bool intelligent) { Link(f, p, of, op, intelligent); };
  scene_->OnFilterMenu = [this](int f, QPoint at) { FilterMenu(f, at); };
  scene_->OnPinMenu = [this](int f, int p, QPoint at) { PinMenu(f, p, at); };
  scene_->OnConnectionMenu = [this](int f, int p, QPoint at) { ConnectionMenu(f, p, at); };
  ChooseFile = [this](const QString& caption, bool save) {
    return save ? QFileDialog::getSaveFileName(this, caption) : QFileDialog::getOpenFileName(this, caption);
  };

  timer_ = new QTimer(this);
  connect(timer_, &QTimer::timeout, this, [this] { Tick(); });
  timer_->start(kTickMs);
  FillTree();
  NewGraph();
}

// Stops a graph of this process before its interface is released with the members. While attached,
// graph_ is null, so the other process's graph keeps its state.
GraphEditor::~GraphEditor() {
  timer_->stop();
  if (graph_) {
    ComPtr<IMediaControl> control;
    if (SUCCEEDED(graph_.As(std::addressof(control)))) control->Stop();
  }
}

void GraphEditor::BuildMenus() {
  QMenu* file = menuBar()->addMenu("&File");
  file->addAction("&New Graph", QKeySequence::New, this, [this] { NewGraph(); });
  file->addAction("&Open Graph...", QKeySequence::Open, this, [this] {
    if (const QString name = ChooseFile("Open Graph File", false); !name.isEmpty()) OpenGraphFile(name);
  });
  file->addAction("&Save Graph...", QKeySequence::Save, this, [this] {
    // Asked before the dialog, so that the user does not choose a file that SaveGraphFile would
    // then turn down.
    if (ViewOnly()) return;
    if (const QString name = ChooseFile("Save Graph File", true); !name.isEmpty()) SaveGraphFile(name);
  });
  file->addAction("&Render Media File...", QKeySequence(Qt::CTRL | Qt::Key_R), this, [this] {
    if (ViewOnly()) return;
    if (const QString name = ChooseFile("Render Media File", false); !name.isEmpty()) RenderMediaFile(name);
  });
  file->addSeparator();
  file->addAction("&Quit", QKeySequence::Quit, this, [this] { close(); });

  QMenu* graph = menuBar()->addMenu("&Graph");
  play_ = graph->addAction("&Play", QKeySequence(Qt::Key_F5), this, [this] { Run(); });
  pause_ = graph->addAction("P&ause", QKeySequence(Qt::Key_F6), this, [this] { Pause(); });
  stop_ = graph->addAction("S&top", QKeySequence(Qt::Key_F7), this, [this] { Stop(); });
  graph->addSeparator();
  graph->addAction("&Remove Selected Filters", QKeySequence::Delete, this, [this] { RemoveSelected(); });
  attachMenu_ = graph->addMenu("&Attach");
  // Filled anew each time it opens, since other processes may publish or withdraw graphs at any
  // moment.
  connect(attachMenu_, &QMenu::aboutToShow, this, [this] { FillAttachMenu(); });

  // The window holds the actions too, so that their shortcuts work wherever the focus is.
  addActions(file->actions());
  addActions(graph->actions());

  QToolBar* bar = addToolBar("Control");
  bar->setObjectName("control");
  bar->addAction(play_);
  bar->addAction(pause_);
  bar->addAction(stop_);
  bar->addWidget(slider_);
  bar->addWidget(position_);
}

// Each leaf stores its category and its index in the enumerator's order, from which InsertFilter
// finds the filter again. The row in the tree cannot serve for that, because the sorting at the
// end moves the rows.
void GraphEditor::FillTree() {
  tree_->clear();
  TSysDevEnum devices;
  for (int c = 0; c < devices.GetCountCategories(); ++c) {
    const TDeviceEntry category = devices.GetCategory(c);
    auto* node = new QTreeWidgetItem(tree_, {QString::fromStdString(category.FriendlyName)});
    // Has to come before the inner loop, whose count and entries are those of the selected
    // category.
    devices.SelectIndexCategory(c);
    const QString guid = QString::fromStdString(GuidToString(category.CLSID));
    for (int f = 0; f < devices.GetCountFilters(); ++f) {
      auto* leaf = new QTreeWidgetItem(node, {QString::fromStdString(devices.GetFilter(f).FriendlyName)});
      leaf->setData(0, kCategoryRole, guid);
      leaf->setData(0, kIndexRole, f);
    }
  }
  tree_->sortItems(0, Qt::AscendingOrder);
}

// Also the way to detach, as ReleaseGraph forgets an attached graph. If creation fails, graph_
// stays null, the scene is shown empty, and the methods that use the graph return without doing
// anything.
void GraphEditor::NewGraph() {
  ReleaseGraph();
  HRESULT hr = CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&graph_));
  Checked(hr, "cannot create a filter graph");
  completions_ = 0;
  setWindowTitle("Kinetra Graph Editor");
  Refresh();
}

// The test for attached_ must come before the reset: Stop sends its request to the other process
// as long as attached_ is set. Clearing duration_ makes Tick ask the next graph for its length.
void GraphEditor::ReleaseGraph() {
  // A graph of another process is left as it is.
  if (!attached_) Stop();
  attached_.reset();
  graph_.Reset();
  duration_ = 0;
}

bool GraphEditor::OpenGraphFile(const QString& file) {
  NewGraph();
  if (!graph_) return false;
  const HRESULT hr = ::LoadGraphFile(graph_.Get(), file.toStdU16String());
  // Comes before the result is checked, so that the scene shows what the graph holds even after a
  // failed load.
  Refresh();
  if (!Checked(hr, "cannot load " + file)) return false;
  Report("loaded " + file);
  return true;
}

bool GraphEditor::SaveGraphFile(const QString& file) {
  if (ViewOnly() || !graph_) return false;
  // The leading :: selects the free function; the bare name would find this member instead.
  if (!Checked(::SaveGraphFile(graph_.Get(), file.toStdU16String()), "cannot save " + file)) return false;
  Report("saved " + file);
  return true;
}

// Success codes with a warning, such as the one for a file of which only some streams could be
// rendered, count as success here. The scene is refreshed either way.
bool GraphEditor::RenderMediaFile(const QString& file) {
  if (ViewOnly() || !graph_) return false;
  const HRESULT hr = graph_->RenderFile(file.toStdU16String().c_str(), nullptr);
  RefreshLater();
  return Checked(hr, "cannot render " + file);
}

// Finds the filter through the category and index stored in the item, so the enumerator must still
// list that category in the order FillTree saw. The file is chosen and set before the filter joins
// the graph: if the user cancels or the file is refused, the filter is released and the graph is
// unchanged. A filter with both file interfaces is treated as a source.
ComPtr<IBaseFilter> GraphEditor::InsertFilter(QTreeWidgetItem* item) {
  if (ViewOnly() || !graph_ || !item || !item->parent()) return {};
  GUID category = GUID_NULL;
  if (!GuidFromString(item->data(0, kCategoryRole).toString().toStdString(), &category)) return {};
  const TSysDevEnum devices(category);
  ComPtr<IBaseFilter> filter = devices.GetBaseFilter(item->data(0, kIndexRole).toInt());
  if (!filter) {
    Report("cannot create " + item->text(0));
    return {};
  }
  ComPtr<IFileSourceFilter> source;
  ComPtr<IFileSinkFilter> sink;
  if (SUCCEEDED(filter.As(std::addressof(source)))) {
    const QString file = ChooseFile("Source File for " + item->text(0), false);
    if (file.isEmpty() || !Checked(source->Load(file.toStdU16String().c_str(), nullptr), "cannot open " + file))
      return {};
  } else if (SUCCEEDED(filter.As(std::addressof(sink)))) {
    const QString file = ChooseFile("Output File for " + item->text(0), true);
    if (file.isEmpty() || !Checked(sink->SetFileName(file.toStdU16String().c_str(), nullptr), "cannot use " + file))
      return {};
  }
  if (!Checked(graph_->AddFilter(filter.Get(), item->text(0).toStdU16String().c_str()), "cannot add " + item->text(0)))
    return {};
  RefreshLater();
  Report("added " + item->text(0));
  return filter;
}

// attached_ is set before the first request because Ask takes the socket from it. If the request
// fails, the editor falls back to a new empty graph of its own; the graph it had before is already
// released by then.
bool GraphEditor::Attach(const graphservice::PublishedGraph& graph) {
  ReleaseGraph();
  attached_ = graph;
  graphservice::Reply reply;
  if (!Ask("filters " + AddressText(graph.graph), &reply)) {
    attached_.reset();
    NewGraph();
    return false;
  }
  setWindowTitle(QString::fromStdString("Kinetra Graph Editor - " + graph.name));
  scene_->Show(ModelOf(reply.lines));
  Report(QString::fromStdString("attached to " + graph.name));
  return true;
}

// Run, Pause and Stop work alike: an attached graph gets a request, a local one a call on
// IMediaControl. Without a graph they return false and report nothing.
bool GraphEditor::Run() {
  if (attached_) return Control("run");
  ComPtr<IMediaControl> control;
  if (!graph_ || FAILED(graph_.As(std::addressof(control)))) return false;
  return Checked(control->Run(), "cannot run the graph");
}

bool GraphEditor::Pause() {
  if (attached_) return Control("pause");
  ComPtr<IMediaControl> control;
  if (!graph_ || FAILED(graph_.As(std::addressof(control)))) return false;
  return Checked(control->Pause(), "cannot pause the graph");
}

bool GraphEditor::Stop() {
  if (attached_) return Control("stop");
  ComPtr<IMediaControl> control;
  if (!graph_ || FAILED(graph_.As(std::addressof(control)))) return false;
  return Checked(control->Stop(), "cannot stop the graph");
}

// Needs attached_ to be set. A request is the verb and the graph's address, such as "run
// 00000000004A1000". The refresh follows even when the request failed.
bool GraphEditor::Control(const std::string& verb) {
  const bool done = Ask(verb + " " + AddressText(attached_->graph));
  RefreshLater();
  return done;
}

QString GraphEditor::StatusText() const { return statusBar()->currentMessage(); }

// Runs on the next turn of the event loop. Since the timer is bound to this window, the call is
// dropped if the window is destroyed first.
void GraphEditor::RefreshLater() {
  QTimer::singleShot(0, this, [this] { Refresh(); });
}

// For an attached graph without an answer, the scene keeps what it showed last. For a local graph,
// duration_ is cleared because a changed graph may have another length; Tick then asks again.
void GraphEditor::Refresh() {
  if (attached_) {
    graphservice::Reply reply;
    if (Ask("filters " + AddressText(attached_->graph), &reply)) scene_->Show(ModelOf(reply.lines));
    return;
  }
  scene_->Show(graph_ ? ModelOf(graph_.Get()) : std::vector<FilterView>());
  duration_ = 0;
}

void GraphEditor::Report(const QString& text) { statusBar()->showMessage(text); }

// Tests for failure and not for S_OK, so S_FALSE, which Run and Pause return while the change of
// state is still under way, is no error.
bool GraphEditor::Checked(HRESULT hr, const QString& what) {
  if (SUCCEEDED(hr)) return true;
  Report(what + ": " + QString::fromStdString(graphtool::ErrorText(hr)));
  return false;
}

// Needs attached_ to be set. A service that cannot be reached and one that refuses the request get
// different messages. The caller's reply is written on success only.
bool GraphEditor::Ask(const std::string& request, graphservice::Reply* reply) {
  graphservice::Reply answer;
  if (!graphservice::Send(attached_->socket, request, &answer)) {
    Report(QString::fromStdString("the process " + std::to_string(attached_->pid) + " does not answer"));
    return false;
  }
  if (!answer.ok) {
    Report(QString::fromStdString(request + ": " + answer.error));
    return false;
  }
  if (reply) *reply = std::move(answer);
  return true;
}

// Brings slider and time label up to date. The local graph is read directly after its events have
// been drained; an attached one sends position and duration in one line, so duration_ is renewed
// with each answer.
void GraphEditor::Tick() {
  LONGLONG current = 0;
  if (attached_) {
    // Another process's graph is asked twice a second.
    if (++ticks_ % 5) return;
    graphservice::Reply reply;
    if (!Ask("position " + AddressText(attached_->graph), &reply) || reply.lines.empty()) {
      slider_->setEnabled(false);
      return;
    }
    long long cur = 0, dur = 0;
    if (std::sscanf(reply.lines[0].c_str(), "%lld %lld", &cur, &dur) != 2) return;
    current = cur;
    duration_ = dur;
  } else {
    if (!graph_) return;
    ComPtr<IMediaEventEx> events;
    if (SUCCEEDED(graph_.As(std::addressof(events)))) {
      LONG code = 0;
      LONG_PTR p1 = 0, p2 = 0;
      // The timeout of 0 keeps the UI thread from waiting; the loop ends once the queue is empty.
      // Each event fetched needs its FreeEventParams, which frees what the parameters may hold.
      while (events->GetEvent(&code, &p1, &p2, 0) == S_OK) {
        events->FreeEventParams(code, p1, p2);
        if (code == EC_COMPLETE) {
          ++completions_;
          Report("playback complete");
        } else if (code == EC_ERRORABORT || code == EC_USERABORT) {
          // For EC_ERRORABORT p1 is the HRESULT itself and no pointer, so it can still be read
          // after FreeEventParams.
          Report(QString::fromStdString("playback stopped: " + graphtool::ErrorText(HRESULT(p1))));
        }
      }
    }
    ComPtr<IMediaSeeking> seeking;
    if (FAILED(graph_.As(std::addressof(seeking)))) return;
    // A known duration is kept until a refresh or a new graph clears it; while it is 0, it is
    // asked for on each tick.
    if (duration_ <= 0 && FAILED(seeking->GetDuration(&duration_))) duration_ = 0;
    if (FAILED(seeking->GetCurrentPosition(&current))) current = 0;
  }
  slider_->setEnabled(duration_ > 0);
  // A slider the user is dragging is left alone, or it would jump back under the mouse. At 30 s of
  // 120 s the value is 300000000 * 1000 / 1200000000 = 250; a position beyond the duration stays
  // at 1000.
  if (!slider_->isSliderDown() && duration_ > 0)
    slider_->setValue(int(std::min<LONGLONG>(kSliderSteps, current * kSliderSteps / duration_)));
  position_->setText(TimeText(current) + " / " + TimeText(duration_));
}

// The reverse of the conversion in Tick: step 250 of 120 s gives 300000000, which is 30 s.
// Multiplying first keeps the fraction that dividing first would lose.
void GraphEditor::Seek(int sliderValue) {
  if (duration_ <= 0) return;
  const LONGLONG target = duration_ * sliderValue / kSliderSteps;
  if (attached_) {
    Ask("seek " + AddressText(attached_->graph) + " " + std::to_string(target));
    return;
  }
  ComPtr<IMediaSeeking> seeking;
  if (!graph_ || FAILED(graph_.As(std::addressof(seeking)))) return;
  // SetPositions takes a pointer to a value it may write to, so it gets a copy of the constant
  // target.
  LONGLONG position = target;
  Checked(seeking->SetPositions(&position, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning),
          "cannot seek");
}

void GraphEditor::FillAttachMenu() {
  attachMenu_->clear();
  // The actions below capture their entry by value, because this list is gone by the time one of
  // them is chosen.
  const std::vector<graphservice::PublishedGraph> graphs = graphservice::ListPublishedGraphs();
  if (graphs.empty()) attachMenu_->addAction("(no graphs published by other processes)")->setEnabled(false);
  for (const graphservice::PublishedGraph& graph : graphs)
    attachMenu_->addAction(QString::fromStdString(graph.name), this, [this, graph] { Attach(graph); });
  if (attached_) {
    attachMenu_->addSeparator();
    attachMenu_->addAction("&Detach", this, [this] { NewGraph(); });
  }
}

// The editing handlers call this first, as graph_ is null while attached. Those working with
// indices do not test graph_ again: without a graph the scene is empty and has no index to offer.
bool GraphEditor::ViewOnly() {
  if (!attached_) return false;
  Report("a graph of another process can only be viewed and controlled");
  return true;
}

// Since the refresh is deferred, model still refers to the same filters when the message is put
// together.
void GraphEditor::Link(int filter, int pin, int otherFilter, int otherPin, bool intelligent) {
  if (ViewOnly()) return;
  const std::vector<FilterView>& model = scene_->Model();
  IPin* out = model[filter].pins[pin].pin.Get();
  IPin* in = model[otherFilter].pins[otherPin].pin.Get();
  const HRESULT hr = intelligent ? graph_->Connect(out, in) : graph_->ConnectDirect(out, in, nullptr);
  // The scene is rebuilt after the mouse event that asked for this is done with its item.
  RefreshLater();
  Checked(hr, QString::fromStdString("cannot connect " + model[filter].name + "." + model[filter].pins[pin].name +
                                     " to " + model[otherFilter].name + "." + model[otherFilter].pins[otherPin].name));
}

void GraphEditor::FilterMenu(int filter, QPoint screen) {
  if (ViewOnly()) return;
  // Holds its own reference to the filter, because menu.exec runs an event loop in which a refresh
  // may replace the model. A dismissed menu returns null, which matches neither action.
  const ComPtr<IBaseFilter> target = scene_->Model()[filter].filter;
  QMenu menu;
  QAction* pages = menu.addAction("&Properties...");
  pages->setEnabled(HaveFilterPropertyPage(target.Get(), ppDefault));
  QAction* remove = menu.addAction("&Remove");
  QAction* chosen = menu.exec(screen);
  if (chosen == pages) {
    ShowFilterPropertyPage(nullptr, target.Get(), ppDefault);
  } else if (chosen == remove) {
    Checked(graph_->RemoveFilter(target.Get()), "cannot remove the filter");
  }
  RefreshLater();
}

void GraphEditor::PinMenu(int filter, int pin, QPoint screen) {
  if (ViewOnly()) return;
  // A copy, for the same reason as in FilterMenu: the model may change while the menu is open.
  const PinView view = scene_->Model()[filter].pins[pin];
  QMenu menu;
  QAction* render = menu.addAction("&Render");
  // Only an output pin without a peer can be rendered; a connected one already has its way on.
  render->setEnabled(view.output && view.peerFilter.empty());
  ComPtr<ISpecifyPropertyPages> specify;
  QAction* pages = menu.addAction("&Properties...");
  pages->setEnabled(SUCCEEDED(view.pin.As(std::addressof(specify))));
  QAction* chosen = menu.exec(screen);
  if (chosen == render) {
    Checked(graph_->Render(view.pin.Get()), QString::fromStdString("cannot render " + view.name));
  } else if (chosen == pages) {
    ShowPinPropertyPage(nullptr, view.pin.Get());
  }
  RefreshLater();
}

void GraphEditor::ConnectionMenu(int filter, int pin, QPoint screen) {
  if (ViewOnly()) return;
  const PinView view = scene_->Model()[filter].pins[pin];
  QMenu menu;
  QAction* type = menu.addAction(QString::fromStdString(view.mediaType));
  // The entry only shows the connection's media type and cannot be chosen.
  type->setEnabled(false);
  QAction* disconnect = menu.addAction("&Disconnect");
  if (menu.exec(screen) == disconnect) {
    ComPtr<IPin> peer;
    // Disconnect on the graph releases one pin, so both ends need a call. The peer has to be
    // fetched first, since a disconnected pin no longer knows it.
    if (SUCCEEDED(view.pin->ConnectedTo(&peer)) && peer) {
      graph_->Disconnect(peer.Get());
      Checked(graph_->Disconnect(view.pin.Get()), "cannot disconnect");
    }
  }
  RefreshLater();
}

void GraphEditor::RemoveSelected() {
  if (ViewOnly()) return;
  // The indices stay valid throughout the loop, because removing a filter from the graph leaves
  // the scene's model as it is until the refresh afterwards. A filter that cannot be removed does
  // not keep the others from being tried.
  for (const int index : scene_->SelectedFilters())
    Checked(graph_->RemoveFilter(scene_->Model()[index].filter.Get()), "cannot remove the filter");
  RefreshLater();
}

}  // namespace kinetra::graphedit
