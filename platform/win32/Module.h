// Shared objects: loading, symbol lookup and module file names. A module handle (HMODULE) is
// the dynamic loader's handle of a loaded object; it stays valid while the object is loaded.
// Any thread may call these functions.
#pragma once

#include <string>

#include "win32/WinError.h"

using FARPROC = void (*)();

// Loads a shared object (dlopen, symbols resolved at once and kept local to it) or takes one
// more reference on it when it is loaded already; null on failure with the last error
// ERROR_MOD_NOT_FOUND. A path without '/' is searched for as the dynamic loader does.
HMODULE LoadLibrary(LPCWSTR path);
// Gives back one reference taken by LoadLibrary; the object is unloaded with the last one.
// FALSE with ERROR_INVALID_HANDLE for a null or unknown handle.
BOOL FreeLibrary(HMODULE module);
// The address of an exported symbol; null with ERROR_PROC_NOT_FOUND when there is none.
FARPROC GetProcAddress(HMODULE module, LPCSTR name);
// The handle of a loaded module without taking a reference: null name for the executable,
// otherwise the path under which it was loaded; null with ERROR_MOD_NOT_FOUND when it is not
// loaded.
HMODULE GetModuleHandle(LPCWSTR name);
// The module that contains the given address (the calling module when address is that
// of one of its functions), or null with ERROR_MOD_NOT_FOUND. No reference is taken.
HMODULE GetModuleHandleFromAddress(const void* address);
// The absolute path of a loaded module (null: the executable). Returns the length in
// characters without the NUL; when size is too small the path is truncated to size - 1
// characters plus a NUL, the result is size and the last error ERROR_INSUFFICIENT_BUFFER.
// 0 on failure with the last error set. module must be null or a handle from this header.
DWORD GetModuleFileName(HMODULE module, LPWSTR fileName, DWORD size);
