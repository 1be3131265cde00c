// Result checking: the readable text of a result code, the check that turns a failed code
// into an exception, the library's two exception classes, and the calling thread's last
// Win32 error as a result code. Every routine is reentrant and keeps no state.
#pragma once

#include <string>
#include <utility>

#include "vcl/SysUtils.h"
#include "win32/Types.h"

// A failed media runtime call. Created only by CheckDSError.
class EDirectShowException : public Exception {
 public:
  EDirectShowException(std::string message, HRESULT errorCode)
      : Exception(std::move(message)), ErrorCode(errorCode) {}

  // The failed result code exactly as the failing call returned it.
  HRESULT ErrorCode;
};

// A failure of the library itself that is not one media runtime result.
class EKinetraException : public Exception {
 public:
  explicit EKinetraException(std::string message, HRESULT errorCode = 0)
      : Exception(std::move(message)), ErrorCode(errorCode) {}

  // 0 unless the raiser sets it.
  HRESULT ErrorCode;
};

// The runtime's readable text for hr (at most 255 characters); empty when it has none.
std::string GetErrorString(HRESULT hr);

// Returns hr when it is not a failure. A failure throws EDirectShowException whose
// message is GetErrorString(hr) followed by " ($XXXXXXXX)." (the code in upper-case
// hexadecimal) and whose ErrorCode is hr.
HRESULT CheckDSError(HRESULT hr);

// The calling thread's last Win32 error as a result code: E_FAIL when it is 0, the error
// in the Win32 facility (low 16 bits kept) when positive, unchanged when it already has
// the failure bit. Call it on the failing thread before anything else can overwrite the
// last error.
HRESULT AmGetLastErrorToHResult();
