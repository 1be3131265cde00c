// A second process for the registry tests.
//   write <subkey> <prefix> <count>   waits for end of input on stdin, then sets the DWORD
//                                     values <prefix>0 ... under HKEY_CURRENT_USER\<subkey>,
//                                     one change per call
//   dump <subkey>                     prints DumpKey of HKEY_CURRENT_USER\<subkey>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "RegistryDump.h"
#include "win32/Unicode.h"

int main(int argc, char** argv) {
  if (argc == 5 && std::strcmp(argv[1], "write") == 0) {
    const std::u16string subKey = kinetra::Utf8ToUtf16(argv[2]);
    const std::string prefix = argv[3];
    const int count = std::atoi(argv[4]);
    char c;
    while (std::fread(&c, 1, 1, stdin) == 1) {
    }
    HKEY key;
    if (LONG r = RegCreateKeyEx(HKEY_CURRENT_USER, subKey.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr);
        r != ERROR_SUCCESS) {
      std::fprintf(stderr, "create failed: %d\n", r);
      return 1;
    }
    for (int i = 0; i < count; ++i) {
      const std::u16string name = kinetra::Utf8ToUtf16(prefix + std::to_string(i));
      const DWORD value = static_cast<DWORD>(i);
      if (LONG r = RegSetValueEx(key, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4);
          r != ERROR_SUCCESS) {
        std::fprintf(stderr, "set failed: %d\n", r);
        return 1;
      }
    }
    RegCloseKey(key);
    return 0;
  }
  if (argc == 3 && std::strcmp(argv[1], "dump") == 0) {
    std::fputs(DumpKey(HKEY_CURRENT_USER, kinetra::Utf8ToUtf16(argv[2])).c_str(), stdout);
    return 0;
  }
  std::fprintf(stderr, "usage: %s write <subkey> <prefix> <count> | dump <subkey>\n", argv[0]);
  return 2;
}
