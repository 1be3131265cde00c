#include "Kinetra/DSUtil/ErrorCheck.h"

#include <cstdio>
#include <cstring>

#include "dshow/Errors.h"
#include "win32/LastError.h"

std::string GetErrorString(HRESULT hr) {
  char buffer[256] = {};
  AMGetErrorText(hr, buffer, 255);
  return std::string(buffer, strnlen(buffer, 255));
}

HRESULT CheckDSError(HRESULT hr) {
  if (hr >= 0) return hr;
  // The text is appended as it is, never used as a format: a '%' in it stays literal.
  char tail[16];
  std::snprintf(tail, sizeof tail, " ($%X).", static_cast<uint32_t>(hr));
  throw EDirectShowException(GetErrorString(hr) + tail, hr);
}

HRESULT AmGetLastErrorToHResult() {
  const DWORD code = GetLastError();
  if (code == 0) return E_FAIL;
  if (static_cast<LONG>(code) > 0) return static_cast<HRESULT>(0x80070000u | (code & 0xFFFF));
  return static_cast<HRESULT>(code);
}
