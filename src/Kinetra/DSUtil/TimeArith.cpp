/*
 * Multiplies two magnitudes into 128 bits with the sign kept apart; one helper then adds, divides
 * and saturates for both public functions.
 */
#include "Kinetra/DSUtil/TimeArith.h"

#include <limits>

namespace {

using u128 = unsigned __int128;
using s128 = __int128;

// Negating in unsigned arithmetic also covers the smallest value, whose magnitude 2^63 has no
// signed form.
constexpr uint64_t Magnitude(int64_t v) { return v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v); }

// (sign of a * b, product magnitude) + d, divided by c; see llMulDiv.
LONGLONG MulAddDiv(bool negative, u128 product, int64_t d, int64_t c) {
  u128 m = product;
  if (d != 0) {
    // The sum is relative to the product's sign, and crossing zero flips it: product -7 with d 10
    // gives 7 - 10 = -3, hence magnitude 3, positive.
    const s128 sum = negative ? static_cast<s128>(product) - d : static_cast<s128>(product) + d;
    if (sum < 0) {
      m = static_cast<u128>(-sum);
      negative = !negative;
    } else {
      m = static_cast<u128>(sum);
    }
  }
  if (c < 0) negative = !negative;
  const uint64_t divisor = Magnitude(c);
  constexpr auto kMax = std::numeric_limits<LONGLONG>::max();
  constexpr auto kMin = std::numeric_limits<LONGLONG>::min();
  // The quotient exceeds 64 bits exactly when this holds; a divisor of 0 always ends here, before
  // the division.
  if (divisor <= static_cast<uint64_t>(m >> 64)) return negative ? kMin : kMax;
  const auto q = static_cast<uint64_t>(m / divisor);
  // 2^63 itself is representable only as a negative result.
  if (negative) return q > Magnitude(kMin) ? kMin : static_cast<LONGLONG>(0 - q);
  return q > static_cast<uint64_t>(kMax) ? kMax : static_cast<LONGLONG>(q);
}

}  // namespace

LONGLONG llMulDiv(LONGLONG a, LONGLONG b, LONGLONG c, LONGLONG d) {
  return MulAddDiv((a < 0) != (b < 0), static_cast<u128>(Magnitude(a)) * Magnitude(b), d, c);
}

LONGLONG Int64x32Div32(LONGLONG a, LONG b, LONG c, LONG d) {
  return MulAddDiv((a < 0) != (b < 0), static_cast<u128>(Magnitude(a)) * Magnitude(b), d, c);
}
