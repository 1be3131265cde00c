// A process that has not loaded the media runtime: creating one of its built-in classes
// answers "class not registered" and says which library is missing.
#include <gtest/gtest.h>

#include "com/Com.h"

namespace {

TEST(MissingClass, NamesTheLibraryThatServesIt) {
  const GUID filterGraph = MakeGuid("{E436EBB3-524F-11CE-9F53-0020AF0BA770}");
  testing::internal::CaptureStderr();
  ComPtr<IUnknown> object;
  const HRESULT hr = CoCreateInstance(filterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&object));
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_EQ(hr, REGDB_E_CLASSNOTREG);
  EXPECT_FALSE(object);
  EXPECT_NE(said.find("{E436EBB3-524F-11CE-9F53-0020AF0BA770}"), std::string::npos) << said;
  EXPECT_NE(said.find("libkinetra_dshow.so"), std::string::npos) << said;
}

TEST(MissingClass, UnknownClassesStayQuiet) {
  testing::internal::CaptureStderr();
  ComPtr<IUnknown> object;
  EXPECT_EQ(CoCreateInstance(MakeGuid("{0D2C0C1E-4A55-4A31-8F67-111111111111}"), nullptr, CLSCTX_INPROC_SERVER,
                             IID_PPV_ARGS(&object)),
            REGDB_E_CLASSNOTREG);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

}  // namespace
