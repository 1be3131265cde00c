// Persistent objects and components: TPersistent (Assign, DefineProperties) and TComponent
// (ownership, names, free notification, component state), with the exceptions of streams,
// lists, form streaming and components.
//
// Components are used on one thread (normally the user-interface thread); none of these
// classes locks.
//
// An owner's costs grow with what its components do, not with their number squared: names are
// indexed, removal of the last component is constant, and a notification the owner forwards
// reaches only the components that can act on it (those whose class replaces Notification,
// that own components, or that were inserted since the last one); for the others, the only
// effect the framework's own Notification would have, dropping a free-notification link to
// a removed component, is applied directly. So forms with very many plain components read
// and free in time proportional to their size. A component is sorted out by its class at the
// first notification after its insertion, when its constructor has returned (a class that
// does not declare itself with KINETRA_CLASS hears everything); only a constructor that
// inserts siblings into its own owner gets sorted out by the class constructed so far.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "com/Guid.h"
#include "vcl/SysUtils.h"
#include "vcl/System.h"
#include "win32/WinError.h"

class EStreamError : public Exception {
 public:
  using Exception::Exception;
};
// Opening or creating a file failed; the message names the file and the system's reason.
class EFOpenError : public EStreamError {
 public:
  using EStreamError::EStreamError;
};
class EFCreateError : public EStreamError {
 public:
  using EStreamError::EStreamError;
};
// Form data or stream contents could not be read or written.
class EFilerError : public EStreamError {
 public:
  using EStreamError::EStreamError;
};
class EReadError : public EFilerError {
 public:
  using EFilerError::EFilerError;
};
class EWriteError : public EFilerError {
 public:
  using EFilerError::EFilerError;
};
class EClassNotFound : public EFilerError {
 public:
  using EFilerError::EFilerError;
};
// Malformed text form data; the message names the line.
class EParserError : public Exception {
 public:
  using Exception::Exception;
};
class EListError : public Exception {
 public:
  using Exception::Exception;
};
class EComponentError : public Exception {
 public:
  using Exception::Exception;
};

class TFiler;

// The plain notification callback: the sender only.
using TNotifyEvent = std::function<void(TObject* Sender)>;

class TPersistent : public TObject {
  KINETRA_CLASS(TPersistent, TObject)

 public:
  // Copies source into this object through source->AssignTo(this); a null source or one the
  // classes do not know raises EConvertError "Cannot assign a <source> to a <this>".
  virtual void Assign(TPersistent* source);

  // Declares unpublished stored data (binary "data" properties and the like) to the filer;
  // called by form writing after the published properties and by form reading for names
  // that are not published properties.
  virtual void DefineProperties(TFiler& filer);

 protected:
  virtual void AssignTo(TPersistent* dest);
  [[noreturn]] void AssignError(TPersistent* source);
};

enum TOperation { opInsert, opRemove };
KINETRA_ENUM_NAMES(TOperation, "opInsert", "opRemove");

enum TComponentStateFlag { csLoading, csReading, csWriting, csDestroying, csDesigning, csFreeNotification };
KINETRA_ENUM_NAMES(TComponentStateFlag, "csLoading", "csReading", "csWriting", "csDestroying", "csDesigning",
                   "csFreeNotification");
using TComponentState = TSet<TComponentStateFlag>;

// In the body of a component class that derives interfaces: binds their IUnknown part to
// the component's own, non-owning counting.
#define KINETRA_COMPONENT_UNKNOWN                                   \
 public:                                                            \
  HRESULT QueryInterface(REFIID iid, void** obj) override;          \
  ULONG AddRef() override { return TComponent::AddRef(); }          \
  ULONG Release() override { return TComponent::Release(); }        \
                                                                    \
 private:

class TComponent : public TPersistent {
  KINETRA_CLASS(TComponent, TPersistent)

