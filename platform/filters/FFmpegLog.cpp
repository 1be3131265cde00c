#include "filters/FFmpegLog.h"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <string>
#include <unordered_map>

extern "C" {
#include <libavutil/log.h>
}

#include "win32/Log.h"

namespace kinetra::filters {
namespace {

LogLevel LevelOf(int level) {
  if (level <= AV_LOG_ERROR) return level <= AV_LOG_QUIET ? LogLevel::None : LogLevel::Error;
  if (level <= AV_LOG_WARNING) return LogLevel::Warning;
  if (level <= AV_LOG_INFO) return LogLevel::Info;
  if (level <= AV_LOG_DEBUG) return LogLevel::Debug;
  return LogLevel::Trace;
}

// FFmpeg's classes are static objects: the category of each class is made once and
// kept for the process's life (map nodes do not move, and FFmpeg may still log from another
// thread while this module's statics are destroyed), so a message costs one short lock
// until it is let through.
const LogCategory& CategoryOf(const AVClass* avClass) {
  static std::mutex lock;
  static auto* categories = new std::unordered_map<const AVClass*, LogCategory>;
  std::lock_guard guard(lock);
  auto it = categories->find(avClass);
  if (it == categories->end()) {
    const char* name = avClass && avClass->class_name ? avClass->class_name : "ffmpeg";
    it = categories->emplace(avClass, LogCategory(name, LogLevel::None)).first;
  }
  return it->second;
}

void Route(void* object, int level, const char* format, va_list args) {
  const LogLevel ours = LevelOf(level);
  const AVClass* avClass = object ? *static_cast<const AVClass* const*>(object) : nullptr;
  const LogCategory& category = CategoryOf(avClass);
  if (!category.Enabled(ours)) return;
  char text[1024];
  const int length = std::vsnprintf(text, sizeof text, format, args);
  if (length <= 0) return;
  std::string message;
  // The object's own name (the codec or the container) tells apart messages of one class.
  if (avClass && avClass->item_name) {
    const char* item = avClass->item_name(object);
    if (item && *item) message.append("[").append(item).append("] ");
  }
  message.append(text, std::min(size_t(length), sizeof text - 1));
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) message.pop_back();
  if (!message.empty()) LogText(category, ours, message);
}

// The callback lives in this module, which the COM runtime may unload when it is unused:
// FFmpeg gets its own callback back before the code goes.
class Routing {
 public:
  ~Routing() {
    if (routed_) av_log_set_callback(&av_log_default_callback);
  }

  void Install() {
    std::lock_guard lock(mutex_);
    if (routed_ || !LogRoutesFFmpeg() || av_log_get_level() != AV_LOG_INFO) return;
    av_log_set_callback(&Route);
    routed_ = true;
  }

 private:
  std::mutex mutex_;
  bool routed_ = false;
};

Routing g_routing;

}  // namespace

void RouteFFmpegLog() { g_routing.Install(); }

}  // namespace kinetra::filters
