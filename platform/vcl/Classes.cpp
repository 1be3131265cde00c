/*
 * Builds the run-time descriptions of classes, keeps the registry that finds a class by name, and
 * gives components their ownership, names and notifications. A description merges its parent's
 * property list when constructed, so lookups search one list, while methods are searched class by
 * class up the ancestors. Insertion and removal both pass through Notification, which drops
 * free-notification links and then forwards to the owned components that can react. The registry
 * has its own lock; the component tree has none. An insertion is announced after the lists change,
 * a removal before they do, so the component concerned is in its owner's lists at both moments.
 */
#include "vcl/Classes.h"
#include "vcl/Consts.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <typeinfo>
#include <utility>

// --- Class descriptions -----------------------------------------------------------

int TEnumInfo::IndexOf(std::string_view name) const {
  for (size_t i = 0; i < Names.size(); ++i)
    if (SameText(Names[i], name)) return static_cast<int>(i);
  return -1;
}

TMetaClass::TMetaClass(std::string name, TClass parent, CreateFn create, std::vector<TPropInfo> props,
                       std::vector<TMethodInfo> methods, const std::type_info* type, bool declaresNotification)
    : name_(std::move(name)),
      parent_(parent),
      create_(create),
      own_(std::move(props)),
      methods_(std::move(methods)),
      type_(type) {
  // The first class declaring Notification introduces it; a later one replaces it.
  declaresNotification_ = declaresNotification || (parent_ && parent_->declaresNotification_);
  // True once Notification is declared a second time along a chain of ancestors. If class A
  // introduces it, A has false; a child B that declares it too gets true, and a child of B that
  // declares nothing inherits true.
  replacesNotification_ = parent_ && (parent_->replacesNotification_ || (declaresNotification && parent_->declaresNotification_));
  // The list holds pointers into the own_ vectors of this class and its ancestors, so those
  // vectors must not change or go away once a description exists.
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
  // A class registered without a create function can be described and looked up, but asking for an
  // instance raises.
  if (!create_) throw EConvertError("Cannot create an instance of " + name_);
  return create_(owner);
}

const TPropInfo* TMetaClass::FindProperty(std::string_view name) const {
  for (const TPropInfo* p : all_)
    if (SameText(p->Name, name)) return p;
  return nullptr;
}

const TMethodInfo* TMetaClass::FindMethod(std::string_view name) const {
  // The search starts at the most derived class, so a method published again under the same name
  // hides its ancestor's.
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
  // Built on first use, so classes can be registered from static initialisers whatever order the
  // source files are initialised in.
  static ClassTable table;
  return table;
}

}  // namespace

void RegisterClass(TClass c) {
  ClassTable& t = Classes();
  std::lock_guard guard(t.lock);
  // emplace leaves an existing entry alone. Registering the same description twice is therefore
  // harmless, while a different class whose name differs at most in case raises and the first one
  // stays.
  auto [it, inserted] = t.byName.emplace(UpperCase(c->ClassName()), c);
  if (!inserted && it->second != c) throw EConvertError("A class named " + c->ClassName() + " already exists");
}

void RegisterClasses(std::initializer_list<TClass> classes) {
  // The lock is taken anew for each class. If one raises, those before it in the list stay
  // registered.
  for (TClass c : classes) RegisterClass(c);
}

