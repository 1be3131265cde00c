/*
 * Checks that GUIDs format as braced upper-case text, that such text parses back, and that
 * malformed text is refused.
 */
#include <gtest/gtest.h>

#include "com/Unknown.h"

TEST(Guid, FormatsInRegistryFormUpperCase) {
  constexpr GUID g = MakeGuid("{b87beb7b-8d29-423f-ae4d-6582c10175ac}");
  EXPECT_EQ(kinetra::GuidToString(g), "{B87BEB7B-8D29-423F-AE4D-6582C10175AC}");
  EXPECT_EQ(kinetra::GuidToString(GUID_NULL), "{00000000-0000-0000-0000-000000000000}");
}

TEST(Guid, ParsesWhatItFormats) {
  GUID g{};
  ASSERT_TRUE(kinetra::GuidFromString("{00000000-0000-0000-C000-000000000046}", &g));
  EXPECT_EQ(g, IID_IUnknown);
  // The code becomes the first field unchanged.
  EXPECT_EQ(FourccGuid(0x32595559).Data1, 0x32595559u);
}

TEST(Guid, RefusesMalformedText) {
  // The last entry has the right length of 38 but groups of 7 and 5 digits, so checking the length
  // alone would accept it.
  const char* bad[] = {"",
                       "{}",
                       "00000000-0000-0000-C000-000000000046",
                       "{00000000-0000-0000-C000-000000000046",
                       "{00000000-0000-0000-C000-00000000004G}",
                       "{00000000+0000-0000-C000-000000000046}",
                       "{00000000-0000-0000-C000-0000000000460}",
                       "{0000000-00000-0000-C000-000000000046}"};
  for (const char* text : bad) {
    // A non-null start value would reveal a partial write.
    GUID g = IID_IUnknown;
    EXPECT_FALSE(kinetra::GuidFromString(text, &g)) << text;
    EXPECT_EQ(g, IID_IUnknown) << "output touched for " << text;
  }
}
