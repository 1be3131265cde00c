// The DVD tests run on the Qt main thread of an offscreen QApplication (the video
// renderer makes windows), with a private registry, the null audio output and the system
// filter module just built.
#include <gtest/gtest.h>

#include <QApplication>

#include <cstdlib>
#include <filesystem>

#include "com/Com.h"

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  setenv("KINETRA_AUDIO", "null", 1);
  setenv("KINETRA_FILTERS", KINETRA_FILTERS_PATH, 1);
  char dir[] = "/tmp/kinetra-filters-dvd-XXXXXX";
  if (!mkdtemp(dir)) return 2;
  setenv("KINETRA_REGISTRY", dir, 1);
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
// inside the (uninstrumented) libraries, which ThreadSanitizer cannot see.
extern "C" const char* __tsan_default_suppressions() { return "race:libavcodec.so\nrace:libavutil.so\n"; }
