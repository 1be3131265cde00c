/*
 * Filters log messages by category and hands those let through to one sink or to stderr. A
 * LogCategory points at a shared record in the process-wide Registry, whose threshold is worked
 * out from the parsed rules when the record is created and again on each LogConfigure. LogWrite
 * and LogText test that threshold without a lock, so a suppressed message costs little, and then
 * pass the text to Registry::Write, which serialises output.
 */
#include "win32/Log.h"

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace kinetra {
namespace {

// The cast to unsigned char matters: std::tolower is undefined for negative values, which a plain
// char above 0x7F may be.
std::string Lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  return text;
}

// '*' matches any run of characters; both sides are lower case.
bool Matches(std::string_view pattern, std::string_view name) {
  // Greedy match with one point of return. star is the last '*' seen and resume the place in name
  // where the text after it was last tried; a mismatch lets the star take one more character. With
  // "a*c" and "abcc", the first 'c' matches too early, so the star grows to "bc" and the last 'c'
  // completes the match.
  size_t p = 0, n = 0, star = std::string_view::npos, resume = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = n;
    } else if (p < pattern.size() && pattern[p] == name[n]) {
      ++p;
      ++n;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      n = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

// Leaves *level unchanged on failure. The position of a word in kNames is its LogLevel value, so
// the two must stay in the same order.
bool ParseLevel(std::string_view text, int* level) {
  static constexpr const char* kNames[] = {"none", "error", "warning", "info", "debug", "trace"};
  // A single digit above 5 is clamped to trace, so "9" gives 5; "12" is not a level and fails.
  if (text.size() == 1 && text[0] >= '0' && text[0] <= '9') {
    *level = std::min(text[0] - '0', static_cast<int>(LogLevel::Trace));
    return true;
  }
  const std::string lower = Lower(text);
  for (int i = 0; i <= static_cast<int>(LogLevel::Trace); ++i)
    if (lower == kNames[i]) {
      *level = i;
      return true;
    }
  return false;
}

struct Rule {
  std::string pattern;  // lower case
  int level;
};

std::vector<Rule> ParseSettings(std::string_view settings) {
  std::vector<Rule> rules;
  while (!settings.empty()) {
    const size_t comma = settings.find(',');
    std::string_view entry = settings.substr(0, comma);
    settings = comma == std::string_view::npos ? std::string_view() : settings.substr(comma + 1);
    // The last colon separates the level, so a pattern may contain colons itself: "a:b:4" is
    // pattern "a:b" at level 4.
    const size_t colon = entry.rfind(':');
    const std::string_view pattern = colon == std::string_view::npos ? "*" : Trim(entry.substr(0, colon));
    int level = 0;
    if (pattern.empty() || !ParseLevel(Trim(colon == std::string_view::npos ? entry : entry.substr(colon + 1)), &level))
      continue;
    rules.push_back({Lower(pattern), level});
  }
  return rules;
}

// The categories and the rules; lives as long as the process (categories may be used by
// static objects and threads of any module until the very end).
class Registry {
 public:
  static Registry& Get() {
    static Registry* registry = new Registry;
    return *registry;
  }

  // Names differing in case share one record, which keeps the spelling and fallback of its first
  // creator. The pointer stays valid because records are held by unique_ptr and are not erased.
  LogCategory::Record* Find(std::string_view name, LogLevel fallback) {
    std::lock_guard lock(mutex_);
    std::unique_ptr<LogCategory::Record>& slot = records_[Lower(name)];
    if (!slot) {
      slot.reset(new LogCategory::Record{std::string(name), fallback, {0}});
      slot->threshold.store(ThresholdOf(*slot), std::memory_order_relaxed);
    }
    return slot.get();
  }

  // Existing records are recomputed in place, so categories created earlier follow the new rules
  // at once.
  void Configure(std::string_view settings) {
    std::lock_guard lock(mutex_);
    rules_ = ParseSettings(settings);
    for (auto& [lower, record] : records_) record->threshold.store(ThresholdOf(*record), std::memory_order_relaxed);
  }

  void SetSink(LogSink sink) {
    std::lock_guard lock(sinkMutex_);
    sink_ = std::move(sink);
  }

  // The per-thread flag drops a message logged from inside the sink, which would otherwise lock
  // sinkMutex_ a second time on the same thread. Messages from other threads wait their turn
  // instead.
  void Write(const std::string& category, LogLevel level, std::string_view message) {
    thread_local bool writing = false;
    if (writing) return;
    writing = true;
    {
      std::lock_guard lock(sinkMutex_);
      if (sink_) {
        // An exception passing through here would leave the flag set and silence this thread for
        // good.
        try {
          sink_(category, level, message);
        } catch (...) {
        }
      } else {
        std::string line = "kinetra: ";
        line.append(LogLevelName(level)).append(": ").append(category).append(": ").append(message);
        line.push_back('\n');
        std::fwrite(line.data(), 1, line.size(), stderr);
      }
    }
    writing = false;
  }

  std::atomic<bool> routeFFmpeg{true};

 private:
  Registry() {
    if (const char* settings = std::getenv("KINETRA_DEBUG")) rules_ = ParseSettings(settings);
  }

  // Call with mutex_ held. Each matching rule overwrites the one before: under "*:2,splitter:4"
  // the category "splitter" ends at 4, and others at 2.
  int ThresholdOf(const LogCategory::Record& record) const {
    int level = static_cast<int>(record.fallback);
    const std::string lower = Lower(record.name);
    for (const Rule& rule : rules_)
      if (Matches(rule.pattern, lower)) level = rule.level;
    return level;
  }

  std::mutex mutex_;  // records_ and rules_
  std::map<std::string, std::unique_ptr<LogCategory::Record>> records_;
  std::vector<Rule> rules_;
  // Separate from mutex_ so that a slow sink does not hold up category creation or LogConfigure.
  std::mutex sinkMutex_;  // sink_ and the writing of a message
  LogSink sink_;
};

}  // namespace

const char* LogLevelName(LogLevel level) {
  switch (level) {
    case LogLevel::None: return "none";
    case LogLevel::Error: return "error";
    case LogLevel::Warning: return "warning";
    case LogLevel::Info: return "info";
    case LogLevel::Debug: return "debug";
    case LogLevel::Trace: return "trace";
  }
  return "?";
}

LogCategory::LogCategory(std::string_view name, LogLevel fallback) : record_(Registry::Get().Find(name, fallback)) {}

void LogWrite(const LogCategory& category, LogLevel level, const char* format, ...) {
  if (!category.Enabled(level)) return;
  char small[512];
  va_list args;
  va_start(args, format);
  const int length = std::vsnprintf(small, sizeof small, format, args);
  va_end(args);
  if (length < 0) return;
  // length excludes the NUL, so 511 characters still fit the stack buffer and 512 take the heap
  // path below.
  if (size_t(length) < sizeof small) {
    Registry::Get().Write(category.Name(), level, std::string_view(small, size_t(length)));
    return;
  }
  std::string text(size_t(length) + 1, '\0');
  // The first vsnprintf consumed args, so the list has to be started again.
  va_start(args, format);
  std::vsnprintf(text.data(), text.size(), format, args);
  va_end(args);
  text.pop_back();
  Registry::Get().Write(category.Name(), level, text);
}

void LogText(const LogCategory& category, LogLevel level, std::string_view message) {
  if (category.Enabled(level)) Registry::Get().Write(category.Name(), level, message);
}

void LogSetSink(LogSink sink) { Registry::Get().SetSink(std::move(sink)); }

void LogConfigure(std::string_view settings) { Registry::Get().Configure(settings); }

void LogRouteFFmpeg(bool route) { Registry::Get().routeFFmpeg.store(route); }

bool LogRoutesFFmpeg() { return Registry::Get().routeFFmpeg.load(); }

}  // namespace kinetra
