// The framework's assertion: a broken invariant or a programming error raises
// EAssertionFailed naming the unit "BaseClass", with the given text or "Assertion failure".
// Destructors cannot throw soundly; there BCAssertFatal writes the same message to stderr
// and aborts.
#pragma once

#include <string>

#include "vcl/SysUtils.h"

namespace kinetra {
[[noreturn]] void BCAssertFailed(const std::string& text, int line);
[[noreturn]] void BCAssertAbort(const std::string& text, int line) noexcept;
}  // namespace kinetra

#define BCAssert(cond, ...)                                                        \
  do {                                                                             \
    if (!(cond)) ::kinetra::BCAssertFailed(std::string{__VA_ARGS__}, __LINE__);    \
  } while (0)

#define BCAssertFatal(cond, ...)                                                   \
  do {                                                                             \
    if (!(cond)) ::kinetra::BCAssertAbort(std::string{__VA_ARGS__}, __LINE__);     \
  } while (0)
