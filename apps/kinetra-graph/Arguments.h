// The command line of kinetra-graph: a command's options and other arguments in any order.
// Used on the main thread only.
#pragma once

#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "win32/Types.h"

namespace kinetra::graphtool {

// A usage error: the message and the form of the command; main prints them with a hint.
class UsageError : public std::runtime_error {
 public:
  UsageError(const std::string& message, std::string form) : std::runtime_error(message), form(std::move(form)) {}
  std::string form;
};

// The words of a command line: options (with their values) and the other arguments, in any
// order; "--" ends the options. Every failure throws UsageError with the command's form.
class Arguments {
 public:
  Arguments(const std::vector<std::string>& words, const std::set<std::string>& flags,
            const std::set<std::string>& valued, std::string form);

  [[noreturn]] void Fail(const std::string& message) const;

  // The arguments that are no options; fails unless there are min to max of them.
  const std::vector<std::string>& Positional(size_t min, size_t max) const;
  bool Has(const std::string& flag) const { return flags_.count(flag) > 0; }
  bool HasValue(const std::string& option) const { return values_.count(option) > 0; }
  const std::string& Value(const std::string& option) const { return values_.at(option); }
  // The option's value as a finite number from min to max.
  double Number(const std::string& option, double min, double max) const;
  // The option's value as a time: seconds, or [H:]M:S with decimals in the seconds; in
  // 100-ns units.
  LONGLONG Time(const std::string& option) const;

 private:
  std::string form_;
  std::vector<std::string> positional_;
  std::set<std::string> flags_;
  std::map<std::string, std::string> values_;
};

}  // namespace kinetra::graphtool
