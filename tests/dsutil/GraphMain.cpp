// The graph tests run on the Qt main thread of an offscreen QApplication (the video
// renderer's window needs one), with the system filter module just built and the null
// audio output. The private registry is set up by the media files' environment.
#include <gtest/gtest.h>

#include <QApplication>

#include <cstdlib>

#include "com/Com.h"

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  setenv("KINETRA_AUDIO", "null", 1);
  setenv("KINETRA_FILTERS", KINETRA_FILTERS_PATH, 1);
  QApplication app(argc, argv);
  CoInitialize(nullptr);
  ::testing::InitGoogleTest(&argc, argv);
  const int status = RUN_ALL_TESTS();
  CoUninitialize();
  return status;
}
