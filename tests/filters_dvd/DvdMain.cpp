// The DVD tests run on the Qt main thread of an offscreen QApplication (the video
// renderer makes windows), with a private registry, the null audio output and the system
// filter module just built.
#include "TestMain.h"

int main(int argc, char** argv) {
  return kinetra::test::RunTestMain(argc, argv, {.name = "filters-dvd", .filters = KINETRA_FILTERS_PATH});
}
