/*
 * Renders a registry subtree as text by walking it depth first. DumpKey opens the starting key and
 * hands it to the recursive walk, which appends to one shared string: the key's path, then its
 * values, then its subkeys. Errors become lines of that text, so a caller compares or prints the
 * result without a separate status.
 */
#include "RegistryDump.h"

#include <vector>

#include "win32/Unicode.h"

namespace {

void Dump(HKEY key, const std::string& path, std::string& out) {
  out += "key " + path + "\n";
  DWORD subKeys = 0, values = 0, maxKey = 0, maxName = 0, maxData = 0;
  if (LONG r = RegQueryInfoKey(key, nullptr, nullptr, nullptr, &subKeys, &maxKey, nullptr, &values, &maxName, &maxData,
                               nullptr, nullptr);
      r != ERROR_SUCCESS) {
    out += "error info " + std::to_string(r) + "\n";
    return;
  }
  static const char hex[] = "0123456789abcdef";
  for (DWORD i = 0; i < values; ++i) {
    // The reported maximum leaves out the NUL, so one more unit is reserved for it.
    std::u16string name(maxName + 1, u'\0');
    std::vector<BYTE> data(maxData);
    DWORD nameLength = maxName + 1, type = 0, size = maxData;
    if (LONG r = RegEnumValue(key, i, name.data(), &nameLength, nullptr, &type, data.data(), &size);
        r != ERROR_SUCCESS) {
      out += "error value " + std::to_string(r) + "\n";
      // Ends the listing of this key only; the caller's loop goes on with the next sibling.
      return;
    }
    name.resize(nameLength);
    out += "value " + kinetra::Utf16ToUtf8(name) + " " + std::to_string(type) + " ";
    // High nibble first: byte 0x2a gives '2', then 'a'.
    for (DWORD b = 0; b < size; ++b) (out += hex[data[b] >> 4]) += hex[data[b] & 15];
    out += "\n";
  }
  for (DWORD i = 0; i < subKeys; ++i) {
    std::u16string name(maxKey + 1, u'\0');
    DWORD nameLength = maxKey + 1;
    if (LONG r = RegEnumKeyEx(key, i, name.data(), &nameLength, nullptr, nullptr, nullptr, nullptr);
        r != ERROR_SUCCESS) {
      out += "error subkey " + std::to_string(r) + "\n";
      return;
    }
    name.resize(nameLength);
    HKEY sub;
    if (LONG r = RegOpenKeyEx(key, name.c_str(), 0, KEY_READ, &sub); r != ERROR_SUCCESS) {
      out += "error open " + std::to_string(r) + "\n";
      return;
    }
    Dump(sub, path + "\\" + kinetra::Utf16ToUtf8(name), out);
    RegCloseKey(sub);
  }
}

}  // namespace

std::string DumpKey(HKEY root, const std::u16string& subKey) {
  HKEY key;
  if (LONG r = RegOpenKeyEx(root, subKey.c_str(), 0, KEY_READ, &key); r != ERROR_SUCCESS) {
    return "error open " + std::to_string(r) + "\n";
  }
  std::string out;
  Dump(key, kinetra::Utf16ToUtf8(subKey), out);
  RegCloseKey(key);
  return out;
}
