#include "vcl/Classes.h"
#include "vcl/Consts.h"

#include <algorithm>
#include <map>
#include <mutex>

// --- Class descriptions -----------------------------------------------------------

int TEnumInfo::IndexOf(std::string_view name) const {
  for (size_t i = 0; i < Names.size(); ++i)
    if (SameText(Names[i], name)) return static_cast<int>(i);
  return -1;
}

TMetaClass::TMetaClass(std::string name, TClass parent, CreateFn create, std::vector<TPropInfo> props,
                       std::vector<TMethodInfo> methods)
    : name_(std::move(name)), parent_(parent), create_(create), own_(std::move(props)), methods_(std::move(methods)) {
  if (parent_) all_ = parent_->all_;
  for (const TPropInfo& p : own_) {
    auto same = std::find_if(all_.begin(), all_.end(), [&](const TPropInfo* a) { return SameText(a->Name, p.Name); });
    if (same != all_.end())
      *same = &p;  // published again (with its own default): keeps the ancestor's place
    else
      all_.push_back(&p);
  }
}

bool TMetaClass::InheritsFrom(TClass other) const {
  for (TClass c = this; c; c = c->parent_)
    if (c == other) return true;
  return false;
}

TObject* TMetaClass::Create(TComponent* owner) const {
  if (!create_) throw EConvertError("Cannot create an instance of " + name_);
  return create_(owner);
}

const TPropInfo* TMetaClass::FindProperty(std::string_view name) const {
  for (const TPropInfo* p : all_)
    if (SameText(p->Name, name)) return p;
  return nullptr;
}

const TMethodInfo* TMetaClass::FindMethod(std::string_view name) const {
  for (TClass c = this; c; c = c->parent_)
    for (const TMethodInfo& m : c->methods_)
      if (SameText(m.Name, name)) return &m;
  return nullptr;
}

TClass TObject::StaticClass() {
  static const TMetaClass meta("TObject", nullptr, [](TComponent*) -> TObject* { return new TObject(); }, {}, {});
  return &meta;
}

namespace {

struct ClassTable {
  std::mutex lock;
  std::map<std::string, TClass> byName;  // keyed by the upper-case name
};

ClassTable& Classes() {
  static ClassTable table;
  return table;
}

}  // namespace

void RegisterClass(TClass c) {
  ClassTable& t = Classes();
  std::lock_guard guard(t.lock);
  auto [it, inserted] = t.byName.emplace(UpperCase(c->ClassName()), c);
  if (!inserted && it->second != c) throw EConvertError("A class named " + c->ClassName() + " already exists");
}

void RegisterClasses(std::initializer_list<TClass> classes) {
  for (TClass c : classes) RegisterClass(c);
}

void UnRegisterClass(TClass c) {
  ClassTable& t = Classes();
  std::lock_guard guard(t.lock);
  auto it = t.byName.find(UpperCase(c->ClassName()));
  if (it != t.byName.end() && it->second == c) t.byName.erase(it);
}

TClass GetClass(std::string_view name) {
  ClassTable& t = Classes();
  std::lock_guard guard(t.lock);
  auto it = t.byName.find(UpperCase(name));
  return it == t.byName.end() ? nullptr : it->second;
}

TClass FindClass(std::string_view name) {
  TClass c = GetClass(name);
  if (!c) throw EClassNotFound("Class " + std::string(name) + " not found");
  return c;
}

// --- TPersistent ------------------------------------------------------------------

void TPersistent::Assign(TPersistent* source) {
  if (source)
    source->AssignTo(this);
  else
    AssignError(nullptr);
}

void TPersistent::AssignTo(TPersistent* dest) { dest->AssignError(this); }

void TPersistent::AssignError(TPersistent* source) {
  throw EConvertError("Cannot assign a " + (source ? source->ClassName() : std::string("nil")) + " to a " +
                      ClassName());
}

void TPersistent::DefineProperties(TFiler&) {}

// --- TComponent -------------------------------------------------------------------

TComponent::TComponent(TComponent* owner) {
  if (owner) owner->InsertComponent(this);
}

TComponent::~TComponent() {
  Destroying();
  while (!freeNotifies_.empty()) {
    TComponent* other = freeNotifies_.back();
    freeNotifies_.pop_back();
    std::erase(other->freeNotifies_, this);
    other->Notification(this, opRemove);
  }
  DestroyComponents();
  if (owner_) owner_->RemoveComponent(this);
}

