// A program that names the runtime's classes only through their identifiers and creates
// them with CoCreateInstance, linked with --as-needed (see CMakeLists.txt): the runtime
// library stays linked, so its built-in classes are registered.
#include <gtest/gtest.h>

#include "com/Com.h"
#include "dshow/Strmif.h"
#include "dshow/Uuids.h"

namespace {

TEST(PackageLink, BuiltinClassesRegisterUnderAsNeeded) {
  for (const GUID& clsid : {CLSID_FilterGraph, CLSID_FilterMapper2, CLSID_SystemDeviceEnum}) {
    ComPtr<IUnknown> object;
    EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&object)), S_OK)
        << kinetra::GuidToString(clsid);
    EXPECT_TRUE(object);
  }
}

}  // namespace
