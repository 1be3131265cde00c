// Feeds arbitrary bytes to the form reader in both formats and to both converters.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "TestComponents.h"
#include "vcl/FormStreaming.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool registered = (RegisterTestClasses(), true);
  (void)registered;
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  // As given (binary when it starts with the signature, text otherwise) and as binary
  // with the signature added, so that mutations need not find it.
  for (const std::string& input : {bytes, "TPF0" + bytes}) {
    try {
      TStringStream s(input);
      std::unique_ptr<TComponent> root(ReadComponent(s));
    } catch (const Exception&) {
    }
    try {
      TStringStream in(input), out;
      ObjectBinaryToText(in, out);
    } catch (const Exception&) {
    }
  }
  try {
    TStringStream in(bytes), out;
    ObjectTextToBinary(in, out);
  } catch (const Exception&) {
  }
  return 0;
}
