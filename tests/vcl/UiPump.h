// Pumps the UI thread's messages until a condition holds or a generous time-out passes.
#pragma once

#include <functional>

#include "vcl/Forms.h"

inline bool PumpUntil(const std::function<bool()>& done, UINT timeoutMs = 5000) {
  // A thread timer wakes the wait when nothing else arrives.
  bool expired = false;
  HWND guard = AllocateHWnd([&](TMessage& m) {
    if (m.Msg == WM_TIMER) expired = true;
    m.Result = 0;
  });
  SetTimer(guard, 1, timeoutMs, nullptr);
  while (!done() && !expired) Application->HandleMessage();
  KillTimer(guard, 1);
  DeallocateHWnd(guard);
  return done();
}
