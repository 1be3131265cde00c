/*
 * Ends a failed assertion in one of two ways: a catchable exception, or the same message logged
 * and the process aborted.
 */
#include "Kinetra/BaseClass/BCAssert.h"

#include <cstdlib>
#include "win32/Log.h"

namespace kinetra {

void BCAssertFailed(const std::string& text, int line) { throw EAssertionFailed(text, "BaseClass", line); }

void BCAssertAbort(const std::string& text, int line) noexcept {
  const EAssertionFailed failure(text, "BaseClass", line);
  LogText(LogCategory("baseclass"), LogLevel::Error, failure.Message);
  std::abort();
}

}  // namespace kinetra
