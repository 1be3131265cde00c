// The system filters: the filter module kinetra_filters.so, installed beside this library.
//
// EnsureSystemFilters registers that module (its DllRegisterServer) the first time the
// graph manager, the filter mapper or the system device enumerator is created in a
// process, or object creation misses a class (CoSetSystemClassRegistrar), unless the registry already names this very module file with the same
// modification time (a stamp kept under HKLM\Software\Kinetra\SystemFilters). So a fresh
// build registers its filters without a manual step, and a rebuilt module is registered
// again. The environment variable KINETRA_FILTERS names another module file; set to an
// empty string it turns the registration off.
//
// Threads: any thread. The work runs once per process; other callers wait for it. A
// call from inside the registration (the module creating a filter mapper) returns at once.
// Processes are serialised by the registry's sequence lock (RegistrySequenceLock): the
// check of the stamp and the registration happen under it, so a process sees another's
// registration complete or does it itself; the stamp is written last. Failures go to
// stderr with their text and into the result (a registry write's own cause, such as
// ERROR_ACCESS_DENIED or ERROR_DISK_FULL, rather than the module's E_FAIL); creating the
// graph manager or the device enumerator then fails with it. They never throw.
#pragma once

#include <string>

#include "win32/Types.h"

namespace kinetra {

// S_OK when the module is registered (now or before), S_FALSE when registration is off or
// no module file exists, else the failure (the same result on every later call).
HRESULT EnsureSystemFilters();

// The module file that EnsureSystemFilters registers (empty when turned off).
std::u16string SystemFiltersPath();

}  // namespace kinetra
