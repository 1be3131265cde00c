/*
 * Checks the conversions between 100 ns times and milliseconds, the unpacking of a packed DVD time
 * code, and the mapping of linear volume and balance to hundredths of a decibel and back. Tables
 * fix single values and the limits of the integer types. Loops then send slider positions through
 * both directions of a mapping and bound the error of the round trip.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>

#include "Kinetra/DSUtil/GraphSupport.h"

namespace {

// Its magnitude does not fit in a LONG, so a conversion that negates its input has to clamp first.
constexpr LONG kMin32 = std::numeric_limits<LONG>::min();
constexpr LONG kMax32 = std::numeric_limits<LONG>::max();

TEST(GraphSupport, MiliSecPerDay) { EXPECT_EQ(MiliSecPerDay, 86400000); }

TEST(RefTimeToMiliSec, TruncatesTowardZeroAndKeepsLow32Bits) {
  // The factor is 10000. 0x100000001 milliseconds need 33 bits, and dropping the top one leaves 1.
  const struct {
    LONGLONG refTime;
    DWORD expected;
  } cases[] = {
      {0, 0},
      {9999, 0},
      {10000, 1},
      {15000, 1},
      {-9999, 0},
      {-15000, 0xFFFFFFFF},  // -1, not -2
      {-20000, 0xFFFFFFFE},
      {10000LL * 0x100000001LL, 1},
      {std::numeric_limits<LONGLONG>::max(), static_cast<DWORD>(std::numeric_limits<LONGLONG>::max() / 10000)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.refTime);
    EXPECT_EQ(RefTimeToMiliSec(c.refTime), c.expected);
  }
}

TEST(MiliSecToRefTime, MultipliesAndWraps) {
  EXPECT_EQ(MiliSecToRefTime(0), 0);
  EXPECT_EQ(MiliSecToRefTime(1), 10000);
  EXPECT_EQ(MiliSecToRefTime(-1), -10000);
  EXPECT_EQ(MiliSecToRefTime(0x100000001LL), 0x100000001LL * 10000);  // beyond 32 bits converts
  const auto max = std::numeric_limits<LONGLONG>::max();
  // The product is formed unsigned because signed overflow is undefined; the result is the low 64
  // bits.
  EXPECT_EQ(MiliSecToRefTime(max), static_cast<LONGLONG>(static_cast<ULONGLONG>(max) * 10000u));
}

TEST(IntToTimeCode, UnpacksFromTheTopDown) {
  static_assert(sizeof(tagDVD_TIMECODE) == 9);
  // Seven hex digits fill one field each. The last digit, 8 or binary 1000, is split in two:
  // Frames10 gets 10, which is 2, and FrameRateCode gets 00.
  const auto t = IntToTimeCode(0x12345678);
  EXPECT_EQ(t.Hours1, 1);
  EXPECT_EQ(t.Hours10, 2);
  EXPECT_EQ(t.Minutes1, 3);
  EXPECT_EQ(t.Minutes10, 4);
  EXPECT_EQ(t.Seconds1, 5);
  EXPECT_EQ(t.Seconds10, 6);
  EXPECT_EQ(t.Frames1, 7);
  EXPECT_EQ(t.Frames10, 2);
  EXPECT_EQ(t.FrameRateCode, 0);

  // With all bits set, the two-bit fields must read 3, not a sign-extended value.
  const auto all = IntToTimeCode(-1);
  for (BYTE nibble : {all.Hours1, all.Hours10, all.Minutes1, all.Minutes10, all.Seconds1, all.Seconds10, all.Frames1})
    EXPECT_EQ(nibble, 0xF);
  EXPECT_EQ(all.Frames10, 3);
  EXPECT_EQ(all.FrameRateCode, 3);
}

struct Mapping {
  LONG in;
  LONG out;
};

TEST(SetBasicAudioVolume, MapsLinearToDecibels) {
  // The values fit 2500 * log10(1 + 0.9999 * v) - 10000, rounded: 5000 gives 9247.5 - 10000, so
  // -752. The added 1 keeps the logarithm finite at 0.
  const Mapping cases[] = {{0, -10000}, {1, -9247}, {100, -4989}, {5000, -752}, {10000, 0},
                           // outside the linear range: clamped, never NaN or infinity
                           {-1, -10000}, {-5000, -10000}, {kMin32, -10000}, {10001, 0}, {kMax32, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(SetBasicAudioVolume(c.in), c.out);
  }
}

TEST(GetBasicAudioVolume, MapsDecibelsToLinear) {
  const Mapping cases[] = {{-10000, 0}, {0, 10000}, {-752, 5002},
                           {-20000, 0}, {kMin32, 0}, {1, 10000}, {kMax32, 10000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(GetBasicAudioVolume(c.in), c.out);
  }
}

TEST(BasicAudioVolume, RoundTripsWithinAFewUnits) {
  for (LONG v = 0; v <= 10000; ++v) {
    const LONG back = GetBasicAudioVolume(SetBasicAudioVolume(v));
    // Near full volume one step of the decibel value covers about 9 linear units, so rounding to
    // whole steps can lose up to about 5.
    ASSERT_LE(std::abs(back - v), 5) << v;
  }
  EXPECT_EQ(GetBasicAudioVolume(SetBasicAudioVolume(5000)), 5002);
  EXPECT_EQ(GetBasicAudioVolume(SetBasicAudioVolume(10000)), 10000);
  EXPECT_EQ(GetBasicAudioVolume(SetBasicAudioVolume(0)), 0);
}

TEST(SetBasicAudioPan, KeepsTheSignOfTheBalance) {
  // A positive balance gives 10000 plus the volume mapping of the same number: 5000 gives 10000 -
  // 752 = 9248. Negative input mirrors this.
  const Mapping cases[] = {{0, 0},        {10000, 10000}, {-10000, -10000}, {1, 753},           {-1, -753},
                           {5000, 9248},  {-5000, -9248}, {kMin32, -10000}, {kMax32, 10000}, {-20000, -10000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(SetBasicAudioPan(c.in), c.out);
  }
}

TEST(GetBasicAudioPan, KeepsTheSignOfTheDecibels) {
  const Mapping cases[] = {{0, 0}, {10000, 10000}, {-10000, -10000}, {kMin32, -10000}, {kMax32, 10000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(GetBasicAudioPan(c.in), c.out);
  }
  for (LONG p = -10000; p <= 10000; p += 7) {
    const LONG back = GetBasicAudioPan(SetBasicAudioPan(p));
    ASSERT_LE(std::abs(back - p), 5) << p;
    // The mirror image must match exactly, not just within the tolerance.
    ASSERT_EQ(GetBasicAudioPan(-SetBasicAudioPan(p)), -back) << p;
  }
}

}  // namespace
