// Reference time arithmetic: 64-bit products and exact multiply-then-divide that saturate
// instead of overflowing. Pure and reentrant.
#pragma once

#include "win32/Types.h"

// The largest reference time: "never".
inline constexpr LONGLONG MAX_TIME = 0x7FFFFFFFFFFFFFFF;

constexpr LONGLONG Int32x32To64(LONG a, LONG b) { return static_cast<LONGLONG>(a) * b; }
constexpr ULONGLONG UInt32x32To64(DWORD a, DWORD b) { return static_cast<ULONGLONG>(a) * b; }

// Only the low 32 bits of milliSeconds count, read as a signed count: larger counts do not
// convert (MiliSecToRefTime takes the full 64 bits).
constexpr LONGLONG MILLISECONDS_TO_100NS_UNITS(LONGLONG milliSeconds) {
  return Int32x32To64(static_cast<LONG>(static_cast<uint32_t>(milliSeconds)), 10000);
}

// (a * b + d) / c computed exactly and truncated toward zero; d chooses the rounding
// (0 truncates, c / 2 with the sign of a * b rounds to nearest). A quotient outside the
// signed 64-bit range, and any division by 0, saturates to MAX_TIME or its negative
// counterpart 0x8000000000000000 by the sign of the result (for a zero dividend, by the
// sign of the product and of c).
LONGLONG llMulDiv(LONGLONG a, LONGLONG b, LONGLONG c, LONGLONG d);
// The same for a 64-bit a and 32-bit b, c and d.
LONGLONG Int64x32Div32(LONGLONG a, LONG b, LONG c, LONG d);
