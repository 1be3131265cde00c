/*
 * Holds one registry handle in key_ and passes it to every registry call, so Open or Create has to
 * succeed before the reads, writes and enumerations. The typed reads share Read, which returns a
 * value's type and raw bytes, and each then checks the type itself. The two enumerations first ask
 * the key for its counts and longest lengths, then walk the indexes with buffers that grow when an
 * entry no longer fits.
 */
#include "dshow/RegKey.h"

#include <algorithm>
#include <cstring>

namespace kinetra {

namespace {

// The terminating null is part of the stored bytes: "ab" gives 6 bytes, an empty string 2.
std::vector<BYTE> StringBytes(const std::u16string& s) {
  std::vector<BYTE> bytes((s.size() + 1) * sizeof(char16_t));
  std::memcpy(bytes.data(), s.c_str(), bytes.size());
  return bytes;
}

}  // namespace

// The key held before is closed first, even if the new one then fails to open; otherwise its
// handle would leak.
LONG RegKey::Open(HKEY parent, const std::u16string& path, REGSAM sam) {
  Close();
  return RegOpenKeyEx(parent, path.c_str(), 0, sam, &key_);
}

// An existing key is opened rather than refused, and the caller is not told which happened, as the
// disposition is not asked for.
LONG RegKey::Create(HKEY parent, const std::u16string& path) {
  Close();
  return RegCreateKeyEx(parent, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &key_,
                        nullptr);
}

// key_ is cleared as it is taken, so a second Close or the destructor finds nothing to close.
void RegKey::Close() {
  if (HKEY k = std::exchange(key_, nullptr)) RegCloseKey(k);
}

bool RegKey::Read(const std::u16string& name, DWORD* type, std::vector<BYTE>* data) const {
  // The value may grow between asking its size and reading it: ask again then.
  for (int attempt = 0; attempt < 4; ++attempt) {
    DWORD size = 0;
    if (RegQueryValueEx(key_, name.c_str(), nullptr, type, nullptr, &size) != ERROR_SUCCESS) return false;
    data->resize(size);
    // An empty value is a success: type is already set and there is nothing to fetch.
    if (size == 0) return true;
    const LONG r = RegQueryValueEx(key_, name.c_str(), nullptr, type, data->data(), &size);
    if (r == ERROR_SUCCESS) {
      // The value may also have shrunk since it was measured: 10 bytes asked for and 6 read leaves
      // 6.
      data->resize(size);
      return true;
    }
    if (r != ERROR_MORE_DATA) return false;
  }
  return false;
}

// Text may be stored with no terminating null, or several, so trailing ones are stripped. An odd
// last byte is dropped: 7 bytes give 3 characters. REG_EXPAND_SZ text comes back unexpanded.
bool RegKey::ReadString(const std::u16string& name, std::u16string* value) const {
  DWORD type = REG_NONE;
  std::vector<BYTE> data;
  if (!Read(name, &type, &data) || (type != REG_SZ && type != REG_EXPAND_SZ)) return false;
  std::u16string s(data.size() / sizeof(char16_t), u'\0');
  std::memcpy(s.data(), data.data(), s.size() * sizeof(char16_t));
  while (!s.empty() && s.back() == u'\0') s.pop_back();
  *value = std::move(s);
  return true;
}

bool RegKey::ReadDword(const std::u16string& name, DWORD* value) const {
  DWORD type = REG_NONE;
  std::vector<BYTE> data;
  // The size is checked too, since the copy below takes exactly four bytes whatever was stored.
  if (!Read(name, &type, &data) || type != REG_DWORD || data.size() != sizeof(DWORD)) return false;
  std::memcpy(value, data.data(), sizeof(DWORD));
  return true;
}

bool RegKey::ReadBinary(const std::u16string& name, std::vector<BYTE>* value) const {
  DWORD type = REG_NONE;
  std::vector<BYTE> data;
  if (!Read(name, &type, &data) || type != REG_BINARY) return false;
  *value = std::move(data);
  return true;
}

LONG RegKey::WriteString(const std::u16string& name, const std::u16string& value) const {
  const std::vector<BYTE> bytes = StringBytes(value);
  return RegSetValueEx(key_, name.c_str(), 0, REG_SZ, bytes.data(), static_cast<DWORD>(bytes.size()));
}

LONG RegKey::WriteDword(const std::u16string& name, DWORD value) const {
  return RegSetValueEx(key_, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
}

LONG RegKey::WriteBinary(const std::u16string& name, const std::vector<BYTE>& value) const {
  return RegSetValueEx(key_, name.c_str(), 0, REG_BINARY, value.data(), static_cast<DWORD>(value.size()));
}

std::vector<std::u16string> RegKey::SubKeys() const {
  // Subkeys enumerate in name order, so another thread or process adding or removing one
  // meanwhile shifts the indexes of those after it: a pass runs until the registry has no
  // more (an addition in front repeats the name before it, which is dropped), and is done
  // again while the number of subkeys changed during it (a removal in front skips one).
  constexpr int kPasses = 8;
  std::vector<std::u16string> names;
  for (int pass = 0; pass < kPasses; ++pass) {
    DWORD before = 0, longest = 0;
    if (RegQueryInfoKey(key_, nullptr, nullptr, nullptr, &before, &longest, nullptr, nullptr, nullptr, nullptr,
                        nullptr, nullptr) != ERROR_SUCCESS)
      return {};
    names.clear();
    std::u16string buffer(longest + 1, u'\0');
    for (DWORD i = 0;; ++i) {
      LONG r;
      DWORD length;
      do {
        // In and out: the call replaces the buffer's size with the name's length, so it is set
        // again for each try.
        length = static_cast<DWORD>(buffer.size());
        r = RegEnumKeyEx(key_, i, buffer.data(), &length, nullptr, nullptr, nullptr, nullptr);
        if (r == ERROR_MORE_DATA) buffer.resize(std::max<size_t>(buffer.size() * 2, 256));
      } while (r == ERROR_MORE_DATA);
      if (r != ERROR_SUCCESS) break;
      std::u16string name(buffer.data(), length);
      if (names.empty() || names.back() != name) names.push_back(std::move(name));
    }
    DWORD after = 0;
    if (RegQueryInfoKey(key_, nullptr, nullptr, nullptr, &after, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                        nullptr) != ERROR_SUCCESS ||
        after == before)
      break;
  }
  return names;
}

std::vector<RegKey::Value> RegKey::Values() const {
  std::vector<Value> values;
  DWORD count = 0, longestName = 0, largest = 0;
  if (RegQueryInfoKey(key_, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &count, &longestName, &largest,
                      nullptr, nullptr) != ERROR_SUCCESS)
    return values;
  std::u16string name(longestName + 1, u'\0');
  for (DWORD i = 0; i < count; ++i) {
    Value v;
    v.data.resize(largest);
    LONG r;
    DWORD length, size;
    // Another process may have made the value larger since the key was measured.
    do {
      length = static_cast<DWORD>(name.size());
      size = static_cast<DWORD>(v.data.size());
      r = RegEnumValue(key_, i, name.data(), &length, nullptr, &v.type, v.data.empty() ? nullptr : v.data.data(),
                       &size);
      if (r == ERROR_MORE_DATA) {
        // The error does not say which buffer was short, so both grow.
        name.resize(std::max<size_t>(name.size() * 2, 256));
        v.data.resize(std::max<size_t>(size, v.data.size() * 2));
      }
    } while (r == ERROR_MORE_DATA);
    if (r != ERROR_SUCCESS) break;
    v.name.assign(name.data(), length);
    // Each buffer started at the size of the key's largest value; this cuts it to the bytes read.
    v.data.resize(size);
    values.push_back(std::move(v));
  }
  return values;
}

}  // namespace kinetra
