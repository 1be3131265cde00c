/*
 * Connects the palette, the design surface and the inspector around one document. A checked
 * palette button gives the surface a pending class; the surface reports drops, selections and
 * changes back through callbacks, which feed the inspector and Modified. Components are referred
 * to by plain pointers, so the views must let go of a form before it is replaced and be reloaded
 * afterwards. Run works on a separate copy held in running_, and both its closing and the refresh
 * after a change are deferred to the event loop.
 */
#include "DesignerWindow.h"

#include <QAction>
#include <QButtonGroup>
#include <QCloseEvent>
#include <QDockWidget>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QScrollArea>
#include <QStatusBar>
#include <QTabWidget>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>

#include <exception>

#include "Kinetra/DSUtil/ErrorCheck.h"
#include "Kinetra/Kinetra/FilterGraph.h"
#include "designer/DesignPackage.h"
#include "win32/Unicode.h"

namespace {

// The first in the form's component order, or null when it has none. The form owns the result.
TFilterGraph* FirstGraph(TForm* form) {
  for (int i = 0; i < form->GetComponentCount(); ++i)
    if (auto* graph = dynamic_cast<TFilterGraph*>(form->GetComponent(i))) return graph;
  return nullptr;
}

}  // namespace

// The surface and inspector exist before the callbacks and the palette that use them. ShowDocument
// comes last because its selection reaches the inspector through OnSelected.
TDesignerWindow::TDesignerWindow(QWidget* parent) : QMainWindow(parent) {
  setObjectName("Designer");
  auto* scroll = new QScrollArea;
  surface_ = new TFormSurface(document_, scroll);
  scroll->setWidget(surface_);
  setCentralWidget(scroll);
  inspector_ = new TObjectInspector(document_, *this, nullptr);
  auto* dock = new QDockWidget("Object Inspector", this);
  dock->setObjectName("InspectorDock");
  dock->setWidget(inspector_);
  addDockWidget(Qt::RightDockWidgetArea, dock);
  surface_->OnSelected = [this](TComponent* component) { inspector_->Inspect(component); };
  surface_->OnModified = [this] { Modified(); };
  // The surface has already cleared its pending class when this runs, so unchecking just releases
  // the buttons and their toggled handlers find nothing to clear.
  surface_->OnDropped = [this](TComponent*) {
    for (QToolButton* button : palette_->findChildren<QToolButton*>()) button->setChecked(false);
  };
  inspector_->OnError = [this](const std::string& reason) { Report(reason); };
  BuildPalette();
  BuildMenus();
  ShowDocument();
}

// The running form goes first because its callbacks hold this window. Qt would delete the child
// widgets only in the base class destructor, after document_ is gone, hence the explicit deletes.
TDesignerWindow::~TDesignerWindow() {
  running_.reset();
  // The inspector's editors and the surface refer to the document's components.
  delete inspector_;
  delete centralWidget();
}

void TDesignerWindow::BuildPalette() {
  auto* bar = new QToolBar("Palette", this);
  bar->setObjectName("PaletteBar");
  palette_ = new QTabWidget;
  palette_->setObjectName("Palette");
  auto* group = new QButtonGroup(palette_);
  // An exclusive group would not let the user uncheck the last button, and so cancel a drop. The
  // toggled handler keeps to one checked button itself.
  group->setExclusive(false);
  for (const TPaletteEntry& entry : PaletteEntries()) {
    QToolBar* page = nullptr;
    // A page is recognised by its tab title, so entries that name the same page share it. The cast
    // holds because the tabs added here are tool bars.
    for (int i = 0; i < palette_->count(); ++i)
      if (palette_->tabText(i) == QString::fromStdString(entry.Page)) page = static_cast<QToolBar*>(palette_->widget(i));
    if (!page) {
      page = new QToolBar;
      page->setObjectName(QString::fromStdString("Page" + entry.Page));
      palette_->addTab(page, QString::fromStdString(entry.Page));
    }
    auto* button = new QToolButton;
    const QString name = QString::fromStdString(entry.Class->ClassName());
    button->setObjectName(name);
    button->setToolTip(name);
    button->setText(name);
    button->setIcon(QPixmap::fromImage(PaletteImage(entry.Class)));
    button->setIconSize(QSize(24, 24));
    button->setCheckable(true);
    group->addButton(button);
    TClass componentClass = entry.Class;
    // With A checked, pressing B first unchecks A, whose handler clears the pending class, and
    // then B's class is set. The comparison keeps an unchecked button from clearing a class that
    // is not its own.
    connect(button, &QToolButton::toggled, this, [this, button, componentClass, group](bool on) {
      if (!on) {
        if (surface_->PendingClass() == componentClass) surface_->SetPendingClass(nullptr);
        return;
      }
      for (QAbstractButton* other : group->buttons())
        if (other != button) other->setChecked(false);
      surface_->SetPendingClass(componentClass);
    });
    page->addWidget(button);
  }
  bar->addWidget(palette_);
  bar->addSeparator();
  bar->addWidget(new QLabel(" Run plays: "));
  media_ = new QLineEdit;
  media_->setObjectName("RunMedia");
  media_->setPlaceholderText("media file");
  // Taken over when Return is pressed or the field loses focus, not on each keystroke.
  connect(media_, &QLineEdit::editingFinished, this, [this] { runMedia_ = media_->text().toStdString(); });
  bar->addWidget(media_);
  addToolBar(bar);
}

