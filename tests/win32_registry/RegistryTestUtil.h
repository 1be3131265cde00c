// Small helpers shared by the registry tests.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "win32/Registry.h"

// Turns strings and numbers into the raw bytes a registry value holds, and wraps key creation,
// writing and two-step reading so that tests can compare a stored value byte for byte. A string's
// bytes include its terminator unless withNul is false: u"ab" gives 6 bytes, or 4 without it.
inline std::vector<BYTE> StringBytes(std::u16string_view s, bool withNul = true) {
  std::vector<BYTE> out((s.size() + (withNul ? 1 : 0)) * 2, 0);
  if (!s.empty()) std::memcpy(out.data(), s.data(), s.size() * 2);
  return out;
}

inline std::vector<BYTE> DwordBytes(DWORD v) {
  std::vector<BYTE> out(4);
  std::memcpy(out.data(), &v, 4);
  return out;
}

// A failure is recorded but does not stop the test, so the caller may get a null key. The caller
// closes the returned handle.
inline HKEY CreateKey(HKEY root, const char16_t* path, DWORD* disposition = nullptr) {
  HKEY key = nullptr;
  EXPECT_EQ(RegCreateKeyEx(root, path, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &key,
                           disposition),
            ERROR_SUCCESS);
  return key;
}

inline LONG SetValue(HKEY key, const char16_t* name, DWORD type, const std::vector<BYTE>& data) {
  return RegSetValueEx(key, name, 0, type, data.data(), static_cast<DWORD>(data.size()));
}

struct Queried {
  LONG result = ERROR_SUCCESS;
  DWORD type = 0;
  std::vector<BYTE> data;
};

// Two calls, as callers do: the size first, then the data.
inline Queried QueryValue(HKEY key, const char16_t* name) {
  Queried q;
  DWORD size = 0;
  q.result = RegQueryValueEx(key, name, nullptr, &q.type, nullptr, &size);
  if (q.result != ERROR_SUCCESS) return q;
  q.data.resize(size);
  q.result = RegQueryValueEx(key, name, nullptr, &q.type, q.data.data(), &size);
  // The second call rewrites size, so the buffer is cut to the bytes it reported.
  q.data.resize(size);
  return q;
}
