// Opens arbitrary bytes as a compound file and walks every element: enumerates each
// storage, opens its streams and storages and reads every stream to its end. Any input
// must be refused with a result code or read without fault.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "com/Com.h"
#include "com/Storage.h"

namespace {

constexpr DWORD kRead = STGM_READ | STGM_SHARE_EXCLUSIVE;

void WalkStream(IStream* stream, ULONGLONG size) {
  std::vector<BYTE> buffer(4096);
  ULONGLONG total = 0;
  ULONG got = 0;
  while (SUCCEEDED(stream->Read(buffer.data(), static_cast<ULONG>(buffer.size()), &got)) && got > 0) total += got;
  if (total != size) __builtin_trap();
}

void WalkStorage(IStorage* storage) {
  ComPtr<IEnumSTATSTG> elements;
  if (FAILED(storage->EnumElements(0, nullptr, 0, &elements))) return;
  STATSTG st{};
  while (elements->Next(1, &st, nullptr) == S_OK) {
    std::u16string name = st.pwcsName;
    CoTaskMemFree(st.pwcsName);
    if (st.type == STGTY_STORAGE) {
      ComPtr<IStorage> child;
      if (SUCCEEDED(storage->OpenStorage(name.c_str(), nullptr, kRead, nullptr, 0, &child))) WalkStorage(child.Get());
    } else {
      ComPtr<IStream> stream;
      if (SUCCEEDED(storage->OpenStream(name.c_str(), nullptr, kRead, 0, &stream))) WalkStream(stream.Get(), st.cbSize.QuadPart);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ComPtr<IStorage> root;
  if (SUCCEEDED(kinetra::OpenStorageOnMemory(data, size, STGM_READ, &root))) WalkStorage(root.Get());
  return 0;
}
