// The registry: hierarchical keys with typed values, names compared case-insensitively.
// Stored in one file, registry.txt, under the directory named by KINETRA_REGISTRY (default:
// the user's data directory, $XDG_DATA_HOME/kinetra or ~/.local/share/kinetra), read when
// the registry is first used; the format is described in win32/RegistryTree.h. Every change
// is written through to the file atomically under a file lock, so several processes may
// write at once without losing each other's changes; every call sees the latest file.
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

// All return a Win32 error code: ERROR_SUCCESS, ERROR_FILE_NOT_FOUND (no such key or
// value), ERROR_MORE_DATA, ERROR_NO_MORE_ITEMS, ERROR_INVALID_HANDLE (closed or unknown
// handle), ERROR_KEY_DELETED (the handle's key was deleted), ERROR_BAD_PATHNAME (an empty
// name inside a path), ERROR_INVALID_PARAMETER, ERROR_ACCESS_DENIED (deleting a root or the
// key behind HKEY_CLASSES_ROOT), ERROR_BADDB (the registry file is damaged: every call is
// refused and the file is left as it is until it is repaired or removed), ERROR_CANTREAD,
// ERROR_CANTWRITE. A change fails with ERROR_ACCESS_DENIED when the registry file is
// read-only (it is never replaced then) and with ERROR_DISK_FULL when the disk is full. A
// change that cannot be written also sets the thread's last error to its code, so that a
// caller which only reports failure (a module's DllRegisterServer) leaves the cause.
//
// Key and value names are UTF-16. A subkey path is a sequence of names separated by ''; a
// leading or trailing '' is ignored; an empty path names the key itself. A key name has at
// most 255 characters, a value name at most 16383; a key lies at most kMaxKeyDepth (512)
// levels below its root, creating a deeper one fails with ERROR_INVALID_PARAMETER. A null or empty value name is the key's
// default value. Data is stored as the bytes given, whatever the type (REG_SZ data is
// UTF-16 with its terminating NUL, as the caller passes it); sizes are in bytes.
//
// An opened key is a handle to a key path: it stays valid after the key is deleted (calls
// then fail with ERROR_KEY_DELETED) and sees a key created again at the same path.
// Subkeys enumerate in the order of their upper-cased names, values in creation order.
// Class names are accepted and not kept (queries return an empty class).
LONG RegOpenKeyEx(HKEY key, LPCWSTR subKey, DWORD options, REGSAM sam, PHKEY result);
// disposition (optional) receives REG_CREATED_NEW_KEY or REG_OPENED_EXISTING_KEY.
LONG RegCreateKeyEx(HKEY key, LPCWSTR subKey, DWORD reserved, LPWSTR className, DWORD options, REGSAM sam,
                    void* security, PHKEY result, DWORD* disposition);
// Closing a predefined key does nothing and succeeds.
LONG RegCloseKey(HKEY key);
// Deletes the key subKey names (key itself for an empty path). A key that still has subkeys
// is refused with ERROR_KEY_HAS_CHILDREN.
LONG RegDeleteKey(HKEY key, LPCWSTR subKey);
// Deletes a key and everything below it; with a null or empty subKey only the key's subkeys
// and values, the key itself stays.
LONG RegDeleteTree(HKEY key, LPCWSTR subKey);
LONG RegDeleteValue(HKEY key, LPCWSTR valueName);
// type, data and dataSize are optional; data needs dataSize. With data null, *dataSize
// receives the size; a buffer smaller than the data gets ERROR_MORE_DATA, the needed size in
// *dataSize and is not written.
LONG RegQueryValueEx(HKEY key, LPCWSTR valueName, DWORD* reserved, DWORD* type, BYTE* data, DWORD* dataSize);
// Setting a value to the type and data it already has does not write the file.
LONG RegSetValueEx(HKEY key, LPCWSTR valueName, DWORD reserved, DWORD type, const BYTE* data, DWORD dataSize);
// nameLength is in characters, in: buffer size including the NUL, out: length without it. A
// name buffer that is too small gets ERROR_MORE_DATA and nameLength is left unchanged.
LONG RegEnumKeyEx(HKEY key, DWORD index, LPWSTR name, DWORD* nameLength, DWORD* reserved, LPWSTR className,
                  DWORD* classLength, FILETIME* lastWrite);
// name as for RegEnumKeyEx; type, data and dataSize as for RegQueryValueEx (ERROR_MORE_DATA
// for a small data buffer still returns the name, the type and the needed size).
LONG RegEnumValue(HKEY key, DWORD index, LPWSTR name, DWORD* nameLength, DWORD* reserved, DWORD* type, BYTE* data,
                  DWORD* dataSize);
// Every out parameter is optional. Lengths of names are in characters without the NUL,
// maxValueLength in bytes; lastWrite is the key's last change (100 ns units since 1601).
LONG RegQueryInfoKey(HKEY key, LPWSTR className, DWORD* classLength, DWORD* reserved, DWORD* subKeys,
                     DWORD* maxSubKeyLength, DWORD* maxClassLength, DWORD* values, DWORD* maxValueNameLength,
                     DWORD* maxValueLength, DWORD* securityDescriptor, FILETIME* lastWrite);

namespace kinetra {

// Changes made on this thread while a batch is open are seen by the process at once and
// written to the registry file together when the batch ends: one write instead of one per
// change (a module's registration makes hundreds). The file lock is held from the batch's
// first change to its end, so other processes see all of its changes or none; other threads
// of this process wait for the batch before they change anything (the batch's thread must
// not wait for them meanwhile). Any thread; takes the registry's mutex.
class RegistryWriteBatch {
 public:
  RegistryWriteBatch();
  // Commits what Commit has not.
  ~RegistryWriteBatch();
  RegistryWriteBatch(const RegistryWriteBatch&) = delete;
  RegistryWriteBatch& operator=(const RegistryWriteBatch&) = delete;

  // Ends the batch: ERROR_SUCCESS, or why the changes could not be written (also the
  // thread's last error; the file is then left as it was before the batch). A nested batch
  // only counts: the outermost one writes.
  LONG Commit();

 private:
  bool ended_ = false;
};

// An exclusive lock, across the processes of the user, for a sequence of changes that
// others must not interleave with theirs (a module's registration): whoever takes it after
// the holder sees the sequence complete. It is a lock file beside the registry file,
// apart from the lock of each single change, so the holder changes the registry as usual.
// Within a process it is recursive on one thread and other threads wait for it. The
// constructor blocks until the lock is held; without a registry directory or when the
// lock file cannot be opened, the sequence runs unserialised.
class RegistrySequenceLock {
 public:
  RegistrySequenceLock();
  ~RegistrySequenceLock();
  RegistrySequenceLock(const RegistrySequenceLock&) = delete;
  RegistrySequenceLock& operator=(const RegistrySequenceLock&) = delete;
};

}  // namespace kinetra
