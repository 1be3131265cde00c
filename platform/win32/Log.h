// The platform's one logging facility: messages in named categories at five levels,
// filtered by per-category thresholds chosen at run time, written to stderr or to a sink
// the application installs.
//
// Thresholds come from the environment variable KINETRA_DEBUG, read once when the first
// category is created, or from LogConfigure. Its syntax is a comma-separated list of
// PATTERN:LEVEL entries, applied from left to right (a later entry wins):
//   PATTERN  a category name, compared case-insensitively; '*' matches any run of
//            characters, so "*" is every category and "AV*" every name starting "AV"
//   LEVEL    0 none, 1 error, 2 warning, 3 info, 4 debug, 5 trace (or those words)
// A lone LEVEL without a pattern stands for "*:LEVEL". Malformed entries are ignored.
//   KINETRA_DEBUG=splitter:4,*:2      the splitter in detail, warnings from the rest
//   KINETRA_DEBUG=AVFormatContext:3   FFmpeg's demuxer messages up to info
// A category no entry matches uses its own default: warnings for the platform's
// categories; nothing for the categories of FFmpeg's messages (the filters handle damaged
// media themselves), so those are seen only when asked for.
//
// FFmpeg's messages are routed in by the system filter module with the AVClass name as
// the category ("AVFormatContext", "AVCodecContext", "SwScaler", ...; "ffmpeg" for
// messages without a class), once the filters first use FFmpeg. The module routes them only
// when FFmpeg's log level is still its default (AV_LOG_INFO) and routing is allowed, so an
// application that keeps FFmpeg's log for itself, before its first media file is opened,
// either sets FFmpeg's level (av_log_set_level) or calls LogRouteFFmpeg(false). FFmpeg does
// not tell whether a callback of the application's own is installed: an application that
// installs one takes one of these two steps too (or installs it after the first file,
// which replaces the routing).
//
// Every function is thread-safe and may be called from any thread, with any lock held,
// except that a sink must not log (a message logged from a sink is dropped).
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <string_view>

namespace kinetra {

enum class LogLevel : int { None = 0, Error = 1, Warning = 2, Info = 3, Debug = 4, Trace = 5 };

// "error", "warning", ... for a level; "none" for None.
const char* LogLevelName(LogLevel level);

// A named category. Creating one with the name of an existing category refers to the same
// threshold, so categories may be made anywhere (as static objects or on the fly). The
// category record lives as long as the process.
class LogCategory {
 public:
  explicit LogCategory(std::string_view name, LogLevel fallback = LogLevel::Warning);

  bool Enabled(LogLevel level) const {
    return level != LogLevel::None && static_cast<int>(level) <= record_->threshold.load(std::memory_order_relaxed);
  }
  const std::string& Name() const { return record_->name; }

  struct Record {
    std::string name;
    LogLevel fallback;
    std::atomic<int> threshold;
  };

 private:
  Record* record_;
};

// Writes a printf-style message when the category lets the level through.
void LogWrite(const LogCategory& category, LogLevel level, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
// Writes a finished message (no formatting) when the category lets the level through.
void LogText(const LogCategory& category, LogLevel level, std::string_view message);

// Receives every message let through: category name, level and the text (no newline).
// Calls are serialised; the sink runs on the thread that logged, and an exception it throws
// is dropped.
using LogSink = std::function<void(const std::string& category, LogLevel level, std::string_view message)>;
// Installs the sink; an empty one restores the default, which writes
// "kinetra: LEVEL: CATEGORY: message" lines to stderr.
void LogSetSink(LogSink sink);

// Replaces the thresholds by those of the settings (the syntax of KINETRA_DEBUG); empty
// settings give every category its default.
void LogConfigure(std::string_view settings);

// Whether the system filters may route FFmpeg's messages into this log (default true).
void LogRouteFFmpeg(bool route);
bool LogRoutesFFmpeg();

}  // namespace kinetra
