// Loading design-time plug-ins and finding their palette bitmaps. A plug-in is a shared
// object that exports `extern "C" void Register()`; the host loads it with the platform's
// module loader, calls Register once and keeps it loaded until UnloadDesignPackage.
// User-interface thread.
#pragma once

#include <memory>
#include <string>

#include "vcl/Graphics.h"
#include "win32/Module.h"

// The entry point a plug-in exports under the name "Register".
using TRegisterProc = void (*)();

// Loads the plug-in and runs its Register. Null when the object cannot be loaded, exports
// no Register, or Register raised an exception (what it registered is then withdrawn and
// the object unloaded); the last error tells which (ERROR_MOD_NOT_FOUND,
// ERROR_PROC_NOT_FOUND, ERROR_DLL_INIT_FAILED).
HMODULE LoadDesignPackage(const std::u16string& path);
// Withdraws what the plug-in registered and unloads it.
void UnloadDesignPackage(HMODULE package);

// The palette bitmap of a component class: the bitmap resource named after the class in
// capitals, in the module that holds the class; null when there is none.
std::unique_ptr<TBitmap> PaletteBitmap(TClass componentClass);
