// The example filter module as an in-process server: every example filter is created
// through the module's class factories and shows its pins; the module can unload after.
#include <gtest/gtest.h>

#include "ExampleFilters.h"
#include "TestGraph.h"
#include "win32/Module.h"
#include "win32/Unicode.h"

namespace kinetra::test {
namespace {

using GetClassObjectFn = HRESULT (*)(REFCLSID, REFIID, void**);
using CanUnloadNowFn = HRESULT (*)();

TEST(ExampleModuleTest, ServesEveryExampleFilter) {
  // The path is held as UTF-8, while LoadLibrary takes UTF-16 here.
  HMODULE module = LoadLibrary(Utf8ToUtf16(EXAMPLE_MODULE_PATH).c_str());
  ASSERT_NE(module, nullptr);
  // The entry points are looked up by name, as a COM host would do, so the test also covers the
  // module's exports.
  auto getClassObject = reinterpret_cast<GetClassObjectFn>(GetProcAddress(module, "DllGetClassObject"));
  auto canUnloadNow = reinterpret_cast<CanUnloadNowFn>(GetProcAddress(module, "DllCanUnloadNow"));
  ASSERT_NE(getClassObject, nullptr);
  ASSERT_NE(canUnloadNow, nullptr);

  // Pairs a class identifier with its expected pin count: two for an input and an output, one for
  // a renderer.
  struct Case {
    GUID clsid;
    size_t pins;
  };
  const Case cases[] = {{examples::CLSID_ExampleInvert, 2},
                        {examples::CLSID_ExampleCopy, 2},
                        {examples::CLSID_ExampleVideoCopy, 2},
                        {examples::CLSID_ExampleNullRenderer, 1},
                        {examples::CLSID_ExampleStatsRenderer, 1}};
  for (const Case& c : cases) {
    ComPtr<IClassFactory> factory;
    ASSERT_EQ(getClassObject(c.clsid, IID_IClassFactory, factory.AsOut()), S_OK);
    ComPtr<IBaseFilter> filter;
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IBaseFilter, filter.AsOut()), S_OK);
    CLSID reported{};
    EXPECT_EQ(filter->GetClassID(&reported), S_OK);
    EXPECT_EQ(reported, c.clsid);
    EXPECT_EQ(PinsOf(filter.Get()).size(), c.pins);
    // The factory and the filter are still referenced at this point, so the module must refuse to
    // unload.
    EXPECT_EQ(canUnloadNow(), S_FALSE) << "objects alive";
  }
  // Each pass released its factory and filter at the end of the loop body, so nothing holds the
  // module any more. FreeLibrary must come after this, since canUnloadNow points into the module.
  EXPECT_EQ(canUnloadNow(), S_OK);
  EXPECT_TRUE(FreeLibrary(module));
}

}  // namespace
}  // namespace kinetra::test
