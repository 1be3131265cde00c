// The root class TObject and class descriptions (class references).
//
// Every framework class declares itself with KINETRA_CLASS(T, Base) at the top of its body.
// That gives it a class description, T::StaticClass(), reachable from an instance through
// the virtual ClassType(): its name, its parent, its published properties and methods
// (TypInfo.h) and, where the class can be created that way, its creation function, the
// "virtual constructor" through which form reading creates components by class name.
// Components (constructor taking the owner) are created with their owner; other classes
// with a public default constructor are created without arguments; abstract classes and
// classes with other constructors have no creation function.
//
// RegisterClass makes a class findable by name (FindClass, GetClass); the class table is
// guarded by its own lock and may be used from any thread.
#pragma once

#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <vector>

#include "vcl/SysUtils.h"
#include "vcl/TypInfo.h"

class TMetaClass {
 public:
  using CreateFn = TObject* (*)(TComponent* owner);

  // type: the class's C++ type; declaresNotification: the class itself declares Notification.
  TMetaClass(std::string name, TClass parent, CreateFn create, std::vector<TPropInfo> props,
             std::vector<TMethodInfo> methods, const std::type_info* type = nullptr,
             bool declaresNotification = false);
  TMetaClass(const TMetaClass&) = delete;
  TMetaClass& operator=(const TMetaClass&) = delete;

  const std::string& ClassName() const { return name_; }
  TClass ClassParent() const { return parent_; }
  bool InheritsFrom(TClass other) const;

  bool CanCreate() const { return create_ != nullptr; }
  // Creates an instance through the class's creation function (the owner is used by
  // components only); EConvertError "Cannot create an instance of <class>" without one.
  TObject* Create(TComponent* owner = nullptr) const;

  // Published properties of this class and its ancestors, ancestors' first. A property a
  // class publishes again under an ancestor's name (to give it another default) takes the
  // ancestor's place.
  const std::vector<const TPropInfo*>& Properties() const { return all_; }
  // Looks up a published property or method by name (ASCII case-insensitive), or nullptr.
  const TPropInfo* FindProperty(std::string_view name) const;
  const TMethodInfo* FindMethod(std::string_view name) const;

  // True when the class, or an ancestor, replaces TComponent::Notification: its components
  // must hear every notification their owner forwards. False for classes that keep the
  // framework's own handling and for classes that are not components.
  bool ReplacesNotification() const { return replacesNotification_; }
  // The C++ type the description was made for (null for TObject's): an object of another
  // type declares no description of its own.
  const std::type_info* Type() const { return type_; }

  template <class T, class Base>
  static TMetaClass Make(const char* name);

 private:
  // Whether T itself declares a member function named Notification (TComponent introduces it).
  template <class T>
  static bool DeclaresNotification();

  std::string name_;
  TClass parent_;
  bool declaresNotification_ = false;  // this class or an ancestor declares it
  bool replacesNotification_ = false;
  CreateFn create_;
  std::vector<TPropInfo> own_;
  std::vector<TMethodInfo> methods_;
  const std::type_info* type_;
  std::vector<const TPropInfo*> all_;
};

class TObject {
 public:
  TObject() = default;
  TObject(const TObject&) = delete;
  TObject& operator=(const TObject&) = delete;
  virtual ~TObject() = default;

  static TClass StaticClass();
  virtual TClass ClassType() const { return StaticClass(); }
  const std::string& ClassName() const { return ClassType()->ClassName(); }
  bool InheritsFrom(TClass c) const { return ClassType()->InheritsFrom(c); }
};

namespace kinetra::typinfo {
template <class T>
concept HasOwnPublished = requires(TPropertyTable<T>& t) { T::Published(t); };
}  // namespace kinetra::typinfo

namespace kinetra::typinfo {
template <class T, class C, class R, class... A>
constexpr bool DeclaredIn(R (C::*)(A...)) {
  return std::is_same_v<T, C>;
}
}  // namespace kinetra::typinfo

template <class T>
bool TMetaClass::DeclaresNotification() {
  if constexpr (requires { &T::Notification; })
    return kinetra::typinfo::DeclaredIn<T>(&T::Notification);
  else
    return false;
}

template <class T, class Base>
TMetaClass TMetaClass::Make(const char* name) {
  CreateFn create = nullptr;
  if constexpr (!std::is_abstract_v<T> && std::is_constructible_v<T, TComponent*>)
    create = [](TComponent* owner) -> TObject* { return new T(owner); };
  else if constexpr (!std::is_abstract_v<T> && std::is_default_constructible_v<T>)
    create = [](TComponent*) -> TObject* { return new T(); };
  TPropertyTable<T> table;
  if constexpr (kinetra::typinfo::HasOwnPublished<T>) T::Published(table);
  return TMetaClass(name, Base::StaticClass(), create, table.TakeProperties(), table.TakeMethods(), &typeid(T),
                    DeclaresNotification<T>());
}

// Declares class T, derived from Base, to the class system.
#define KINETRA_CLASS(T, Base)                                             \
  friend class TMetaClass;                                                 \
                                                                           \
 public:                                                                   \
  using inherited = Base;                                                  \
  static TClass StaticClass() {                                            \
    static const TMetaClass meta = TMetaClass::Make<T, Base>(#T);          \
    return &meta;                                                          \
  }                                                                        \
  TClass ClassType() const override { return StaticClass(); }              \
                                                                           \
 private:

// Makes classes findable by name for form reading. Registering a second, different class
// under a name already taken raises EConvertError; registering the same class again is
// allowed.
void RegisterClass(TClass c);
void RegisterClasses(std::initializer_list<TClass> classes);
void UnRegisterClass(TClass c);
// The registered class of that name (ASCII case-insensitive), or nullptr.
TClass GetClass(std::string_view name);
// As GetClass, raising EClassNotFound "Class <name> not found" (Classes.h) when absent.
TClass FindClass(std::string_view name);

template <class Sig>
std::function<Sig> BindMethod(TObject* root, std::string_view name) {
  if (!root) return nullptr;
  const TMethodInfo* m = root->ClassType()->FindMethod(name);
  if (!m || m->Signature != typeid(Sig)) return nullptr;
  return TBoundMethod<Sig>{m->Name, std::any_cast<std::function<Sig>>(m->Bind(root))};
}
