// Locale identifiers and the names of languages. The user's language comes from the
// environment as the C library reads it (LC_ALL, else LC_MESSAGES, else LANG: "de_DE.UTF-8"
// is German), the system's from LANG; "C", "POSIX" and unset are English, as is a language
// this table does not know. Only the language of a locale is known here: identifiers carry
// the language's default sublanguage and the country is not used.
// Any thread may call these functions; the environment is read on every call.
#pragma once

#include "win32/WinError.h"

using LCID = DWORD;
using LANGID = WORD;
using LCTYPE = DWORD;

constexpr LANGID MAKELANGID(WORD primary, WORD sub) { return static_cast<LANGID>((sub << 10) | primary); }
constexpr WORD PRIMARYLANGID(LANGID lang) { return static_cast<WORD>(lang & 0x3FF); }
constexpr WORD SUBLANGID(LANGID lang) { return static_cast<WORD>(lang >> 10); }
constexpr LCID MAKELCID(LANGID lang, WORD sort) { return (static_cast<DWORD>(sort) << 16) | lang; }
constexpr LANGID LANGIDFROMLCID(LCID lcid) { return static_cast<LANGID>(lcid & 0xFFFF); }

inline constexpr WORD LANG_NEUTRAL = 0x00;
inline constexpr WORD LANG_INVARIANT = 0x7F;
inline constexpr WORD LANG_ENGLISH = 0x09;
inline constexpr WORD SUBLANG_NEUTRAL = 0x00;
inline constexpr WORD SUBLANG_DEFAULT = 0x01;
inline constexpr WORD SUBLANG_SYS_DEFAULT = 0x02;
inline constexpr WORD SORT_DEFAULT = 0;

inline constexpr LCID LOCALE_NEUTRAL = 0x0000;  // the user's default
inline constexpr LCID LOCALE_USER_DEFAULT = 0x0400;
inline constexpr LCID LOCALE_SYSTEM_DEFAULT = 0x0800;
inline constexpr LCID LOCALE_INVARIANT = 0x007F;

// Information types; flags that may be combined with them.
inline constexpr LCTYPE LOCALE_SENGLANGUAGE = 0x1001;    // English name of the language: "German"
inline constexpr LCTYPE LOCALE_SISO639LANGNAME = 0x0059;  // ISO 639-1 code: "de"
inline constexpr LCTYPE LOCALE_NOUSEROVERRIDE = 0x80000000;
inline constexpr LCTYPE LOCALE_USE_CP_ACP = 0x40000000;

// Writes the requested text with its NUL into buffer and returns the characters written,
// NUL included. size 0 asks for that count (buffer may then be null). Returns 0 with the last
// error ERROR_INSUFFICIENT_BUFFER when size is too small, ERROR_INVALID_PARAMETER for an
// unknown locale or a bad buffer, ERROR_INVALID_FLAGS for an unsupported type.
int GetLocaleInfoA(LCID locale, LCTYPE type, LPSTR buffer, int size);

LCID GetUserDefaultLCID();
LANGID GetUserDefaultLangID();
LCID GetSystemDefaultLCID();

// The locale of a name such as "de", "de-DE" or "de_DE" (language code, then an optional
// country that is not used); null is the user's default. 0 with ERROR_INVALID_PARAMETER for
// a language this table does not know. flags must be 0.
LCID LocaleNameToLCID(LPCWSTR name, DWORD flags);
