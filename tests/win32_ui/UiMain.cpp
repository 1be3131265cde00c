// The UI tests run on the Qt main thread of an offscreen QApplication, with a private
// registry.
#include <gtest/gtest.h>

#include <QApplication>

#include <cstdlib>
#include <filesystem>

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  char dir[] = "/tmp/kinetra-ui-test-XXXXXX";
  if (!mkdtemp(dir)) return 2;
  setenv("KINETRA_REGISTRY", dir, 1);
  int status;
  {
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    status = RUN_ALL_TESTS();
  }
  std::filesystem::remove_all(dir);
  return status;
}
