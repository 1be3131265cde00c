// Window messages as the component framework handles them, and hidden message windows
// whose procedure is a method (AllocateHWnd).
#pragma once

#include <functional>

#include "win32/WinUser.h"

struct TMessage {
  UINT Msg;
  WPARAM WParam;
  LPARAM LParam;
  LRESULT Result;
};

using TWndMethod = std::function<void(TMessage& Message)>;

// A hidden message-only window of the calling thread whose window procedure calls method;
// the method sets Message.Result and passes what it does not handle to DefWindowProc
// itself. An exception leaving the method goes to Application->HandleException (with no
// sender) and the message's result is 0. Called on the thread that will own the window.
HWND AllocateHWnd(TWndMethod method);
// Destroys a window made by AllocateHWnd (null is ignored); on the window's thread.
void DeallocateHWnd(HWND wnd);
