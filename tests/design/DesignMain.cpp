// The design tests run on the Qt main thread of an offscreen QApplication, with a private
// registry and the system filter module just built (the filter dialog lists its devices).
#include "TestMain.h"

int main(int argc, char** argv) {
  return kinetra::test::RunTestMain(argc, argv, {.name = "design", .filters = KINETRA_FILTERS_PATH});
}
