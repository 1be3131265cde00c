// The component tests run on the Qt main thread of an offscreen QApplication (the notify
// and timer windows, the video renderer's window), with a private registry, the null audio
// output and the system filter module just built, which the first graph registers.
#include <gtest/gtest.h>

#include <QApplication>

#include <cstdlib>
#include <filesystem>

#include "Clips.h"
#include "com/Com.h"

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  setenv("KINETRA_AUDIO", "null", 1);
  setenv("KINETRA_FILTERS", KINETRA_FILTERS_PATH, 1);
  char dir[] = "/tmp/kinetra-components-XXXXXX";
  if (!mkdtemp(dir)) return 2;
  setenv("KINETRA_REGISTRY", (std::string(dir) + "/registry").c_str(), 1);
  components_test::SetClipDir(std::string(dir) + "/clips");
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

// FFmpeg's frame-threaded decoders hand frames between their threads with atomics inside
// the uninstrumented libraries; reports about those libraries' buffers are not ours.
extern "C" const char* __tsan_default_suppressions() { return "race:libavcodec.so\nrace:libavutil.so\n"; }
