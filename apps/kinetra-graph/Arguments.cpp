/*
 * Sorts the words of a command line into flags, options with values and positional arguments, and
 * checks them when a command asks for them. The constructor does the sorting; Positional, Number
 * and Time only read what it stored. Input they refuse ends in Fail, which throws with the
 * command's form.
 */
#include "Arguments.h"

#include <cmath>
#include <cstdlib>

namespace kinetra::graphtool {

Arguments::Arguments(const std::vector<std::string>& words, const std::set<std::string>& flags,
                     const std::set<std::string>& valued, std::string form)
    : form_(std::move(form)) {
  bool options = true;
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    if (options && word == "--") {
      options = false;
    } else if (options && word.size() > 1 && word[0] == '-') {
      // A lone "-" does not get here; it counts as a positional argument.
      if (flags.count(word)) {
        flags_.insert(word);
      } else if (valued.count(word)) {
        if (i + 1 == words.size()) Fail(word + " needs a value");
        // The next word is taken as it is, even if it starts with "-". A repeated option keeps its
        // last value.
        values_[word] = words[++i];
      } else {
        Fail("unknown option '" + word + "'");
      }
    } else {
      positional_.push_back(word);
    }
  }
}

void Arguments::Fail(const std::string& message) const { throw UsageError(message, form_); }

const std::vector<std::string>& Arguments::Positional(size_t min, size_t max) const {
  if (positional_.size() < min || positional_.size() > max)
    Fail(positional_.size() < min ? "too few arguments" : "too many arguments");
  return positional_;
}

double Arguments::Number(const std::string& option, double min, double max) const {
  const std::string& text = Value(option);
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  // The test for empty text is needed because strtod would return 0 for it with nothing left over.
  if (text.empty() || *end || !std::isfinite(value) || value < min || value > max)
    Fail("'" + text + "' is not a value for " + option);
  return value;
}

LONGLONG Arguments::Time(const std::string& option) const {
  const std::string& text = Value(option);
  double seconds = 0;
  size_t from = 0;
  for (int part = 0;; ++part) {
    const size_t colon = text.find(':', from);
    const bool last = colon == std::string::npos;
    const std::string piece = text.substr(from, last ? std::string::npos : colon - from);
    char* end = nullptr;
    const double value = std::strtod(piece.c_str(), &end);
    // Hours and minutes are whole; minutes and seconds after a colon stay below 60.
    if (piece.empty() || *end || !std::isfinite(value) || value < 0 || part > 2 ||
        (!last && value != std::floor(value)) || (part > 0 && value >= 60))
      Fail("'" + text + "' is not a time for " + option);
    // Each further part shifts the sum by 60: "1:02:03.5" goes 1, 62, 3723.5 and returns
    // 37235000000.
    seconds = seconds * 60 + value;
    if (last) break;
    from = colon + 1;
  }
  // The limit keeps the result at 1e16 or less, well inside 64 bits.
  if (seconds > 1e9) Fail("'" + text + "' is not a time for " + option);
  return LONGLONG(std::llround(seconds * 1e7));
}

}  // namespace kinetra::graphtool
