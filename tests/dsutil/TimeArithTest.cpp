/*
 * Pins down the 64-bit multiply, add and divide helpers: truncation toward zero, saturation at
 * both ends of the range and the results for a zero divisor. Tables of hand-worked cases cover the
 * edges, then random operands are compared with Reference, which does the same sum in 128 bits.
 * Reference cannot divide by zero, so the random loops replace a zero divisor and that rule is
 * tested by tables alone. The generators have fixed seeds, so a failing case comes back on the
 * next run.
 */
#include <gtest/gtest.h>

#include <limits>
#include <random>

#include "Kinetra/DSUtil/TimeArith.h"

namespace {

constexpr LONGLONG kMax = std::numeric_limits<LONGLONG>::max();
constexpr LONGLONG kMin = std::numeric_limits<LONGLONG>::min();
constexpr LONGLONG P(int n) { return LONGLONG{1} << n; }

TEST(TimeArith, Constants) {
  EXPECT_EQ(MAX_TIME, kMax);
  // The low half is read as a signed 32-bit number: 0xFFFFFFFF is -1 and gives -10000.
  const struct {
    LONGLONG in, out;
  } cases[] = {{0x100000001LL, 10000},  // only the low 32 bits count
               {1000, 10000000},
               {-1, -10000},
               {0xFFFFFFFFLL, -10000},
               {0x7FFFFFFF, 0x7FFFFFFFLL * 10000},
               {0x80000000LL, -0x80000000LL * 10000}};
  for (const auto& c : cases) EXPECT_EQ(MILLISECONDS_TO_100NS_UNITS(c.in), c.out) << c.in;
}

TEST(TimeArith, Products) {
  static_assert(Int32x32To64(-2, 3) == -6);
  // (-2^31) squared is 2^62, the largest magnitude two signed factors can reach, so the product
  // always fits.
  EXPECT_EQ(Int32x32To64(std::numeric_limits<LONG>::min(), std::numeric_limits<LONG>::min()), P(62));
  EXPECT_EQ(Int32x32To64(std::numeric_limits<LONG>::max(), std::numeric_limits<LONG>::min()),
            -0x7FFFFFFFLL * 0x80000000LL);
  EXPECT_EQ(UInt32x32To64(0xFFFFFFFF, 0xFFFFFFFF), 0xFFFFFFFE00000001ull);
}

// The expected value is (a * b + d) / c, with d added before the division.
struct MulDivCase {
  LONGLONG a, b, c, d, expected;
};

TEST(llMulDiv, TruncationRoundingAndSigns) {
  // With d at half the divisor the result is rounded, provided d has the sign of the product: (-7
  // - 1) / 2 is -4, while -7 / 2 alone truncates to -3.
  const MulDivCase cases[] = {
      {7, 1, 2, 0, 3},     {-7, 1, 2, 0, -3},   {7, -1, 2, 0, -3},  {7, 1, -2, 0, -3},  {-7, -1, -2, 0, -3},
      {7, 1, 2, 1, 4},     {-7, 1, 2, -1, -4},  {-10, 3, 4, 2, -7}, {5, 1, 2, 1, 3},    {1, 1, 3, -5, -1},
      {0, 5, 7, 0, 0},     {P(62), 3, 4, 0, 3 * P(60)},
      {kMax, kMax, kMax, 0, kMax},  // long division with a divisor above 2^62
      {kMin, 1, 1, 0, kMin},        {-P(62), 4, 2, 0, kMin},  // -2^63 is representable
      {kMin, kMin, kMin, 0, kMin},  {kMin, -1, -1, 0, kMin},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.a << " * " << c.b << " + " << c.d << " / " << c.c);
    EXPECT_EQ(llMulDiv(c.a, c.b, c.c, c.d), c.expected);
  }
}

TEST(llMulDiv, SaturatesOutOfRangeQuotients) {
  const MulDivCase cases[] = {
      {P(40), P(40), 3, 0, kMax},
      {P(62), 8, 2, 0, kMax},
      {P(62), -8, 2, 0, kMin},
      // quotient 2^63 or more is saturated, never wrapped into the opposite sign
      {P(62), 4, 2, 0, kMax},
      {kMin, -1, 1, 0, kMax},
      {kMin, 1, -1, 0, kMax},
      {kMax, 3, 2, 0, kMax},
      {-kMax, 3, 2, 0, kMin},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.a << " * " << c.b << " + " << c.d << " / " << c.c);
    EXPECT_EQ(llMulDiv(c.a, c.b, c.c, c.d), c.expected);
  }
}

