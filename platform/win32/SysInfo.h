// System time counters and version information. Any thread may call these functions.
#pragma once

#include "win32/Types.h"

// Milliseconds of a monotonic clock (the system's uptime); GetTickCount wraps at 2^32.
DWORD GetTickCount();
ULONGLONG GetTickCount64();

// A monotonic high-resolution counter at QueryPerformanceFrequency (10 MHz) counts per
// second. FALSE for a null pointer.
BOOL QueryPerformanceCounter(LARGE_INTEGER* count);
BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency);

inline constexpr DWORD VER_PLATFORM_WIN32_NT = 2;

struct OSVERSIONINFOW {
  DWORD dwOSVersionInfoSize;
  DWORD dwMajorVersion;
  DWORD dwMinorVersion;
  DWORD dwBuildNumber;
  DWORD dwPlatformId;
  WCHAR szCSDVersion[128];
};
using OSVERSIONINFO = OSVERSIONINFOW;
using LPOSVERSIONINFOW = OSVERSIONINFOW*;

// Reports version 10.0 of the NT platform, build 0, no service pack: every feature gated
// on a version is present here. FALSE with ERROR_INVALID_PARAMETER unless
// dwOSVersionInfoSize is sizeof(OSVERSIONINFOW).
BOOL GetVersionEx(LPOSVERSIONINFOW info);

// The system directory: the directory of the platform's own shared libraries (where this
// one, libkinetra_win32.so, lies), without a trailing '/'. Returns its length without the
// NUL; when size is too small, nothing is written and the result is the size needed
// including the NUL. 0 on failure with the last error set.
UINT GetSystemDirectory(LPWSTR buffer, UINT size);
