// The registry: hierarchical keys with typed values, names compared case-insensitively.
// Stored in one file under the directory named by KINETRA_REGISTRY (default: the user's
// data directory, $XDG_DATA_HOME/kinetra or ~/.local/share/kinetra). Every change is
// written through to the file atomically under a file lock, so several processes may
// write at once without losing each other's changes; readers see the latest file.
//
// Any thread may call these functions; the calls are serialised internally.
#pragma once

#include "win32/WinError.h"

using REGSAM = DWORD;
using PHKEY = HKEY*;

// Predefined keys. HKEY_CLASSES_ROOT is HKEY_LOCAL_MACHINE\Software\Classes.
inline HKEY const HKEY_CLASSES_ROOT = reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000000u));
inline HKEY const HKEY_CURRENT_USER = reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000001u));
inline HKEY const HKEY_LOCAL_MACHINE = reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000002u));
inline HKEY const HKEY_USERS = reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000003u));

// Access rights (accepted and recorded; this registry has no per-key security).
inline constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
inline constexpr REGSAM KEY_SET_VALUE = 0x0002;
inline constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
inline constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
inline constexpr REGSAM KEY_READ = 0x20019;
inline constexpr REGSAM KEY_WRITE = 0x20006;
inline constexpr REGSAM KEY_ALL_ACCESS = 0xF003F;

inline constexpr DWORD REG_OPTION_NON_VOLATILE = 0;
inline constexpr DWORD REG_CREATED_NEW_KEY = 1;
inline constexpr DWORD REG_OPENED_EXISTING_KEY = 2;

// Value types.
inline constexpr DWORD REG_NONE = 0;
inline constexpr DWORD REG_SZ = 1;
inline constexpr DWORD REG_EXPAND_SZ = 2;
inline constexpr DWORD REG_BINARY = 3;
inline constexpr DWORD REG_DWORD = 4;
inline constexpr DWORD REG_MULTI_SZ = 7;
inline constexpr DWORD REG_QWORD = 11;

// All return a Win32 error code (ERROR_SUCCESS, ERROR_FILE_NOT_FOUND, ERROR_MORE_DATA,
// ERROR_NO_MORE_ITEMS, ERROR_INVALID_HANDLE, ...). Key and value names are UTF-16;
// REG_SZ data is UTF-16 with its terminating NUL, sizes in bytes.
LONG RegOpenKeyEx(HKEY key, LPCWSTR subKey, DWORD options, REGSAM sam, PHKEY result);
LONG RegCreateKeyEx(HKEY key, LPCWSTR subKey, DWORD reserved, LPWSTR className, DWORD options, REGSAM sam,
                    void* security, PHKEY result, DWORD* disposition);
LONG RegCloseKey(HKEY key);
// A key that still has subkeys is refused with ERROR_KEY_HAS_CHILDREN.
LONG RegDeleteKey(HKEY key, LPCWSTR subKey);
// Deletes a key and everything below it.
LONG RegDeleteTree(HKEY key, LPCWSTR subKey);
LONG RegDeleteValue(HKEY key, LPCWSTR valueName);
LONG RegQueryValueEx(HKEY key, LPCWSTR valueName, DWORD* reserved, DWORD* type, BYTE* data, DWORD* dataSize);
LONG RegSetValueEx(HKEY key, LPCWSTR valueName, DWORD reserved, DWORD type, const BYTE* data, DWORD dataSize);
// nameLength is in characters, in: buffer size including the NUL, out: length without it.
LONG RegEnumKeyEx(HKEY key, DWORD index, LPWSTR name, DWORD* nameLength, DWORD* reserved, LPWSTR className,
                  DWORD* classLength, FILETIME* lastWrite);
LONG RegEnumValue(HKEY key, DWORD index, LPWSTR name, DWORD* nameLength, DWORD* reserved, DWORD* type, BYTE* data,
                  DWORD* dataSize);
LONG RegQueryInfoKey(HKEY key, LPWSTR className, DWORD* classLength, DWORD* reserved, DWORD* subKeys,
                     DWORD* maxSubKeyLength, DWORD* maxClassLength, DWORD* values, DWORD* maxValueNameLength,
                     DWORD* maxValueLength, DWORD* securityDescriptor, FILETIME* lastWrite);
