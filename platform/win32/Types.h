// Basic platform types. The 32-bit integer types are fixed-width (never C `long`);
// values that may carry a pointer are pointer-sized.
#pragma once

#include <cstddef>
#include <cstdint>

using BYTE = uint8_t;
using UCHAR = uint8_t;
using CHAR = char;
using WORD = uint16_t;
using USHORT = uint16_t;
using SHORT = int16_t;
using DWORD = uint32_t;
using UINT = uint32_t;
using ULONG = uint32_t;
using INT = int32_t;
using LONG = int32_t;
using BOOL = int32_t;
using LONGLONG = int64_t;
using ULONGLONG = uint64_t;
using DWORDLONG = uint64_t;
using FLOAT = float;
using DOUBLE = double;

using INT_PTR = intptr_t;
using UINT_PTR = uintptr_t;
using LONG_PTR = intptr_t;
using ULONG_PTR = uintptr_t;
using DWORD_PTR = uintptr_t;
using SIZE_T = size_t;

using WPARAM = UINT_PTR;
using LPARAM = LONG_PTR;
using LRESULT = LONG_PTR;

using WCHAR = char16_t;
using LPWSTR = WCHAR*;
using LPCWSTR = const WCHAR*;
using LPSTR = char*;
using LPCSTR = const char*;
using LPVOID = void*;
using LPCVOID = const void*;
using PBYTE = BYTE*;
using LPBYTE = BYTE*;

using HRESULT = int32_t;

// BOOL is a 32-bit integer, so a true result may be some other non-zero value; compare with FALSE
// rather than with TRUE.
inline constexpr BOOL TRUE = 1;
inline constexpr BOOL FALSE = 0;

// Kernel objects are reached through HANDLE; window-side handles are distinct pointer
// types so that one cannot be passed for another.
using HANDLE = void*;
// Each use makes a pointer to a struct type of its own that is only declared, so passing an HDC
// where an HWND is expected does not compile. Conversion to HANDLE, a void pointer, is still
// implicit.
#define KINETRA_DECLARE_HANDLE(name) \
  struct name##__;                   \
  using name = name##__*
KINETRA_DECLARE_HANDLE(HWND);
KINETRA_DECLARE_HANDLE(HDC);
KINETRA_DECLARE_HANDLE(HMENU);
KINETRA_DECLARE_HANDLE(HINSTANCE);
KINETRA_DECLARE_HANDLE(HKEY);
KINETRA_DECLARE_HANDLE(HMONITOR);
using HMODULE = HINSTANCE;
using HGDIOBJ = void*;
using HBITMAP = HGDIOBJ;
using HBRUSH = HGDIOBJ;
using HPEN = HGDIOBJ;
using HFONT = HGDIOBJ;
using HPALETTE = HGDIOBJ;
using HRGN = HGDIOBJ;
using HICON = HGDIOBJ;
using HCURSOR = HGDIOBJ;

// All bits set, so a test for null does not catch it. The reinterpret_cast is not a constant
// expression, which rules out constexpr here.
inline HANDLE const INVALID_HANDLE_VALUE = reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1));

struct RECT {
  LONG left, top, right, bottom;
  friend constexpr bool operator==(const RECT&, const RECT&) = default;
};
using LPRECT = RECT*;
using LPCRECT = const RECT*;

struct POINT {
  LONG x, y;
  friend constexpr bool operator==(const POINT&, const POINT&) = default;
};

struct SIZE {
  LONG cx, cy;
  friend constexpr bool operator==(const SIZE&, const SIZE&) = default;
};

// Two 32-bit halves of one 64-bit count. The struct is aligned to 4 bytes only, so combine the
// halves by shifting instead of casting its address to a 64-bit pointer.
struct FILETIME {
  DWORD dwLowDateTime;
  DWORD dwHighDateTime;
};

// The halves overlay QuadPart in little-endian order, low half first. HighPart is signed because
// it carries the sign: a QuadPart of -1 has LowPart 0xFFFFFFFF and HighPart -1.
union LARGE_INTEGER {
  struct {
    DWORD LowPart;
    LONG HighPart;
  } u;
  LONGLONG QuadPart;
};

union ULARGE_INTEGER {
  struct {
    DWORD LowPart;
    DWORD HighPart;
  } u;
  ULONGLONG QuadPart;
};

constexpr WORD LOWORD(DWORD_PTR v) { return static_cast<WORD>(v & 0xFFFF); }
// Takes bits 16 to 31, not the top of a 64-bit value: 0x12345678 gives 0x1234. The result is
// unsigned, so a packed -1 reads as 65535 until cast to SHORT.
constexpr WORD HIWORD(DWORD_PTR v) { return static_cast<WORD>((v >> 16) & 0xFFFF); }
// hi is widened before the shift; as a WORD it would be promoted to a signed int.
constexpr DWORD MAKELONG(WORD lo, WORD hi) { return static_cast<DWORD>(lo) | (static_cast<DWORD>(hi) << 16); }
