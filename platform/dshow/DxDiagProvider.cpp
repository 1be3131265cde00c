/*
 * Builds a small two-level tree of named values about the system and serves it through the
 * container and provider interfaces. Initialize checks its parameters and builds the tree once,
 * and GetRootContainer then hands out references to the same root. Lookups are linear scans over
 * vectors, so enumeration follows insertion order. There is no locking, so the tree must be
 * complete before a container reaches a caller.
 */
#include <sys/utsname.h>

#include <atomic>
#include <string>
#include <utility>
#include <vector>

#include "com/ComObject.h"
#include "dshow/BuiltinClass.h"
#include "dshow/DxDiag.h"
#include "win32/Unicode.h"

namespace kinetra {
namespace {

const BuiltinClassRegistration registration(CLSID_DxDiagProvider, &BuiltinClassObject<&CreateDxDiagProvider>);

// The count of a list of named entries.
template <class Entries>
HRESULT CountOf(const Entries& entries, DWORD* count) {
  if (!count) return E_POINTER;
  *count = DWORD(entries.size());
  return S_OK;
}

// Copies the name of entry index into name (capacity chars with the NUL).
template <class Entries>
HRESULT NameOf(const Entries& entries, DWORD index, LPWSTR name, DWORD capacity) {
  // The index is tested before the buffer, so a loop that runs until E_INVALIDARG ends properly
  // even when it passes no buffer.
  if (index >= entries.size()) return E_INVALIDARG;
  if (!name) return E_POINTER;
  const std::u16string& text = entries[index].first;
  // Equality also fails, since the NUL needs a place: "DxDiag_SystemInfo" has 17 characters and
  // needs a capacity of 18. Nothing is written on failure.
  if (text.size() >= capacity) return DXDIAG_E_INSUFFICIENT_BUFFER;
  text.copy(name, text.size());
  name[text.size()] = u'\0';
  return S_OK;
}

class Container final : public ComObject<IDxDiagContainer> {
 public:
  // VARIANT has no destructor of its own, so the strings made by AddProp are freed here. The
  // vector holds the only owning copy.
  ~Container() override {
    for (auto& [name, value] : props_) VariantClear(&value);
  }

  // Building, before the container is handed out.
  void AddChild(std::u16string name, ComPtr<Container> child) { children_.emplace_back(std::move(name), std::move(child)); }
  void AddProp(std::u16string name, DWORD value) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_UI4;
    v.ulVal = value;
    props_.emplace_back(std::move(name), v);
  }
  void AddProp(std::u16string name, const std::string& text) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BSTR;
    // The BSTR passes to the vector with the bitwise copy of v, so v must not be cleared here.
    v.bstrVal = SysAllocString(Utf8ToUtf16(text).c_str());
    props_.emplace_back(std::move(name), v);
  }

  HRESULT GetNumberOfChildContainers(DWORD* count) override { return CountOf(children_, count); }
  HRESULT EnumChildContainerNames(DWORD index, LPWSTR name, DWORD capacity) override {
    return NameOf(children_, index, name, capacity);
  }
  HRESULT GetChildContainer(LPCWSTR name, IDxDiagContainer** child) override {
    if (!name || !child) return E_POINTER;
    *child = nullptr;
    const std::u16string_view path(name);
    // Without a dot, find gives npos and substr(0, npos) is the whole name. With "A.B", this level
    // matches "A" and passes "B" to that child, which repeats the process.
    const size_t dot = path.find(u'.');
    for (const auto& [childName, container] : children_) {
      if (childName != path.substr(0, dot)) continue;
      // QueryInterface adds the reference that the caller must release.
      if (dot == std::u16string_view::npos) return container->QueryInterface(IID_IDxDiagContainer, reinterpret_cast<void**>(child));
      return container->GetChildContainer(name + dot + 1, child);
    }
    return E_INVALIDARG;
  }
  HRESULT GetNumberOfProps(DWORD* count) override { return CountOf(props_, count); }
  HRESULT EnumPropNames(DWORD index, LPWSTR name, DWORD capacity) override { return NameOf(props_, index, name, capacity); }
  HRESULT GetProp(LPCWSTR name, VARIANT* value) override {
    if (!name || !value) return E_POINTER;
    // Names are compared exactly, case included, and a dot has no special meaning here, unlike in
    // GetChildContainer.
    for (const auto& [propName, prop] : props_)
      if (propName == name) return VariantCopy(value, &prop);
    return E_INVALIDARG;
  }

 private:
  std::vector<std::pair<std::u16string, ComPtr<Container>>> children_;
  std::vector<std::pair<std::u16string, VARIANT>> props_;
};

std::string OperatingSystemName() {
  utsname names{};
  // The fallback keeps the property present when uname fails.
  if (::uname(&names) != 0) return "Linux";
  return std::string(names.sysname) + " " + names.release + " " + names.machine;
}

ComPtr<Container> BuildTree() {
  ComPtr<Container> system = MakeComObject<Container>();
  system->AddProp(u"dwDirectXVersionMajor", DWORD(9));
  system->AddProp(u"dwDirectXVersionMinor", DWORD(0));
  system->AddProp(u"szDirectXVersionLetter", std::string("c"));
  system->AddProp(u"szDirectXVersionEnglish", std::string("DirectX 9.0c"));
  system->AddProp(u"szOSEnglish", OperatingSystemName());
  ComPtr<Container> root = MakeComObject<Container>();
  root->AddChild(u"DxDiag_SystemInfo", std::move(system));
  return root;
}

class Provider final : public ComObject<IDxDiagProvider> {
 public:
  HRESULT Initialize(DXDIAG_INIT_PARAMS* params) override {
    if (!params) return E_POINTER;
    if (params->dwSize != sizeof(DXDIAG_INIT_PARAMS) || params->dwDxDiagHeaderVersion != DXDIAG_DX9_SDK_VERSION)
      return E_INVALIDARG;
    // A repeated call keeps the existing tree, so containers already handed out stay part of it.
    if (!root_) root_ = BuildTree();
    return S_OK;
  }
  HRESULT GetRootContainer(IDxDiagContainer** root) override {
    if (!root) return E_POINTER;
    *root = nullptr;
    if (!root_) return CO_E_NOTINITIALIZED;
    return root_->QueryInterface(IID_IDxDiagContainer, reinterpret_cast<void**>(root));
  }

 private:
  ComPtr<Container> root_;
};

}  // namespace

HRESULT CreateDxDiagProvider(REFIID riid, void** ppv) {
  // The local ComPtr gives up its reference on return, so the provider lives on only if
  // QueryInterface succeeded.
  ComPtr<Provider> provider = MakeComObject<Provider>();
  return provider->QueryInterface(riid, ppv);
}

}  // namespace kinetra
