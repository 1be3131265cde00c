/*
 * Converts text between UTF-16 and UTF-8 one code point at a time. Each direction decodes a code
 * point from its input and passes it to the appender of the other encoding. DecodeUtf8 is strict
 * and reports bad input without moving, and its caller Utf8ToUtf16 turns that into a replacement
 * character and steps on. No state is kept between calls.
 */
#include "win32/Unicode.h"

namespace kinetra {

namespace {
constexpr char32_t kReplacement = 0xFFFD;

bool IsHighSurrogate(char32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool IsLowSurrogate(char32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }
}  // namespace

// The lead byte tells the length and later bytes carry 6 bits each: U+20AC becomes E2 82 AC. The
// value is not checked here.
void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

void AppendUtf16(std::u16string& out, char32_t cp) {
  if (cp < 0x10000) {
    out += static_cast<char16_t>(cp);
  } else {
    // The 20 bits left after the subtraction are split in two: U+1F600 leaves 0xF600, giving D83D
    // and DE00.
    cp -= 0x10000;
    out += static_cast<char16_t>(0xD800 + (cp >> 10));
    out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
  }
}

char32_t DecodeUtf8(std::string_view text, size_t& pos) {
  if (pos >= text.size()) return kInvalidCodePoint;
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(pos);
  size_t extra;
  char32_t cp;
  // The smallest value that needs this sequence length; a lower result is an overlong form, such
  // as C0 80 for 0.
  char32_t minimum;
  if (lead < 0x80) {
    ++pos;
    return lead;
  } else if ((lead & 0xE0) == 0xC0) {
    extra = 1, cp = lead & 0x1F, minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    extra = 2, cp = lead & 0x0F, minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    extra = 3, cp = lead & 0x07, minimum = 0x10000;
  } else {
    return kInvalidCodePoint;
  }
  // The remaining size includes the lead byte, hence <=. pos is below the size here, so the
  // subtraction cannot wrap.
  if (text.size() - pos <= extra) return kInvalidCodePoint;
  for (size_t i = 1; i <= extra; ++i) {
    const unsigned char b = byte(pos + i);
    if ((b & 0xC0) != 0x80) return kInvalidCodePoint;
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < minimum || cp > 0x10FFFF || IsHighSurrogate(cp) || IsLowSurrogate(cp)) return kInvalidCodePoint;
  pos += extra + 1;
  return cp;
}

std::string Utf16ToUtf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t u = text[i];
    // The bounds test comes before the look at the next unit, so a high surrogate at the end of
    // the text counts as unpaired.
    if (IsHighSurrogate(u) && i + 1 < text.size() && IsLowSurrogate(text[i + 1])) {
      u = 0x10000 + ((u - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (IsHighSurrogate(u) || IsLowSurrogate(u)) {
      u = kReplacement;
    }
    AppendUtf8(out, u);
  }
  return out;
}

std::u16string Utf8ToUtf16(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  size_t pos = 0;
  while (pos < text.size()) {
    const char32_t cp = DecodeUtf8(text, pos);
    if (cp == kInvalidCodePoint) {
      AppendUtf16(out, kReplacement);
      // DecodeUtf8 left pos in place, so skipping one byte guarantees progress and retries at the
      // next one. A cut-off E2 82 thus gives two replacement characters.
      ++pos;
    } else {
      AppendUtf16(out, cp);
    }
  }
  return out;
}

size_t WideLength(LPCWSTR text) { return text ? std::char_traits<char16_t>::length(text) : 0; }

}  // namespace kinetra
