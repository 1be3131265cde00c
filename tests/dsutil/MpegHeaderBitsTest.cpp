/*
 * Checks the inline accessors for three packed words: the 16-bit header word, the 16-bit PID word
 * and the 8-bit version field. Setters are run through tables of function pointers that start from
 * a zero word, so the whole expected word can be compared. Getters are run on literal words whose
 * fields are known. The last test fixes the rule a caller must respect: setters OR their bits in,
 * so each word has to start at zero.
 */
#include <gtest/gtest.h>

#include "Kinetra/DSUtil/MpegHeaderBits.h"

namespace {

// Each value is masked to its field's width and then shifted: 0x1234 keeps its low 12 bits as
// 0x0234, and reserved 0x7 keeps two bits, giving 3 << 12 = 0x3000.
TEST(MpegHeaderBits, SettersPlaceAndMaskTheirFields) {
  const struct {
    const char* name;
    void (*set)(WORD*, WORD);
    WORD value, word;
  } cases[] = {
      {"section length", MPEGHeaderBitsSetSectionLength, 0x1234, 0x0234},
      {"reserved", MPEGHeaderBitsSetReserved, 0x7, 0x3000},
      {"private indicator", MPEGHeaderBitsSetPrivateIndicator, 1, 0x4000},
      {"private indicator masked", MPEGHeaderBitsSetPrivateIndicator, 2, 0x0000},
      {"section syntax indicator", MPEGHeaderBitsSetSectionSyntaxIndicator, 0xFFFF, 0x8000},
      {"pid reserved", PIDBitsSetReserved, 0xF, 0x0007},
      {"program id", PIDBitsSetProgramId, 0x1FFF, 0xFFF8},
      {"program id masked", PIDBitsSetProgramId, 0xFFFF, 0xFFF8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WORD w = 0;
    c.set(&w, c.value);
    EXPECT_EQ(w, c.word);
  }
  const struct {
    const char* name;
    void (*set)(BYTE*, BYTE);
    BYTE value, word;
  } versionCases[] = {
      {"current next", MPEGHeaderVersionBitsSetCurrentNextIndicator, 1, 0x01},
      {"version number", MPEGHeaderVersionBitsSetVersionNumber, 0x1F, 0x3E},
      {"version number masked", MPEGHeaderVersionBitsSetVersionNumber, 0xFF, 0x3E},
      {"reserved", MPEGHeaderVersionBitsSetReserved, 3, 0xC0},
  };
  for (const auto& c : versionCases) {
    SCOPED_TRACE(c.name);
    BYTE w = 0;
    c.set(&w, c.value);
    EXPECT_EQ(w, c.word);
  }
}

TEST(MpegHeaderBits, GettersRightAlignTheirFields) {
  const MPEG_HEADER_BITS header = 0xDABC;  // 1 1 01 101010111100
  EXPECT_EQ(MPEGHeaderBitsGetSectionLength(&header), 0xABC);
  EXPECT_EQ(MPEGHeaderBitsGetReserved(&header), 0x1);
  EXPECT_EQ(MPEGHeaderBitsGetPrivateIndicator(&header), 1);
  EXPECT_EQ(MPEGHeaderBitsGetSectionSyntaxIndicator(&header), 1);
  const PID_BITS pid = 0xFFF8;
  EXPECT_EQ(PIDBitsGetProgramId(&pid), 0x1FFF);
  EXPECT_EQ(PIDBitsGetReserved(&pid), 0);
  // 0x000D is binary 1101: the low three bits give reserved 5, and the rest shifted right by three
  // gives program id 1.
  const PID_BITS pid2 = 0x000D;
  EXPECT_EQ(PIDBitsGetProgramId(&pid2), 1);
  EXPECT_EQ(PIDBitsGetReserved(&pid2), 5);
  const MPEG_HEADER_VERSION_BITS version = 0xBD;  // 10 11110 1
  EXPECT_EQ(MPEGHeaderVersionBitsGetCurrentNextIndicator(&version), 1);
  EXPECT_EQ(MPEGHeaderVersionBitsGetVersionNumber(&version), 0x1E);
  EXPECT_EQ(MPEGHeaderVersionBitsGetReserved(&version), 2);
}

TEST(MpegHeaderBits, SettersOrIntoTheFieldWithoutClearingIt) {
  MPEG_HEADER_BITS w = 0;
  MPEGHeaderBitsSetSectionLength(&w, 2);
  MPEGHeaderBitsSetSectionLength(&w, 5);
  // 2 | 5 = 7: the second call merges with the first and does not replace it.
  EXPECT_EQ(MPEGHeaderBitsGetSectionLength(&w), 7);
  // A word built field by field reads back.
  MPEG_HEADER_BITS built = 0;
  MPEGHeaderBitsSetSectionLength(&built, 0x123);
  MPEGHeaderBitsSetReserved(&built, 3);
  MPEGHeaderBitsSetSectionSyntaxIndicator(&built, 1);
  // 0x8000 | 0x3000 | 0x0123, with bit 14 left clear.
  EXPECT_EQ(built, 0xB123);
  EXPECT_EQ(MPEGHeaderBitsGetPrivateIndicator(&built), 0);
}

}  // namespace
