// The media tests run on the Qt main thread of an offscreen QApplication (the system video
// renderer makes windows), with a private registry, the null audio output and the system
// filter module just built, which the first graph, mapper or device enumerator registers.
#include "Fixtures.h"
#include "TestMain.h"

int main(int argc, char** argv) {
  return kinetra::test::RunTestMain(
      argc, argv,
      {.name = "filters-media",
       .filters = KINETRA_FILTERS_PATH,
       .prepare = [](const std::filesystem::path& dir) { media_test::SetFixtureDir(dir / "media"); }});
}
