/*
 * Gives a plain function object a hidden window of its own. AllocateHWnd puts the method on the
 * heap and hands its address to the window, whose procedure keeps it in the user data, calls it
 * for each message after creation, and frees it when the window is destroyed.
 */
#include "vcl/Messages.h"

#include <memory>

#include "vcl/Forms.h"

namespace {

constexpr char16_t kClassName[] = u"TKinetraUtilWindow";

LRESULT UtilWindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  // The last argument of CreateWindowEx arrives here, early enough for the messages that follow.
  if (msg == WM_NCCREATE) {
    auto* cs = reinterpret_cast<CREATESTRUCT*>(lParam);
    SetWindowLongPtr(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
  }
  auto* method = reinterpret_cast<TWndMethod*>(GetWindowLongPtr(hwnd, GWLP_USERDATA));
  if (msg == WM_NCDESTROY) {
    SetWindowLongPtr(hwnd, GWLP_USERDATA, 0);
    delete method;
    return DefWindowProc(hwnd, msg, wParam, lParam);
  }
  // Messages sent before the pointer is stored, and the creation messages themselves, never reach
  // the method.
  if (!method || msg == WM_NCCREATE || msg == WM_CREATE) return DefWindowProc(hwnd, msg, wParam, lParam);
  TMessage m{msg, wParam, lParam, 0};
  try {
    (*method)(m);
  } catch (...) {
    Application->HandleException(nullptr);
    return 0;
  }
  return m.Result;
}

void RegisterUtilClass() {
  // A static initialiser runs once, even when several threads call at the same time.
  static const bool registered = [] {
    WNDCLASS wc{};
    wc.lpfnWndProc = UtilWindowProc;
    wc.lpszClassName = kClassName;
    return ::RegisterClass(&wc) != 0;
  }();
  (void)registered;
}

}  // namespace

HWND AllocateHWnd(TWndMethod method) {
  RegisterUtilClass();
  auto owned = std::make_unique<TWndMethod>(std::move(method));
  HWND hwnd = CreateWindowEx(WS_EX_TOOLWINDOW, kClassName, u"", WS_POPUP, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr,
                             owned.get());
  if (!hwnd) throw EOutOfResources("Cannot create a message window");
  (void)owned.release();  // the window frees it with WM_NCDESTROY
  return hwnd;
}

void DeallocateHWnd(HWND wnd) {
  if (wnd) DestroyWindow(wnd);
}
