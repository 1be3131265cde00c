/*
 * Answers Win32 locale queries from a fixed language table and the process environment. Locale
 * names pass through LanguageCode and ByIso639 to a table entry, identifiers through ByLangId, and
 * the default-locale functions read environment variables through FromEnvironment. Nothing is
 * cached between calls, so a changed variable shows in the next result. GetLocaleInfoA first turns
 * a neutral identifier into a concrete language, then copies out one of that language's texts.
 */
#include "win32/Locale.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <string_view>

#include "win32/LastError.h"
#include "win32/Unicode.h"

namespace {

struct Language {
  LANGID id;
  const char* iso639;
  const char* englishName;
};

// Languages by identifier; where several share a primary language the first entry is the
// one an identifier with an unknown sublanguage gets.
constexpr Language kLanguages[] = {
    {0x0436, "af", "Afrikaans"},  {0x041C, "sq", "Albanian"},   {0x0401, "ar", "Arabic"},
    {0x042B, "hy", "Armenian"},   {0x042C, "az", "Azerbaijani"}, {0x042D, "eu", "Basque"},
    {0x0423, "be", "Belarusian"}, {0x0445, "bn", "Bengali"},    {0x0402, "bg", "Bulgarian"},
    {0x0403, "ca", "Catalan"},    {0x0404, "zh", "Chinese"},    {0x041A, "hr", "Croatian"},
    {0x081A, "sr", "Serbian"},    {0x141A, "bs", "Bosnian"},    {0x0405, "cs", "Czech"},
    {0x0406, "da", "Danish"},     {0x0413, "nl", "Dutch"},      {0x0409, "en", "English"},
    {0x0425, "et", "Estonian"},   {0x0438, "fo", "Faroese"},    {0x0429, "fa", "Persian"},
    {0x040B, "fi", "Finnish"},    {0x040C, "fr", "French"},     {0x0456, "gl", "Galician"},
    {0x0437, "ka", "Georgian"},   {0x0407, "de", "German"},     {0x0408, "el", "Greek"},
    {0x0447, "gu", "Gujarati"},   {0x040D, "he", "Hebrew"},     {0x0439, "hi", "Hindi"},
    {0x040E, "hu", "Hungarian"},  {0x040F, "is", "Icelandic"},  {0x0421, "id", "Indonesian"},
    {0x083C, "ga", "Irish"},      {0x0410, "it", "Italian"},    {0x0411, "ja", "Japanese"},
    {0x044B, "kn", "Kannada"},    {0x043F, "kk", "Kazakh"},     {0x0412, "ko", "Korean"},
    {0x0426, "lv", "Latvian"},    {0x0427, "lt", "Lithuanian"}, {0x042F, "mk", "Macedonian"},
    {0x043E, "ms", "Malay"},      {0x044E, "mr", "Marathi"},    {0x0414, "nb", "Norwegian"},
    {0x0814, "nn", "Norwegian"},  {0x0415, "pl", "Polish"},     {0x0416, "pt", "Portuguese"},
    {0x0446, "pa", "Punjabi"},    {0x0418, "ro", "Romanian"},   {0x0417, "rm", "Romansh"},
    {0x0419, "ru", "Russian"},    {0x041B, "sk", "Slovak"},     {0x0424, "sl", "Slovenian"},
    {0x040A, "es", "Spanish"},    {0x0441, "sw", "Swahili"},    {0x041D, "sv", "Swedish"},
    {0x0449, "ta", "Tamil"},      {0x044A, "te", "Telugu"},     {0x041E, "th", "Thai"},
    {0x041F, "tr", "Turkish"},    {0x0422, "uk", "Ukrainian"},  {0x0420, "ur", "Urdu"},
    {0x042A, "vi", "Vietnamese"}, {0x0452, "cy", "Welsh"},
};

// Kept out of kLanguages so that no locale name can select it; ByLangId tests for its exact
// identifier instead.
constexpr Language kInvariant{LANG_INVARIANT, "iv", "Invariant Language"};
constexpr LANGID kEnglish = 0x0409;

// Expects a lower-case code, as LanguageCode produces. "no" has no table entry of its own and is
// looked up as "nb". Null for an unknown or empty code.
const Language* ByIso639(std::string_view code) {
  if (code == "no") code = "nb";
  for (const Language& l : kLanguages) {
    if (code.size() == std::strlen(l.iso639) && code == l.iso639) return &l;
  }
  return nullptr;
}

// An exact identifier wins over a match on the primary language alone. 0x0814 finds "nn" directly;
// 0x0C07 has no entry, so its low ten bits, 0x007, lead to German at 0x0407.
const Language* ByLangId(LANGID id) {
  if (id == kInvariant.id) return &kInvariant;
  for (const Language& l : kLanguages) {
    if (l.id == id) return &l;
  }
  for (const Language& l : kLanguages) {
    if (PRIMARYLANGID(l.id) == PRIMARYLANGID(id)) return &l;
  }
  return nullptr;
}

// The language code of a locale name: its leading letters, lower-cased.
std::string LanguageCode(std::string_view name) {
  // "de_DE.UTF-8" stops at '_' and gives "de"; "POSIX" gives "posix", which matches no table code.
  // Text that does not start with an ASCII letter gives an empty string.
  std::string code;
  for (char c : name) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c < 'a' || c > 'z') break;
    code += c;
  }
  return code;
}

