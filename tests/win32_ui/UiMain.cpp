// The UI tests run on the Qt main thread of an offscreen QApplication, with a private
// registry.
#include "TestMain.h"

int main(int argc, char** argv) { return kinetra::test::RunTestMain(argc, argv, {.name = "ui-test"}); }
