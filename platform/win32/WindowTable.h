// Internals of the message layer: window classes and window records behind HWND. Not for
// use outside platform/win32.
//
// One table lock guards every record and the class list. Records are read and changed
// under it by any thread; it is never held while a window procedure or Qt is called.
// The QWidget that shows a window is not part of the record: it lives on the UI thread
// and is brought in line with the record there (QtBridge.h).
#pragma once

#include <QImage>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "win32/MessageQueue.h"

namespace kinetra {

struct WindowClass {
  std::u16string name;
  ATOM atom;
  UINT style;
  WNDPROC proc;
  int clsExtra;
  int wndExtra;
  HINSTANCE instance;
  HCURSOR cursor;
  HBRUSH background;
  int windows = 0;  // live windows of the class
};

// The pixels of a window: what device contexts of the window draw into and what its
// widget shows. Guarded by its own lock (the window's thread draws, the UI thread shows).
struct Surface {
  std::mutex mutex;
  QImage image;  // client size, Format_RGB32; resized (keeping pixels) on first use
};

struct Window {
  HWND handle;
  std::shared_ptr<WindowClass> cls;
  std::shared_ptr<MessageQueue> queue;  // the window's thread
  WNDPROC proc;
  DWORD style;
  DWORD exStyle;
  HWND parent = nullptr;  // WS_CHILD windows
  HWND owner = nullptr;   // other windows
  bool messageOnly = false;
  RECT bounds;  // parent client coordinates for children, screen coordinates otherwise
  std::u16string title;
  LONG_PTR id = 0;
  LONG_PTR userData = 0;
  HINSTANCE instance = nullptr;
  std::vector<BYTE> extra;
  std::vector<HWND> children;  // z order, topmost first
  RECT update{0, 0, 0, 0};     // update region (its bounding rectangle)
  bool erase = false;
  bool destroying = false;
  std::shared_ptr<Surface> surface = std::make_shared<Surface>();
};

std::mutex& TableMutex();
// With the table lock held: the record or null.
Window* FindWindowLocked(HWND hwnd);
// With the table lock held: top-level windows (not message-only), z order, topmost first.
std::vector<HWND>& TopLevelLocked();
// With the table lock held: the window and all its ancestors have WS_VISIBLE.
bool IsVisibleLocked(const Window& w);
// With the table lock held: the record's client rectangle origin in screen coordinates.
POINT ClientOriginLocked(const Window& w);

// The thread that owns the window, or null for a dead window. Any thread.
std::shared_ptr<MessageQueue> QueueOf(HWND hwnd);
std::shared_ptr<Surface> SurfaceOf(HWND hwnd);
// The class background brush, null when none. Any thread.
HBRUSH ClassBrushOf(HWND hwnd);

// Device contexts of a window (Gdi.cpp): drawing goes to the window's surface, clipped
// to `clip` (null: the client area). Any thread.
HDC OpenWindowDC(HWND hwnd, const RECT* clip);
void CloseWindowDC(HDC hdc);

// Destroys every window of a thread that ends, without messages.
void DestroyThreadWindows(DWORD threadId);

}  // namespace kinetra