// The first variable that is set and not empty decides, even when its language is unknown:
// LC_ALL=C with LANG=de_DE gives English, because the search does not go on to LANG.
LANGID FromEnvironment(std::initializer_list<const char*> variables) {
  for (const char* variable : variables) {
    const char* value = std::getenv(variable);
    if (!value || !*value) continue;
    const Language* l = ByIso639(LanguageCode(value));
    return l ? l->id : kEnglish;
  }
  return kEnglish;
}

LANGID UserLanguage() { return FromEnvironment({"LC_ALL", "LC_MESSAGES", "LANG"}); }
LANGID SystemLanguage() { return FromEnvironment({"LANG"}); }

}  // namespace

LCID GetUserDefaultLCID() { return MAKELCID(UserLanguage(), SORT_DEFAULT); }
LANGID GetUserDefaultLangID() { return UserLanguage(); }
LCID GetSystemDefaultLCID() { return MAKELCID(SystemLanguage(), SORT_DEFAULT); }

LCID LocaleNameToLCID(LPCWSTR name, DWORD flags) {
  if (flags != 0) {
    SetLastError(ERROR_INVALID_FLAGS);
    return 0;
  }
  if (!name) return GetUserDefaultLCID();
  const std::string text = kinetra::Utf16ToUtf8(name);
  const std::string code = LanguageCode(text);
  const Language* l = ByIso639(code);
  // The letters must end the name or be followed by a separator: "de1" yields the code "de" but is
  // refused because of the '1'.
  const bool wellFormed = !code.empty() && (code.size() == text.size() || text[code.size()] == '-' ||
                                            text[code.size()] == '_');
  if (!l || !wellFormed) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  return MAKELCID(l->id, SORT_DEFAULT);
}

int GetLocaleInfoA(LCID locale, LCTYPE type, LPSTR buffer, int size) {
  if (size < 0 || (size > 0 && !buffer)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  LANGID id = LANGIDFROMLCID(locale);
  // A primary language of 0 means a default, and the sublanguage says whose: 0x0800 >> 10 is 2,
  // the system's, while 0x0400 and 0 take the user's.
  if (PRIMARYLANGID(id) == LANG_NEUTRAL) id = SUBLANGID(id) == SUBLANG_SYS_DEFAULT ? SystemLanguage() : UserLanguage();
  const Language* language = ByLangId(id);
  if (!language) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const char* text;
  // Both modifier flags are masked off first, so they are accepted and do not affect the result.
  switch (type & ~(LOCALE_NOUSEROVERRIDE | LOCALE_USE_CP_ACP)) {
    case LOCALE_SENGLANGUAGE:
      text = language->englishName;
      break;
    case LOCALE_SISO639LANGNAME:
      text = language->iso639;
      break;
    default:
      SetLastError(ERROR_INVALID_FLAGS);
      return 0;
  }
  // Counts the NUL as well: "German" needs 7, so a size of 6 fails and leaves the buffer
  // untouched.
  const int needed = static_cast<int>(std::strlen(text)) + 1;
  if (size == 0) return needed;
  if (size < needed) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::memcpy(buffer, text, static_cast<size_t>(needed));
  return needed;
}
