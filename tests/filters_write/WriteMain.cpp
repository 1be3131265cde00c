// The tests run on the Qt main thread of an offscreen QApplication, with a private
// registry, the system filter module just built and the null audio output. Files are
// written into a fresh folder that OutputDir() names.
#include <gtest/gtest.h>

#include <QApplication>

#include <cstdlib>
#include <filesystem>

#include "ProbeFile.h"
#include "com/Com.h"

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  setenv("KINETRA_AUDIO", "null", 1);
  setenv("KINETRA_FILTERS", KINETRA_FILTERS_PATH, 1);
  char dir[] = "/tmp/kinetra-filters-write-XXXXXX";
  if (!mkdtemp(dir)) return 2;
  const std::filesystem::path registry = std::filesystem::path(dir) / "registry";
  std::filesystem::create_directory(registry);
  setenv("KINETRA_REGISTRY", registry.c_str(), 1);
  kinetra::test::SetOutputDir(dir);
  int status;
  {
    QApplication app(argc, argv);
    CoInitialize(nullptr);
    ::testing::InitGoogleTest(&argc, argv);
    status = RUN_ALL_TESTS();
    CoUninitialize();
  }
  std::filesystem::remove_all(dir);
  return status;
}
