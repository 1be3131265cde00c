// The symbol every user of dshow/Uuids.h refers to, so that linking against the runtime
// always loads it (see Uuids.h).
#include "dshow/Uuids.h"

extern "C" [[gnu::visibility("default")]] const int kinetra_dshow_runtime = 1;
