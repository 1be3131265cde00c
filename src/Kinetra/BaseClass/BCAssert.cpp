#include "Kinetra/BaseClass/BCAssert.h"

#include <cstdio>
#include <cstdlib>

namespace kinetra {

void BCAssertFailed(const std::string& text, int line) { throw EAssertionFailed(text, "BaseClass", line); }

void BCAssertAbort(const std::string& text, int line) noexcept {
  const EAssertionFailed failure(text, "BaseClass", line);
  std::fprintf(stderr, "%s\n", failure.Message.c_str());
  std::abort();
}

}  // namespace kinetra
