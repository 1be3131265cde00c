// Type libraries and type information for dual interfaces, in the small form this
// platform needs: a library is a static table of dispatch interfaces, each a table of
// members (name, dispatch identifier, invoke kind and a typed invoker). The type
// information maps names to dispatch identifiers (case-insensitively) and invokes a
// member on an instance, converting the variant arguments to the member's parameters.
//
// Libraries are registered once, at load time, by the layer that declares their
// interfaces (RegisterTypeLibrary); LoadRegTypeLib finds them by library identifier and
// version, LoadTypeLib by the file name under which they were registered. Type
// descriptions (GetTypeAttr, GetFuncDesc, ...) are not provided (E_NOTIMPL).
//
// Every function and object here may be used from any thread; the library table has
// its own lock, and libraries and their type information hold no mutable state.
#pragma once

#include <cstddef>
#include <tuple>
#include <type_traits>
#include <utility>

#include "com/OAIdl.h"

namespace kinetra {

// Calls one member on instance (the interface pointer the member belongs to).
// params holds the arguments in reverse order, as IDispatch::Invoke passes them.
using DispInvoker = HRESULT (*)(void* instance, DISPPARAMS* params, VARIANT* result, UINT* argErr);

struct DispMember {
  const char16_t* name;
  DISPID id;
  INVOKEKIND kind;
  DispInvoker invoke;
};

struct DispInterface {
  const char16_t* name;
  IID iid;
  const DispMember* members;
  size_t count;
};

struct TypeLibraryDescription {
  GUID libid;
  WORD majorVersion;
  WORD minorVersion;
  const char16_t* fileName;  // matched by LoadTypeLib, without its directory, ignoring case
  const DispInterface* interfaces;
  size_t count;
};

// Registers a library for the life of the process; the description must outlive it.
void RegisterTypeLibrary(const TypeLibraryDescription* library);

// ---- Invokers from member function pointers ------------------------------------------------

// Parameter kinds the invokers convert: LONG, double, BSTR and LONG_PTR in, and pointers to
// those and to IDispatch* out. A final pointer parameter without an argument is the result.
template <class T>
struct DispArg;
template <>
struct DispArg<LONG> {
  static constexpr VARTYPE vt = VT_I4;
  static LONG& Of(VARIANT& v) { return v.lVal; }
};
template <>
struct DispArg<double> {
  static constexpr VARTYPE vt = VT_R8;
  static double& Of(VARIANT& v) { return v.dblVal; }
};
template <>
struct DispArg<BSTR> {
  static constexpr VARTYPE vt = VT_BSTR;
  static BSTR& Of(VARIANT& v) { return v.bstrVal; }
};
template <>
struct DispArg<LONG_PTR> {
  static constexpr VARTYPE vt = VT_I8;
  static LONG_PTR& Of(VARIANT& v) { return v.llVal; }
};
template <>
struct DispArg<IDispatch*> {
  static constexpr VARTYPE vt = VT_DISPATCH;
  static IDispatch*& Of(VARIANT& v) { return v.pdispVal; }
};

// Pointer parameters are out parameters, except BSTR (text in).
template <class P>
inline constexpr bool IsDispOut = std::is_pointer_v<P> && !std::is_same_v<P, BSTR>;

// One converted argument: an in value converted from its variant, or an out slot whose
// value is written back to the caller's by-reference variant or to the result.
template <class P>
class DispParam {
 public:
  // arg null: the out parameter is the result.
  HRESULT Bind(VARIANT* arg) {
    if constexpr (IsDispOut<P>) {
      using T = std::remove_pointer_t<P>;
      if (arg && arg->vt != (VT_BYREF | DispArg<T>::vt)) return DISP_E_TYPEMISMATCH;
      target_ = arg;
      VariantInit(&value_);
      value_.vt = DispArg<T>::vt;
      DispArg<T>::Of(value_) = T{};
      return S_OK;
    } else {
      VariantInit(&value_);
      return arg ? VariantChangeType(&value_, arg, 0, DispArg<P>::vt) : DISP_E_PARAMNOTFOUND;
    }
  }
  P Get() {
    if constexpr (IsDispOut<P>) {
      return &DispArg<std::remove_pointer_t<P>>::Of(value_);
    } else {
      return DispArg<P>::Of(value_);
    }
  }
  // After the call: hands an out value to its destination.
  void Complete(VARIANT* result) {
    if constexpr (IsDispOut<P>) {
      using T = std::remove_pointer_t<P>;
      if (target_) {
        *static_cast<T*>(target_->byref) = DispArg<T>::Of(value_);
      } else if (result) {
        *result = value_;
      } else {
        VariantClear(&value_);
      }
      value_.vt = VT_EMPTY;
    }
  }
  ~DispParam() { VariantClear(&value_); }

 private:
  VARIANT value_{};
  VARIANT* target_ = nullptr;
};

template <class I, class... P, size_t... K>
HRESULT InvokeWith(I* object, HRESULT (I::*method)(P...), DISPPARAMS* params, [[maybe_unused]] VARIANT* result,
                   UINT* argErr,
                   std::index_sequence<K...>) {
  constexpr UINT count = sizeof...(P);
  const UINT given = params ? params->cArgs : 0;
  bool lastIsResult = false;
  if constexpr (count > 0) {
    lastIsResult = IsDispOut<std::tuple_element_t<count - 1, std::tuple<P...>>> && given == count - 1;
  }
  if (given != count && !lastIsResult) return DISP_E_BADPARAMCOUNT;
  std::tuple<DispParam<P>...> bound;
  HRESULT hr = S_OK;
  // Parameter k is argument given - 1 - k; the result parameter has none.
  [[maybe_unused]] auto bind = [&](auto& param, UINT k) {
    if (FAILED(hr)) return;
    hr = param.Bind(k < given ? &params->rgvarg[given - 1 - k] : nullptr);
    if (FAILED(hr) && argErr) *argErr = given - 1 - k;
  };
  (bind(std::get<K>(bound), static_cast<UINT>(K)), ...);
  if (FAILED(hr)) return hr;
  hr = (object->*method)(std::get<K>(bound).Get()...);
  if (SUCCEEDED(hr)) (std::get<K>(bound).Complete(result), ...);
  return hr;
}

// The invoker of method Method of interface I (declared in I or one of its bases); the
// instance is an I*.
template <class I, auto Method>
HRESULT InvokeMember(void* instance, DISPPARAMS* params, VARIANT* result, UINT* argErr) {
  return [&]<class B, class... P>(HRESULT (B::*method)(P...)) {
    return InvokeWith<B>(static_cast<I*>(instance), method, params, result, argErr, std::index_sequence_for<P...>{});
  }(Method);
}

}  // namespace kinetra

// S_OK with a new reference to the registered library; TYPE_E_LIBNOTREGISTERED when no
// library with that identifier and major version (and a minor version at least minor)
// was registered. lcid is ignored.
HRESULT LoadRegTypeLib(REFGUID libid, WORD major, WORD minor, LCID lcid, ITypeLib** lib);
// The registered library whose file name matches file (its directory part ignored);
// TYPE_E_CANTLOADLIBRARY otherwise.
HRESULT LoadTypeLib(LPCOLESTR file, ITypeLib** lib);
