/*
 * Test windows share one procedure that logs each message, offers it to the handler kept for that
 * window and otherwise falls back to DefWindowProc. Messages arrive before CreateWindowEx returns
 * the handle, so MakeWindow passes its handler through a thread-local slot. The log and the
 * handler map each have their own mutex, because windows may live on different threads.
 */
#include "WindowTestSupport.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTimer>

#include <map>

#include "win32/Thread.h"
#include "win32/WinGdi.h"

namespace kinetra::test {

namespace {

std::mutex handlersMutex;
std::map<HWND, Handler> handlers;
thread_local Handler pending;

}  // namespace

void MessageLog::Add(const Recorded& r) {
  std::lock_guard lock(mutex_);
  log_.push_back(r);
}

void MessageLog::Clear() {
  std::lock_guard lock(mutex_);
  log_.clear();
}

std::vector<Recorded> MessageLog::Snapshot() const {
  std::lock_guard lock(mutex_);
  // Returns a copy made under the lock, so callers can walk it while other threads keep logging.
  return log_;
}

std::vector<UINT> MessageLog::Of(HWND hwnd, std::vector<UINT> only) const {
  std::lock_guard lock(mutex_);
  std::vector<UINT> out;
  for (const Recorded& r : log_) {
    if (r.hwnd != hwnd) continue;
    if (!only.empty() && std::find(only.begin(), only.end(), r.message) == only.end()) continue;
    out.push_back(r.message);
  }
  return out;
}

size_t MessageLog::Count(HWND hwnd, UINT message) const {
  std::lock_guard lock(mutex_);
  size_t n = 0;
  for (const Recorded& r : log_)
    if (r.hwnd == hwnd && r.message == message) ++n;
  return n;
}

std::optional<Recorded> MessageLog::Last(HWND hwnd, UINT message) const {
  std::lock_guard lock(mutex_);
  for (auto it = log_.rbegin(); it != log_.rend(); ++it)
    if (it->hwnd == hwnd && it->message == message) return *it;
  return std::nullopt;
}

MessageLog& Log() {
  static MessageLog log;
  return log;
}

LRESULT TestProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  Log().Add(Recorded{hwnd, message, wParam, lParam, GetCurrentThreadId()});
  // Copied under the lock but called after its release: a handler may send messages or call
  // SetHandler, which would lock the same mutex again.
  Handler handler;
  {
    std::lock_guard lock(handlersMutex);
    auto it = handlers.find(hwnd);
    if (it != handlers.end()) {
      handler = it->second;
    } else if (pending) {
      handlers[hwnd] = pending;
      handler = pending;
    }
  }
  if (handler)
    if (std::optional<LRESULT> r = handler(hwnd, message, wParam, lParam)) return *r;
  return DefWindowProc(hwnd, message, wParam, lParam);
}

void RegisterTestClasses() {
  static std::once_flag once;
  std::call_once(once, [] {
    WNDCLASS wc{};
    wc.style = CS_DBLCLKS;
    wc.lpfnWndProc = TestProc;
    wc.cbWndExtra = 16;
    wc.lpszClassName = u"KinetraTest";
    RegisterClass(&wc);
    // The fields not reset here, the procedure among them, carry over to the second class.
    wc.style = 0;
    wc.cbWndExtra = 0;
    wc.hbrBackground = CreateSolidBrush(kBlue);
    wc.lpszClassName = u"KinetraTestBlue";
    RegisterClass(&wc);
  });
}

HWND MakeWindow(DWORD style, RECT b, HWND parent, Handler handler, LPCWSTR className, LPCWSTR title, DWORD exStyle,
                LPVOID createParam) {
  RegisterTestClasses();
  pending = handler;
  HWND hwnd = CreateWindowEx(exStyle, className, title, style, b.left, b.top, b.right - b.left, b.bottom - b.top,
                             parent, nullptr, nullptr, createParam);
  // A leftover handler would be bound to the next window on this thread that reaches TestProc
  // without an entry.
  pending = nullptr;
  return hwnd;
}

void SetHandler(HWND hwnd, Handler handler) {
  std::lock_guard lock(handlersMutex);
  handlers[hwnd] = std::move(handler);
}

bool PumpUntil(const std::function<bool()>& pred, int timeoutMs) {
  QDeadlineTimer deadline(timeoutMs);
  // Qt's loop sleeps until an event comes; the tick makes it look at pred() again when
  // the condition is changed by another thread without a Qt event.
  QTimer tick;
  tick.start(5);
  // The condition is tested before the deadline, so one that already holds succeeds even with a
  // time-out of 0.
  while (!pred()) {
    if (deadline.hasExpired()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    // processEvents does not handle deferred deletes, so objects released with deleteLater are
    // destroyed here.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  return true;
}

}  // namespace kinetra::test
