// The registry file parser: any input is refused or parsed, never crashes, and a parsed
// tree formats to a file that parses to the same tree and formats to the same text.
#include <cstdlib>
#include <string_view>

#include "win32/RegistryTree.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kinetra::registry;
  Tree tree;
  ParseError error;
  if (!ParseFile(std::string_view(reinterpret_cast<const char*>(data), size), tree, &error)) {
    if (error.reason.empty() || error.line == 0) std::abort();
    return 0;
  }
  const std::string formatted = FormatFile(tree);
  Tree again;
  if (!ParseFile(formatted, again, nullptr) || FormatFile(again) != formatted) std::abort();
  return 0;
}
