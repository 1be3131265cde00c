/*
 * A helper window, created with the script, receives the message posted by the constructor and
 * runs the script in whichever loop dispatches it. A timer on the same window cancels a frame left
 * open.
 */
#include "FrameScript.h"

#include <gtest/gtest.h>

#include "WindowTestSupport.h"

namespace kinetra::test {
namespace {
constexpr UINT kRunScript = WM_USER + 77;
constexpr UINT_PTR kSafetyTimer = 1;
}  // namespace

TFrameScript::TFrameScript(std::function<void()> script) : script_(std::move(script)) {
  helper_ = MakeWindow(0, RECT{0, 0, 1, 1}, nullptr, [this](HWND, UINT message, WPARAM, LPARAM) {
    std::optional<LRESULT> answer;
    if (message == kRunScript) {
      ran_ = true;
      // Armed before the script runs, so the limit also covers a script that pumps messages
      // itself.
      SetTimer(helper_, kSafetyTimer, 10000, nullptr);
      script_();
      answer = 0;
    } else if (message == WM_TIMER) {
      // Window timers repeat until killed, so this one is stopped before the frame is cancelled.
      KillTimer(helper_, kSafetyTimer);
      timedOut_ = true;
      if (HWND frame = FindWindow(u"KinetraPropertyFrame", nullptr))
        SendMessage(frame, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
      answer = 0;
    }
    return answer;
  });
  PostMessage(helper_, kRunScript, 0, 0);
}

TFrameScript::~TFrameScript() {
  KillTimer(helper_, kSafetyTimer);
  DestroyWindow(helper_);
  EXPECT_FALSE(timedOut_) << "the script left the frame open";
}

}  // namespace kinetra::test
