/*
 * Formats, parses and compares text. FormatBuf walks a pattern once, taking arguments through a
 * running index and handing each to small helpers that produce digits, grouping or exponents; a
 * mismatch between pattern and argument raises EConvertError. The integer parsers all go through
 * TryStrToInt64 and differ in range and in how they report failure. SameText and the case
 * converters touch ASCII letters only, while the Ansi comparisons decode UTF-8 and use the user's
 * locale.
 */
#include "vcl/SysUtils.h"

#include "win32/Unicode.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <locale>
#include <stdexcept>

namespace {

// Being noreturn, it lets callers end a branch without yielding a value, as takeInt does.
[[noreturn]] void BadFormat(std::string_view format) {
  throw EConvertError("Format '" + std::string(format) + "' invalid or incompatible with argument");
}

std::string Hex(uint64_t v) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  // The loop body runs at least once, so 0 gives "0" and not an empty string.
  do {
    out.insert(out.begin(), digits[v & 0xF]);
    v >>= 4;
  } while (v);
  return out;
}

// The value of an integer argument as the unsigned number of its own width.
uint64_t AsUnsigned(const TVarRec& a) {
  if (a.kind == TVarRec::vtUnsigned) return a.u;
  uint64_t v = static_cast<uint64_t>(a.i);
  // Drops the sign-extended upper bits: -1 with size 4 becomes 4294967295. Size 8 is left out
  // because shifting a 64-bit value by 64 is undefined.
  if (a.size < 8) v &= (uint64_t{1} << (a.size * 8)) - 1;
  return v;
}

std::string ZeroPad(std::string digits, int precision) {
  // Pads "7" to "007" for precision 3 and never shortens. An absent precision, -1, changes
  // nothing.
  if (precision > 0 && static_cast<int>(digits.size()) < precision)
    digits.insert(0, static_cast<size_t>(precision) - digits.size(), '0');
  return digits;
}

std::string Printf(const char* pattern, int precision, double v) {
  char buf[512];
  int n = std::snprintf(buf, sizeof buf, pattern, precision, v);
  // snprintf returns the length the full text would have had, so it is capped at what the buffer
  // holds; a negative result gives an empty string.
  return std::string(buf, n > 0 ? std::min<size_t>(static_cast<size_t>(n), sizeof buf - 1) : 0);
}

// d.ddd...E+ddd with `digits` significant digits and at least three exponent digits.
std::string Scientific(double v, int digits) {
  // Infinity and NaN print without an exponent, so the splitting below would have nothing to work
  // on.
  if (!std::isfinite(v)) return Printf("%.*g", 1, v);
  // One digit stands before the point, hence digits - 1 decimals: 1234.5 with 3 digits prints as
  // 1.23E+03 and leaves as 1.23E+003.
  std::string s = Printf("%.*E", std::max(digits, 1) - 1, v);
  size_t e = s.find('E');
  std::string mantissa = s.substr(0, e);
  char sign = s[e + 1];
  std::string exp = s.substr(e + 2);
  while (exp.size() < 3) exp.insert(exp.begin(), '0');
  return mantissa + "E" + sign + exp;
}

std::string Thousands(double v, int precision) {
  std::string s = Printf("%.*f", precision, v);
  size_t start = (s[0] == '-') ? 1 : 0;
  size_t dot = s.find('.');
  size_t end = dot == std::string::npos ? s.size() : dot;
  // Works from right to left, so an insertion does not shift the places still to be visited. For
  // "-1234567.50" commas go in at 5 and then 2, giving "-1,234,567.50". The start + 3 bound
  // prevents a comma right after the sign or at the front.
  for (size_t i = end; i > start + 3; i -= 3) s.insert(i - 3, ",");
  return s;
}

}  // namespace

