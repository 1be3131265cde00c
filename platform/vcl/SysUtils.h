// The component framework's exception classes, the assertion failure, string formatting
// and number conversions, and FreeAndNil.
#pragma once

#include <cstdint>
#include <exception>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

// Base of every exception the framework and the library raise: a message and a help context.
class Exception : public std::exception {
 public:
  explicit Exception(std::string message, int helpContext = 0)
      : Message(std::move(message)), HelpContext(helpContext) {}
  const char* what() const noexcept override { return Message.c_str(); }

  std::string Message;
  int HelpContext;
};

// A resource (memory, handle, window) could not be obtained.
class EOutOfResources : public Exception {
 public:
  using Exception::Exception;
};

// A value could not be converted or assigned: bad number text, bad format string,
// incompatible Assign.
class EConvertError : public Exception {
 public:
  using Exception::Exception;
};

// A broken invariant: the message is "<text> (<unit>, line <n>)", the text defaulting to
// "Assertion failure".
class EAssertionFailed : public Exception {
 public:
  EAssertionFailed(const std::string& text, const char* unit, int line)
      : Exception((text.empty() ? std::string("Assertion failure") : text) + " (" + unit + ", line " +
                  std::to_string(line) + ")"),
        Text(text.empty() ? "Assertion failure" : text),
        Unit(unit),
        Line(line) {}

  std::string Text;
  std::string Unit;
  int Line;
};

// Raises EAssertionFailed naming this file and line when cond is false.
#define Assert(cond, ...)                                                                        \
  do {                                                                                           \
    if (!(cond)) throw EAssertionFailed(std::string{__VA_ARGS__}, __FILE_NAME__, __LINE__);      \
  } while (0)

// Clears the reference first, then destroys the object it held (null is allowed).
template <class T>
void FreeAndNil(T*& object) {
  T* held = object;
  object = nullptr;
  delete held;
}

// --- Formatting -----------------------------------------------------------------

// One argument of Format, captured by value with its kind and, for integers, its size in
// bytes (so that %u and %x of a negative 32-bit value print 32 bits).
struct TVarRec {
  enum Kind { vtInteger, vtUnsigned, vtFloat, vtString, vtPointer };

  template <class T>
    requires(std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char>)
  TVarRec(T v) : kind(std::is_signed_v<T> ? vtInteger : vtUnsigned), size(sizeof(T)) {
    if constexpr (std::is_signed_v<T>)
      i = v;
    else
      u = v;
  }
  template <class T>
    requires std::is_enum_v<T>
  TVarRec(T v) : TVarRec(static_cast<std::underlying_type_t<T>>(v)) {}
  TVarRec(double v) : kind(vtFloat), f(v) {}
  TVarRec(char c) : kind(vtString), s(&c, 1) {}
  TVarRec(const char* v) : kind(vtString), s(v ? v : "") {}
  TVarRec(const std::string& v) : kind(vtString), s(v) {}
  TVarRec(std::string_view v) : kind(vtString), s(v) {}
  TVarRec(const void* v) : kind(vtPointer), p(v) {}
  TVarRec(bool) = delete;

  Kind kind;
  int size = 8;
  int64_t i = 0;
  uint64_t u = 0;
  double f = 0;
  std::string s;
  const void* p = nullptr;
};

// Formats with the directives "%" [index ":"] ["-"] [width] ["." precision] type, where
// width and precision may be "*" (taken from the arguments) and type is one of
//   d  signed decimal (precision: minimum digits)    u  unsigned decimal
//   x, X  upper-case hexadecimal                      p  pointer, 16 hex digits
//   s  string (precision: maximum bytes)
//   f  fixed (default precision 2)                    n  fixed with thousands separators
//   e  scientific d.ddd...E+ddd (default 15 digits)   g  shortest general (15 digits)
// and "%%" for a percent sign. A directive that does not match its argument, a missing
// argument or a malformed directive raises EConvertError.
std::string FormatBuf(std::string_view format, std::span<const TVarRec> args);

template <class... A>
std::string Format(std::string_view format, const A&... args) {
  if constexpr (sizeof...(A) == 0) {
    return FormatBuf(format, {});
  } else {
    const TVarRec recs[] = {TVarRec(args)...};
    return FormatBuf(format, recs);
  }
}

// --- Conversions ----------------------------------------------------------------

std::string IntToStr(int64_t value);
// Upper-case hexadecimal with at least `digits` digits; negative values print their
// 64-bit two's complement.
std::string IntToHex(int64_t value, int digits);
// Decimal, or hexadecimal with a "$" or "0x" prefix, with an optional sign; the whole text
// must be the number and fit 32 bits (EConvertError "'<text>' is not a valid integer value").
int32_t StrToInt(std::string_view text);
int64_t StrToInt64(std::string_view text);
int32_t StrToIntDef(std::string_view text, int32_t fallback);
bool TryStrToInt64(std::string_view text, int64_t& value);

// ASCII case-insensitive comparison of identifiers and names.
bool SameText(std::string_view a, std::string_view b);
// Case-insensitive comparison of UTF-8 texts in the user's locale (the environment's, as
// the C library reads it at the first call; the classic locale when that one cannot be
// made): letters of
// every script fold to lower case before the locale orders the texts. Negative, zero or
// positive as a sorts before, equal to or after b. Any thread.
int AnsiCompareText(std::string_view a, std::string_view b);
bool AnsiSameText(std::string_view a, std::string_view b);
std::string UpperCase(std::string_view s);
std::string LowerCase(std::string_view s);
// A letter or underscore followed by letters, digits and underscores; with dotted, dots
// may separate such parts.
bool IsValidIdent(std::string_view ident, bool dotted = false);
