// The media tests run on the Qt main thread of an offscreen QApplication (the system video
// renderer makes windows), with a private registry, the null audio output and the system
// filter module just built, which the first graph, mapper or device enumerator registers.
#include <gtest/gtest.h>

#include <QApplication>

#include <cstdlib>
#include <filesystem>

#include "com/Com.h"
#include "Fixtures.h"

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  setenv("KINETRA_AUDIO", "null", 1);
  setenv("KINETRA_FILTERS", KINETRA_FILTERS_PATH, 1);
  char dir[] = "/tmp/kinetra-filters-media-XXXXXX";
  if (!mkdtemp(dir)) return 2;
  setenv("KINETRA_REGISTRY", (std::string(dir) + "/registry").c_str(), 1);
  media_test::SetFixtureDir(std::string(dir) + "/media");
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

// FFmpeg's frame-threaded decoders hand frames between their worker threads with atomics
// inside the (uninstrumented) libraries, which ThreadSanitizer cannot see: their reports
// about buffers of those libraries are not ours. Races in Kinetra's code stay reported.
extern "C" const char* __tsan_default_suppressions() { return "race:libavcodec.so\nrace:libavutil.so\n"; }
