// Published properties and methods: the run-time description of a class that drives form
// streaming. A class lists its published properties, in declaration order, in a static
// member `Published(TPropertyTable<T>&)`; the class description (System.h) collects them
// after those of its base classes.
//
//   static void Published(TPropertyTable<TFilterGraph>& t) {
//     t.String("LogFile", &TFilterGraph::GetLogFile, &TFilterGraph::SetLogFile);
//     t.Bool("Active", &TFilterGraph::GetActive, &TFilterGraph::SetActive, false);
//     t.Enum("Mode", &TFilterGraph::GetMode, &TFilterGraph::SetGraphMode, gmNormal);
//     t.Event("OnActivate", &TFilterGraph::OnActivate);
//   }
//
// Getters are member functions or data members; setters are member functions taking the
// value, data members (plain store) or nullptr (read-only, not streamed). A default, where
// given, is the value that is not stored; without one an ordinal property is always stored.
// Strings are stored when not empty, component references when set, callbacks when they
// hold a named method of the root (BindMethod), nested persistent objects through their own
// properties ("VMROptions.Mode").
//
// Tables are built once, on first use of the class description, on any thread (static
// initialisation); afterwards they are read-only.
#pragma once

#include <any>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeindex>
#include <vector>

class TObject;
class TPersistent;
class TComponent;
class TMetaClass;
using TClass = const TMetaClass*;

// Names of an enumeration's values, in ordinal order from 0.
struct TEnumInfo {
  std::string TypeName;
  std::vector<std::string> Names;

  // The ordinal of a name (ASCII case-insensitive), or -1.
  int IndexOf(std::string_view name) const;
};

