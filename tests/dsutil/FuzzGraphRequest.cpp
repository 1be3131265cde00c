// Request lines of the graph service from any bytes: the parser accepts or refuses each
// with a reason, never reads past the line, and what it accepts is well formed.
#include <cstdlib>
#include <string>
#include <string_view>

#include "Kinetra/DSUtil/GraphService.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace gs = kinetra::graphservice;
  const std::string line(reinterpret_cast<const char*>(data), size);
  gs::Request request;
  std::string error;
  if (gs::ParseRequest(line, &request, &error)) {
    Check(error.empty() && line.size() <= gs::kMaxRequest);
    Check(request.time >= 0);
    Check(request.verb == gs::Verb::Seek || request.time == 0);
  } else {
    Check(!error.empty());
  }
  uint64_t address = 0;
  gs::GraphAddressOf(line, &address);
  return 0;
}
