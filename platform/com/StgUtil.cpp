/*
 * Converts Unix times to FILETIME, turns errno values into storage error codes and copies strings
 * into task memory. StgOpenError refines the plain errno mapping by looking at the parent
 * directory.
 */
#include "com/StgUtil.h"

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "com/Com.h"

namespace kinetra {

// The Unix epoch, 0 seconds, gives 11644473600 * 10000000 = 116444736000000000 units, split into a
// low and a high half. Nanoseconds are cut to whole units: 250 becomes 2.
FILETIME FileTimeFromUnix(int64_t seconds, int64_t nanoseconds) {
  constexpr int64_t kEpochDelta = 11644473600LL;  // seconds from 1601 to 1970
  uint64_t t = static_cast<uint64_t>((seconds + kEpochDelta) * 10000000LL + nanoseconds / 100);
  return FILETIME{static_cast<DWORD>(t), static_cast<DWORD>(t >> 32)};
}

FILETIME FileTimeNow() {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                std::chrono::system_clock::now().time_since_epoch())
                .count();
  return FileTimeFromUnix(ns / 1000000000, ns % 1000000000);
}

HRESULT StgErrorFromErrno(int error, HRESULT fallback) {
  switch (error) {
    case ENOENT:
      return STG_E_FILENOTFOUND;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return STG_E_PATHNOTFOUND;
    case EACCES:
    case EPERM:
    case EISDIR:
      return STG_E_ACCESSDENIED;
    case EEXIST:
      return STG_E_FILEALREADYEXISTS;
    case EMFILE:
    case ENFILE:
      return STG_E_TOOMANYOPENFILES;
    case ENOSPC:
    case EFBIG:
    case EDQUOT:
      return STG_E_MEDIUMFULL;
    case EROFS:
      return STG_E_DISKISWRITEPROTECTED;
    case ENOMEM:
      return STG_E_INSUFFICIENTMEMORY;
    default:
      return fallback;
  }
}

HRESULT StgOpenError(const std::string& path, int error) {
  if (error == ENOENT) {
    auto slash = path.rfind('/');
    // A slash at position 0 means the parent is the root directory, which needs no check. A path
    // without a slash is relative to the current directory.
    if (slash != std::string::npos && slash > 0) {
      struct stat st {};
      if (::stat(path.substr(0, slash).c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return STG_E_PATHNOTFOUND;
    }
  }
  // Uses the caller's saved error, since stat above may have changed errno.
  return StgErrorFromErrno(error, STG_E_ACCESSDENIED);
}

LPOLESTR TaskMemString(const std::u16string& text) {
  // One extra unit for the terminator.
  auto* out = static_cast<LPOLESTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(OLECHAR)));
  if (!out) return nullptr;
  std::memcpy(out, text.data(), text.size() * sizeof(OLECHAR));
  out[text.size()] = 0;
  return out;
}

}  // namespace kinetra
