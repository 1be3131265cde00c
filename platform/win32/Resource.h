// Resources: named blocks of read-only bytes linked into a module (the bitmaps of component
// palettes and dialogs). A module registers its table while it loads, through a static
// TModuleResources, and the table is withdrawn when the module unloads. Names and types are
// compared case-insensitively (ASCII). A bitmap resource (RT_BITMAP) holds a bitmap file.
// Any thread may call these functions; the table of modules is guarded by its own lock.
#pragma once

#include <cstddef>

#include "win32/Types.h"

inline constexpr LPCWSTR RT_BITMAP = u"BITMAP";

struct TResourceEntry {
  LPCWSTR Type;
  LPCWSTR Name;
  const BYTE* Data;
  DWORD Size;
};
// A found resource; valid while its module is loaded.
using HRSRC = const TResourceEntry*;

// Registers the entries (static data of the calling module) for the module that holds
// `this`, and withdraws them on destruction.
class TModuleResources {
 public:
  TModuleResources(const TResourceEntry* entries, size_t count);
  ~TModuleResources();
  TModuleResources(const TModuleResources&) = delete;
  TModuleResources& operator=(const TModuleResources&) = delete;

 private:
  const TResourceEntry* entries_;
};

// The resource of that name and type in the module (null: the executable); null with
// ERROR_RESOURCE_NAME_NOT_FOUND when the module has none, ERROR_INVALID_PARAMETER for a
// null name or type.
HRSRC FindResource(HMODULE module, LPCWSTR name, LPCWSTR type);
// The size in bytes of a found resource (0 for null).
DWORD SizeofResource(HMODULE module, HRSRC resource);
// The first byte of a found resource (null for null).
LPCVOID LockResource(HRSRC resource);
