/*
 * Serves type information from static description tables: registered libraries sit in one locked
 * process-wide list, and the two load functions search it and wrap the match in a TypeLib. A
 * TypeLib in turn wraps one of its interface descriptions in a TypeInfo, found by index or by
 * GUID. TypeInfo scans that interface's member table to turn a name into an identifier and an
 * identifier into a call through the member's invoker. The wrappers hold bare pointers into the
 * tables, so a description must stay in place as long as any wrapper made from it.
 */
#include "com/TypeInfo.h"

#include <mutex>
#include <new>
#include <span>
#include <string_view>
#include <vector>

#include "com/ComObject.h"

namespace kinetra {
namespace {

// Folds only A to Z, so 'Q' matches 'q' but accented letters compare exactly; the result does not
// depend on the locale.
char16_t Fold(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c; }

bool SameName(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Fold(a[i]) != Fold(b[i])) return false;
  return true;
}

// flags is a bit mask and may carry several kinds at once: DISPATCH_METHOD | DISPATCH_PROPERTYGET
// accepts a member of either kind.
bool KindMatches(INVOKEKIND kind, WORD flags) {
  switch (kind) {
    case INVOKE_FUNC: return flags & DISPATCH_METHOD;
    case INVOKE_PROPERTYGET: return flags & DISPATCH_PROPERTYGET;
    case INVOKE_PROPERTYPUT: return flags & DISPATCH_PROPERTYPUT;
    case INVOKE_PROPERTYPUTREF: return flags & DISPATCH_PROPERTYPUTREF;
  }
  return false;
}

class TypeInfo final : public ComObject<ITypeInfo> {
 public:
  explicit TypeInfo(const DispInterface* description) : d_(description) {}