// Declares the value names of enumeration E (at namespace scope, next to E):
//   KINETRA_ENUM_NAMES(TGraphMode, "gmNormal", "gmCapture", "gmDVD");
#define KINETRA_ENUM_NAMES(E, ...)                          \
  inline const TEnumInfo& EnumInfoOf(E*) {                  \
    static const TEnumInfo info{#E, {__VA_ARGS__}};         \
    return info;                                            \
  }

template <class E>
const TEnumInfo& EnumInfo() {
  return EnumInfoOf(static_cast<E*>(nullptr));
}

// A set over enumeration E with element n at bit n (at most 64 elements).
template <class E>
class TSet {
 public:
  constexpr TSet() = default;
  constexpr TSet(std::initializer_list<E> elements) {
    for (E e : elements) Include(e);
  }
  static constexpr TSet FromBits(uint64_t bits) {
    TSet s;
    s.bits_ = bits;
    return s;
  }
  constexpr uint64_t Bits() const { return bits_; }
  constexpr bool Contains(E e) const { return (bits_ >> static_cast<unsigned>(e)) & 1; }
  constexpr TSet& Include(E e) {
    bits_ |= uint64_t{1} << static_cast<unsigned>(e);
    return *this;
  }
  constexpr TSet& Exclude(E e) {
    bits_ &= ~(uint64_t{1} << static_cast<unsigned>(e));
    return *this;
  }
  constexpr bool Empty() const { return bits_ == 0; }
  friend constexpr TSet operator+(TSet a, TSet b) { return FromBits(a.bits_ | b.bits_); }
  friend constexpr TSet operator-(TSet a, TSet b) { return FromBits(a.bits_ & ~b.bits_); }
  friend constexpr TSet operator*(TSet a, TSet b) { return FromBits(a.bits_ & b.bits_); }
  friend constexpr bool operator==(TSet a, TSet b) = default;

 private:
  uint64_t bits_ = 0;
};

enum TTypeKind { tkBoolean, tkInteger, tkEnumeration, tkSet, tkString, tkComponent, tkMethod, tkClass };

// A published method of a class: a callback target that form data names.
struct TMethodInfo {
  std::string Name;
  std::type_index Signature;
  // Returns a std::function of the method's signature bound to `root`; empty for a method
  // without a body.
  std::function<std::any(TObject* root)> Bind;
};

// A callback bound to a named published method; form writing recovers the name from it.
// A method without a body (Call empty: a form designer names methods before they are
// written) does nothing and returns a value-initialised result.
template <class Sig>
struct TBoundMethod;
template <class R, class... A>
struct TBoundMethod<R(A...)> {
  std::string Name;
  std::function<R(A...)> Call;
  R operator()(A... args) const {
    if (!Call) return R();
    return Call(std::forward<A>(args)...);
  }
};

// The type-erased accessors of one published property; only those of its kind are set.
struct TPropInfo {
  std::string Name;
  TTypeKind Kind;
  const TEnumInfo* Enum = nullptr;   // tkEnumeration, tkSet
  TClass RefClass = nullptr;         // tkComponent: the class a referenced component must have
  std::optional<int64_t> Default;    // ordinal kinds (sets: their bits)
  int64_t Min = 0, Max = 0;          // tkInteger: the range of the property's type
  bool Writable = false;

  std::function<int64_t(TObject*)> GetOrd;
  std::function<void(TObject*, int64_t)> SetOrd;
  std::function<std::string(TObject*)> GetStr;
  std::function<void(TObject*, const std::string&)> SetStr;
  std::function<TComponent*(TObject*)> GetComponent;
  std::function<void(TObject*, TComponent*)> SetComponent;
  std::function<TPersistent*(TObject*)> GetObject;
  std::function<std::string(TObject*)> GetMethodName;  // empty when unassigned or unnamed
  std::type_index Signature = typeid(void);           // tkMethod
  // Binds the method of `root` (or clears the callback for nullptr); false when the
  // method's signature differs from the callback's.
  std::function<bool(TObject*, const TMethodInfo*, TObject* root)> SetMethod;
};

namespace kinetra::typinfo {
template <class T, class G>
decltype(auto) Get(G get, TObject* obj) {
  return std::invoke(get, static_cast<T*>(obj));
}
template <class T, class S, class V>
void Set(S set, TObject* obj, V&& value) {
  if constexpr (std::is_member_object_pointer_v<S>)
    static_cast<T*>(obj)->*set = std::forward<V>(value);
  else
    std::invoke(set, static_cast<T*>(obj), std::forward<V>(value));
}
template <class T, class G>
using Value = std::remove_cvref_t<std::invoke_result_t<G, T*>>;
}  // namespace kinetra::typinfo

// Collects the published properties and methods of class T in declaration order.
template <class T>
class TPropertyTable {
 public:
  template <class G, class S>
  void Bool(std::string name, G get, S set, std::optional<bool> def = std::nullopt) {
    static_assert(std::is_same_v<kinetra::typinfo::Value<T, G>, bool>);
    TPropInfo& p = Add(std::move(name), tkBoolean, set);
    if (def) p.Default = *def ? 1 : 0;
    p.GetOrd = [get](TObject* o) -> int64_t { return kinetra::typinfo::Get<T>(get, o) ? 1 : 0; };
    if constexpr (Writable<S>) p.SetOrd = [set](TObject* o, int64_t v) { kinetra::typinfo::Set<T>(set, o, v != 0); };
  }

  template <class G, class S>
  void Integer(std::string name, G get, S set, std::optional<int64_t> def = std::nullopt) {
    using V = kinetra::typinfo::Value<T, G>;
    static_assert((std::is_integral_v<V> && !std::is_same_v<V, bool> && sizeof(V) <= 4) ||
                  std::is_same_v<V, int64_t>);
    TPropInfo& p = Add(std::move(name), tkInteger, set);
    p.Default = def;
    p.Min = static_cast<int64_t>(std::numeric_limits<V>::min());
    p.Max = static_cast<int64_t>(std::numeric_limits<V>::max());
    p.GetOrd = [get](TObject* o) -> int64_t { return static_cast<int64_t>(kinetra::typinfo::Get<T>(get, o)); };
    if constexpr (Writable<S>)
      p.SetOrd = [set](TObject* o, int64_t v) { kinetra::typinfo::Set<T>(set, o, static_cast<V>(v)); };
  }

  template <class G, class S>
  void Enum(std::string name, G get, S set, std::optional<kinetra::typinfo::Value<T, G>> def = std::nullopt) {
    using V = kinetra::typinfo::Value<T, G>;
    static_assert(std::is_enum_v<V>);
    TPropInfo& p = Add(std::move(name), tkEnumeration, set);
    p.Enum = &EnumInfo<V>();
    if (def) p.Default = static_cast<int64_t>(*def);
    p.GetOrd = [get](TObject* o) -> int64_t { return static_cast<int64_t>(kinetra::typinfo::Get<T>(get, o)); };
    if constexpr (Writable<S>)
      p.SetOrd = [set](TObject* o, int64_t v) { kinetra::typinfo::Set<T>(set, o, static_cast<V>(v)); };
  }

  template <class G, class S>
  void Set(std::string name, G get, S set, std::optional<kinetra::typinfo::Value<T, G>> def = std::nullopt) {
    using V = kinetra::typinfo::Value<T, G>;
    TPropInfo& p = Add(std::move(name), tkSet, set);
    p.Enum = &EnumInfo<std::remove_cvref_t<decltype(ElementOf(V{}))>>();
    if (def) p.Default = static_cast<int64_t>(def->Bits());
    p.GetOrd = [get](TObject* o) -> int64_t { return static_cast<int64_t>(kinetra::typinfo::Get<T>(get, o).Bits()); };
    if constexpr (Writable<S>)
      p.SetOrd = [set](TObject* o, int64_t v) { kinetra::typinfo::Set<T>(set, o, V::FromBits(static_cast<uint64_t>(v))); };
  }

  template <class G, class S>
  void String(std::string name, G get, S set) {
    static_assert(std::is_same_v<kinetra::typinfo::Value<T, G>, std::string>);
    TPropInfo& p = Add(std::move(name), tkString, set);
    p.GetStr = [get](TObject* o) -> std::string { return kinetra::typinfo::Get<T>(get, o); };
    if constexpr (Writable<S>)
      p.SetStr = [set](TObject* o, const std::string& v) { kinetra::typinfo::Set<T>(set, o, v); };
  }

  // A reference to a component of class C (or a descendant), stored by name.
  template <class G, class S>
  void Component(std::string name, G get, S set) {
    using V = kinetra::typinfo::Value<T, G>;
    using C = std::remove_pointer_t<V>;
    TPropInfo& p = Add(std::move(name), tkComponent, set);
    p.RefClass = C::StaticClass();
    p.GetComponent = [get](TObject* o) -> TComponent* { return kinetra::typinfo::Get<T>(get, o); };
    if constexpr (Writable<S>)
      p.SetComponent = [set](TObject* o, TComponent* c) { kinetra::typinfo::Set<T>(set, o, static_cast<C*>(c)); };
  }

  // A callback member; stored as the name of the root's published method it is bound to.
  template <class Sig>
  void Event(std::string name, std::function<Sig> T::*member) {
    TPropInfo& p = Add(std::move(name), tkMethod, member);
    p.Signature = typeid(Sig);
    p.GetMethodName = [member](TObject* o) -> std::string {
      const std::function<Sig>& fn = static_cast<T*>(o)->*member;
      const auto* bound = fn ? fn.template target<TBoundMethod<Sig>>() : nullptr;
      return bound ? bound->Name : std::string();
    };
    p.SetMethod = [member](TObject* o, const TMethodInfo* m, TObject* root) {
      std::function<Sig>& fn = static_cast<T*>(o)->*member;
      if (!m) {
        fn = nullptr;
        return true;
      }
      if (m->Signature != typeid(Sig)) return false;
      fn = TBoundMethod<Sig>{m->Name, m->Bind ? std::any_cast<std::function<Sig>>(m->Bind(root)) : nullptr};
      return true;
    };
  }

  // An owned persistent object whose own properties are streamed under "Name.".
  template <class G>
  void Object(std::string name, G get) {
    TPropInfo& p = Add(std::move(name), tkClass, nullptr);
    p.GetObject = [get](TObject* o) -> TPersistent* { return kinetra::typinfo::Get<T>(get, o); };
  }

  // A published method that callbacks of components read with T as their root can name.
  template <class R, class... A>
  void Method(std::string name, R (T::*method)(A...)) {
    methods_.push_back(TMethodInfo{std::move(name), typeid(R(A...)), [method](TObject* root) -> std::any {
                                     T* self = static_cast<T*>(root);
                                     return std::function<R(A...)>(
                                         [self, method](A... args) -> R { return (self->*method)(std::forward<A>(args)...); });
                                   }});
  }

  std::vector<TPropInfo> TakeProperties() { return std::move(props_); }
  std::vector<TMethodInfo> TakeMethods() { return std::move(methods_); }

 private:
  template <class S>
  static constexpr bool Writable = !std::is_null_pointer_v<S>;

  template <class E>
  static E ElementOf(TSet<E>);

  template <class S>
  TPropInfo& Add(std::string name, TTypeKind kind, S) {
    TPropInfo& p = props_.emplace_back();
    p.Name = std::move(name);
    p.Kind = kind;
    p.Writable = Writable<S>;
    return p;
  }

  std::vector<TPropInfo> props_;
  std::vector<TMethodInfo> methods_;
};

// A callback bound to root's published method `name` that form writing stores by name;
// empty when the root's class has no such method or its signature differs.
template <class Sig>
std::function<Sig> BindMethod(TObject* root, std::string_view name);

// The name of the published method a callback is bound to, or "".
template <class Sig>
std::string MethodName(const std::function<Sig>& fn) {
  const auto* bound = fn ? fn.template target<TBoundMethod<Sig>>() : nullptr;
  return bound ? bound->Name : std::string();
}
