// The media tests run with a private registry and the system filter module just built,
// which the first graph, mapper or device enumerator registers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "com/Com.h"
#include "Fixtures.h"

int main(int argc, char** argv) {
  setenv("KINETRA_FILTERS", KINETRA_FILTERS_PATH, 1);
  char dir[] = "/tmp/kinetra-filters-media-XXXXXX";
  if (!mkdtemp(dir)) return 2;
  setenv("KINETRA_REGISTRY", (std::string(dir) + "/registry").c_str(), 1);
  media_test::SetFixtureDir(std::string(dir) + "/media");
  CoInitialize(nullptr);
  ::testing::InitGoogleTest(&argc, argv);
  const int status = RUN_ALL_TESTS();
  CoUninitialize();
  std::filesystem::remove_all(dir);
  return status;
}
