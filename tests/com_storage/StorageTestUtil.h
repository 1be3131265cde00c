// Helpers of the compound-file tests: a temporary directory, byte patterns, whole-file
// reads and writes, and stream access through IStorage.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "com/Com.h"
#include "win32/Unicode.h"

namespace stgtest {

// Compound-file children have to be opened with STGM_SHARE_EXCLUSIVE, so every child mode here
// carries it, the read-only one included.
inline constexpr DWORD kCreateRoot = STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE;
inline constexpr DWORD kChildRW = STGM_READWRITE | STGM_SHARE_EXCLUSIVE;
inline constexpr DWORD kChildCreate = STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE;
inline constexpr DWORD kChildRead = STGM_READ | STGM_SHARE_EXCLUSIVE;

// Fills the buffer from a linear congruential generator, so the same size and seed always give the
// same bytes, and a shorter pattern is a prefix of a longer one with the same seed. The unsigned
// arithmetic wraps by design.
inline std::vector<BYTE> Pattern(size_t size, unsigned seed) {
  std::vector<BYTE> v(size);
  uint32_t x = seed * 2654435761u + 1;
  for (auto& b : v) {
    x = x * 1103515245u + 12345u;
    // Takes bits 16 to 23 because the low bits of such a generator repeat after very short cycles.
    b = static_cast<BYTE>(x >> 16);
  }
  return v;
}

// Table-driven CRC-32 with the reflected polynomial; the table is rebuilt on each call. Empty
// input gives 0, since the initial value and the final XOR cancel out.
inline uint32_t Crc32(const std::vector<BYTE>& data) {
  uint32_t table[256];
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[i] = c;
  }
  uint32_t crc = 0xFFFFFFFFu;
  for (BYTE b : data) crc = table[(crc ^ b) & 0xFF] ^ (crc >> 8);
  return crc ^ 0xFFFFFFFFu;
}

// A file that cannot be opened yields an empty vector, just as an empty file does.
inline std::vector<BYTE> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<BYTE>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void WriteFile(const std::string& path, const std::vector<BYTE>& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

inline std::u16string U(const std::string& s) { return kinetra::Utf8ToUtf16(s); }

inline HRESULT WriteStream(IStorage* stg, const std::u16string& name, const std::vector<BYTE>& data) {
  ComPtr<IStream> s;
  HRESULT hr = stg->CreateStream(name.c_str(), kChildCreate, 0, 0, &s);
  if (FAILED(hr)) return hr;
  ULONG n = 0;
  hr = s->Write(data.data(), static_cast<ULONG>(data.size()), &n);
  // A short write counts as a failure even when Write itself reports success.
  if (SUCCEEDED(hr) && n != data.size()) hr = E_FAIL;
  return hr;
}

inline HRESULT ReadStream(IStorage* stg, const std::u16string& name, std::vector<BYTE>* data) {
  ComPtr<IStream> s;
  HRESULT hr = stg->OpenStream(name.c_str(), nullptr, kChildRead, 0, &s);
  if (FAILED(hr)) return hr;
  STATSTG st{};
  // STATFLAG_NONAME keeps Stat from allocating a name that would have to be freed. Up to here a
  // failure leaves *data untouched.
  hr = s->Stat(&st, STATFLAG_NONAME);
  if (FAILED(hr)) return hr;
  data->assign(static_cast<size_t>(st.cbSize.QuadPart), 0);
  ULONG n = 0;
  hr = s->Read(data->data(), static_cast<ULONG>(data->size()), &n);
  if (SUCCEEDED(hr) && n != data->size()) hr = E_FAIL;
  return hr;
}

// Names of a storage's elements in enumeration order, with "/" after storages.
inline std::vector<std::string> List(IStorage* stg) {
  std::vector<std::string> names;
  ComPtr<IEnumSTATSTG> e;
  EXPECT_EQ(stg->EnumElements(0, nullptr, 0, &e), S_OK);
  // EXPECT_EQ does not end the function, so a failed enumeration must be caught before e is used.
  if (!e) return names;
  STATSTG st{};
  // The fetched count may be null only because one element is requested at a time. Each returned
  // name belongs to the caller, hence the CoTaskMemFree.
  while (e->Next(1, &st, nullptr) == S_OK) {
    names.push_back(kinetra::Utf16ToUtf8(st.pwcsName) + (st.type == STGTY_STORAGE ? "/" : ""));
    CoTaskMemFree(st.pwcsName);
  }
  return names;
}

class TempDir : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the X characters in place, so this must be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/kinetra-stg-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  // Runs after the test body's locals are destroyed, so streams and storages held there are
  // already released.
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  std::u16string WPath(const std::string& name) const { return U(Path(name)); }
  std::string dir_;
};

}  // namespace stgtest
