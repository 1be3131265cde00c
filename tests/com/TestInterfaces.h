// Interfaces and classes shared by the COM runtime tests and their test server module.
#pragma once

#include "com/ObjIdl.h"

// A trivial interface: the object answers a number.
struct IThing : IUnknown {
  virtual int Value() = 0;
};
KINETRA_INTERFACE_IID(IThing, "{6F1C2E0A-3B7D-4F53-9C1E-2A4B5D6E7F80}");

// Served by the test server module.
inline constexpr CLSID CLSID_TestServerThing = MakeGuid("{6F1C2E0A-3B7D-4F53-9C1E-2A4B5D6E7F81}");
// Registered as built-in by the tests.
inline constexpr CLSID CLSID_BuiltinThing = MakeGuid("{6F1C2E0A-3B7D-4F53-9C1E-2A4B5D6E7F82}");
inline constexpr CLSID CLSID_PersistentThing = MakeGuid("{6F1C2E0A-3B7D-4F53-9C1E-2A4B5D6E7F83}");
// Never registered anywhere.
inline constexpr CLSID CLSID_Nowhere = MakeGuid("{6F1C2E0A-3B7D-4F53-9C1E-2A4B5D6E7F8F}");
