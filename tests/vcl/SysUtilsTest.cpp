/*
 * Checks text formatting, number conversion and text comparison against fixed results. Good input
 * is compared directly; bad input must raise EConvertError, and two of the messages are compared
 * word for word. The last test sets the locale for the whole process before it compares anything,
 * because the comparison takes its case rules from there.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "vcl/SysUtils.h"

namespace {

TEST(Format, Directives) {
  struct Case {
    std::string got, want;
  };
  int dummy = 0;
  // The calls run while the table is built, so an exception ends the test before any comparison.
  // An explicit index also moves the place where plain directives continue: in "%1:s %0:s %s" the
  // last one follows index 0 and takes argument 1, giving "b a b". A star takes its width or
  // precision from the arguments ahead of the value, so 4, 7, 1, 2.26 gives "   7|2.3".
  const Case cases[] = {
      {Format("%d", 42), "42"},
      {Format("%d", -42), "-42"},
      {Format("%5d|%-5d|", 42, 42), "   42|42   |"},
      {Format("%.4d", -7), "-0007"},
      {Format("%d", INT64_MIN), "-9223372036854775808"},
      {Format("%u", -1), "4294967295"},
      {Format("%u", uint64_t{18446744073709551615u}), "18446744073709551615"},
      {Format("%x", 255), "FF"},
      {Format("%X", 0xABCDu), "ABCD"},
      {Format("($%x).", static_cast<int32_t>(0x80004005)), "($80004005)."},
      {Format("%.8x", 0x1F), "0000001F"},
      {Format("%x", int64_t{-1}), "FFFFFFFFFFFFFFFF"},
      {Format("%s and %s", "this", std::string("that")), "this and that"},
      {Format("%.3s|%6s", "abcdef", "ab"), "abc|    ab"},
      {Format("%s", 'c'), "c"},
      {Format("%f", 3.14159), "3.14"},
      {Format("%.0f|%.3f", 2.75, -1.0), "3|-1.000"},
      {Format("%8.2f", 3.14159), "    3.14"},
      {Format("%g", 1.5), "1.5"},
      {Format("%g", 1e20), "1E+20"},
      {Format("%e", 1.5), "1.50000000000000E+000"},
      {Format("%.3e", -12345.0), "-1.23E+004"},
      {Format("%n", 1234567.891), "1,234,567.89"},
      {Format("%.0n", -1234.0), "-1,234"},
      {Format("%p", static_cast<const void*>(nullptr)), "0000000000000000"},
      {Format("%p", reinterpret_cast<const void*>(uintptr_t{0xBEEF})), "000000000000BEEF"},
      {Format("100%%"), "100%"},
      {Format("%1:s %0:s %s", "a", "b"), "b a b"},
      {Format("%*d|%.*f", 4, 7, 1, 2.26), "   7|2.3"},
      {Format("no directives"), "no directives"},
      {Format("%d", dummy), "0"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(Format, BadFormatsRaiseConvertError) {
  EXPECT_THROW(Format("%d"), EConvertError);
  EXPECT_THROW(Format("%d", "text"), EConvertError);
  EXPECT_THROW(Format("%s", 5), EConvertError);
  EXPECT_THROW(Format("%f", "x"), EConvertError);
  EXPECT_THROW(Format("%p", 5), EConvertError);
  EXPECT_THROW(Format("%q", 5), EConvertError);
  // Here and in the next line the text ends before a type letter.
  EXPECT_THROW(Format("%", 5), EConvertError);
  EXPECT_THROW(Format("%5", 5), EConvertError);
  EXPECT_THROW(Format("%.d", 5), EConvertError);
  // The star reads -1 as the width, and a negative width from an argument is refused.
  EXPECT_THROW(Format("%*d", -1, 5), EConvertError);
  EXPECT_THROW(Format("%3:d", 5), EConvertError);
  try {
    Format("%d", "x");
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message, "Format '%d' invalid or incompatible with argument");
  }
}

TEST(Conversions, IntegersAndText) {
  EXPECT_EQ(IntToStr(-12), "-12");
  EXPECT_EQ(IntToHex(255, 4), "00FF");
  EXPECT_EQ(IntToHex(0x12345, 2), "12345");
  // The digit count is a minimum, and the value is treated as 64 bits, so -1 gives sixteen digits
  // whatever the count.
  EXPECT_EQ(IntToHex(-1, 1), "FFFFFFFFFFFFFFFF");
  EXPECT_EQ(StrToInt("42"), 42);
  EXPECT_EQ(StrToInt("-2147483648"), INT32_MIN);
  EXPECT_EQ(StrToInt("$FF"), 255);
  EXPECT_EQ(StrToInt("0x10"), 16);
  EXPECT_EQ(StrToInt64("-9223372036854775808"), INT64_MIN);
  // 2147483648 is one more than an int32_t holds; the others lack digits or contain a character
  // that does not belong. StrToIntDef must give its default for the same set.
  for (const char* bad : {"", "-", "12a", " 1", "2147483648", "$", "0x"}) {
    EXPECT_THROW(StrToInt(bad), EConvertError) << bad;
    EXPECT_EQ(StrToIntDef(bad, -3), -3) << bad;
  }
  EXPECT_THROW(StrToInt64("9223372036854775808"), EConvertError);
  try {
    StrToInt("abc");
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message, "'abc' is not a valid integer value");
  }
  EXPECT_TRUE(SameText("Hello", "hELLO"));
  EXPECT_FALSE(SameText("Hello", "Hell"));
  EXPECT_TRUE(IsValidIdent("_a1"));
  EXPECT_FALSE(IsValidIdent("a.b"));
  EXPECT_TRUE(IsValidIdent("a.b", true));
  // With dots allowed, each part between them must still be a name, so an empty part fails.
  EXPECT_FALSE(IsValidIdent("a..b", true));
  EXPECT_FALSE(IsValidIdent("a.", true));
  EXPECT_FALSE(IsValidIdent(""));
}

}  // namespace

namespace {

TEST(AnsiCompareText, IgnoresCaseOfEveryScriptInTheUsersLocale) {
  setenv("LC_ALL", "C.UTF-8", 1);  // before the first comparison, which reads the locale
  EXPECT_TRUE(AnsiSameText("ÄRGER", "ärger"));
  EXPECT_TRUE(AnsiSameText("ΣΟΦΊΑ", "σοφία"));
  EXPECT_TRUE(AnsiSameText("In", "iN"));
  EXPECT_FALSE(SameText("ÄRGER", "ärger"));  // the ASCII comparison does not fold them
  // By byte value 'B' (66) comes before 'a' (97), so this holds only if case is set aside before
  // ordering.
  EXPECT_LT(AnsiCompareText("apple", "Banana"), 0);
  EXPECT_GT(AnsiCompareText("ZEBRA", "apple"), 0);
  EXPECT_LT(AnsiCompareText("ab", "ABC"), 0);
  EXPECT_EQ(AnsiCompareText("", ""), 0);
  EXPECT_FALSE(AnsiSameText("a", "b"));
  EXPECT_FALSE(AnsiSameText("ä", "a"));
}

}  // namespace
