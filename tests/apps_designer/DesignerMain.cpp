// The designer tests run on the Qt main thread of an offscreen QApplication with a private
// registry, the null audio output and the system filter module just built.
#include "DesignerTest.h"
#include "TestMain.h"

int main(int argc, char** argv) {
  return kinetra::test::RunTestMain(
      argc, argv,
      {.name = "designer", .filters = KINETRA_FILTERS_PATH, .prepare = [](const std::filesystem::path& dir) {
         designer_test::SetScratchDir(dir);
       }});
}