  HRESULT GetTypeAttr(TYPEATTR**) override { return E_NOTIMPL; }
  HRESULT GetTypeComp(ITypeComp**) override { return E_NOTIMPL; }
  HRESULT GetFuncDesc(UINT, FUNCDESC**) override { return E_NOTIMPL; }
  HRESULT GetVarDesc(UINT, VARDESC**) override { return E_NOTIMPL; }
  // Gives at most one name, the member's own, since parameter names are not kept. Where a
  // property's get and put share an identifier, the first table entry answers. The caller frees
  // the string.
  HRESULT GetNames(MEMBERID id, BSTR* names, UINT maxNames, UINT* count) override {
    if (!names || !count) return E_INVALIDARG;
    *count = 0;
    for (const DispMember& m : Members()) {
      if (m.id != id) continue;
      if (maxNames == 0) return S_OK;
      if (!(names[0] = SysAllocString(m.name))) return E_OUTOFMEMORY;
      *count = 1;
      return S_OK;
    }
    return TYPE_E_ELEMENTNOTFOUND;
  }
  HRESULT GetRefTypeOfImplType(UINT, HREFTYPE*) override { return E_NOTIMPL; }
  HRESULT GetImplTypeFlags(UINT, INT*) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(LPOLESTR* names, UINT count, MEMBERID* ids) override {
    if (!names || !ids) return E_INVALIDARG;
    // Preset every slot so that a failed lookup leaves no stale identifiers behind.
    for (UINT i = 0; i < count; ++i) ids[i] = DISPID_UNKNOWN;
    if (count == 0) return S_OK;
    if (!names[0]) return DISP_E_UNKNOWNNAME;
    // names[0] is the member and later entries are its parameters. With count 3 and a known
    // member, ids[0] receives its identifier, the other two stay DISPID_UNKNOWN and the call
    // reports DISP_E_UNKNOWNNAME.
    for (const DispMember& m : Members()) {
      if (!SameName(m.name, names[0])) continue;
      ids[0] = m.id;
      // Parameters are not named here.
      return count == 1 ? S_OK : DISP_E_UNKNOWNNAME;
    }
    return DISP_E_UNKNOWNNAME;
  }
  HRESULT Invoke(void* instance, MEMBERID id, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* excepInfo,
                 UINT* argErr) override {
    if (!instance) return E_INVALIDARG;
    if (params && params->cNamedArgs > 0) {
      // The only named argument understood: the value of a property put.
      const bool put = flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF);
      if (!put || params->cNamedArgs != 1 || !params->rgdispidNamedArgs ||
          params->rgdispidNamedArgs[0] != DISPID_PROPERTYPUT)
        return DISP_E_PARAMNOTFOUND;
    }
    for (const DispMember& m : Members()) {
      // The identifier alone is not enough, because a property's get and put may share one; the
      // kind picks between them, and the first entry matching both is called.
      if (m.id != id || !KindMatches(m.kind, flags)) continue;
      // Initialised, not cleared: whatever the variant held before is overwritten without being
      // released.
      if (result) VariantInit(result);
      const HRESULT hr = m.invoke(instance, params, result, argErr);
      // Argument errors go back unchanged so that the caller can use them together with argErr.
      // Any other failure, for example E_FAIL, becomes DISP_E_EXCEPTION with E_FAIL in scode.
      if (hr == DISP_E_BADPARAMCOUNT || hr == DISP_E_TYPEMISMATCH || hr == DISP_E_PARAMNOTFOUND ||
          hr == DISP_E_OVERFLOW || SUCCEEDED(hr))
        return hr;
      // A failure of the member itself travels as an exception with its code.
      if (excepInfo) {
        *excepInfo = EXCEPINFO{};
        excepInfo->scode = hr;
      }
      return DISP_E_EXCEPTION;
    }
    return DISP_E_MEMBERNOTFOUND;
  }
  HRESULT GetDocumentation(MEMBERID id, BSTR* name, BSTR* docString, DWORD* helpContext, BSTR* helpFile) override {
    if (docString) *docString = nullptr;
    if (helpContext) *helpContext = 0;
    if (helpFile) *helpFile = nullptr;
    // MEMBERID_NIL asks about the interface itself; a text already chosen here keeps the loop
    // below from replacing it.
    const char16_t* text = id == MEMBERID_NIL ? d_->name : nullptr;
    for (const DispMember& m : Members())
      if (!text && m.id == id) text = m.name;
    if (!text) return TYPE_E_ELEMENTNOTFOUND;
    if (name && !(*name = SysAllocString(text))) return E_OUTOFMEMORY;
    return S_OK;
  }
  HRESULT GetDllEntry(MEMBERID, INVOKEKIND, BSTR*, BSTR*, WORD*) override { return E_NOTIMPL; }
  HRESULT GetRefTypeInfo(HREFTYPE, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT AddressOfMember(MEMBERID, INVOKEKIND, void**) override { return E_NOTIMPL; }
  HRESULT CreateInstance(IUnknown*, REFIID, void**) override { return E_NOTIMPL; }
  HRESULT GetMops(MEMBERID, BSTR*) override { return E_NOTIMPL; }
  HRESULT GetContainingTypeLib(ITypeLib**, UINT*) override { return E_NOTIMPL; }
  void ReleaseTypeAttr(TYPEATTR*) override {}
  void ReleaseFuncDesc(FUNCDESC*) override {}
  void ReleaseVarDesc(VARDESC*) override {}

 private:
  std::span<const DispMember> Members() const { return {d_->members, d_->count}; }

  const DispInterface* const d_;
};

class TypeLib final : public ComObject<ITypeLib> {
 public:
  explicit TypeLib(const TypeLibraryDescription* description) : d_(description) {}

