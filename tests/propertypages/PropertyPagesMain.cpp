// The property page tests run on the Qt main thread of an offscreen QApplication, with a
// registry of their own.
#include <gtest/gtest.h>

#include <QApplication>

#include <cstdlib>
#include <filesystem>
#include <string>

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  char dir[] = "/tmp/kinetra-propertypages-test-XXXXXX";
  if (!mkdtemp(dir)) return 1;
  setenv("KINETRA_REGISTRY", dir, 1);
  int result;
  {
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    result = RUN_ALL_TESTS();
  }
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
  return result;
}
