// The framework's media type view: equality, partial matching, partial and valid types.
#include <gtest/gtest.h>

#include "Kinetra/BaseClass/MediaType.h"
#include "TestFilters.h"

namespace kinetra::test {
namespace {

// Checks a thin view over an AM_MEDIA_TYPE that someone else owns: full equality, matching against
// a partly filled type, the tests for partial and valid types, and initialisation. The view works
// directly on the structure it points to, so changes made there show in the next call, and
// InitMediaType writes through to it. Equality covers the type ids and the format block but not
// the sample size or the flags.
TEST(TBCMediaTypeTest, EqualIgnoresSampleSizeAndFlags) {
  OwnedType a(MEDIATYPE_Video, SUBTYPE_A);
  OwnedType b(a);
  b.mt.lSampleSize = 999;
  b.mt.bFixedSizeSamples = 0;
  b.mt.bTemporalCompression = -1;
  EXPECT_TRUE(TBCMediaType{a.get()}.Equal(b.get()));
  EXPECT_TRUE(TBCMediaType{a.get()}.Equal(TBCMediaType{b.get()}));
  // A single changed format byte is enough to make the types differ.
  b.mt.pbFormat[2] = 9;
  EXPECT_FALSE(TBCMediaType{a.get()}.Equal(b.get()));
}

TEST(TBCMediaTypeTest, EqualWithoutFormatIgnoresThePointers) {
  AM_MEDIA_TYPE a{};
  AM_MEDIA_TYPE b{};
  a.majortype = b.majortype = MEDIATYPE_Audio;
  BYTE x = 1;
  BYTE y = 2;
  // Both format lengths are zero, so the differing pointers, and the differing bytes behind them,
  // must not be looked at.
  a.pbFormat = &x;
  b.pbFormat = &y;
  EXPECT_TRUE(TBCMediaType{&a}.Equal(&b));
  b.subtype = SUBTYPE_A;
  EXPECT_FALSE(TBCMediaType{&a}.Equal(&b));
}

TEST(TBCMediaTypeTest, MatchesPartial) {
  OwnedType record(MEDIATYPE_Video, SUBTYPE_A, FORMAT_Test, {1, 2, 3});
  struct Case {
    const char* what;
    OwnedType partial;
    bool matches;
  };
  // A GUID_NULL field in the partial type accepts anything. Once its format type is set, the
  // format block must agree too, in length and in bytes: {1, 2} fails against {1, 2, 3}.
  const Case cases[] = {
      {"all zero", OwnedType(GUID_NULL, GUID_NULL, GUID_NULL, {}), true},
      {"major only", OwnedType(MEDIATYPE_Video, GUID_NULL, GUID_NULL, {}), true},
      {"other major", OwnedType(MEDIATYPE_Audio, GUID_NULL, GUID_NULL, {}), false},
      {"other subtype", OwnedType(GUID_NULL, SUBTYPE_B, GUID_NULL, {}), false},
      {"same format bytes", OwnedType(GUID_NULL, GUID_NULL, FORMAT_Test, {1, 2, 3}), true},
      {"different format bytes", OwnedType(GUID_NULL, GUID_NULL, FORMAT_Test, {1, 2, 4}), false},
      {"shorter format", OwnedType(GUID_NULL, GUID_NULL, FORMAT_Test, {1, 2}), false},
      {"other format type", OwnedType(GUID_NULL, GUID_NULL, FORMAT_VideoInfo, {1, 2, 3}), false},
      {"everything", OwnedType(MEDIATYPE_Video, SUBTYPE_A, FORMAT_Test, {1, 2, 3}), true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(TBCMediaType{record.get()}.MatchesPartial(c.partial.get()), c.matches) << c.what;
}

TEST(TBCMediaTypeTest, PartialValidAndInit) {
  OwnedType noFormat(MEDIATYPE_Video, SUBTYPE_A, GUID_NULL, {});
  EXPECT_TRUE(TBCMediaType{noFormat.get()}.IsPartiallySpecified());
  OwnedType noSubtype(MEDIATYPE_Video, GUID_NULL, FORMAT_Test, {});
  // A missing subtype alone does not make a type partial, while a missing major type or format
  // type does.
  EXPECT_FALSE(TBCMediaType{noSubtype.get()}.IsPartiallySpecified());
  OwnedType noMajor(GUID_NULL, SUBTYPE_A, FORMAT_Test, {});
  EXPECT_TRUE(TBCMediaType{noMajor.get()}.IsPartiallySpecified());
  EXPECT_FALSE(TBCMediaType{noMajor.get()}.IsValid());
  EXPECT_TRUE(TBCMediaType{noSubtype.get()}.IsValid());

  AM_MEDIA_TYPE mt;
  // Fills the structure with junk, so a field that InitMediaType forgot would show.
  std::memset(&mt, 0xCD, sizeof(mt));
  TBCMediaType view{&mt};
  view.InitMediaType();
  EXPECT_FALSE(view.IsValid());
  EXPECT_EQ(view.FormatLength(), 0u);
  EXPECT_EQ(mt.lSampleSize, 1u);
  // The flag is set as -1, not 1, so code should test it for nonzero and not compare it with TRUE.
  EXPECT_EQ(mt.bFixedSizeSamples, -1);
  EXPECT_EQ(mt.pUnk, nullptr);
  EXPECT_EQ(mt.pbFormat, nullptr);
}

}  // namespace
}  // namespace kinetra::test
