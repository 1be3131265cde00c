// Kernel object handles. A HANDLE names an entry of one process-wide table that holds a
// reference on a kernel object (event, semaphore, mutex, thread, or an object of another
// part of the platform). The object lives while any handle or any wait in progress refers
// to it; CloseHandle drops one handle. Handle values are never reused within a run, so a
// closed or made-up handle is reliably refused with ERROR_INVALID_HANDLE.
//
// Any thread may call these functions; the table has its own lock, taken briefly.
#pragma once

#include <memory>

#include "win32/WinError.h"

struct SECURITY_ATTRIBUTES {
  DWORD nLength;
  LPVOID lpSecurityDescriptor;
  BOOL bInheritHandle;
};
using LPSECURITY_ATTRIBUTES = SECURITY_ATTRIBUTES*;

// Access rights. Handles carry no access mask here: rights are accepted and not enforced.
inline constexpr DWORD SYNCHRONIZE = 0x00100000;
inline constexpr DWORD EVENT_MODIFY_STATE = 0x0002;
inline constexpr DWORD EVENT_ALL_ACCESS = 0x001F0003;

// DuplicateHandle options.
inline constexpr DWORD DUPLICATE_CLOSE_SOURCE = 0x1;
inline constexpr DWORD DUPLICATE_SAME_ACCESS = 0x2;

// Pseudo handle of the calling process, (HANDLE)-1 (the same value as
// INVALID_HANDLE_VALUE). Only DuplicateHandle's process arguments accept it.
HANDLE GetCurrentProcess();

// Drops one handle. Pseudo handles (GetCurrentProcess, GetCurrentThread) are accepted
// and ignored. FALSE with ERROR_INVALID_HANDLE for anything else that is not an open handle.
BOOL CloseHandle(HANDLE handle);

// Within this process: a new handle to the object behind sourceHandle (a real handle to
// the calling thread for the GetCurrentThread pseudo handle). Both process handles must be
// GetCurrentProcess(). With DUPLICATE_CLOSE_SOURCE the source handle is closed, even when
// the duplication fails; targetHandle may then be null to close only.
BOOL DuplicateHandle(HANDLE sourceProcess, HANDLE sourceHandle, HANDLE targetProcess, HANDLE* targetHandle,
                     DWORD desiredAccess, BOOL inheritHandle, DWORD options);

namespace kinetra {

// Base of every object reached through a HANDLE. Other platform code (files, for one) may
// derive from it and hand out handles with InsertHandle; CloseHandle and DuplicateHandle
// then work on them. Waitable objects derive from WaitableObject (win32/Dispatcher.h).
class KernelObject {
 public:
  virtual ~KernelObject() = default;
};

// Adds a handle for the object; never null.
HANDLE InsertHandle(std::shared_ptr<KernelObject> object);

// A reference to the object behind a handle (the calling thread's object for the
// GetCurrentThread pseudo handle); null with ERROR_INVALID_HANDLE set when the handle is
// not open.
std::shared_ptr<KernelObject> ReferenceObject(HANDLE handle);

// Sets the last error to ERROR_INVALID_HANDLE.
void SetInvalidHandleError();

// As ReferenceObject, and also null with ERROR_INVALID_HANDLE when the object is not a T.
template <class T>
std::shared_ptr<T> ReferenceObjectAs(HANDLE handle) {
  std::shared_ptr<T> object = std::dynamic_pointer_cast<T>(ReferenceObject(handle));
  if (!object) SetInvalidHandleError();
  return object;
}

}  // namespace kinetra
