/*
 * Turns each message the ALSA library reports into one line of the platform's log. RouteAlsaLog
 * hands Route to the library, which then calls it on whichever thread met the error.
 */
#include "filters/AlsaLog.h"

#include <alsa/asoundlib.h>

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>

#include "win32/Log.h"

namespace kinetra::filters {
namespace {

void Route(const char* file, int line, const char* function, int error, const char* format, ...) {
  static const LogCategory category("alsa", LogLevel::None);
  if (!category.Enabled(LogLevel::Warning)) return;
  char text[512];
  va_list args;
  va_start(args, format);
  const int length = std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  // A negative length means the text could not be formatted; a message over 511 characters is cut,
  // not dropped.
  if (length < 0) return;
  std::string message = std::string(function ? function : "?") + " (" + (file ? file : "?") + ":" +
                        std::to_string(line) + "): " + text;
  if (error != 0) message.append(": ").append(snd_strerror(error));
  LogText(category, LogLevel::Warning, message);
}

}  // namespace

void RouteAlsaLog() {
  static std::once_flag once;
  std::call_once(once, [] { snd_lib_error_set_handler(Route); });
}

}  // namespace kinetra::filters