void TDesignerWindow::BuildMenus() {
  QMenu* file = menuBar()->addMenu("&File");
  file->addAction("&New", QKeySequence::New, this, [this] { NewForm(); });
  file->addAction("&Open...", QKeySequence::Open, this, [this] {
    const QString name = QFileDialog::getOpenFileName(this, "Open form", {}, "Forms (*.kform);;All files (*)");
    if (!name.isEmpty()) OpenForm(name.toStdString());
  });
  // Captures nothing but this, so the menu actions can keep copies of it after BuildMenus returns.
  // An empty name means the dialog was cancelled.
  auto saveAs = [this](TStreamOriginalFormat format) {
    const QString name = QFileDialog::getSaveFileName(this, "Save form", QString::fromStdString(document_.FileName()),
                                                      "Forms (*.kform);;All files (*)");
    if (!name.isEmpty()) SaveForm(name.toStdString(), format);
  };
  file->addAction("&Save", QKeySequence::Save, this, [this, saveAs] {
    // A form that has no file yet goes through the dialog; otherwise it is written back in the
    // format it was last read or saved in.
    if (document_.FileName().empty())
      saveAs(document_.Format());
    else
      SaveForm(document_.FileName(), document_.Format());
  });
  file->addAction("Save As &Text...", this, [saveAs] { saveAs(sofText); });
  file->addAction("Save As &Binary...", this, [saveAs] { saveAs(sofBinary); });
  file->addSeparator();
  file->addAction("&Quit", QKeySequence::Quit, this, [this] { close(); });
  QMenu* run = menuBar()->addMenu("&Run");
  QAction* start = run->addAction("&Run", QKeySequence(Qt::Key_F9), this, [this] { Run(); });
  start->setObjectName("RunAction");
}

// Relies on BuildPalette giving each button its class name as object name.
QToolButton* TDesignerWindow::PaletteButton(const std::string& className) const {
  return palette_->findChild<QToolButton*>(QString::fromStdString(className));
}

// Reload comes before Select: it drops a selection left over from the former form, comparing
// addresses without following them, and then the new root is selected.
void TDesignerWindow::ShowDocument() {
  surface_->Reload();
  surface_->Select(document_.Root());
  modified_ = false;
  UpdateTitle();
}

// The inspector and the surface let go of the old components before New frees them.
void TDesignerWindow::NewForm() {
  StopRun();
  inspector_->Inspect(nullptr);
  surface_->Select(nullptr);
  document_.New();
  ShowDocument();
}

// The surface keeps its selection during the attempt, so a failure can give it back to the
// inspector. A run is ended either way.
bool TDesignerWindow::OpenForm(const std::string& fileName) {
  StopRun();
  inspector_->Inspect(nullptr);
  try {
    document_.Open(fileName);
  } catch (const std::exception& e) {
    // The form is kept as it was, with its changes.
    inspector_->Inspect(surface_->Selection());
    Report("Cannot open " + fileName + ": " + e.what());
    return false;
  }
  ShowDocument();
  statusBar()->showMessage(QString::fromStdString("Opened " + fileName));
  return true;
}

