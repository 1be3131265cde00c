// An owned registry key with typed reads and writes, for the media runtime's registry
// users (filter mappers, device monikers). Any thread; the registry serialises calls.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "win32/Registry.h"

namespace kinetra {

class RegKey {
 public:
  RegKey() = default;
  ~RegKey() { Close(); }
  RegKey(RegKey&& o) noexcept : key_(std::exchange(o.key_, nullptr)) {}
  RegKey& operator=(RegKey&& o) noexcept {
    if (this != &o) {
      Close();
      key_ = std::exchange(o.key_, nullptr);
    }
    return *this;
  }

  // Win32 error codes.
  LONG Open(HKEY parent, const std::u16string& path, REGSAM sam = KEY_READ);
  LONG Create(HKEY parent, const std::u16string& path);
  void Close();
  HKEY Get() const { return key_; }
  explicit operator bool() const { return key_ != nullptr; }

  // An empty name is the key's default value. Reads fail for a missing value or another type.
  bool ReadString(const std::u16string& name, std::u16string* value) const;
  bool ReadDword(const std::u16string& name, DWORD* value) const;
  bool ReadBinary(const std::u16string& name, std::vector<BYTE>* value) const;
  LONG WriteString(const std::u16string& name, const std::u16string& value) const;
  LONG WriteDword(const std::u16string& name, DWORD value) const;
  LONG WriteBinary(const std::u16string& name, const std::vector<BYTE>& value) const;

  struct Value {
    std::u16string name;
    DWORD type;
    std::vector<BYTE> data;
  };
  std::vector<std::u16string> SubKeys() const;
  std::vector<Value> Values() const;

 private:
  bool Read(const std::u16string& name, DWORD* type, std::vector<BYTE>* data) const;

  HKEY key_ = nullptr;
};

}  // namespace kinetra
