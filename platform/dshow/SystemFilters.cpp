// Registration of the system filter module on first need (see SystemFilters.h).
#include "dshow/SystemFilters.h"

#include <sys/stat.h>

#include <cstdlib>
#include <mutex>
#include <thread>

#include "dshow/RegKey.h"
#include "dshow/Uuids.h"
#include "com/Com.h"
#include "dshow/Errors.h"
#include "win32/LastError.h"
#include "win32/Log.h"
#include "win32/Module.h"
#include "win32/Registry.h"
#include "win32/Unicode.h"

namespace kinetra {
namespace {

constexpr char16_t kStampKey[] = u"Software\\Kinetra\\SystemFilters";

std::recursive_mutex gLock;  // recursive: the registration re-enters on its own thread
bool gDone = false;
HRESULT gResult = S_FALSE;
std::thread::id gRegistering;  // the thread inside DllRegisterServer, guarded by gLock

// The modification time of a file as text (empty when it does not exist).
std::u16string StampOf(const std::string& path) {
  struct stat st{};
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  return Utf8ToUtf16(std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec) + ":" +
                     std::to_string(st.st_size));
}

bool AlreadyRegistered(const std::u16string& path, const std::u16string& stamp) {
  RegKey server, stampKey;
  std::u16string named, module, stored;
  return server.Open(HKEY_CLASSES_ROOT, u"CLSID\\" + GuidToWString(CLSID_AsyncReader) + u"\\InprocServer32") ==
             ERROR_SUCCESS &&
         server.ReadString(u"", &named) && named == path &&
         stampKey.Open(HKEY_LOCAL_MACHINE, kStampKey) == ERROR_SUCCESS && stampKey.ReadString(u"Module", &module) &&
         module == path && stampKey.ReadString(u"Stamp", &stored) && stored == stamp;
}

HRESULT Register(const std::u16string& path) {
  const std::string file = Utf16ToUtf8(path);
  const std::u16string stamp = StampOf(file);
  if (stamp.empty()) {
    LogWrite(LogCategory("dshow"), LogLevel::Warning, "no system filter module at %s", file.c_str());
    return S_FALSE;
  }
  if (AlreadyRegistered(path, stamp)) return S_OK;
  HMODULE module = LoadLibrary(path.c_str());
  if (!module) {
    LogWrite(LogCategory("dshow"), LogLevel::Error, "cannot load the system filter module %s", file.c_str());
    return HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND);
  }
  auto registerServer = reinterpret_cast<HRESULT (*)()>(GetProcAddress(module, "DllRegisterServer"));
  if (!registerServer) {
    LogWrite(LogCategory("dshow"), LogLevel::Error, "%s has no DllRegisterServer", file.c_str());
    return HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND);
  }
  SetLastError(ERROR_SUCCESS);
  HRESULT hr = registerServer();
  // The module reports only that it failed; a registry write that failed left its cause.
  if (hr == E_FAIL && GetLastError() != ERROR_SUCCESS) hr = HRESULT_FROM_WIN32(GetLastError());
  // The stamp comes last: a registration cut short is done again by the next process.
  if (SUCCEEDED(hr)) {
    RegKey stampKey;
    LONG written = stampKey.Create(HKEY_LOCAL_MACHINE, kStampKey);
    if (written == ERROR_SUCCESS) written = stampKey.WriteString(u"Module", path);
    if (written == ERROR_SUCCESS) written = stampKey.WriteString(u"Stamp", stamp);
    if (written != ERROR_SUCCESS) hr = HRESULT_FROM_WIN32(static_cast<DWORD>(written));
  }
  if (FAILED(hr)) {
    char text[256] = {};
    AMGetErrorText(hr, text, DWORD(sizeof text));
    LogWrite(LogCategory("dshow"), LogLevel::Error, "registering the system filters of %s failed: %s (0x%08X)",
             file.c_str(), text, static_cast<unsigned>(hr));
  }
  // The module stays loaded: its filters are created from it next.
  return hr;
}

// Object creation registers the system filters too, when a program creates one of them
// before any graph, mapper or device enumerator exists.
const bool gRegistrarInstalled = (CoSetSystemClassRegistrar(&EnsureSystemFilters), true);

}  // namespace

std::u16string SystemFiltersPath() {
  if (const char* over = std::getenv("KINETRA_FILTERS")) return Utf8ToUtf16(over);
  WCHAR own[4096];
  const DWORD n = GetModuleFileName(GetModuleHandleFromAddress(reinterpret_cast<const void*>(&EnsureSystemFilters)),
                                    own, DWORD(std::size(own)));
  if (n == 0 || n >= std::size(own)) return {};
  std::u16string path(own, n);
  const size_t slash = path.find_last_of(u'/');
  return (slash == std::u16string::npos ? std::u16string() : path.substr(0, slash + 1)) + u"kinetra_filters.so";
}

HRESULT EnsureSystemFilters() {
  std::unique_lock lock(gLock);
  if (gDone || gRegistering == std::this_thread::get_id()) return gResult;
  const std::u16string path = SystemFiltersPath();
  if (path.empty()) {
    gDone = true;
    return gResult = S_FALSE;
  }
  gRegistering = std::this_thread::get_id();
  // The lock is kept: other threads wait for the registration; this thread's own
  // re-entry is let through above. Other processes wait on the registry's sequence lock,
  // then find the registration complete or do it themselves.
  {
    const RegistrySequenceLock others;
    gResult = Register(path);
  }
  gRegistering = std::thread::id();
  gDone = true;
  return gResult;
}

}  // namespace kinetra
