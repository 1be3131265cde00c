// Per-thread initialisation, the class table, in-process servers, external locks and the
// GUID text conversions.
//
// Locks: the class table, the server table and the external lock table each have their
// own mutex, held only to read or change the table; no lock is held while a factory, a
// server's entry point or an object is called.
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "com/Com.h"
#include "com/PlatformClasses.h"
#include "win32/Module.h"
#include "win32/Registry.h"
#include "win32/Synch.h"

// --- Initialisation -------------------------------------------------------------------

namespace {

// The calling thread's apartment: how often it was initialised and in which model.
struct Apartment {
  ULONG count = 0;
  DWORD model = COINIT_MULTITHREADED;
};
thread_local Apartment t_apartment;

}  // namespace

HRESULT CoInitialize(void* reserved) { return CoInitializeEx(reserved, COINIT_APARTMENTTHREADED); }

HRESULT CoInitializeEx(void*, DWORD coInit) {
  const DWORD model = coInit & COINIT_APARTMENTTHREADED;
  Apartment& apartment = t_apartment;
  if (apartment.count == 0) {
    apartment.model = model;
    apartment.count = 1;
    return S_OK;
  }
  if (apartment.model != model) return RPC_E_CHANGED_MODE;
  ++apartment.count;
  return S_FALSE;
}

void CoUninitialize() {
  if (t_apartment.count > 0) --t_apartment.count;
}

ULONG CoInitializeCount() { return t_apartment.count; }

// --- Classes and servers ------------------------------------------------------------

namespace {

// A loaded in-process server. `busy` counts calls into the module under way (creation
// and unload queries); `calls` counts every creation call ever made, so that an unload
// query can tell whether a creation ran while it was asking or since an earlier query.
struct Server {
  HMODULE module = nullptr;
  DllGetClassObjectFn getClassObject = nullptr;
  DllCanUnloadNowFn canUnloadNow = nullptr;
  unsigned busy = 0;
  uint64_t calls = 0;
  // Since when the server has answered S_OK with no creation in between (`idleCalls`
  // is `calls` at that moment).
  bool idle = false;
  uint64_t idleCalls = 0;
  std::chrono::steady_clock::time_point idleSince;
};

// How long a server must stay unused before CoFreeUnusedLibraries unloads it. A thread
// may still be running the last instructions of a server's Release after its count has
// dropped to zero; unloading at once would pull the code from under it.
constexpr DWORD kDefaultUnloadDelayMs = 10 * 60 * 1000;

struct Runtime {
  std::mutex classMutex;
  std::unordered_map<GUID, ClassFactoryCreator> builtins;
  SystemClassRegistrar registrar = nullptr;

  std::mutex serverMutex;
  std::map<std::u16string, Server> servers;  // by path as registered

