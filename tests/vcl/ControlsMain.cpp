// The control tests run on the Qt main thread of an offscreen QApplication.
#include "TestMain.h"

int main(int argc, char** argv) { return kinetra::test::RunTestMain(argc, argv, {}); }
