// Conversions between UTF-16 (the platform's wide strings) and UTF-8 (8-bit strings, file
// names). Malformed input never fails: an unpaired surrogate or an invalid byte sequence
// becomes U+FFFD. Any thread may call these functions.
#pragma once

#include <string>
#include <string_view>

#include "win32/Types.h"

namespace kinetra {

std::string Utf16ToUtf8(std::u16string_view text);
std::u16string Utf8ToUtf16(std::string_view text);

// Length of a NUL-terminated wide string; 0 for null.
size_t WideLength(LPCWSTR text);

// Strict decoding of one code point of UTF-8 at text[pos]; advances pos past it. Returns
// kInvalidCodePoint (pos unchanged) for a malformed, overlong or surrogate sequence.
inline constexpr char32_t kInvalidCodePoint = 0xFFFFFFFF;
char32_t DecodeUtf8(std::string_view text, size_t& pos);
// Appends the UTF-8 form of a code point (which must not be a surrogate).
void AppendUtf8(std::string& out, char32_t cp);
// Appends a code point as one or two UTF-16 units.
void AppendUtf16(std::u16string& out, char32_t cp);

}  // namespace kinetra
