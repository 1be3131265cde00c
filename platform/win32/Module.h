// Shared objects: loading, symbol lookup and module file names.
// Any thread may call these functions.
#pragma once

#include <string>

#include "win32/WinError.h"

using FARPROC = void (*)();

// Loads a shared object (dlopen); null on failure with the last error set.
HMODULE LoadLibrary(LPCWSTR path);
BOOL FreeLibrary(HMODULE module);
FARPROC GetProcAddress(HMODULE module, LPCSTR name);
// The module that contains the given address (the calling module when address is that
// of one of its functions), or null.
HMODULE GetModuleHandleFromAddress(const void* address);
// The path of a loaded module (null: the executable), in characters; truncated to size.
DWORD GetModuleFileName(HMODULE module, LPWSTR fileName, DWORD size);
