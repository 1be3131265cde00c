// The component tests run on the Qt main thread of an offscreen QApplication (the notify
// and timer windows, the video renderer's window), with a private registry, the null audio
// output and the system filter module just built, which the first graph registers.
#include "Clips.h"
#include "TestMain.h"

int main(int argc, char** argv) {
  return kinetra::test::RunTestMain(
      argc, argv,
      {.name = "components",
       .filters = KINETRA_FILTERS_PATH,
       .prepare = [](const std::filesystem::path& dir) { components_test::SetClipDir(dir / "clips"); }});
}
