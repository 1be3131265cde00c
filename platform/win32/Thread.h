// Threads: identity of the calling thread and process.
// Any thread may call these functions.
#pragma once

#include "win32/Types.h"

// A non-zero id, unique among the threads of the process for its whole run (ids are not
// reused). Threads that this layer did not start get theirs at their first call.
DWORD GetCurrentThreadId();
DWORD GetCurrentProcessId();
