// The tests run on the Qt main thread of an offscreen QApplication, with a private
// registry, the system filter module just built and the null audio output.
#include "TestMain.h"

int main(int argc, char** argv) {
  return kinetra::test::RunTestMain(argc, argv, {.name = "filters-render", .filters = KINETRA_FILTERS_PATH});
}
