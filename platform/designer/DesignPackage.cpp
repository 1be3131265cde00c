/*
 * Loads plug-in modules, runs their registration entry point between BeginPackage and EndPackage,
 * and reads palette bitmaps from a module's resources. Registrations are tied to the module
 * handle, so the failure path and UnloadDesignPackage both withdraw them before the module's code
 * is freed.
 */
#include "designer/DesignPackage.h"

#include "designer/DesignIntf.h"
#include "vcl/SysUtils.h"
#include "win32/LastError.h"

HMODULE LoadDesignPackage(const std::u16string& path) {
  HMODULE module = LoadLibrary(path.c_str());
  if (!module) return nullptr;
  auto reg = reinterpret_cast<TRegisterProc>(GetProcAddress(module, "Register"));
  if (!reg) {
    FreeLibrary(module);
    // Set after FreeLibrary, because that call may itself change the last error.
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  kinetra::designer::BeginPackage(module);
  try {
    reg();
  } catch (...) {
    kinetra::designer::EndPackage();
    kinetra::designer::WithdrawPackage(module);
    FreeLibrary(module);
    SetLastError(ERROR_DLL_INIT_FAILED);
    return nullptr;
  }
  kinetra::designer::EndPackage();
  return module;
}

void UnloadDesignPackage(HMODULE package) {
  if (!package) return;
  kinetra::designer::WithdrawPackage(package);
  FreeLibrary(package);
}

std::unique_ptr<TBitmap> PaletteBitmap(TClass componentClass) {
  if (!componentClass || !componentClass->Type()) return nullptr;
  HMODULE module = GetModuleHandleFromAddress(componentClass->Type());
  if (!module) return nullptr;
  auto bitmap = std::make_unique<TBitmap>();
  // A load that raises an Exception counts as having no bitmap.
  try {
    bitmap->LoadFromResourceName(module, UpperCase(componentClass->ClassName()));
  } catch (const Exception&) {
    return nullptr;
  }
  return bitmap;
}
