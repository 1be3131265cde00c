// The meeting point of the window layer and Qt.
//
// Design. The UI thread is the thread that created the QApplication; its Qt event loop
// pumps that thread's message queue (a posted QEvent wakes it; a QTimer wakes it for the
// next timer). Window records (WindowTable.h) are the truth about every window; a window
// that is shown is displayed by a QWidget, which only ever lives and is touched on the UI
// thread. Whoever changes a record (on any thread) asks for the widget to be brought in
// line with it: at once when that is the UI thread, otherwise through a queued call to
// the UI thread, so a thread never waits for the UI thread to change a widget. Qt events
// on a widget become messages for the window: on the UI thread's own windows the window
// procedure runs inside the Qt event handler (so its result can decide the event); for a
// window of another thread the message is handed to that thread without waiting.
// Painting: every device context of a window draws into the window's surface; the widget
// shows the surface. A Qt paint request on a UI-thread window runs WM_PAINT at once; a
// window of another thread paints when it pumps, and the widget shows the new pixels when
// EndPaint or ReleaseDC says they are there. A widget shows the screen's overlay
// (win32/Overlay.h) in the key-coloured pixels of its surface.
#pragma once

#include <chrono>
#include <functional>
#include <vector>

#include "win32/WinUser.h"

class QImage;
class QWidget;

namespace kinetra {

// Creates the QApplication on the calling thread unless one exists (which thread created
// it decides the UI thread). The arguments must outlive the application, as Qt requires.
void EnsureApplication(int& argc, char** argv);

// The UI thread's id, or 0 while there is no QApplication.
DWORD UiThreadId();
bool OnUiThread();

// Runs fn on the UI thread: now when called there, otherwise queued (dropped when there is
// no QApplication).
void RunOnUi(std::function<void()> fn);

// The widget that shows the window, or null (UI thread only; for tests and the control
// framework that embeds windows).
QWidget* WidgetOf(HWND hwnd);

// UI thread: the window's widget, created (hidden, when the window is) if it has none, so
// that Qt widgets can be placed in a window before it is shown. Null for a dead or
// message-only window.
QWidget* EnsureWidget(HWND hwnd);

// Any thread: bring the window's widget in line with its record (creating, moving,
// showing, hiding, restacking or deleting it).
void SyncWidget(HWND hwnd);
// Any thread: the window's surface changed outside a Qt paint; show it.
void ShowSurface(HWND hwnd, const RECT* rect);
// Any thread: the window was invalidated; ask Qt to repaint it (UI-thread windows).
void RequestRepaint(HWND hwnd, const RECT* rect);
// Any thread: the shown windows show their surfaces again (an overlay changed,
// win32/Overlay.h).
void RecomposeOverlays();
// UI thread: repaint a UI-thread window now when it has a widget; false when it has none.
bool RepaintNow(HWND hwnd);
// The window whose Qt paint event is running on the calling thread, or null.
HWND PaintingWindow();

// UI thread: create the object through which the Qt loop pumps the queue.
void InstallPump();
// Any thread: make the Qt loop run the UI queue's Drain soon.
void WakePump();
// UI thread: arm the pump's Qt timer for the next timer due time.
void SchedulePump(std::chrono::steady_clock::time_point due);
// UI thread: run Qt events once (wait: block until at least one arrives).
void ProcessQtEvents(bool wait);
// UI thread: QCoreApplication::exit(code).
void ExitQtLoop(int code);

// Screen geometry from Qt (primary screen first); a 1024 x 768 screen without Qt.
std::vector<RECT> ScreenRects();
std::vector<RECT> ScreenWorkRects();
// Moves the real cursor, shows or hides it (UI thread work, queued from elsewhere).
void ApplyCursorPos(int x, int y);
void ApplyCursorHidden(bool hidden);
// Records where the cursor is (mouse events), without moving it.
void NoteCursorPos(POINT point);
// UI thread: a copy of a screen area (for the display device context); null image when
// not on the UI thread.
QImage GrabScreen(const RECT& area);

}  // namespace kinetra