// Expands the pattern into a new string. Too few arguments raise EConvertError; surplus ones are
// ignored.
std::string FormatBuf(std::string_view format, std::span<const TVarRec> args) {
  std::string out;
  size_t next = 0;
  size_t i = 0;
  auto takeInt = [&]() -> int {
    // A "*" consumes an argument ahead of the value itself, so "%*d" with 5 and 42 prints 42 in a
    // field of 5.
    if (next >= args.size()) BadFormat(format);
    const TVarRec& a = args[next++];
    if (a.kind == TVarRec::vtInteger) {
      if (a.i < 0 || a.i > 1'000'000) BadFormat(format);
      return static_cast<int>(a.i);
    }
    if (a.kind == TVarRec::vtUnsigned && a.u <= 1'000'000) return static_cast<int>(a.u);
    BadFormat(format);
  };
  // A run of digits or "*"; -1 when absent.
  auto number = [&]() -> int {
    if (i < format.size() && format[i] == '*') {
      ++i;
      return takeInt();
    }
    if (i >= format.size() || format[i] < '0' || format[i] > '9') return -1;
    int v = 0;
    while (i < format.size() && format[i] >= '0' && format[i] <= '9') {
      v = v * 10 + (format[i++] - '0');
      // Checked after each digit, so a long run of digits is refused before the int can overflow.
      if (v > 1'000'000) BadFormat(format);
    }
    return v;
  };
  while (i < format.size()) {
    char c = format[i++];
    if (c != '%') {
      out += c;
      continue;
    }
    if (i < format.size() && format[i] == '%') {
      out += '%';
      ++i;
      continue;
    }
    // Optional argument index "n:".
    size_t digitsEnd = i;
    while (digitsEnd < format.size() && format[digitsEnd] >= '0' && format[digitsEnd] <= '9') ++digitsEnd;
    // Looks ahead for the colon without moving i, since the same digits are the width when no
    // colon follows. "%1:s" takes argument 1, and later specifiers carry on from argument 2.
    if (digitsEnd > i && digitsEnd < format.size() && format[digitsEnd] == ':') {
      next = static_cast<size_t>(number());
      ++i;
    }
    bool left = false;
    if (i < format.size() && format[i] == '-') {
      left = true;
      ++i;
    }
    int width = number();
    int precision = -1;
    if (i < format.size() && format[i] == '.') {
      ++i;
      precision = number();
      if (precision < 0) BadFormat(format);
    }
    // A pattern that ends inside a specifier, such as "50%", is an error and not literal text.
    if (i >= format.size()) BadFormat(format);
    // Setting bit 0x20 lower-cases a letter, so "%D" and "%d" are the same.
    char type = static_cast<char>(format[i++] | 0x20);
    // Also catches an explicit index beyond the last argument.
    if (next >= args.size()) BadFormat(format);
    const TVarRec& a = args[next++];
    bool integer = a.kind == TVarRec::vtInteger || a.kind == TVarRec::vtUnsigned;
    std::string text;
    switch (type) {
      case 'd':
        if (!integer) BadFormat(format);
        if (a.kind == TVarRec::vtUnsigned) {
          text = ZeroPad(std::to_string(a.u), precision);
        } else {
          // Negated as an unsigned number because the smallest int64_t has no positive
          // counterpart. The sign is added after the padding, so -5 with precision 3 gives "-005".
          uint64_t mag = a.i < 0 ? uint64_t{0} - static_cast<uint64_t>(a.i) : static_cast<uint64_t>(a.i);
          text = (a.i < 0 ? "-" : "") + ZeroPad(std::to_string(mag), precision);
        }
        break;
      case 'u':
        if (!integer) BadFormat(format);
        text = ZeroPad(std::to_string(AsUnsigned(a)), precision);
        break;
      case 'x':
        if (!integer) BadFormat(format);
        text = ZeroPad(Hex(AsUnsigned(a)), precision);
        break;
      case 'p':
        if (a.kind != TVarRec::vtPointer) BadFormat(format);
        // Pads to two digits per byte of a pointer, 16 on a 64-bit platform.
        text = ZeroPad(Hex(reinterpret_cast<uintptr_t>(a.p)), 2 * sizeof(void*));
        break;
      case 's':
        if (a.kind != TVarRec::vtString) BadFormat(format);
        // Precision is the largest number of bytes taken, not of characters.
        text = precision >= 0 && static_cast<size_t>(precision) < a.s.size() ? a.s.substr(0, precision) : a.s;
        break;
      case 'f':
      case 'n':
      case 'e':
      case 'g': {
        double v;
        if (a.kind == TVarRec::vtFloat)
          v = a.f;
        else if (a.kind == TVarRec::vtInteger)
          v = static_cast<double>(a.i);
        else if (a.kind == TVarRec::vtUnsigned)
          v = static_cast<double>(a.u);
        else
          BadFormat(format);
        // Precision defaults to 2 and is capped at 18, which keeps even the largest double, 309
        // digits before the point, within Printf's buffer.
        if (type == 'f') text = Printf("%.*f", precision < 0 ? 2 : std::min(precision, 18), v);
        if (type == 'n') text = Thousands(v, precision < 0 ? 2 : std::min(precision, 18));
        if (type == 'e') text = Scientific(v, precision < 0 ? 15 : std::min(precision, 18));
        // Here precision counts significant digits, so it is at least 1.
        if (type == 'g') text = Printf("%.*G", precision < 0 ? 15 : std::clamp(precision, 1, 18), v);
        break;
      }
      default:
        BadFormat(format);
    }
    // Width is a minimum counted in bytes; longer text is never cut.
    if (width > 0 && static_cast<int>(text.size()) < width) {
      std::string pad(static_cast<size_t>(width) - text.size(), ' ');
      text = left ? text + pad : pad + text;
    }
    out += text;
  }
  return out;
}

std::string IntToStr(int64_t value) { return std::to_string(value); }

// A negative value shows its full 64-bit two's complement form: -1 gives sixteen F digits whatever
// digits asks for, up to 16.
std::string IntToHex(int64_t value, int digits) { return ZeroPad(Hex(static_cast<uint64_t>(value)), digits); }