void UnRegisterClass(TClass c) {
  ClassTable& t = Classes();
  std::lock_guard guard(t.lock);
  auto it = t.byName.find(UpperCase(c->ClassName()));
  // The entry goes only if it belongs to this very description, so a class refused for a name
  // clash cannot remove the one that holds the name.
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

// Reached when no class of the source overrides it for this destination. The error is raised by
// the destination, which makes the message read source first and destination second.
void TPersistent::AssignTo(TPersistent* dest) { dest->AssignError(this); }

void TPersistent::AssignError(TPersistent* source) {
  throw EConvertError("Cannot assign a " + (source ? source->ClassName() : std::string("nil")) + " to a " +
                      ClassName());
}

void TPersistent::DefineProperties(TFiler&) {}

// --- TComponent -------------------------------------------------------------------

TComponent::TComponent(TComponent* owner) {
  // Runs before any descendant's constructor, so the owner is handed an object that is still only
  // a TComponent. That is why Insert puts it in unsorted_ instead of judging its class.
  if (owner) owner->InsertComponent(this);
}

TComponent::~TComponent() {
  Destroying();
  // Each link is taken off both lists before the other side is told, so a handler that calls
  // RemoveFreeNotification or frees more components finds consistent lists, and the loop reads the
  // list afresh each time round.
  while (!freeNotifies_.empty()) {
    TComponent* other = freeNotifies_.back();
    freeNotifies_.pop_back();
    std::erase(other->freeNotifies_, this);
    other->Notification(this, opRemove);
  }
  // Owned components go while this one is still in its owner; leaving the owner is the last step.
  DestroyComponents();
  if (owner_) owner_->RemoveComponent(this);
}

void TComponent::Destroying() {
  // Stops a second walk over a subtree that is already marked.
  if (state_.Contains(csDestroying)) return;
  state_.Include(csDestroying);
  for (TComponent* c : components_) c->Destroying();
}

void TComponent::DestroyComponents() {
  while (!components_.empty()) {
    // Removal is announced, so that siblings holding a reference forget it before the
    // component goes.
    TComponent* c = components_.back();
    // This also clears the component's owner_, so its destructor does not try to remove it from
    // here a second time.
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
  // Names are unique unless a ValidateRename allows otherwise; then the first inserted wins.
  auto [first, last] = names_.equal_range(UpperCase(name));
  // The index gives no order among equal keys, so the lowest insertion number decides.
  TComponent* found = nullptr;
  for (auto it = first; it != last; ++it)
    if (!found || it->second->insertion_ < found->insertion_) found = it->second;
  return found;
}

void TComponent::ValidateRename(TComponent* component, std::string_view currentName, std::string_view newName) {
  // A change of case alone passes: renaming Edit1 to EDIT1 would otherwise find the component
  // itself and raise. An empty new name passes too, because FindComponent answers null for it.
  if (component && !SameText(currentName, newName) && FindComponent(newName))
    throw EComponentError("A component named " + std::string(newName) + " already exists");
}

namespace {

void Unindex(std::unordered_multimap<std::string, TComponent*>& names, const std::string& name, TComponent* c) {
  if (name.empty()) return;
  // Several components may share a key, so the entry is picked by pointer and not erased by key.
  auto [first, last] = names.equal_range(UpperCase(name));
  for (auto it = first; it != last; ++it) {
    if (it->second == c) {
      names.erase(it);
      return;
    }
  }
}

}  // namespace

void TComponent::SetName(const std::string& name) {
  if (name == name_) return;
  if (!name.empty() && !IsValidIdent(name)) throw EComponentError("'" + name + "' is not a valid component name");
  // Both checks come before any change, so a refused name leaves the component and the index as
  // they were.
  if (owner_)
    owner_->ValidateRename(this, name_, name);
  else
    ValidateRename(nullptr, name_, name);
  if (owner_) {
    // Needs the old name_, so it must run before the assignment below.
    Unindex(owner_->names_, name_, this);
    if (!name.empty()) owner_->names_.emplace(UpperCase(name), this);
  }
  name_ = name;
}

void TComponent::InsertComponent(TComponent* component) {
  if (component->owner_) component->owner_->RemoveComponent(component);
  ValidateRename(component, {}, component->name_);
  Insert(component);
  // A component made for a form being designed is being designed itself.
  if (state_.Contains(csDesigning)) component->SetDesigning(true);
  Notification(component, opInsert);
}

void TComponent::RemoveComponent(TComponent* component) {
  Notification(component, opRemove);
  Remove(component);
}

void TComponent::Insert(TComponent* component) {
  components_.push_back(component);
  component->owner_ = this;
  // Numbers grow and are not reused within an owner, so they give the insertion order even after
  // removals.
  component->insertion_ = nextInsertion_++;
  if (!component->name_.empty()) names_.emplace(UpperCase(component->name_), component);
  unsorted_.push_back(component);
  // Owning a first component can turn this one into a listener of its own owner; Remove undoes
  // that when the last one leaves.
  if (components_.size() == 1) UpdateListening();
}

void TComponent::Remove(TComponent* component) {
  // Owners free their components last first: the common removal is the last one.
  if (!components_.empty() && components_.back() == component)
    components_.pop_back();
  else
    std::erase(components_, component);
  Unindex(names_, component->name_, component);
  // listeners_ is keyed by insertion number, so this must happen while the component still carries
  // the number this owner gave it.
  if (component->listening_) listeners_.erase(component->insertion_);
  component->listening_ = false;
  std::erase(unsorted_, component);
  component->owner_ = nullptr;
  if (components_.empty()) UpdateListening();
}

bool TComponent::HearsForwardedNotifications() const {
  const TClass meta = ClassType();
  // A class without its own description may replace Notification unseen.
  const bool described = meta->Type() && *meta->Type() == typeid(*this);
  // With no matching description it is taken to hear everything: a needless call costs time, a
  // missed one would lose an override.
  return !described || meta->ReplacesNotification() || !components_.empty();
}

void TComponent::UpdateListening() {
  // A component still in unsorted_ is left alone, since its constructor may not have finished;
  // ForwardNotification calls again once it has been taken off that list.
  if (!owner_ || std::find(owner_->unsorted_.begin(), owner_->unsorted_.end(), this) != owner_->unsorted_.end())
    return;
  const bool hears = HearsForwardedNotifications();
  if (hears && !listening_)
    owner_->listeners_.emplace(insertion_, this);
  else if (!hears && listening_)
    owner_->listeners_.erase(insertion_);
  listening_ = hears;
}

void TComponent::SetDesigning(bool value, bool setChildren) {
  value ? state_.Include(csDesigning) : state_.Exclude(csDesigning);
  if (setChildren)
    for (TComponent* c : components_) c->SetDesigning(value, true);
}

void TComponent::FreeNotification(TComponent* component) {
  if (!component || component == this) return;
  // Both directions are checked for duplicates, so asking twice still leaves one link, and a
  // single RemoveFreeNotification ends it.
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
  // Walks a copy, so proc may insert or remove components.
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
  ForwardNotification(component, operation);
}

void TComponent::ForwardNotification(TComponent* component, TOperation operation) {
  // Components inserted before are fully constructed by now and are sorted out; the one
  // being inserted may still be under construction and hears this notification unsorted.
  std::vector<TComponent*> unsorted;
  // The list must be empty before the loop, because UpdateListening does nothing for a component
  // it still finds there.
  unsorted.swap(unsorted_);
  for (TComponent* c : unsorted) {
    if (operation == opInsert && c == component)
      unsorted_.push_back(c);
    else
      c->UpdateListening();
  }
  // What the framework's own Notification would do in a component that does not hear it.
  if (operation == opRemove && component) {
    // Copied because RemoveFreeNotification erases from the list being walked.
    for (TComponent* other : std::vector<TComponent*>(component->freeNotifies_))
      if (other->owner_ == this && !other->listening_ &&
          std::find(unsorted_.begin(), unsorted_.end(), other) == unsorted_.end())
        other->RemoveFreeNotification(component);
  }
  // Owned components hear of every insertion into and removal from their owner, last
  // inserted first; from a copy, checking each is still here, because a handler may free
  // components.
  std::vector<std::pair<uint64_t, TComponent*>> hearers(listeners_.begin(), listeners_.end());
  for (TComponent* c : unsorted_) hearers.emplace_back(c->insertion_, c);
  std::sort(hearers.begin(), hearers.end());
  for (auto it = hearers.rbegin(); it != hearers.rend(); ++it) {
    // The pointer is only compared here, not followed, because an earlier handler may have freed
    // the component it names.
    auto listener = listeners_.find(it->first);
    const bool here = (listener != listeners_.end() && listener->second == it->second) ||
                      std::find(unsorted_.begin(), unsorted_.end(), it->second) != unsorted_.end();
    if (here) it->second->Notification(component, operation);
  }
}