TEST(llMulDiv, DivisionByZeroSaturatesBySign) {
  // The sign of a * b + d picks the limit: 3 * 4 - 20 is -8 and gives kMin. Only when that sum is
  // zero do the signs of the factors decide.
  const MulDivCase cases[] = {
      {3, 4, 0, 0, kMax},    {-3, 4, 0, 0, kMin},  {3, 4, 0, -20, kMin}, {-3, 4, 0, 20, kMax},
      {0, 0, 0, 0, kMax},    {-1, 1, 0, 5, kMax},  // sum 4 > 0
      {-2, 1, 0, 2, kMin},   // zero sum: exactly one factor negative
      {-2, -1, 0, -2, kMax}, // zero sum: both negative
      {0, -1, 0, 0, kMin},   // a negative factor with a zero partner still counts
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.a << " * " << c.b << " + " << c.d);
    EXPECT_EQ(llMulDiv(c.a, c.b, c.c, c.d), c.expected);
  }
}

// Reference: exact signed 128-bit arithmetic, truncating toward zero, clamped.
LONGLONG Reference(__int128 a, __int128 b, __int128 c, __int128 d) {
  // The product is at most 2^126 in magnitude, so adding d cannot overflow 128 bits. The clamp has
  // to come before the narrowing cast.
  const __int128 q = (a * b + d) / c;
  return q > kMax ? kMax : q < kMin ? kMin : static_cast<LONGLONG>(q);
}

TEST(llMulDiv, AgreesWithExactArithmetic) {
  std::mt19937_64 rng(20261220);
  for (int i = 0; i < 200000; ++i) {
    // Each shape widens another operand to its extreme: a, then b, then a small divisor, then a
    // full-range d.
    const int shapes = i % 4;
    auto draw = [&](int bits) {
      const auto v = static_cast<LONGLONG>(rng());
      // The arithmetic shift keeps the sign, so draw(40) gives values from -2^39 to 2^39 - 1.
      return bits >= 64 ? v : v >> (64 - bits);
    };
    const LONGLONG a = draw(shapes == 0 ? 64 : 40), b = draw(shapes == 1 ? 64 : 30);
    LONGLONG c = draw(shapes == 2 ? 20 : 64);
    const LONGLONG d = shapes == 3 ? draw(64) : c / 2;
    if (c == 0) c = 1;
    ASSERT_EQ(llMulDiv(a, b, c, d), Reference(a, b, c, d)) << a << " " << b << " " << c << " " << d;
  }
}

// The 32-bit variant keeps the truncation, saturation and zero-divisor rules. In the last two rows
// the product needs more than 64 bits although the quotient fits again.
TEST(Int64x32Div32, MatchesTheSameRules) {
  const struct {
    LONGLONG a;
    LONG b, c, d;
    LONGLONG expected;
  } cases[] = {
      {123456789012345, 10000, 7, 3, 176366841446207143},
      {7, 1, 2, 0, 3},
      {-7, 1, 2, -1, -4},
      {7, 1, -2, 0, -3},
      {-10, 3, 4, 2, -7},
      {3, 4, 0, 0, kMax},
      {-3, 4, 0, 0, kMin},
      {0, 0, 0, 0, kMax},
      {-1, 1, 0, 5, kMax},
      {kMax, std::numeric_limits<LONG>::max(), 1, 0, kMax},
      {kMin, -1, 1, 0, kMax},  // 2^63: saturated
      {kMin, 1, 1, 0, kMin},
      {kMax, std::numeric_limits<LONG>::max(), std::numeric_limits<LONG>::max(), 0, kMax},
      {kMin, std::numeric_limits<LONG>::min(), std::numeric_limits<LONG>::min(), 0, kMin},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.a << " * " << c.b << " + " << c.d << " / " << c.c);
    EXPECT_EQ(Int64x32Div32(c.a, c.b, c.c, c.d), c.expected);
  }
  std::mt19937_64 rng(7);
  for (int i = 0; i < 100000; ++i) {
    // The shift counts here and for c have periods 40 and 31, which share no factor, so wide and
    // narrow operands meet in all combinations.
    const auto a = static_cast<LONGLONG>(rng()) >> (i % 40);
    const auto b = static_cast<LONG>(rng()), d = static_cast<LONG>(rng());
    auto c = static_cast<LONG>(rng()) >> (i % 31);
    // A shift of 30 leaves only the values -2 to 1, so zero does turn up.
    if (c == 0) c = -1;
    ASSERT_EQ(Int64x32Div32(a, b, c, d), Reference(a, b, c, d)) << a << " " << b << " " << c << " " << d;
  }
}

}  // namespace
