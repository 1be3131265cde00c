// A small shared object for the module tests.
extern "C" int KinetraTestModuleAnswer() { return 42; }
