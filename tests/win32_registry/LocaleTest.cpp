// Language names of locales, from explicit identifiers and from the environment.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "win32/LastError.h"
#include "win32/Locale.h"

namespace {

// Sets the locale variables for one test and restores them afterwards.
class LocaleEnvironment : public ::testing::Test {
 protected:
  // Saves the variables in the order of kVariables, with nullopt for one that was not set, then
  // clears them so the caller's locale cannot affect a test. The text is copied because the
  // pointer from getenv may not survive a later change to the environment.
  void SetUp() override {
    for (const char* v : kVariables) {
      const char* value = std::getenv(v);
      saved_.push_back(value ? std::optional<std::string>(value) : std::nullopt);
      ::unsetenv(v);
    }
  }
  // Pairs each name with its saved value by index. A variable that was unset is removed again, not
  // set to some text.
  void TearDown() override {
    for (size_t i = 0; i < std::size(kVariables); ++i) {
      if (saved_[i]) {
        ::setenv(kVariables[i], saved_[i]->c_str(), 1);
      } else {
        ::unsetenv(kVariables[i]);
      }
    }
  }
  static constexpr const char* kVariables[] = {"LC_ALL", "LC_MESSAGES", "LANG"};
  std::vector<std::optional<std::string>> saved_;
};

// The returned length counts the terminating NUL, so "German" gives 7 for a string of 6.
std::string EnglishLanguage(LCID lcid) {
  char buffer[260] = {};
  const int n = GetLocaleInfoA(lcid, LOCALE_SENGLANGUAGE, buffer, 260);
  EXPECT_GT(n, 0) << std::hex << lcid;
  EXPECT_EQ(static_cast<size_t>(n), std::strlen(buffer) + 1);
  return buffer;
}

using Locale = LocaleEnvironment;

TEST_F(Locale, UserLanguageFromTheEnvironment) {
  struct Case {
    const char* lcAll;
    const char* lcMessages;
    const char* lang;
    const char* language;
  };
  // The rows show the order of precedence, LC_ALL over LC_MESSAGES over LANG, and that territory,
  // encoding and modifier do not affect the name. An unknown language such as xx falls back to
  // English.
  const Case cases[] = {
      {nullptr, nullptr, nullptr, "English"},
      {nullptr, nullptr, "C", "English"},
      {nullptr, nullptr, "POSIX", "English"},
      {nullptr, nullptr, "C.UTF-8", "English"},
      {nullptr, nullptr, "de_DE.UTF-8", "German"},
      {nullptr, nullptr, "fr_CA", "French"},
      {nullptr, nullptr, "pt_BR.UTF-8@euro", "Portuguese"},
      {nullptr, nullptr, "ja", "Japanese"},
      {nullptr, nullptr, "xx_YY.UTF-8", "English"},
      {nullptr, "it_IT.UTF-8", "de_DE.UTF-8", "Italian"},
      {"es_ES.UTF-8", "it_IT.UTF-8", "de_DE.UTF-8", "Spanish"},
      {"", "", "sv_SE", "Swedish"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.language);
    // A null entry unsets its variable, so a value from the row before cannot leak into this one.
    for (auto [name, value] : {std::pair{"LC_ALL", c.lcAll}, {"LC_MESSAGES", c.lcMessages}, {"LANG", c.lang}}) {
      if (value) {
        ::setenv(name, value, 1);
      } else {
        ::unsetenv(name);
      }
    }
    EXPECT_EQ(EnglishLanguage(LOCALE_USER_DEFAULT), c.language);
    EXPECT_EQ(EnglishLanguage(LOCALE_NEUTRAL), c.language);
    EXPECT_EQ(EnglishLanguage(GetUserDefaultLCID()), c.language);
  }
}

TEST_F(Locale, SystemLanguageFollowsLang) {
  ::setenv("LANG", "fr_FR.UTF-8", 1);
  ::setenv("LC_ALL", "de_DE.UTF-8", 1);
  // The system locale reads LANG even while LC_ALL is set; the user locale below takes LC_ALL.
  EXPECT_EQ(EnglishLanguage(LOCALE_SYSTEM_DEFAULT), "French");
  EXPECT_EQ(EnglishLanguage(GetSystemDefaultLCID()), "French");
  EXPECT_EQ(EnglishLanguage(LOCALE_USER_DEFAULT), "German");
  // Primary language 0x07 with sublanguage 1 in the bits from 10 up gives 0x0407.
  EXPECT_EQ(GetUserDefaultLangID(), MAKELANGID(0x07, SUBLANG_DEFAULT));
}

TEST_F(Locale, ExplicitIdentifiers) {
  EXPECT_EQ(EnglishLanguage(0x0409), "English");
  EXPECT_EQ(EnglishLanguage(0x0809), "English");  // another sublanguage of the same language
  EXPECT_EQ(EnglishLanguage(0x0407), "German");
  EXPECT_EQ(EnglishLanguage(0x040C), "French");
  EXPECT_EQ(EnglishLanguage(0x0C0A), "Spanish");
  EXPECT_EQ(EnglishLanguage(0x0804), "Chinese");
  // Serbian and Croatian share the primary language 0x1A, so here the sublanguage has to decide
  // the name: 2 in 0x081A, 1 in 0x041A.
  EXPECT_EQ(EnglishLanguage(0x081A), "Serbian");
  EXPECT_EQ(EnglishLanguage(0x041A), "Croatian");
  // The sort order 1 goes above the low 16 bits, giving 0x10411, and must not disturb the lookup.
  EXPECT_EQ(EnglishLanguage(MAKELCID(0x0411, 1)), "Japanese");
  EXPECT_EQ(EnglishLanguage(LOCALE_INVARIANT), "Invariant Language");

  SetLastError(0);
  char buffer[16];
  // An unknown language and an unknown kind of information fail with different errors.
  EXPECT_EQ(GetLocaleInfoA(0x0477, LOCALE_SENGLANGUAGE, buffer, 16), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(GetLocaleInfoA(0x0409, 0x12345, buffer, 16), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_FLAGS);
  // The override flag is accepted alongside the type; 3 is "de" plus its NUL.
  EXPECT_EQ(GetLocaleInfoA(0x0407, LOCALE_SISO639LANGNAME | LOCALE_NOUSEROVERRIDE, buffer, 16), 3);
  EXPECT_STREQ(buffer, "de");
}

TEST_F(Locale, BufferSizes) {
  char buffer[8];
  std::memset(buffer, '#', sizeof buffer);
  // A size of 0 asks for the length needed: six letters and the NUL. A size of 6 is therefore one
  // short, and 7 fits exactly.
  EXPECT_EQ(GetLocaleInfoA(0x0407, LOCALE_SENGLANGUAGE, nullptr, 0), 7);
  SetLastError(0);
  EXPECT_EQ(GetLocaleInfoA(0x0407, LOCALE_SENGLANGUAGE, buffer, 6), 0);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(GetLocaleInfoA(0x0407, LOCALE_SENGLANGUAGE, buffer, 7), 7);
  EXPECT_STREQ(buffer, "German");
  // The byte after the seven written ones keeps its filler, so nothing went past the given size.
  EXPECT_EQ(buffer[7], '#');
  EXPECT_EQ(GetLocaleInfoA(0x0407, LOCALE_SENGLANGUAGE, nullptr, 7), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_F(Locale, NamesToIdentifiers) {
  EXPECT_EQ(LocaleNameToLCID(u"de", 0), 0x0407u);
  // The region is dropped, so de-AT gives the same identifier as de. Case and the choice of hyphen
  // or underscore do not matter either.
  EXPECT_EQ(LocaleNameToLCID(u"de-AT", 0), 0x0407u);
  EXPECT_EQ(LocaleNameToLCID(u"FR_ca", 0), 0x040Cu);
  EXPECT_EQ(LocaleNameToLCID(u"no", 0), 0x0414u);
  ::setenv("LANG", "nl_NL.UTF-8", 1);
  // A null name stands for the user's locale, here Dutch from LANG.
  EXPECT_EQ(LocaleNameToLCID(nullptr, 0), 0x0413u);
  SetLastError(0);
  EXPECT_EQ(LocaleNameToLCID(u"xx", 0), 0u);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  // A dot after the language is refused here, although the environment variables may carry an
  // encoding after one.
  EXPECT_EQ(LocaleNameToLCID(u"de.x", 0), 0u);
  EXPECT_EQ(LocaleNameToLCID(u"", 0), 0u);
}

}  // namespace
