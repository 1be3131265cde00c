// Opens arbitrary bytes as a compound file and walks every element: enumerates each
// storage, opens its streams and storages and reads every stream to its end. Any input
// must be refused with a result code or read without fault. A document that opens is
// also written out again, and the written file must read back as the same tree.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "com/Com.h"
#include "com/CompoundFile.h"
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

bool SameTree(const kinetra::cfb::Element& a, const kinetra::cfb::Element& b) {
  if (a.name != b.name || a.type != b.type || a.data != b.data || a.children.size() != b.children.size())
    return false;
  if (a.type == STGTY_STORAGE && (!(a.clsid == b.clsid) || a.stateBits != b.stateBits)) return false;
  for (auto i = a.children.begin(), j = b.children.begin(); i != a.children.end(); ++i, ++j)
    if (!SameTree(*i->second, *j->second)) return false;
  return true;
}

void CheckRewrite(const uint8_t* data, size_t size) {
  std::shared_ptr<kinetra::cfb::Element> tree, again;
  if (FAILED(kinetra::cfb::ParseCompoundFile(data, size, &tree))) return;
  std::vector<BYTE> file;
  if (FAILED(kinetra::cfb::SerializeCompoundFile(*tree, &file))) __builtin_trap();
  if (FAILED(kinetra::cfb::ParseCompoundFile(file.data(), file.size(), &again))) __builtin_trap();
  if (!SameTree(*tree, *again)) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ComPtr<IStorage> root;
  if (SUCCEEDED(kinetra::OpenStorageOnMemory(data, size, STGM_READ, &root))) WalkStorage(root.Get());
  CheckRewrite(data, size);
  return 0;
}