  UINT GetTypeInfoCount() override { return static_cast<UINT>(d_->count); }
  HRESULT GetTypeInfo(UINT index, ITypeInfo** info) override {
    if (!info) return E_INVALIDARG;
    *info = nullptr;
    if (index >= d_->count) return TYPE_E_ELEMENTNOTFOUND;
    return Make(&d_->interfaces[index], info);
  }
  HRESULT GetTypeInfoType(UINT index, TYPEKIND* kind) override {
    if (!kind) return E_INVALIDARG;
    if (index >= d_->count) return TYPE_E_ELEMENTNOTFOUND;
    *kind = TKIND_DISPATCH;
    return S_OK;
  }
  // Compares the GUID with interface identifiers only; the library's own identifier is not
  // matched.
  HRESULT GetTypeInfoOfGuid(REFGUID guid, ITypeInfo** info) override {
    if (!info) return E_INVALIDARG;
    *info = nullptr;
    for (size_t i = 0; i < d_->count; ++i)
      if (d_->interfaces[i].iid == guid) return Make(&d_->interfaces[i], info);
    return TYPE_E_ELEMENTNOTFOUND;
  }
  HRESULT GetLibAttr(TLIBATTR**) override { return E_NOTIMPL; }
  HRESULT GetTypeComp(ITypeComp**) override { return E_NOTIMPL; }
  HRESULT GetDocumentation(INT, BSTR*, BSTR*, DWORD*, BSTR*) override { return E_NOTIMPL; }
  HRESULT IsName(LPOLESTR, ULONG, BOOL*) override { return E_NOTIMPL; }
  HRESULT FindName(LPOLESTR, ULONG, ITypeInfo**, MEMBERID*, USHORT*) override { return E_NOTIMPL; }
  void ReleaseTLibAttr(TLIBATTR*) override {}

 private:
  // The non-throwing new yields null when memory runs out, so the caller sees E_OUTOFMEMORY and a
  // null *info rather than an exception.
  static HRESULT Make(const DispInterface* description, ITypeInfo** info) {
    *info = new (std::nothrow) TypeInfo(description);
    return *info ? S_OK : E_OUTOFMEMORY;
  }

  const TypeLibraryDescription* const d_;
};

struct LibraryTable {
  std::mutex lock;
  std::vector<const TypeLibraryDescription*> libraries;
};

// Built on first use, so a library may register during static initialisation whatever order the
// source files are initialised in.
LibraryTable& Libraries() {
  static LibraryTable* table = new LibraryTable;  // lives through static destruction
  return *table;
}

HRESULT Hand(const TypeLibraryDescription* description, ITypeLib** lib) {
  *lib = new (std::nothrow) TypeLib(description);
  return *lib ? S_OK : E_OUTOFMEMORY;
}

}  // namespace

// Stores the pointer without copying or checking for duplicates; of two matching libraries, the
// one registered earlier is found.
void RegisterTypeLibrary(const TypeLibraryDescription* library) {
  LibraryTable& table = Libraries();
  std::lock_guard guard(table.lock);
  table.libraries.push_back(library);
}

}  // namespace kinetra

HRESULT LoadRegTypeLib(REFGUID libid, WORD major, WORD minor, LCID, ITypeLib** lib) {
  if (!lib) return E_INVALIDARG;
  *lib = nullptr;
  kinetra::LibraryTable& table = kinetra::Libraries();
  std::lock_guard guard(table.lock);
  // The major version must be equal and the minor at least the one asked for: a request for 1.2
  // accepts 1.3 but neither 1.1 nor 2.2. The first match wins, even if a later entry has a higher
  // minor version.
  for (const kinetra::TypeLibraryDescription* d : table.libraries)
    if (d->libid == libid && d->majorVersion == major && d->minorVersion >= minor) return kinetra::Hand(d, lib);
  return TYPE_E_LIBNOTREGISTERED;
}

HRESULT LoadTypeLib(LPCOLESTR file, ITypeLib** lib) {
  if (!lib) return E_INVALIDARG;
  *lib = nullptr;
  if (!file) return E_INVALIDARG;
  std::u16string_view name(file);
  // Both separators count, so "a/b\c.tlb" is looked up as "c.tlb"; a name without a separator is
  // used whole.
  if (const size_t slash = name.find_last_of(u"/\\"); slash != name.npos) name.remove_prefix(slash + 1);
  kinetra::LibraryTable& table = kinetra::Libraries();
  std::lock_guard guard(table.lock);
  for (const kinetra::TypeLibraryDescription* d : table.libraries)
    if (d->fileName && kinetra::SameName(d->fileName, name)) return kinetra::Hand(d, lib);
  return TYPE_E_CANTLOADLIBRARY;
}
