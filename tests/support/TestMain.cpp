#include "TestMain.h"

#include <gtest/gtest.h>

#include <QApplication>

#include <cstdlib>
#include <string>

#include "com/Com.h"

namespace kinetra::test {

int RunTestMain(int argc, char** argv, const TestMainOptions& options) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  if (options.filters) {
    setenv("KINETRA_AUDIO", "null", 1);
    setenv("KINETRA_FILTERS", options.filters, 1);
  }
  std::filesystem::path dir;
  if (options.name) {
    std::string pattern = "/tmp/kinetra-" + std::string(options.name) + "-XXXXXX";
    if (!mkdtemp(pattern.data())) return 2;
    dir = pattern;
    std::error_code failed;
    std::filesystem::create_directory(dir / "registry", failed);
    if (failed) return 2;
    setenv("KINETRA_REGISTRY", (dir / "registry").c_str(), 1);
    if (options.prepare) options.prepare(dir);
  }
  int status;
  {
    QApplication app(argc, argv);
    if (options.filters) CoInitialize(nullptr);
    ::testing::InitGoogleTest(&argc, argv);
    status = RUN_ALL_TESTS();
    if (options.filters) CoUninitialize();
  }
  if (!dir.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
  return status;
}

}  // namespace kinetra::test

// FFmpeg's frame-threaded decoders hand frames between their worker threads with atomics
// inside the (uninstrumented) libraries, which ThreadSanitizer cannot see: their reports
// about buffers of those libraries are not ours. Races in Kinetra's code stay reported.
extern "C" const char* __tsan_default_suppressions() { return "race:libavcodec.so\nrace:libavutil.so\n"; }
