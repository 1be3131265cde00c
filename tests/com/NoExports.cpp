// A shared object that is no in-process server: it exports no DllGetClassObject.
extern "C" __attribute__((visibility("default"))) int TestNotAServer() { return 1; }
