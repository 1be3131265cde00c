// The calling thread's last error code (a Win32 error code from win32/WinError.h).
// Every thread has its own value, 0 (ERROR_SUCCESS) until first set; a platform call that
// fails sets it, and says so where a successful call also sets it.
#pragma once

#include "win32/WinError.h"

DWORD GetLastError();
void SetLastError(DWORD code);
