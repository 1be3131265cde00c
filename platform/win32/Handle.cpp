/*
 * Maps HANDLE values to shared references on kernel objects, behind one mutex. InsertHandle stores
 * a reference and returns a fresh number, ReferenceObject copies the reference out, and
 * CloseHandle erases the entry. DuplicateHandle combines these steps, so two handles can share one
 * object. Pseudo handles have no table entry and are compared by value before a lookup or removal.
 */
#include "win32/Handle.h"

#include <mutex>
#include <unordered_map>

#include "win32/Dispatcher.h"
#include "win32/LastError.h"
#include "win32/Thread.h"

namespace {

class HandleTable {
 public:
  HANDLE Insert(std::shared_ptr<kinetra::KernelObject> object) {
    std::lock_guard lock(mutex_);
    // Advancing before the insert keeps 0 out of the table, so null is never a valid handle; nor
    // can -1 match, not being a multiple of 4.
    next_ += 4;
    entries_.emplace(next_, std::move(object));
    return reinterpret_cast<HANDLE>(next_);
  }

  std::shared_ptr<kinetra::KernelObject> Find(HANDLE handle) {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(reinterpret_cast<uintptr_t>(handle));
    // The copy is made under the lock, so the caller's object survives a concurrent Remove.
    return it == entries_.end() ? nullptr : it->second;
  }

  // The removed object is handed back so that its destructor runs outside the lock.
  std::shared_ptr<kinetra::KernelObject> Remove(HANDLE handle) {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(reinterpret_cast<uintptr_t>(handle));
    if (it == entries_.end()) return nullptr;
    std::shared_ptr<kinetra::KernelObject> object = std::move(it->second);
    entries_.erase(it);
    return object;
  }

 private:
  std::mutex mutex_;
  uintptr_t next_ = 0;  // values step by 4 from 4; 64 bits never wrap in a run
  std::unordered_map<uintptr_t, std::shared_ptr<kinetra::KernelObject>> entries_;
};

// Never destroyed: threads that outlive static destruction may still close handles.
HandleTable& Table() {
  static HandleTable* table = new HandleTable;
  return *table;
}

bool IsPseudoHandle(HANDLE handle) { return handle == GetCurrentProcess() || handle == GetCurrentThread(); }

}  // namespace

namespace kinetra {

void SetInvalidHandleError() { SetLastError(ERROR_INVALID_HANDLE); }

HANDLE InsertHandle(std::shared_ptr<KernelObject> object) { return Table().Insert(std::move(object)); }

std::shared_ptr<KernelObject> ReferenceObject(HANDLE handle) {
  if (handle == GetCurrentThread()) return CurrentThreadObject();
  std::shared_ptr<KernelObject> object = handle ? Table().Find(handle) : nullptr;
  if (!object) SetInvalidHandleError();
  return object;
}

}  // namespace kinetra

HANDLE GetCurrentProcess() { return reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1)); }

BOOL CloseHandle(HANDLE handle) {
  if (IsPseudoHandle(handle)) return TRUE;
  // The returned reference dies with this condition, so closing the last one destroys the object
  // here, after the lock is released.
  if (!handle || !Table().Remove(handle)) {
    kinetra::SetInvalidHandleError();
    return FALSE;
  }
  return TRUE;
}

BOOL DuplicateHandle(HANDLE sourceProcess, HANDLE sourceHandle, HANDLE targetProcess, HANDLE* targetHandle, DWORD,
                     BOOL, DWORD options) {
  if (sourceProcess != GetCurrentProcess() || targetProcess != GetCurrentProcess()) {
    kinetra::SetInvalidHandleError();
    return FALSE;
  }
  std::shared_ptr<kinetra::KernelObject> object = kinetra::ReferenceObject(sourceHandle);
  // The reference taken above keeps the object alive across this removal. If 8 was issued last,
  // moving handle 4 erases 4 and stores 12.
  if ((options & DUPLICATE_CLOSE_SOURCE) && !IsPseudoHandle(sourceHandle)) Table().Remove(sourceHandle);
  // ReferenceObject has already set the last error.
  if (!object) return FALSE;
  if (!targetHandle) {
    if (options & DUPLICATE_CLOSE_SOURCE) return TRUE;
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *targetHandle = Table().Insert(std::move(object));
  return TRUE;
}