  std::mutex lockMutex;
  std::unordered_map<IUnknown*, ULONG> externalLocks;  // by object identity
};

// Never destroyed: modules may register classes or create objects while the process exits.
Runtime& TheRuntime() {
  static Runtime* runtime = new Runtime;
  return *runtime;
}

ClassFactoryCreator FindBuiltin(REFCLSID clsid) {
  Runtime& rt = TheRuntime();
  std::lock_guard lock(rt.classMutex);
  auto it = rt.builtins.find(clsid);
  return it == rt.builtins.end() ? nullptr : it->second;
}

// The server path registered for a class: default value of HKCR\CLSID\{clsid}\InprocServer32.
HRESULT ServerPath(REFCLSID clsid, std::u16string* path) {
  const std::u16string keyName = u"CLSID\\" + kinetra::GuidToWString(clsid) + u"\\InprocServer32";
  HKEY key = nullptr;
  if (RegOpenKeyEx(HKEY_CLASSES_ROOT, keyName.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
    return REGDB_E_CLASSNOTREG;
  DWORD type = REG_NONE;
  DWORD size = 0;
  LONG status = RegQueryValueEx(key, nullptr, nullptr, &type, nullptr, &size);
  std::vector<BYTE> data(size);
  if (status == ERROR_SUCCESS && size > 0) status = RegQueryValueEx(key, nullptr, nullptr, &type, data.data(), &size);
  RegCloseKey(key);
  if (status != ERROR_SUCCESS || size == 0 || (type != REG_SZ && type != REG_EXPAND_SZ)) return REGDB_E_CLASSNOTREG;
  path->assign(reinterpret_cast<const char16_t*>(data.data()), size / sizeof(char16_t));
  while (!path->empty() && path->back() == u'\0') path->pop_back();
  return path->empty() ? REGDB_E_CLASSNOTREG : S_OK;
}

// Finds or loads the server at `path` and marks a creation call on it as under way.
HRESULT EnterServer(const std::u16string& path, DllGetClassObjectFn* getClassObject) {
  Runtime& rt = TheRuntime();
  {
    std::lock_guard lock(rt.serverMutex);
    if (auto it = rt.servers.find(path); it != rt.servers.end()) {
      ++it->second.busy;
      ++it->second.calls;
      *getClassObject = it->second.getClassObject;
      return S_OK;
    }
  }
  HMODULE module = LoadLibrary(path.c_str());
  if (!module) return CO_E_DLLNOTFOUND;
  auto get = reinterpret_cast<DllGetClassObjectFn>(GetProcAddress(module, "DllGetClassObject"));
  if (!get) {
    FreeLibrary(module);
    return CO_E_ERRORINDLL;
  }
  auto canUnload = reinterpret_cast<DllCanUnloadNowFn>(GetProcAddress(module, "DllCanUnloadNow"));
  Server loaded;
  loaded.module = module;
  loaded.getClassObject = get;
  loaded.canUnloadNow = canUnload;
  bool inserted;
  {
    std::lock_guard lock(rt.serverMutex);
    auto [it, isNew] = rt.servers.try_emplace(path, loaded);
    inserted = isNew;
    ++it->second.busy;
    ++it->second.calls;
    *getClassObject = it->second.getClassObject;
  }
  // Another thread loaded it meanwhile: drop this extra load of the same module.
  if (!inserted) FreeLibrary(module);
  return S_OK;
}

void LeaveServer(const std::u16string& path) {
  Runtime& rt = TheRuntime();
  std::lock_guard lock(rt.serverMutex);
  if (auto it = rt.servers.find(path); it != rt.servers.end()) --it->second.busy;
}

HRESULT GetServerClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
  std::u16string path;
  HRESULT found = ServerPath(clsid, &path);
  if (found == REGDB_E_CLASSNOTREG) {
    SystemClassRegistrar registrar;
    {
      Runtime& rt = TheRuntime();
      std::lock_guard lock(rt.classMutex);
      registrar = rt.registrar;
    }
    const HRESULT registered = registrar ? registrar() : S_FALSE;
    if (FAILED(registered)) return registered;
    if (registered == S_OK) found = ServerPath(clsid, &path);
  }
  if (FAILED(found)) return found;
  DllGetClassObjectFn get = nullptr;
  if (HRESULT hr = EnterServer(path, &get); FAILED(hr)) return hr;
  const HRESULT hr = get(clsid, riid, ppv);
  LeaveServer(path);
  return hr;
}

// A built-in class of a platform library that the process has not loaded: says which one.
void ReportMissingPlatformLibrary(REFCLSID clsid) {
  const char* library = kinetra::PlatformLibraryOfClass(clsid);
  if (!library) return;
  std::fprintf(stderr,
               "kinetra: class %s is not registered: it is built into %s, which this process has not loaded "
               "(link the program with it)\n",
               kinetra::GuidToString(clsid).c_str(), library);
}

}  // namespace

void CoRegisterBuiltinClass(REFCLSID clsid, ClassFactoryCreator creator) {
  Runtime& rt = TheRuntime();
  std::lock_guard lock(rt.classMutex);
  if (creator)
    rt.builtins[clsid] = creator;
  else
    rt.builtins.erase(clsid);
}

void CoSetSystemClassRegistrar(SystemClassRegistrar registrar) {
  Runtime& rt = TheRuntime();
  std::lock_guard lock(rt.classMutex);
  rt.registrar = registrar;
}

HRESULT CoGetClassObject(REFCLSID clsid, DWORD clsContext, void*, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  // Only in-process servers exist here; a handler is served by the same object.
  if (!(clsContext & CLSCTX_INPROC)) return REGDB_E_CLASSNOTREG;
  HRESULT hr;
  if (ClassFactoryCreator creator = FindBuiltin(clsid))
    hr = creator(riid, ppv);
  else
    hr = GetServerClassObject(clsid, riid, ppv);
  if (hr == REGDB_E_CLASSNOTREG) ReportMissingPlatformLibrary(clsid);
  if (FAILED(hr)) *ppv = nullptr;
  return hr;
}

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD clsContext, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  ComPtr<IClassFactory> factory;
  if (HRESULT hr = CoGetClassObject(clsid, clsContext, nullptr, IID_IClassFactory, factory.AsOut()); FAILED(hr))
    return hr;
  // An aggregated object can only hand its own identity to its outer object.
  if (outer && riid != IID_IUnknown) return CLASS_E_NOAGGREGATION;
  const HRESULT hr = factory->CreateInstance(outer, riid, ppv);
  if (FAILED(hr)) *ppv = nullptr;
  return hr;
}

