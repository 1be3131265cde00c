// The classes built into the platform's libraries rather than served from the registry.
// They exist in a process only while the library that registers them is loaded; when a
// program creates one without that library, the runtime names the library it lacks.
//
// Threads: any thread; no lock.
#pragma once

#include "com/Guid.h"

namespace kinetra {

// The library whose loading registers the built-in class clsid ("libkinetra_dshow.so"),
// or null when clsid is none of the platform's built-in classes.
const char* PlatformLibraryOfClass(REFCLSID clsid);

}  // namespace kinetra
