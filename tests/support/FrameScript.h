// Drives a modal property frame from inside its own message loop.
#pragma once

#include <functional>

#include "win32/WinUser.h"

namespace kinetra::test {

// Runs script on this (the UI) thread from inside the frame's modal loop: a message posted
// now is handled once the loop runs. The script closes the frame; should it not, a safety
// timer cancels the frame (a window of the class "KinetraPropertyFrame") after ten seconds
// and the script counts as timed out, which the destructor reports as a failure.
class TFrameScript {
 public:
  explicit TFrameScript(std::function<void()> script);
  ~TFrameScript();
  TFrameScript(const TFrameScript&) = delete;
  TFrameScript& operator=(const TFrameScript&) = delete;

  bool Ran() const { return ran_; }

 private:
  std::function<void()> script_;
  HWND helper_;
  bool ran_ = false;
  bool timedOut_ = false;
};

}  // namespace kinetra::test
