// The graph tests run on the Qt main thread of an offscreen QApplication (the video
// renderer's window needs one), with the system filter module just built and the null
// audio output. The private registry is set up by the media files' environment.
#include "TestMain.h"

int main(int argc, char** argv) {
  return kinetra::test::RunTestMain(argc, argv, {.filters = KINETRA_FILTERS_PATH});
}