void CoFreeUnusedLibraries() { CoFreeUnusedLibrariesEx(INFINITE, 0); }

void CoFreeUnusedLibrariesEx(DWORD unloadDelay, DWORD) {
  using Clock = std::chrono::steady_clock;
  const auto delay = std::chrono::milliseconds(unloadDelay == INFINITE ? kDefaultUnloadDelayMs : unloadDelay);
  Runtime& rt = TheRuntime();
  struct Candidate {
    std::u16string path;
    DllCanUnloadNowFn canUnloadNow;
    uint64_t calls;
  };
  std::vector<Candidate> candidates;
  {
    std::lock_guard lock(rt.serverMutex);
    for (auto& [path, server] : rt.servers) {
      if (server.busy > 0 || !server.canUnloadNow) continue;
      ++server.busy;  // keeps the module loaded while it is asked
      candidates.push_back({path, server.canUnloadNow, server.calls});
    }
  }
  std::vector<HMODULE> unload;
  for (const Candidate& c : candidates) {
    const HRESULT answer = c.canUnloadNow();
    const Clock::time_point now = Clock::now();
    std::lock_guard lock(rt.serverMutex);
    auto it = rt.servers.find(c.path);
    Server& server = it->second;
    --server.busy;
    // Idle means: unused now, and no creation since it was found unused the first time.
    if (answer != S_OK || server.calls != c.calls) {
      server.idle = false;
      continue;
    }
    if (server.busy > 0) continue;
    if (!server.idle || server.idleCalls != c.calls) {
      server.idle = true;
      server.idleCalls = c.calls;
      server.idleSince = now;
    }
    if (now - server.idleSince >= delay) {
      unload.push_back(server.module);
      rt.servers.erase(it);
    }
  }
  for (HMODULE module : unload) FreeLibrary(module);
}

HRESULT CoLockObjectExternal(IUnknown* object, BOOL lock, BOOL) {
  if (!object) return E_INVALIDARG;
  ComPtr<IUnknown> identity;
  if (HRESULT hr = object->QueryInterface(IID_IUnknown, identity.AsOut()); FAILED(hr)) return hr;
  Runtime& rt = TheRuntime();
  if (lock) {
    identity->AddRef();
    std::lock_guard guard(rt.lockMutex);
    ++rt.externalLocks[identity.Get()];
    return S_OK;
  }
  {
    std::lock_guard guard(rt.lockMutex);
    auto it = rt.externalLocks.find(identity.Get());
    if (it == rt.externalLocks.end()) return S_OK;
    if (--it->second == 0) rt.externalLocks.erase(it);
  }
  identity->Release();
  return S_OK;
}

// --- GUID text ----------------------------------------------------------------------

namespace {

// Reads at most one more character than a GUID in registry form needs, so that text
// without a terminator within reach is refused without reading past it.
bool ParseOleGuid(LPCOLESTR text, GUID* out) {
  std::string ascii;
  for (size_t i = 0; i <= 38 && text[i]; ++i) {
    if (text[i] >= 0x80) return false;
    ascii.push_back(static_cast<char>(text[i]));
  }
  return kinetra::GuidFromString(ascii, out);
}

}  // namespace

int StringFromGUID2(REFGUID guid, LPOLESTR buffer, int size) {
  if (!buffer || size < 39) return 0;
  const std::u16string text = kinetra::GuidToWString(guid);
  std::copy(text.begin(), text.end(), buffer);
  buffer[text.size()] = u'\0';
  return static_cast<int>(text.size()) + 1;
}

HRESULT StringFromCLSID(REFCLSID clsid, LPOLESTR* text) {
  if (!text) return E_INVALIDARG;
  *text = static_cast<LPOLESTR>(CoTaskMemAlloc(39 * sizeof(OLECHAR)));
  if (!*text) return E_OUTOFMEMORY;
  StringFromGUID2(clsid, *text, 39);
  return S_OK;
}

HRESULT CLSIDFromString(LPCOLESTR text, CLSID* clsid) {
  if (!clsid) return E_INVALIDARG;
  *clsid = CLSID_NULL;
  if (!text) return S_OK;
  return ParseOleGuid(text, clsid) ? S_OK : CO_E_CLASSSTRING;
}

HRESULT IIDFromString(LPCOLESTR text, IID* iid) {
  if (!iid) return E_INVALIDARG;
  *iid = IID_NULL;
  if (!text) return S_OK;
  return ParseOleGuid(text, iid) ? S_OK : E_INVALIDARG;
}
