// The component tests run on the Qt main thread of an offscreen QApplication (the notify
// and timer windows, the video renderer's window), with a private registry, the null audio
// output and the system filter module just built, which the first graph registers. A
// child process started by a test shares its parent's registry.
#include <cstdlib>

#include "Clips.h"
#include "TestMain.h"

int main(int argc, char** argv) {
  return kinetra::test::RunTestMain(
      argc, argv,
      {.name = "components",
       .filters = KINETRA_FILTERS_PATH,
       .prepare = [](const std::filesystem::path& dir) {
         components_test::SetClipDir(dir / "clips");
         if (const char* parents = std::getenv("KINETRA_COMPONENTS_CHILD_REGISTRY")) setenv("KINETRA_REGISTRY", parents, 1);
       }});
}
