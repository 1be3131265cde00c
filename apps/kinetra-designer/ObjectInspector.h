// The object inspector: the Name and the published properties of the selected component,
// each with an editor for its kind. Booleans, enumerations and component references (the
// form's components of the property's class) are combo boxes; integers, strings and
// callbacks (the name of the form's method they are bound to) are line edits committed with
// Enter or on leaving them; sets expand into check boxes of their elements; object
// properties show the registered property editor's value, with a "..." button that opens
// its dialog when it has one (paDialog), and otherwise expand into the object's own
// properties. Every editor widget is named after the property's dotted path
// ("VMROptions.Mode"; a set's elements "Anchors.akLeft"), which tests use to find it.
// User-interface thread.
#pragma once

#include <QTreeWidget>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "FormDocument.h"
#include "designer/DesignIntf.h"

class TObjectInspector : public QTreeWidget {
 public:
  // designer: told of every change made here (IDesigner::Modified), and handed to the
  // property editors.
  TObjectInspector(TFormDocument& document, IDesigner& designer, QWidget* parent);

  // Shows the component's properties (null: nothing).
  void Inspect(TComponent* component);
  TComponent* Inspected() const { return component_; }
  // Shows the values again (after the component changed elsewhere); the editors are made
  // anew, so widgets found before are gone once the event loop has run.
  void Refresh();

  // The text of the last value that could not be set (with the reason), or "".
  const std::string& LastError() const { return lastError_; }
  // Called with the reason when a typed value is refused or an editor's dialog failed.
  std::function<void(const std::string&)> OnError;

 private:
  void AddProperties(QTreeWidgetItem* parent, TObject* instance, const std::string& prefix);
  void AddProperty(QTreeWidgetItem* parent, TObject* instance, const TPropInfo& prop, const std::string& path);
  void AddObject(QTreeWidgetItem* item, TObject* instance, const TPropInfo& prop, const std::string& path);
  void AddSet(QTreeWidgetItem* item, TObject* instance, const TPropInfo& prop, const std::string& path);
  QWidget* ComboEditor(TObject* instance, const TPropInfo& prop, const std::string& path);
  QWidget* LineEditor(TObject* instance, const TPropInfo& prop, const std::string& path);
  QWidget* NameEditor();
  // Runs a change; reports what it raises, and tells the designer otherwise.
  void Apply(const std::function<void()>& change);
  void Fail(const std::string& reason);

  TFormDocument& document_;
  IDesigner& designer_;
  TComponent* component_ = nullptr;
  std::vector<std::unique_ptr<TPropertyEditor>> editors_;
  std::string lastError_;
};
