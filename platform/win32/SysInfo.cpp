/*
 * Derives the tick and performance counters from one monotonic clock, reports a fixed system
 * version, and locates the system directory from the file this code was loaded from.
 */
#include "win32/SysInfo.h"

#include <dlfcn.h>
#include <time.h>

#include <filesystem>

#include "win32/LastError.h"
#include "win32/Unicode.h"

namespace {

// One count is 100 ns; the division by 100 in QueryPerformanceCounter depends on this value.
constexpr LONGLONG kPerformanceFrequency = 10000000;

timespec Monotonic() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now;
}

}  // namespace

ULONGLONG GetTickCount64() {
  const timespec now = Monotonic();
  // 5 s and 250000000 ns give 5000 + 250 = 5250.
  return static_cast<ULONGLONG>(now.tv_sec) * 1000 + static_cast<ULONGLONG>(now.tv_nsec) / 1000000;
}

// Keeps the low 32 bits. Unsigned subtraction still works across the wrap: from 0xFFFFFFF0 to 0x10
// is 32 ms.
DWORD GetTickCount() { return static_cast<DWORD>(GetTickCount64()); }

BOOL QueryPerformanceCounter(LARGE_INTEGER* count) {
  if (!count) return FALSE;
  const timespec now = Monotonic();
  count->QuadPart = static_cast<LONGLONG>(now.tv_sec) * kPerformanceFrequency + now.tv_nsec / 100;
  return TRUE;
}

BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency) {
  if (!frequency) return FALSE;
  frequency->QuadPart = kPerformanceFrequency;
  return TRUE;
}

BOOL GetVersionEx(LPOSVERSIONINFOW info) {
  if (!info || info->dwOSVersionInfoSize != sizeof(OSVERSIONINFOW)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  info->dwMajorVersion = 10;
  info->dwMinorVersion = 0;
  info->dwBuildNumber = 0;
  info->dwPlatformId = VER_PLATFORM_WIN32_NT;
  for (WCHAR& c : info->szCSDVersion) c = u'\0';
  return TRUE;
}

UINT GetSystemDirectory(LPWSTR buffer, UINT size) {
  Dl_info info{};
  if (!::dladdr(reinterpret_cast<const void*>(&GetSystemDirectory), &info) || !info.dli_fname) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return 0;
  }
  std::error_code ec;
  const std::filesystem::path library = std::filesystem::canonical(info.dli_fname, ec);
  if (ec) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return 0;
  }
  const std::u16string directory = kinetra::Utf8ToUtf16(library.parent_path().string());
  // Lengths are in UTF-16 units. A directory of 20 units needs a size of 21; with size 20 the
  // result is 21, so a result above size means nothing was written.
  if (!buffer || directory.size() >= size) return UINT(directory.size() + 1);
  directory.copy(buffer, directory.size());
  buffer[directory.size()] = u'\0';
  return UINT(directory.size());
}
