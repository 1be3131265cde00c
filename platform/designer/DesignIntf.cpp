/*
 * Keeps one process-wide registry of palette components and property editors, and provides the
 * default behaviour of the editors themselves. Registrations are stamped with the package set by
 * BeginPackage, or with null outside such a pair, and WithdrawPackage later removes those with a
 * given stamp. GetPropertyEditor searches the registry for the newest editor that fits the first
 * selected component and the object its property currently holds. BeginPackage must therefore run
 * before a plug-in registers anything, and EndPackage after it.
 */
#include "designer/DesignIntf.h"

#include "vcl/SysUtils.h"

namespace {

struct EditorRegistration {
  TClass PropertyType;
  TClass ComponentClass;
  std::string PropertyName;
  TPropertyEditorClass EditorClass;
  const void* Package;
};

struct Registry {
  std::vector<TPaletteEntry> Palette;
  // Must grow and shrink together with Palette, since WithdrawPackage matches the two by index.
  std::vector<const void*> PalettePackages;  // parallel to Palette
  std::vector<EditorRegistration> Editors;
  const void* Package = nullptr;
};

Registry& Reg() {
  // Created on first use, so a registration made during static initialisation still finds it
  // constructed.
  static Registry registry;
  return registry;
}

// The class an editor is looked up by: an object property's object's, else none.
TClass PropertyClass(TPersistent* component, const TPropInfo* prop) {
  if (prop->Kind != tkClass || !prop->GetObject) return nullptr;
  TPersistent* object = prop->GetObject(component);
  return object ? object->ClassType() : nullptr;
}

}  // namespace

TPropertyEditor::TPropertyEditor(IDesigner* designer, std::vector<TPersistent*> components, const TPropInfo* prop)
    : designer_(designer), components_(std::move(components)), prop_(prop) {}

TPropertyAttributes TPropertyEditor::GetAttributes() { return {paMultiSelect, paRevertable}; }

void TPropertyEditor::Edit() {}

std::string TPropertyEditor::GetValue() {
  TPersistent* c = GetComponent(0);
  switch (prop_->Kind) {
    case tkString:
      return prop_->GetStr(c);
    case tkBoolean:
      return prop_->GetOrd(c) ? "True" : "False";
    case tkInteger:
      return std::to_string(prop_->GetOrd(c));
    case tkEnumeration: {
      int64_t v = prop_->GetOrd(c);
      // A value without a name is shown as its number: with three names, 1 shows the second name
      // and 5 shows "5".
      return v >= 0 && v < static_cast<int64_t>(prop_->Enum->Names.size()) ? prop_->Enum->Names[v] : std::to_string(v);
    }
    case tkComponent: {
      TComponent* ref = prop_->GetComponent(c);
      return ref ? ref->GetName() : std::string();
    }
    case tkMethod:
      return prop_->GetMethodName(c);
    default:
      return {};
  }
}

LONG_PTR TPropertyEditor::GetOrdValue() const {
  TPersistent* c = GetComponent(0);
  switch (prop_->Kind) {
    case tkClass:
      return reinterpret_cast<LONG_PTR>(prop_->GetObject(c));
    case tkComponent:
      return reinterpret_cast<LONG_PTR>(prop_->GetComponent(c));
    case tkBoolean:
    case tkInteger:
    case tkEnumeration:
    // Sets have an ordinal here, although GetValue returns empty text for them.
    case tkSet:
      return static_cast<LONG_PTR>(prop_->GetOrd(c));
    default:
      return 0;
  }
}

TPropertyAttributes TClassProperty::GetAttributes() { return {paMultiSelect, paSubProperties, paReadOnly}; }

std::string TClassProperty::GetValue() {
  TPersistent* object = GetPropInfo()->GetObject(GetComponent(0));
  return object ? "(" + object->ClassName() + ")" : std::string();
}

void RegisterComponents(const std::string& page, std::initializer_list<TClass> classes) {
  Registry& r = Reg();
  for (TClass c : classes) {
    RegisterClass(c);
    r.Palette.push_back({page, c});
    r.PalettePackages.push_back(r.Package);
  }
}

void RegisterPropertyEditor(TClass propertyType, TClass componentClass, const std::string& propertyName,
                            TPropertyEditorClass editorClass) {
  Registry& r = Reg();
  r.Editors.push_back({propertyType, componentClass, propertyName, std::move(editorClass), r.Package});
}

const std::vector<TPaletteEntry>& PaletteEntries() { return Reg().Palette; }

std::unique_ptr<TPropertyEditor> GetPropertyEditor(IDesigner* designer, std::vector<TPersistent*> components,
                                                   const TPropInfo* prop) {
  if (components.empty() || !prop) return nullptr;
  TPersistent* first = components.front();
  TClass type = PropertyClass(first, prop);
  // Properties of other kinds, and object properties that are null at the moment, have no class to
  // match and so get no editor.
  if (!type) return nullptr;
  const std::vector<EditorRegistration>& editors = Reg().Editors;
  // Searching backwards lets the latest matching registration win, even over a more specific
  // earlier one.
  for (auto it = editors.rbegin(); it != editors.rend(); ++it) {
    if (!type->InheritsFrom(it->PropertyType)) continue;
    if (it->ComponentClass && !first->InheritsFrom(it->ComponentClass)) continue;
    if (!it->PropertyName.empty() && !SameText(it->PropertyName, prop->Name)) continue;
    // The selection is moved only now, once a match is certain; first remains usable because it is
    // a copy of the pointer.
    return it->EditorClass(designer, std::move(components), prop);
  }
  return nullptr;
}

TComponent* CreateComponent(TClass componentClass, TComponent* owner, bool designing) {
  auto* component = dynamic_cast<TComponent*>(componentClass->Create(owner));
  if (!component) throw EComponentError("Cannot create a " + componentClass->ClassName() + " as a component");
  // Design state is set after Create returns, so the constructor runs without it.
  if (designing) component->SetDesigning(true);
  return component;
}

namespace kinetra::designer {

void BeginPackage(const void* tag) { Reg().Package = tag; }

void EndPackage() { Reg().Package = nullptr; }

void WithdrawPackage(const void* tag) {
  Registry& r = Reg();
  // Going from the end means an erase shifts only entries already visited.
  for (size_t i = r.Palette.size(); i-- > 0;) {
    if (r.PalettePackages[i] != tag) continue;
    UnRegisterClass(r.Palette[i].Class);
    r.Palette.erase(r.Palette.begin() + static_cast<ptrdiff_t>(i));
    r.PalettePackages.erase(r.PalettePackages.begin() + static_cast<ptrdiff_t>(i));
  }
  // This destroys the stored editor factories, whose code may belong to the plug-in, so withdraw a
  // package before unloading it.
  std::erase_if(r.Editors, [tag](const EditorRegistration& e) { return e.Package == tag; });
}

}  // namespace kinetra::designer
