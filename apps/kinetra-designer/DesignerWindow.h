// The designer's main window: the component palette (a tab per registered page with a
// button per class, showing its palette bitmap), the design surface of the form, the object
// inspector, the file commands (forms in the text or binary format) and Run, which shows a
// running copy of the form and returns to the designer when that is closed. The window is
// the designer the property editors report to. User-interface thread.
#pragma once

#include <QMainWindow>

#include <functional>
#include <memory>
#include <string>

#include "FormDocument.h"
#include "FormSurface.h"
#include "ObjectInspector.h"
#include "designer/DesignIntf.h"
#include "win32/Types.h"

class QLineEdit;
class QTabWidget;
class QToolButton;

class TDesignerWindow : public QMainWindow, public IDesigner {
 public:
  // Shows the palette of what is registered now (load the plug-ins first).
  explicit TDesignerWindow(QWidget* parent = nullptr);
  ~TDesignerWindow() override;

  TFormDocument& Document() { return document_; }
  TFormSurface* Surface() const { return surface_; }
  TObjectInspector* Inspector() const { return inspector_; }
  // The palette button of a class, or null.
  QToolButton* PaletteButton(const std::string& className) const;

  // File commands; false with the reason in the status bar (and on OnError) on failure.
  void NewForm();
  bool OpenForm(const std::string& fileName);
  bool SaveForm(const std::string& fileName, TStreamOriginalFormat format);

  // The media file Run renders in the form's first filter graph and plays (empty: none;
  // the graphs then do what their components do when the form is created).
  void SetRunMedia(const std::string& fileName);
  const std::string& RunMedia() const { return runMedia_; }
  // Shows a running copy of the form; false with the reason when it cannot be created or
  // the media file cannot be played (nothing is left running then).
  bool Run();
  // The running form, or null.
  TForm* Running() const { return running_.get(); }
  // Closes the running form (as its window's close does).
  void StopRun();
  // Called with the running form once it is created, before it is shown and plays.
  std::function<void(TForm*)> OnRunCreated;
  // Called when a run ended, by StopRun or by closing the running form's window.
  std::function<void()> OnRunEnded;
  // Called when the running form's first graph has played to its end.
  std::function<void()> OnRunComplete;
  // Called with the reason of a failed command.
  std::function<void(const std::string&)> OnError;

  bool IsModified() const { return modified_; }

  // IDesigner
  void Modified() override;

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void BuildPalette();
  void BuildMenus();
  void Report(const std::string& reason);
  void UpdateTitle();
  // Shows the document's form afresh (after New and Open).
  void ShowDocument();

  TFormDocument document_;
  TFormSurface* surface_ = nullptr;
  TObjectInspector* inspector_ = nullptr;
  QTabWidget* palette_ = nullptr;
  QLineEdit* media_ = nullptr;
  std::unique_ptr<TForm> running_;
  std::string runMedia_;
  bool modified_ = false;
  bool refreshQueued_ = false;
};