// Accepts an optional sign, then decimal digits or hexadecimal ones after "$" or "0x", so "-$10"
// is -16. Spaces are refused, and value is written only on success.
bool TryStrToInt64(std::string_view text, int64_t& value) {
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  int base = 10;
  if (i < text.size() && text[i] == '$') {
    base = 16;
    ++i;
  } else if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] | 0x20) == 'x') {
    base = 16;
    i += 2;
  }
  // Refuses empty text as well as a sign or prefix with no digits after it.
  if (i >= text.size()) return false;
  uint64_t mag = 0;
  for (; i < text.size(); ++i) {
    char c = text[i];
    // A character that is no hexadecimal digit maps to 99, above either base; letters a to f map
    // to 10 to 15 and so fail in base 10.
    int d = c >= '0' && c <= '9' ? c - '0' : (c | 0x20) >= 'a' && (c | 0x20) <= 'f' ? (c | 0x20) - 'a' + 10 : 99;
    if (d >= base) return false;
    // Tested before multiplying, because unsigned arithmetic would wrap silently.
    if (mag > (std::numeric_limits<uint64_t>::max() - static_cast<uint64_t>(d)) / static_cast<uint64_t>(base))
      return false;
    mag = mag * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
  }
  // The negative side reaches one further, to 2^63. Hexadecimal text gets no wrap into negatives:
  // "$FFFFFFFFFFFFFFFF" is refused.
  const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
  if (mag > limit) return false;
  value = negative ? static_cast<int64_t>(uint64_t{0} - mag) : static_cast<int64_t>(mag);
  return true;
}

int64_t StrToInt64(std::string_view text) {
  int64_t v;
  if (!TryStrToInt64(text, v)) throw EConvertError("'" + std::string(text) + "' is not a valid integer value");
  return v;
}

int32_t StrToInt(std::string_view text) {
  int64_t v;
  // Parsed at 64 bits and then narrowed, so "$FFFFFFFF" is 4294967295 and raises instead of
  // becoming -1.
  if (!TryStrToInt64(text, v) || v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max())
    throw EConvertError("'" + std::string(text) + "' is not a valid integer value");
  return static_cast<int32_t>(v);
}

int32_t StrToIntDef(std::string_view text, int32_t fallback) {
  int64_t v;
  // Text out of the 32-bit range gives the fallback, just like text that is no number.
  if (!TryStrToInt64(text, v) || v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max())
    return fallback;
  return static_cast<int32_t>(v);
}

bool SameText(std::string_view a, std::string_view b) {
  // ASCII folding never changes the length, so differing sizes settle it. Bytes outside A to Z
  // must match exactly, including those of UTF-8 sequences.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

namespace {

const std::locale& UserLocale() {
  // Built on the first call and kept for the process. The empty name selects the locale of the
  // environment, and std::locale throws when that one is not available, hence the fallback to the
  // classic locale.
  static const std::locale locale = [] {
    try {
      return std::locale("");
    } catch (const std::runtime_error&) {
      return std::locale::classic();
    }
  }();
  return locale;
}

// The text as wide characters (UTF-32 here), folded to lower case in the locale.
std::wstring FoldedWide(std::string_view text, const std::locale& locale) {
  const auto& ctype = std::use_facet<std::ctype<wchar_t>>(locale);
  std::wstring out;
  // The byte count is an upper bound, as each code point uses at least one byte.
  out.reserve(text.size());
  for (size_t pos = 0; pos < text.size();) {
    char32_t cp = kinetra::DecodeUtf8(text, pos);
    if (cp == kinetra::kInvalidCodePoint) {
      // An invalid byte becomes the replacement character U+FFFD, and stepping over it keeps the
      // loop moving.
      cp = 0xFFFD;
      ++pos;
    }
    out.push_back(ctype.tolower(static_cast<wchar_t>(cp)));
  }
  return out;
}

}  // namespace

int AnsiCompareText(std::string_view a, std::string_view b) {
  const std::locale& locale = UserLocale();
  const std::wstring x = FoldedWide(a, locale), y = FoldedWide(b, locale);
  // Collates the folded texts, so case does not affect the order; the result is negative, zero or
  // positive.
  const int order = std::use_facet<std::collate<wchar_t>>(locale).compare(x.data(), x.data() + x.size(), y.data(),
                                                                           y.data() + y.size());
  if (order != 0) return order;
  // Texts the locale orders alike but that differ in more than case are not the same.
  return x.compare(y) < 0 ? -1 : (x == y ? 0 : 1);
}

bool AnsiSameText(std::string_view a, std::string_view b) { return AnsiCompareText(a, b) == 0; }

std::string UpperCase(std::string_view s) {
  std::string out(s);
  // Bytes of multi-byte UTF-8 characters lie outside a to z and pass unchanged, so accented
  // letters keep their case.
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return out;
}

std::string LowerCase(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return out;
}

bool IsValidIdent(std::string_view ident, bool dotted) {
  // True while the next character must begin a name, which a digit or dot cannot do. A dot sets it
  // again when dotted is true, so "a.b" passes and "a..b" fails.
  bool start = true;
  for (char c : ident) {
    bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
    bool digit = c >= '0' && c <= '9';
    if (start) {
      if (!alpha) return false;
      start = false;
    } else if (c == '.' && dotted) {
      start = true;
    } else if (!alpha && !digit) {
      return false;
    }
  }
  // Still set for empty text or a trailing dot, so both are refused.
  return !start;
}
