// The property page tests run on the Qt main thread of an offscreen QApplication, with a
// registry of their own.
#include "TestMain.h"

int main(int argc, char** argv) { return kinetra::test::RunTestMain(argc, argv, {.name = "propertypages-test"}); }