void TComponent::Destroying() {
  if (state_.Contains(csDestroying)) return;
  state_.Include(csDestroying);
  for (TComponent* c : components_) c->Destroying();
}

void TComponent::DestroyComponents() {
  while (!components_.empty()) {
    // Removal is announced, so that siblings holding a reference forget it before the
    // component goes.
    TComponent* c = components_.back();
    RemoveComponent(c);
    delete c;
  }
}

TComponent* TComponent::GetComponent(int index) const {
  if (index < 0 || index >= GetComponentCount()) throw EListError(Format(SListIndexError, index));
  return components_[static_cast<size_t>(index)];
}

int TComponent::GetComponentIndex() const {
  if (!owner_) return -1;
  auto it = std::find(owner_->components_.begin(), owner_->components_.end(), this);
  return static_cast<int>(it - owner_->components_.begin());
}

TComponent* TComponent::FindComponent(std::string_view name) const {
  if (name.empty()) return nullptr;
  for (TComponent* c : components_)
    if (SameText(c->name_, name)) return c;
  return nullptr;
}

void TComponent::ValidateRename(TComponent* component, std::string_view currentName, std::string_view newName) {
  if (component && !SameText(currentName, newName) && FindComponent(newName))
    throw EComponentError("A component named " + std::string(newName) + " already exists");
}

void TComponent::SetName(const std::string& name) {
  if (name == name_) return;
  if (!name.empty() && !IsValidIdent(name)) throw EComponentError("'" + name + "' is not a valid component name");
  if (owner_)
    owner_->ValidateRename(this, name_, name);
  else
    ValidateRename(nullptr, name_, name);
  name_ = name;
}

void TComponent::InsertComponent(TComponent* component) {
  if (component->owner_) component->owner_->RemoveComponent(component);
  ValidateRename(component, {}, component->name_);
  Insert(component);
  Notification(component, opInsert);
}

void TComponent::RemoveComponent(TComponent* component) {
  Notification(component, opRemove);
  Remove(component);
}

void TComponent::Insert(TComponent* component) {
  components_.push_back(component);
  component->owner_ = this;
}

void TComponent::Remove(TComponent* component) {
  std::erase(components_, component);
  component->owner_ = nullptr;
}

void TComponent::SetDesigning(bool value, bool setChildren) {
  value ? state_.Include(csDesigning) : state_.Exclude(csDesigning);
  if (setChildren)
    for (TComponent* c : components_) c->SetDesigning(value, true);
}

void TComponent::FreeNotification(TComponent* component) {
  if (!component || component == this) return;
  if (std::find(freeNotifies_.begin(), freeNotifies_.end(), component) == freeNotifies_.end())
    freeNotifies_.push_back(component);
  if (std::find(component->freeNotifies_.begin(), component->freeNotifies_.end(), this) ==
      component->freeNotifies_.end())
    component->freeNotifies_.push_back(this);
  state_.Include(csFreeNotification);
  component->state_.Include(csFreeNotification);
}

void TComponent::RemoveFreeNotification(TComponent* component) {
  if (!component) return;
  std::erase(freeNotifies_, component);
  std::erase(component->freeNotifies_, this);
  if (freeNotifies_.empty()) state_.Exclude(csFreeNotification);
  if (component->freeNotifies_.empty()) component->state_.Exclude(csFreeNotification);
}

void TComponent::GetChildren(const std::function<void(TComponent*)>& proc, TComponent* root) {
  if (root != this) return;
  for (TComponent* c : std::vector<TComponent*>(components_))
    if (!c->HasParent()) proc(c);
}

void TComponent::SetParentComponent(TComponent*) {}

void TComponent::Loaded() { state_.Exclude(csLoading); }

HRESULT TComponent::QueryInterface(REFIID, void** obj) {
  if (!obj) return E_POINTER;
  *obj = nullptr;
  return E_NOINTERFACE;
}

void TComponent::Notification(TComponent* component, TOperation operation) {
  if (operation == opRemove && component) RemoveFreeNotification(component);
  // Owned components hear of every insertion into and removal from their owner; a copy,
  // because a handler may free components.
  std::vector<TComponent*> snapshot(components_);
  for (auto it = snapshot.rbegin(); it != snapshot.rend(); ++it)
    if (std::find(components_.begin(), components_.end(), *it) != components_.end())
      (*it)->Notification(component, operation);
}