 public:
  // The owner takes ownership: it frees this component when it is destroyed.
  explicit TComponent(TComponent* owner);
  // Notifies every component that asked for free notification, frees the owned components
  // (last first) and leaves the owner. A descendant whose destructor does work that must
  // see csDestroying calls Destroying() first.
  ~TComponent() override;

  TComponent* GetOwner() const { return owner_; }
  const std::string& GetName() const { return name_; }
  // An empty name or a valid identifier unique (ASCII case-insensitive) among the owner's
  // components; EComponentError otherwise.
  virtual void SetName(const std::string& name);

  int GetComponentCount() const { return static_cast<int>(components_.size()); }
  // EListError for an index out of range.
  TComponent* GetComponent(int index) const;
  int GetComponentIndex() const;
  TComponent* FindComponent(std::string_view name) const;

  void InsertComponent(TComponent* component);
  void RemoveComponent(TComponent* component);
  void DestroyComponents();

  TComponentState GetComponentState() const { return state_; }
  // Marks this component and those it owns as being edited by a designer.
  void SetDesigning(bool value, bool setChildren = true);
  void Destroying();

  // Asks to be told (Notification with opRemove) when `component` is destroyed; the request
  // is mutual, so neither keeps a dangling entry whichever is destroyed first.
  void FreeNotification(TComponent* component);
  void RemoveFreeNotification(TComponent* component);

  // Form streaming: the components written as children of this one when `root` is written
  // (by default a root's owned components that have no parent), the parent component a
  // child is read into (nothing by default), and whether a component has one.
  virtual void GetChildren(const std::function<void(TComponent*)>& proc, TComponent* root);
  virtual bool HasParent() const { return false; }
  virtual TComponent* GetParentComponent() const { return nullptr; }
  virtual void SetParentComponent(TComponent* parent);

  // Called once the whole form containing this component has been read and its references
  // resolved; clears csLoading.
  virtual void Loaded();

  // `component` is being inserted into or removed from the owner, or a component that asked
  // for free notification is being destroyed. The owner forwards both to its components.
  virtual void Notification(TComponent* component, TOperation operation);

  // Interfaces of the component. A class that implements interfaces declares
  // KINETRA_COMPONENT_UNKNOWN, answers its own identifiers in QueryInterface and passes the
  // rest to its ancestor's; a plain component has none (E_NOINTERFACE, E_POINTER for a
  // null obj). Counting does not own: AddRef and Release answer -1 and never free, since a
  // component lives until its owner (or its creator) frees it.
  virtual HRESULT QueryInterface(REFIID iid, void** obj);
  virtual ULONG AddRef() { return static_cast<ULONG>(-1); }
  virtual ULONG Release() { return static_cast<ULONG>(-1); }

 protected:
  virtual void ValidateRename(TComponent* component, std::string_view currentName, std::string_view newName);

 private:
  friend class TReader;
  friend class TWriter;

  void Insert(TComponent* component);
  void Remove(TComponent* component);
  // Whether a notification forwarded by the owner can have an effect beyond dropping a
  // free-notification link; only valid once the component is fully constructed.
  bool HearsForwardedNotifications() const;
  // Keeps this component's place among its owner's listeners in step with its state.
  void UpdateListening();
  void ForwardNotification(TComponent* component, TOperation operation);

  TComponent* owner_ = nullptr;
  std::string name_;
  std::vector<TComponent*> components_;  // owned, in insertion order
  // Owned components by upper-case name (unnamed ones are not indexed).
  std::unordered_multimap<std::string, TComponent*> names_;
  // Owned components that hear forwarded notifications, by insertion number; and those
  // inserted since the last forwarded notification, not yet sorted out.
  std::map<uint64_t, TComponent*> listeners_;
  std::vector<TComponent*> unsorted_;
  uint64_t nextInsertion_ = 0;
  uint64_t insertion_ = 0;  // this component's insertion number in its owner
  bool listening_ = false;  // in the owner's listeners_
  std::vector<TComponent*> freeNotifies_;
  TComponentState state_;
};
