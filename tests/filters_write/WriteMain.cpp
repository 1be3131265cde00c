// The tests run on the Qt main thread of an offscreen QApplication, with a private
// registry, the system filter module just built and the null audio output. Files are
// written into a fresh folder that OutputDir() names.
#include "ProbeFile.h"
#include "TestMain.h"

int main(int argc, char** argv) {
  return kinetra::test::RunTestMain(
      argc, argv,
      {.name = "filters-write",
       .filters = KINETRA_FILTERS_PATH,
       .prepare = [](const std::filesystem::path& dir) { kinetra::test::SetOutputDir(dir); }});
}
