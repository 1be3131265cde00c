// Test helpers for windows and messages: a recording window procedure, windows with
// per-window handlers, and a Qt pump that waits for a condition.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "win32/WinUser.h"

namespace kinetra::test {

// Returning a value answers the message; nullopt passes it to DefWindowProc.
using Handler = std::function<std::optional<LRESULT>(HWND, UINT, WPARAM, LPARAM)>;

struct Recorded {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  DWORD thread;  // the thread the procedure ran on
};

// Every message the test procedure sees, from any thread.
class MessageLog {
 public:
  void Add(const Recorded& r);
  void Clear();
  std::vector<Recorded> Snapshot() const;
  // The messages of one window, in order, optionally only those in `only`.
  std::vector<UINT> Of(HWND hwnd, std::vector<UINT> only = {}) const;
  size_t Count(HWND hwnd, UINT message) const;
  std::optional<Recorded> Last(HWND hwnd, UINT message) const;

 private:
  mutable std::mutex mutex_;
  std::vector<Recorded> log_;
};

MessageLog& Log();

// The classes "KinetraTest" (CS_DBLCLKS, 16 extra bytes, no background) and
// "KinetraTestBlue" (a blue background brush), both with the recording procedure.
void RegisterTestClasses();
inline constexpr COLORREF kBlue = 0x00FF0000;

// Creates a window of a test class on the calling thread; the handler sees every message
// from WM_NCCREATE on.
HWND MakeWindow(DWORD style, RECT bounds, HWND parent = nullptr, Handler handler = {},
                LPCWSTR className = u"KinetraTest", LPCWSTR title = u"", DWORD exStyle = 0,
                LPVOID createParam = nullptr);
void SetHandler(HWND hwnd, Handler handler);

LRESULT TestProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

// Runs Qt events on the UI thread until pred() holds or the time-out passes.
bool PumpUntil(const std::function<bool()>& pred, int timeoutMs = 10000);

}  // namespace kinetra::test
