#include "win32/MulDiv.h"

#include <limits>

INT MulDiv(INT number, INT numerator, INT denominator) {
  if (denominator == 0) return -1;
  // |product| <= 2^62 and |denominator| <= 2^31: no intermediate overflows.
  int64_t product = static_cast<int64_t>(number) * numerator;
  int64_t divisor = denominator;
  if (divisor < 0) {
    divisor = -divisor;
    product = -product;
  }
  // Truncating division after adding half the divisor, away from zero, rounds to nearest
  // with halves away from zero (an exact half only occurs for an even divisor).
  const int64_t half = divisor / 2;
  const int64_t result = (product >= 0 ? product + half : product - half) / divisor;
  if (result > std::numeric_limits<INT>::max() || result < std::numeric_limits<INT>::min()) return -1;
  return static_cast<INT>(result);
}
