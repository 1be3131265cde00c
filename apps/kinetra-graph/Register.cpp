/*
 * Loads a filter module into the process, calls its exported entry point for registration or its
 * removal, and unloads it before judging the result, so that a failure leaves no module loaded.
 */
#include <iostream>

#include "GraphTool.h"
#include "win32/Module.h"

namespace kinetra::graphtool {

int RegisterModule(const std::string& module, bool registering) {
  const char* entry = registering ? "DllRegisterServer" : "DllUnregisterServer";
  CheckInputFile(module);
  // A bare name would send the loader through its search path instead of to the checked file.
  HMODULE handle = LoadLibrary(AbsolutePath(module).c_str());
  if (!handle) throw ToolError("cannot load '" + module + "' as a filter module");
  auto call = reinterpret_cast<HRESULT (*)()>(GetProcAddress(handle, entry));
  if (!call) {
    FreeLibrary(handle);
    throw ToolError("'" + module + "' is no filter module: it has no " + entry);
  }
  const HRESULT hr = call();
  FreeLibrary(handle);
  Check(hr, std::string(registering ? "registering" : "unregistering") + " the filters of '" + module + "' failed");
  std::cout << (registering ? "registered " : "unregistered ") << module << "\n";
  return 0;
}

}  // namespace kinetra::graphtool
