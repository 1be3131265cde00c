// Helpers shared by the stream and storage implementations: file times, errno mapping
// and task-allocated copies of names.
#pragma once

#include <string>

#include "com/ObjIdl.h"

namespace kinetra {

// The current time as a FILETIME (100-ns units since 1601-01-01 UTC).
FILETIME FileTimeNow();
FILETIME FileTimeFromUnix(int64_t seconds, int64_t nanoseconds);

// The STG_E_ code for an errno value; `fallback` for errors without a closer match.
HRESULT StgErrorFromErrno(int error, HRESULT fallback);
// The code for a failed open of `path`: a missing file in a missing directory is
// STG_E_PATHNOTFOUND, a missing file STG_E_FILENOTFOUND.
HRESULT StgOpenError(const std::string& path, int error);

// A copy of `text` from CoTaskMemAlloc, or null when the allocation fails.
LPOLESTR TaskMemString(const std::u16string& text);

}  // namespace kinetra
