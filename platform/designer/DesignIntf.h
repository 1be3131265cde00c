// The designer host's interfaces for design-time plug-ins: the component palette
// (RegisterComponents), property editors (RegisterPropertyEditor, TPropertyEditor,
// TClassProperty) and the designer a property editor reports to (IDesigner::Modified).
//
// A plug-in calls the registration functions from its Register entry point, which the host
// calls once after loading it (DesignPackage.h); what a plug-in registers is withdrawn when
// the host unloads it. Everything here runs on the user-interface thread; nothing is locked.
#pragma once

#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "vcl/Classes.h"
#include "win32/Types.h"

// How the object inspector shows and edits a property.
enum TPropertyAttribute {
  paValueList,      // the editor lists values (GetValues)
  paSubProperties,  // the property expands into its own published properties
  paDialog,         // an ellipsis button calls Edit
  paMultiSelect,    // the property is shown when several components are selected
  paReadOnly,       // the value text cannot be typed in
  paRevertable,     // the property can be reset to its inherited value
};
KINETRA_ENUM_NAMES(TPropertyAttribute, "paValueList", "paSubProperties", "paDialog", "paMultiSelect", "paReadOnly",
                   "paRevertable");
using TPropertyAttributes = TSet<TPropertyAttribute>;

// The designer of the form whose components are being edited.
class IDesigner {
 public:
  virtual ~IDesigner() = default;
  // The form changed: the host marks it for saving and refreshes what it shows.
  virtual void Modified() = 0;
};

// Edits one published property of the selected components. The host creates an editor
// for each property it shows (GetPropertyEditor); an editor holds no state of its own.
class TPropertyEditor {
 public:
  // components: the selection, at least one; the first is the one read and written.
  TPropertyEditor(IDesigner* designer, std::vector<TPersistent*> components, const TPropInfo* prop);
  virtual ~TPropertyEditor() = default;
  TPropertyEditor(const TPropertyEditor&) = delete;
  TPropertyEditor& operator=(const TPropertyEditor&) = delete;

  virtual TPropertyAttributes GetAttributes();
  // Opens the editor's dialog (paDialog); by default nothing.
  virtual void Edit();
  // The text the object inspector shows.
  virtual std::string GetValue();

  IDesigner& Designer() const { return *designer_; }
  int PropCount() const { return static_cast<int>(components_.size()); }
  // The index-th selected component (0 is the first).
  TPersistent* GetComponent(int index) const { return components_.at(static_cast<size_t>(index)); }
  const TPropInfo* GetPropInfo() const { return prop_; }
  const std::string& GetName() const { return prop_->Name; }
  // The first component's value: an ordinal, or the address of an object or component.
  LONG_PTR GetOrdValue() const;

 private:
  IDesigner* designer_;
  std::vector<TPersistent*> components_;
  const TPropInfo* prop_;
};

// The editor of properties that hold an object (tkClass): shows "(ClassName)" and expands
// into the object's own properties.
class TClassProperty : public TPropertyEditor {
 public:
  using TPropertyEditor::TPropertyEditor;

  TPropertyAttributes GetAttributes() override;
  std::string GetValue() override;
};

// Creates an editor of a registered class.
using TPropertyEditorClass =
    std::function<std::unique_ptr<TPropertyEditor>(IDesigner*, std::vector<TPersistent*>, const TPropInfo*)>;

template <class E>
TPropertyEditorClass PropertyEditorClass() {
  return [](IDesigner* d, std::vector<TPersistent*> c, const TPropInfo* p) -> std::unique_ptr<TPropertyEditor> {
    return std::make_unique<E>(d, std::move(c), p);
  };
}

// Puts the classes on the palette page in this order (after what the page holds) and
// makes them findable by name for form reading.
void RegisterComponents(const std::string& page, std::initializer_list<TClass> classes);
// Registers the editor for properties of that type (an object property's class or a
// descendant of it) on components of componentClass or a descendant (null: every class)
// named propertyName (ASCII case-insensitive; empty: every name). A later registration
// wins over an earlier one that matches as well.
void RegisterPropertyEditor(TClass propertyType, TClass componentClass, const std::string& propertyName,
                            TPropertyEditorClass editorClass);

// Host side.
struct TPaletteEntry {
  std::string Page;
  TClass Class;
};
// The registered components, in registration order.
const std::vector<TPaletteEntry>& PaletteEntries();
// The editor for the property of the selection (the first component decides), or null when
// no registered editor matches it.
std::unique_ptr<TPropertyEditor> GetPropertyEditor(IDesigner* designer, std::vector<TPersistent*> components,
                                                   const TPropInfo* prop);
// Creates a component of the class with its owner, in design state when designing is true
// (its Loaded and its property setters then keep to stored values, as the class documents).
TComponent* CreateComponent(TClass componentClass, TComponent* owner, bool designing);

namespace kinetra::designer {
// Registrations made from now on belong to the package tag (0: the host's own).
void BeginPackage(const void* tag);
void EndPackage();
// Withdraws what the package registered.
void WithdrawPackage(const void* tag);
}  // namespace kinetra::designer
