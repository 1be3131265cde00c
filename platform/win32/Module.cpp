/*
 * Maps the Win32 module calls onto the dynamic loader: a module handle is the handle from dlopen,
 * cast to another type. Lookups by name or address go through LoadedHandle, which leaves the
 * reference count as it was, while LoadLibrary and FreeLibrary change it. File names come from the
 * loader's link map, with /proc/self/exe standing in for the executable, whose entry has no name.
 */
#include "win32/Module.h"

#include <dlfcn.h>
#include <link.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include "win32/LastError.h"
#include "win32/Unicode.h"

namespace {

HMODULE ToModule(void* handle) { return static_cast<HMODULE>(handle); }
void* ToHandle(HMODULE module) { return static_cast<void*>(module); }

// The handle of an object that is loaded already, without keeping a new reference.
HMODULE LoadedHandle(const char* path) {
  // RTLD_NOLOAD finds the object without loading it but still adds a reference, hence the dlclose
  // below. A null path gives the main program.
  void* handle = ::dlopen(path, RTLD_NOW | RTLD_NOLOAD);
  if (!handle) return nullptr;
  ::dlclose(handle);  // the object stays loaded: whoever loaded it still holds it
  return ToModule(handle);
}

std::string ExecutablePath() {
  std::error_code ec;
  // With an error code, a failed read gives an empty path instead of an exception, and
  // GetModuleFileName reports it as an error.
  return std::filesystem::read_symlink("/proc/self/exe", ec).string();
}

std::string ModulePath(HMODULE module) {
  if (!module) return ExecutablePath();
  link_map* map = nullptr;
  if (::dlinfo(ToHandle(module), RTLD_DI_LINKMAP, &map) != 0 || !map) return {};
  if (!map->l_name || !map->l_name[0]) return ExecutablePath();
  if (map->l_name[0] == '/') return map->l_name;
  // realpath allocates its result with malloc, so it has to be released with free. If it fails,
  // the loader's own name is returned.
  std::unique_ptr<char, decltype(&std::free)> absolute(::realpath(map->l_name, nullptr), &std::free);
  return absolute ? std::string(absolute.get()) : std::string(map->l_name);
}

}  // namespace

HMODULE LoadLibrary(LPCWSTR path) {
  if (!path || !*path) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  void* handle = ::dlopen(kinetra::Utf16ToUtf8(path).c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  return ToModule(handle);
}

BOOL FreeLibrary(HMODULE module) {
  if (!module || ::dlclose(ToHandle(module)) != 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}

FARPROC GetProcAddress(HMODULE module, LPCSTR name) {
  if (!module) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  // A null name is reported as a symbol that was not found.
  void* symbol = name ? ::dlsym(ToHandle(module), name) : nullptr;
  if (!symbol) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  return reinterpret_cast<FARPROC>(symbol);
}

HMODULE GetModuleHandle(LPCWSTR name) {
  HMODULE module = LoadedHandle(name ? kinetra::Utf16ToUtf8(name).c_str() : nullptr);
  if (!module) SetLastError(ERROR_MOD_NOT_FOUND);
  return module;
}

HMODULE GetModuleHandleFromAddress(const void* address) {
  Dl_info info;
  link_map* map = nullptr;
  HMODULE module = nullptr;
  if (address && ::dladdr1(address, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) != 0 && map) {
    // An empty name in the link map marks the executable, which LoadedHandle finds by a null path.
    module = LoadedHandle(map->l_name && map->l_name[0] ? map->l_name : nullptr);
  }
  if (!module) SetLastError(ERROR_MOD_NOT_FOUND);
  return module;
}

DWORD GetModuleFileName(HMODULE module, LPWSTR fileName, DWORD size) {
  if (!fileName && size > 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const std::string path = ModulePath(module);
  if (path.empty()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  // Tested after the path lookup, so a bad handle is reported as such even when size is 0.
  if (size == 0) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  const std::u16string wide = kinetra::Utf8ToUtf16(path);
  // Strictly less, to leave room for the NUL. A path of 10 characters fits size 11 and returns 10;
  // with size 10, 9 characters and a NUL are written and 10 is returned, so a result equal to size
  // means truncation.
  if (wide.size() < size) {
    std::copy(wide.begin(), wide.end(), fileName);
    fileName[wide.size()] = u'\0';
    return static_cast<DWORD>(wide.size());
  }
  std::copy(wide.begin(), wide.begin() + (size - 1), fileName);
  fileName[size - 1] = u'\0';
  SetLastError(ERROR_INSUFFICIENT_BUFFER);
  return size;
}