bool TDesignerWindow::SaveForm(const std::string& fileName, TStreamOriginalFormat format) {
  try {
    document_.Save(fileName, format);
  } catch (const std::exception& e) {
    Report("Cannot save " + fileName + ": " + e.what());
    return false;
  }
  // Reached only when Save did not throw, so a failed save leaves the form marked as changed.
  modified_ = false;
  UpdateTitle();
  statusBar()->showMessage(QString::fromStdString("Saved " + fileName));
  return true;
}

// Sets the field itself because setText does not emit editingFinished.
void TDesignerWindow::SetRunMedia(const std::string& fileName) {
  runMedia_ = fileName;
  media_->setText(QString::fromStdString(fileName));
}

// Does nothing but succeed when a form is already running. Otherwise it creates the copy, adds its
// handlers, tells OnRunCreated, shows the form and then plays. An exception from any of these
// steps frees the copy and is reported; OnRunEnded is not called then.
bool TDesignerWindow::Run() {
  if (running_) return true;
  try {
    running_ = document_.CreateRunning();
    TFilterGraph* graph = FirstGraph(running_.get());
    if (graph) {
      // The form's own handler is kept and called first. The form pointer is only compared, so
      // that OnRunComplete is called for the copy that is still running.
      graph->OnGraphComplete = [this, form = running_.get(), kept = graph->OnGraphComplete](
                                   TObject* sender, HRESULT result, IBaseFilter* renderer) {
        if (kept) kept(sender, result, renderer);
        if (running_.get() == form && OnRunComplete) OnRunComplete();
      };
    }
    // caNone from the form's own handler refuses the close, and the run goes on. Otherwise the
    // action is forced to caHide, because running_ owns the form and it must not free itself.
    running_->OnClose = [this, kept = running_->OnClose](TObject* sender, TForm::TCloseAction& action) {
      if (kept) kept(sender, action);
      if (action == TForm::caNone) return;
      // The form is freed once its close message has been handled.
      action = TForm::caHide;
      QTimer::singleShot(0, this, [this] { StopRun(); });
    };
    if (OnRunCreated) OnRunCreated(running_.get());
    running_->Show();
    if (!runMedia_.empty()) {
      // Thrown inside the try block, so a missing graph closes the form that is already showing,
      // as a failed render does.
      if (!graph) throw Exception("The form has no TFilterGraph to play " + runMedia_ + " in");
      if (!graph->GetActive()) graph->SetActive(true);
      const HRESULT hr = graph->RenderFile(kinetra::Utf8ToUtf16(runMedia_));
      if (FAILED(hr)) throw Exception("Cannot play " + runMedia_ + ": " + GetErrorString(hr));
      if (!graph->Play()) throw Exception("Cannot play " + runMedia_);
    }
  } catch (const std::exception& e) {
    running_.reset();
    Report(std::string("Run failed: ") + e.what());
    return false;
  }
  statusBar()->showMessage("Running");
  return true;
}

// The form is gone before OnRunEnded is called, so a listener sees Running() as null and may start
// another run. With nothing running it returns at once, so a late timer from OnClose does no harm.
void TDesignerWindow::StopRun() {
  if (!running_) return;
  running_.reset();
  statusBar()->showMessage("Run ended");
  if (OnRunEnded) OnRunEnded();
}

// The title changes at once, the views later: three changes made in one event handler lead to a
// single refresh.
void TDesignerWindow::Modified() {
  modified_ = true;
  UpdateTitle();
  if (refreshQueued_) return;
  // The change may come from an editor whose widget or property editor is still running.
  refreshQueued_ = true;
  QTimer::singleShot(0, this, [this] {
    // Cleared before the refresh, so a change reported during it queues another one.
    refreshQueued_ = false;
    surface_->Reload();
    inspector_->Refresh();
  });
}

void TDesignerWindow::Report(const std::string& reason) {
  statusBar()->showMessage(QString::fromStdString(reason));
  if (OnError) OnError(reason);
}

void TDesignerWindow::UpdateTitle() {
  const std::string name = document_.FileName().empty() ? "untitled" : document_.FileName();
  setWindowTitle(QString::fromStdString("Kinetra Designer - " + name + (modified_ ? " *" : "")));
}

// The running form is a window of its own and would otherwise stay open after the designer's
// closes.
void TDesignerWindow::closeEvent(QCloseEvent* event) {
  StopRun();
  event->accept();
}
