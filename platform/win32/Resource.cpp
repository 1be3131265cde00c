/*
 * Finds a module's resources by the canonical path of its shared object file. A TModuleResources
 * constructor derives that path from its own address and adds a table under it; FindResource
 * derives the path from the module handle and searches the tables stored under an equal path. The
 * HRSRC it returns points straight into the registered entries, so reading size or data needs no
 * lock.
 */
#include "win32/Resource.h"

#include <dlfcn.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "win32/LastError.h"
#include "win32/Module.h"
#include "win32/Unicode.h"

namespace {

struct ModuleTable {
  std::string Path;
  const TResourceEntry* Entries;
  size_t Count;
};

std::mutex& TablesLock() {
  // Reached no later than the first TModuleResources constructor, so the lock is complete before
  // that static object is and outlives its destructor.
  static std::mutex lock;
  return lock;
}

std::vector<ModuleTable>& Tables() {
  static std::vector<ModuleTable> tables;
  return tables;
}

// Registration and lookup both pass through here, so symlinked spellings of one file compare
// equal.
std::string Canonical(const std::string& path) {
  std::error_code ec;
  std::filesystem::path p = std::filesystem::weakly_canonical(path, ec);
  return ec ? path : p.string();
}

std::string PathOfAddress(const void* address) {
  Dl_info info{};
  if (::dladdr(address, &info) == 0 || !info.dli_fname) return {};
  return Canonical(info.dli_fname);
}

std::string PathOfModule(HMODULE module) {
  WCHAR buffer[4096];
  DWORD n = GetModuleFileName(module, buffer, sizeof buffer / sizeof buffer[0]);
  // A length that fills the buffer means a truncated path, which must not be matched.
  if (n == 0 || n >= sizeof buffer / sizeof buffer[0]) return {};
  return Canonical(kinetra::Utf16ToUtf8(std::u16string(buffer, n)));
}

bool SameText(LPCWSTR a, LPCWSTR b) {
  auto lower = [](WCHAR c) { return c >= u'A' && c <= u'Z' ? static_cast<WCHAR>(c - u'A' + u'a') : c; };
  for (; *a && *b; ++a, ++b)
    if (lower(*a) != lower(*b)) return false;
  // Equal only if both ended together: "ABC" against "ABCD" compares NUL with 'D'.
  return *a == *b;
}

}  // namespace

TModuleResources::TModuleResources(const TResourceEntry* entries, size_t count) : entries_(entries) {
  std::string path = PathOfAddress(this);
  std::lock_guard guard(TablesLock());
  Tables().push_back({std::move(path), entries, count});
}

TModuleResources::~TModuleResources() {
  std::lock_guard guard(TablesLock());
  std::erase_if(Tables(), [this](const ModuleTable& t) { return t.Entries == entries_; });
}

HRSRC FindResource(HMODULE module, LPCWSTR name, LPCWSTR type) {
  if (!name || !type) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::string path = PathOfModule(module);
  if (!path.empty()) {
    std::lock_guard guard(TablesLock());
    for (const ModuleTable& t : Tables()) {
      if (t.Path != path) continue;
      for (size_t i = 0; i < t.Count; ++i)
        if (SameText(t.Entries[i].Name, name) && SameText(t.Entries[i].Type, type)) return &t.Entries[i];
    }
  }
  SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
  return nullptr;
}

DWORD SizeofResource(HMODULE, HRSRC resource) { return resource ? resource->Size : 0; }

LPCVOID LockResource(HRSRC resource) { return resource ? resource->Data : nullptr; }
