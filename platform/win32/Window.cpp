/*
 * Keeps the process's windows and window classes in one mutex-guarded table and offers the Win32
 * windowing calls on top of it. A window is created from a registered class, linked into a
 * z-ordered sibling list, driven by messages to its procedure, and finally unlinked and erased.
 * The mutex isn't recursive and procedures call back into these functions, so messages go out with
 * it released and a changing operation looks its window up again afterwards. Functions ending in
 * Locked expect the caller to hold the mutex. SyncWidget, RequestRepaint and ShowSurface carry the
 * results to the Qt side.
 */
#include <QString>

#include <algorithm>
#include <cstring>
#include <unordered_map>

#include "win32/LastError.h"
#include "win32/QtBridge.h"
#include "win32/Thread.h"
#include "win32/Unicode.h"
#include "win32/WinGdi.h"
#include "win32/WindowTable.h"

namespace kinetra {

namespace {

// The map owns the Window records, keyed by handle value, and the vectors hold plain handles. A
// raw Window pointer is good only while the mutex is held, because RemoveLocked frees the record.
// Focus and active are single values for the whole process, not one per thread.
struct Table {
  std::mutex mutex;
  std::unordered_map<uintptr_t, std::unique_ptr<Window>> windows;
  std::vector<std::shared_ptr<WindowClass>> classes;
  std::vector<HWND> topLevel;     // z order, topmost first
  std::vector<HWND> messageOnly;  // children of HWND_MESSAGE
  // Handles are counters, not addresses: the first is 0x10010, the next 0x10014. They are not
  // handed out again after a window goes, so a stale handle fails its lookup instead of reaching a
  // newer window.
  uintptr_t nextHandle = 0x10010;
  ATOM nextAtom = 0xC000;
  HWND focus = nullptr;
  HWND active = nullptr;
  HWND desktop = nullptr;
};

Table& T() {
  // Never destroyed: threads may end (and destroy their windows) during static destruction.
  static Table* table = new Table;
  return *table;
}

// Case-insensitive comparison, used for class names and for titles in FindWindowEx. The second
// argument must be a null-terminated string.
bool SameName(const std::u16string& a, LPCWSTR b) {
  return QString::fromUtf16(a.data(), static_cast<qsizetype>(a.size()))
             .compare(QString::fromUtf16(b), Qt::CaseInsensitive) == 0;
}

// A rectangle with reversed edges counts as empty too, which is what Intersect yields for areas
// that don't meet.
bool Empty(const RECT& r) { return r.right <= r.left || r.bottom <= r.top; }

// The result is not normalized. For {0,0,10,10} and {20,0,30,10} it is {20,0,10,10}, whose right
// edge lies left of its left edge, so callers must test it with Empty.
RECT Intersect(const RECT& a, const RECT& b) {
  return RECT{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
              std::min(a.bottom, b.bottom)};
}

// Bounding box of both. Empty inputs are skipped so that a cleared update area of {0,0,0,0}
// doesn't stretch the result to the origin: joined with {50,50,60,60} it gives {50,50,60,60}, not
// {0,0,60,60}.
RECT Union(const RECT& a, const RECT& b) {
  if (Empty(a)) return b;
  if (Empty(b)) return a;
  return RECT{std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
              std::max(a.bottom, b.bottom)};
}

// The client area is the full bounds moved to the origin; no frame or caption is subtracted.
// GetWindowRect and ClientOriginLocked rely on the same equality.
RECT ClientRectOf(const Window& w) {
  return RECT{0, 0, w.bounds.right - w.bounds.left, w.bounds.bottom - w.bounds.top};
}

// With the table lock held: the sibling list the window is in.
std::vector<HWND>* SiblingsLocked(const Window& w) {
  // The answer depends on the window's current parent and messageOnly values, so unlink a window
  // before changing either of them and link it again afterwards. Null means that the parent's
  // record is already gone.
  Table& t = T();
  if (w.parent) {
    Window* p = FindWindowLocked(w.parent);
    return p ? &p->children : nullptr;
  }
  return w.messageOnly ? &t.messageOnly : &t.topLevel;
}

std::shared_ptr<WindowClass> FindClassLocked(LPCWSTR name) {
  for (auto& c : T().classes)
    if (SameName(c->name, name)) return c;
  return nullptr;
}

// Lookup for calls that must report a bad handle: a miss sets ERROR_INVALID_WINDOW_HANDLE. The
// caller holds the table lock, and the pointer must not be used after releasing it.
Window* Require(HWND hwnd) {
  Window* w = FindWindowLocked(hwnd);
  if (!w) SetLastError(ERROR_INVALID_WINDOW_HANDLE);
  return w;
}

// False for a window without a queue, such as the desktop record, which is why DestroyWindow
// refuses that one with ERROR_ACCESS_DENIED.
bool IsOwnThread(const Window& w) { return w.queue && w.queue->threadId == GetCurrentThreadId(); }

// Delivers a notification: at once on the window's thread, else queued as a sent message
// without waiting for it.
void Notify(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  SendNotifyMessage(hwnd, message, wParam, lParam);
}

// Invalidates the rectangle (null: the whole client area) and asks for painting.
void InvalidateImpl(HWND hwnd, const RECT* rect, bool erase) {
  // The queue is copied as a shared pointer so that it outlives the lock even if the window is
  // destroyed in between.
  std::shared_ptr<MessageQueue> queue;
  RECT area;
  {
    std::lock_guard lock(T().mutex);
    Window* w = FindWindowLocked(hwnd);
    if (!w) return;
    const RECT client = ClientRectOf(*w);
    area = rect ? Intersect(*rect, client) : client;
    // An area outside the client rectangle changes nothing, not even the erase flag.
    if (Empty(area)) return;
    // Invalidations pile up as one bounding rectangle until BeginPaint or ValidateRect clears it.
    // The erase flag is sticky: once requested, a later call without erase doesn't withdraw it.
    w->update = Union(w->update, area);
    w->erase = w->erase || erase;
    queue = w->queue;
  }
  if (!queue) return;
  // Windows of the UI thread's queue are painted through Qt, which gets just the new area; other
  // threads get a paint entry in their own queue.
  if (queue->ui)
    RequestRepaint(hwnd, &area);
  else
    queue->AddPaint(hwnd);
}

void DestroyTree(HWND hwnd);

// Sends WM_DESTROY to the window, then to its children.
void SendDestroy(HWND hwnd) {
  CallProcedure(hwnd, WM_DESTROY, 0, 0);
  // The child list is copied after the procedure has run, so children that it destroyed or added
  // are taken into account, and the lock is free again before the recursion sends more messages.
  std::vector<HWND> children;
  {
    std::lock_guard lock(T().mutex);
    if (Window* w = FindWindowLocked(hwnd)) children = w->children;
  }
  for (HWND child : children) SendDestroy(child);
}

// Removes the record; the caller holds the table lock.
void RemoveLocked(HWND hwnd) {
  Table& t = T();
  auto it = t.windows.find(reinterpret_cast<uintptr_t>(hwnd));
  if (it == t.windows.end()) return;
  Window& w = *it->second;
  // If the parent was removed first, as can happen in DestroyThreadWindows, there is no sibling
  // list left and nothing to unlink.
  if (std::vector<HWND>* siblings = SiblingsLocked(w)) std::erase(*siblings, hwnd);
  if (w.cls) --w.cls->windows;
  if (t.focus == hwnd) t.focus = nullptr;
  if (t.active == hwnd) t.active = nullptr;
  // Owned windows outlive their owner here, for instance those of another thread, so their link is
  // cleared rather than left pointing at a dead handle.
  for (auto& [key, other] : t.windows)
    if (other->owner == hwnd) other->owner = nullptr;
  if (w.queue) w.queue->ForgetWindow(hwnd);
  // Must come last, since it destroys the record that w refers to.
  t.windows.erase(it);
}

// WM_NCDESTROY children first, then the record goes.
void FinishDestroy(HWND hwnd) {
  std::vector<HWND> children;
  {
    std::lock_guard lock(T().mutex);
    if (Window* w = FindWindowLocked(hwnd)) children = w->children;
  }
  for (HWND child : children) FinishDestroy(child);
  // The record still exists while WM_NCDESTROY is handled, so the procedure can read its user data
  // and extra bytes one last time.
  CallProcedure(hwnd, WM_NCDESTROY, 0, 0);
  {
    std::lock_guard lock(T().mutex);
    RemoveLocked(hwnd);
  }
  // Runs after the record is gone and with the lock released.
  SyncWidget(hwnd);
}

// Children of another thread leave the tree before it is destroyed.
void DetachForeignChildren(HWND hwnd) {
  std::vector<HWND> foreign;
  std::vector<HWND> children;
  {
    std::lock_guard lock(T().mutex);
    Window* w = FindWindowLocked(hwnd);
    if (!w) return;
    // Both lists are gathered under the lock and worked through after it, because SetWindowPos and
    // SetParent take the lock themselves.
    children = w->children;
    for (HWND child : w->children) {
      Window* c = FindWindowLocked(child);
      if (c && !IsOwnThread(*c)) foreign.push_back(child);
    }
  }
  for (HWND child : foreign) {
    // Hidden before it is reparented, so that it doesn't turn up on screen as a visible top-level
    // window.
    SetWindowPos(child, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_HIDEWINDOW);
    SetParent(child, nullptr);
  }
  // Recursion goes on only through children that stay in the tree; a detached child keeps its own
  // subtree whole.
  for (HWND child : children)
    if (std::find(foreign.begin(), foreign.end(), child) == foreign.end()) DetachForeignChildren(child);
}

// The three passes must run in this order: foreign children leave first so they get no destroy
// messages, WM_DESTROY then travels from parent to child with the tree intact, and WM_NCDESTROY
// with removal travels from child to parent.
void DestroyTree(HWND hwnd) {
  DetachForeignChildren(hwnd);
  SendDestroy(hwnd);
  FinishDestroy(hwnd);
}

// Returns null unless the whole value fits into the extra bytes. With 8 extra bytes, index 4 works
// for a 4-byte value (4 + 4 = 8) but not for an 8-byte one (4 + 8 = 12). The index needn't be
// aligned, so callers copy with memcpy instead of dereferencing the pointer.
LONG_PTR* ExtraSlot(Window& w, int index, size_t size) {
  if (index < 0 || static_cast<size_t>(index) + size > w.extra.size()) return nullptr;
  return reinterpret_cast<LONG_PTR*>(w.extra.data() + index);
}

// Shared by the style and extended style paths of SetWindowLong and SetWindowLongPtr. It sends
// messages, so it must be called without the table lock.
LRESULT ChangeStyle(HWND hwnd, int index, DWORD value) {
  DWORD old;
  {
    std::lock_guard lock(T().mutex);
    Window* w = Require(hwnd);
    if (!w) return 0;
    old = index == GWL_STYLE ? w->style : w->exStyle;
  }
  // The WM_STYLECHANGING handler gets a pointer to this struct and may alter styleNew; the altered
  // value is the one stored below.
  STYLESTRUCT change{old, value};
  SendMessage(hwnd, WM_STYLECHANGING, static_cast<WPARAM>(static_cast<intptr_t>(index)),
              reinterpret_cast<LPARAM>(&change));
  {
    // The lookup is repeated because the handler may have destroyed the window while the lock was
    // free.
    std::lock_guard lock(T().mutex);
    Window* w = Require(hwnd);
    if (!w) return 0;
    (index == GWL_STYLE ? w->style : w->exStyle) = change.styleNew;
  }
  SendMessage(hwnd, WM_STYLECHANGED, static_cast<WPARAM>(static_cast<intptr_t>(index)),
              reinterpret_cast<LPARAM>(&change));
  SyncWidget(hwnd);
  // The previous style may be 0, which is also the failure result, so a cleared last error lets
  // the caller tell the two apart.
  SetLastError(ERROR_SUCCESS);
  return static_cast<LONG>(old);
}

// With the table lock held: moves hwnd within its sibling list.
void Restack(Window& w, HWND insertAfter) {
  std::vector<HWND>* siblings = SiblingsLocked(w);
  if (!siblings) return;
  auto isTopmost = [](HWND h) {
    Window* o = FindWindowLocked(h);
    return o && (o->exStyle & WS_EX_TOPMOST);
  };
  if (insertAfter == HWND_TOPMOST) {
    // Children don't get the topmost style; for them the request just means the front of the
    // parent's list.
    if (!w.parent) w.exStyle |= WS_EX_TOPMOST;
    insertAfter = HWND_TOP;
  } else if (insertAfter == HWND_NOTOPMOST) {
    w.exStyle &= ~WS_EX_TOPMOST;
    insertAfter = HWND_TOP;
  }
  // A reference window from another list leaves the order as it is. The test comes before the
  // erase, or the window would drop out of its list on this early return.
  if (insertAfter != HWND_TOP && insertAfter != HWND_BOTTOM &&
      std::find(siblings->begin(), siblings->end(), insertAfter) == siblings->end())
    return;
  std::erase(*siblings, w.handle);
  auto pos = siblings->begin();
  if (insertAfter == HWND_TOP) {
    // Non-topmost windows go below the topmost ones.
    if (!(w.exStyle & WS_EX_TOPMOST))
      while (pos != siblings->end() && isTopmost(*pos)) ++pos;
  } else if (insertAfter == HWND_BOTTOM) {
    pos = siblings->end();
  } else {
    pos = std::find(siblings->begin(), siblings->end(), insertAfter) + 1;
  }
  siblings->insert(pos, w.handle);
}

}  // namespace

std::mutex& TableMutex() { return T().mutex; }

// The returned pointer belongs to the table and stays valid until the lock is released or
// RemoveLocked erases the record.
Window* FindWindowLocked(HWND hwnd) {
  auto& windows = T().windows;
  auto it = windows.find(reinterpret_cast<uintptr_t>(hwnd));
  return it == windows.end() ? nullptr : it->second.get();
}

std::vector<HWND>& TopLevelLocked() { return T().topLevel; }

// A window counts as visible when it and its chain of parents have WS_VISIBLE. Owners are not
// looked at.
bool IsVisibleLocked(const Window& w) {
  for (const Window* p = &w; p; p = p->parent ? FindWindowLocked(p->parent) : nullptr)
    if (!(p->style & WS_VISIBLE)) return false;
  return true;
}

// Bounds are relative to the parent, so the screen position is the sum along the parent chain. A
// child at (10,20) in a top-level window at (100,100) has its origin at (110,120).
POINT ClientOriginLocked(const Window& w) {
  POINT origin{w.bounds.left, w.bounds.top};
  for (const Window* p = w.parent ? FindWindowLocked(w.parent) : nullptr; p;
       p = p->parent ? FindWindowLocked(p->parent) : nullptr) {
    origin.x += p->bounds.left;
    origin.y += p->bounds.top;
  }
  return origin;
}

// Hands out a shared pointer, so the caller may use the queue without the lock and after the
// window is gone. SurfaceOf works the same way.
std::shared_ptr<MessageQueue> QueueOf(HWND hwnd) {
  std::lock_guard lock(T().mutex);
  Window* w = FindWindowLocked(hwnd);
  return w ? w->queue : nullptr;
}

std::shared_ptr<Surface> SurfaceOf(HWND hwnd) {
  std::lock_guard lock(T().mutex);
  Window* w = FindWindowLocked(hwnd);
  return w ? w->surface : nullptr;
}

HBRUSH ClassBrushOf(HWND hwnd) {
  std::lock_guard lock(T().mutex);
  Window* w = FindWindowLocked(hwnd);
  return w && w->cls ? w->cls->background : nullptr;
}

// Cleanup for a thread's windows without messages: neither WM_DESTROY nor WM_NCDESTROY is sent.
// The handles are collected first because removing a record while walking the map would invalidate
// the iteration.
void DestroyThreadWindows(DWORD threadId) {
  std::vector<HWND> gone;
  {
    std::lock_guard lock(T().mutex);
    for (auto& [key, w] : T().windows)
      if (w->queue && w->queue->threadId == threadId) gone.push_back(w->handle);
    // Children of other threads' windows stay with their own thread.
    for (auto& [key, w] : T().windows) {
      if (w->queue && w->queue->threadId == threadId) continue;
      // A surviving child of a doomed window becomes a hidden top-level window. This has to happen
      // before the removals, while the parent's record can still be found.
      if (w->parent && std::find(gone.begin(), gone.end(), w->parent) != gone.end()) {
        if (Window* p = FindWindowLocked(w->parent)) std::erase(p->children, w->handle);
        w->parent = nullptr;
        w->style &= ~WS_VISIBLE;
        T().topLevel.insert(T().topLevel.begin(), w->handle);
      }
    }
    for (HWND h : gone) RemoveLocked(h);
  }
  for (HWND h : gone) SyncWidget(h);
}

}  // namespace kinetra

using namespace kinetra;

// Class names are unique for the whole process, ignoring case; the instance handle is stored but
// plays no part in the lookup. Returns the new atom, or 0 with the last error set.
ATOM RegisterClassEx(const WNDCLASSEX* wc) {
  if (!wc || wc->cbSize != sizeof(WNDCLASSEX) || !wc->lpszClassName || !*wc->lpszClassName || !wc->lpfnWndProc ||
      wc->cbWndExtra < 0 || wc->cbClsExtra < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::lock_guard lock(T().mutex);
  if (FindClassLocked(wc->lpszClassName)) {
    SetLastError(ERROR_CLASS_ALREADY_EXISTS);
    return 0;
  }
  // The initializer is positional, so its order must follow the fields of WindowClass.
  auto c = std::make_shared<WindowClass>(WindowClass{wc->lpszClassName, T().nextAtom++, wc->style, wc->lpfnWndProc,
                                                     wc->cbClsExtra, wc->cbWndExtra, wc->hInstance, wc->hCursor,
                                                     wc->hbrBackground});
  T().classes.push_back(c);
  return c->atom;
}

ATOM RegisterClass(const WNDCLASS* wc) {
  if (!wc) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // Widens the struct and leaves the remaining checks to RegisterClassEx. The last member, the
  // small icon, is null.
  WNDCLASSEX ex{sizeof(WNDCLASSEX), wc->style,   wc->lpfnWndProc,   wc->cbClsExtra,   wc->cbWndExtra, wc->hInstance,
                wc->hIcon,          wc->hCursor, wc->hbrBackground, wc->lpszMenuName, wc->lpszClassName, nullptr};
  return RegisterClassEx(&ex);
}

// Refused while windows of the class exist: CreateWindowEx raises the count and RemoveLocked
// lowers it. The instance argument is ignored.
BOOL UnregisterClass(LPCWSTR className, HINSTANCE) {
  if (!className) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard lock(T().mutex);
  auto& classes = T().classes;
  auto it = std::find_if(classes.begin(), classes.end(), [&](auto& c) { return SameName(c->name, className); });
  if (it == classes.end()) {
    SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
    return FALSE;
  }
  if ((*it)->windows > 0) {
    SetLastError(ERROR_CLASS_HAS_WINDOWS);
    return FALSE;
  }
  classes.erase(it);
  return TRUE;
}

// Icon and menu name come back null because the class record doesn't keep them. The returned name
// is the caller's own pointer, not the registered spelling, so it lives as long as the caller's
// string.
BOOL GetClassInfo(HINSTANCE, LPCWSTR className, WNDCLASS* wc) {
  if (!className || !wc) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard lock(T().mutex);
  auto c = FindClassLocked(className);
  if (!c) {
    SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
    return FALSE;
  }
  *wc = WNDCLASS{c->style,  c->proc,       c->clsExtra, c->wndExtra, c->instance,
                 nullptr,   c->cursor,     c->background, nullptr,   className};
  return TRUE;
}

int GetClassName(HWND hwnd, LPWSTR name, int maxCount) {
  std::lock_guard lock(T().mutex);
  Window* w = Require(hwnd);
  if (!w || !w->cls || !name || maxCount <= 0) return 0;
  // One place is kept for the terminator. With maxCount 4, "Button" is cut to "But" and 3 is
  // returned.
  const int n = std::min<int>(static_cast<int>(w->cls->name.size()), maxCount - 1);
  std::copy_n(w->cls->name.data(), n, name);
  name[n] = 0;
  return n;
}

// Works in two phases: the record is built and linked under the lock, then the creation messages
// go out without it, in the order WM_NCCREATE, WM_CREATE, WM_SIZE, WM_MOVE. The window belongs to
// the calling thread through that thread's queue. Null is returned if a check fails, if the
// procedure rejects the window, or if the window is gone after WM_CREATE.
HWND CreateWindowEx(DWORD exStyle, LPCWSTR className, LPCWSTR windowName, DWORD style, int x, int y, int width,
                    int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param) {
  if (!className) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // Fetched before the table lock is taken.
  std::shared_ptr<MessageQueue> queue = MessageQueue::Current();
  HWND hwnd;
  {
    Table& t = T();
    std::lock_guard lock(t.mutex);
    auto cls = FindClassLocked(className);
    if (!cls) {
      SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
      return nullptr;
    }
    // Remembered before parent is cleared, because HWND_MESSAGE is a marker without a record and
    // would fail the lookup below. The desktop is likewise turned into no parent.
    const bool messageOnly = parent == HWND_MESSAGE;
    if (parent == t.desktop) parent = nullptr;
    if (messageOnly) parent = nullptr;
    if (parent && !FindWindowLocked(parent)) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return nullptr;
    }
    if ((style & WS_CHILD) && !parent && !messageOnly) {
      SetLastError(ERROR_TLW_WITH_WSCHILD);
      return nullptr;
    }
    // Without WS_CHILD, a given parent becomes the owner instead: the window stays in the
    // top-level list.
    const bool child = (style & WS_CHILD) && parent;
    // CW_USEDEFAULT in x replaces y as well, and in width replaces height. A top-level window then
    // lands at (100,100) with size 640 by 480, a child at (0,0) with size 0.
    if (x == CW_USEDEFAULT) x = y = child ? 0 : 100;
    if (width == CW_USEDEFAULT) {
      width = child ? 0 : 640;
      height = child ? 0 : 480;
    }
    width = std::max(width, 0);
    height = std::max(height, 0);
    hwnd = reinterpret_cast<HWND>(t.nextHandle);
    t.nextHandle += 4;
    auto w = std::make_unique<Window>();
    w->handle = hwnd;
    w->cls = cls;
    w->queue = queue;
    w->proc = cls->proc;
    // Starts out hidden even if WS_VISIBLE was asked for. ShowWindow at the end makes the real
    // transition, so the procedure sees WM_SHOWWINDOW and the area is invalidated.
    w->style = style & ~WS_VISIBLE;
    w->exStyle = exStyle;
    w->messageOnly = messageOnly;
    (child ? w->parent : w->owner) = parent;
    w->bounds = RECT{x, y, x + width, y + height};
    if (windowName) w->title = windowName;
    // For a child the menu argument carries the control id.
    if (child) w->id = reinterpret_cast<LONG_PTR>(menu);
    w->instance = instance;
    w->extra.assign(static_cast<size_t>(cls->wndExtra), 0);
    ++cls->windows;
    Window& record = *w;
    t.windows.emplace(reinterpret_cast<uintptr_t>(hwnd), std::move(w));
    if (std::vector<HWND>* siblings = SiblingsLocked(record)) siblings->insert(siblings->begin(), hwnd);
    // The window was put at the very front; unless it is topmost itself, this moves it below the
    // topmost ones.
    if (!(exStyle & WS_EX_TOPMOST)) Restack(record, HWND_TOP);
  }
  // The members run param, instance, menu, parent, then height before width and y before x.
  // Coordinates are the resolved ones, while the style still includes WS_VISIBLE as requested.
  CREATESTRUCT cs{param, instance, menu, parent, height, width, y, x, static_cast<LONG>(style), windowName,
                  className, exStyle};
  if (!CallProcedure(hwnd, WM_NCCREATE, 0, reinterpret_cast<LPARAM>(&cs))) {
    // A refusal at WM_NCCREATE skips WM_DESTROY and sends just WM_NCDESTROY, whereas -1 from
    // WM_CREATE goes through the full DestroyTree.
    FinishDestroy(hwnd);
    SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
    return nullptr;
  }
  if (CallProcedure(hwnd, WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs)) == -1) {
    DestroyTree(hwnd);
    return nullptr;
  }
  // The procedure may have destroyed its own window while handling WM_CREATE.
  if (!IsWindow(hwnd)) return nullptr;
  CallProcedure(hwnd, WM_SIZE, SIZE_RESTORED, MAKELPARAM(static_cast<WORD>(width), static_cast<WORD>(height)));
  CallProcedure(hwnd, WM_MOVE, 0, MAKELPARAM(static_cast<WORD>(x), static_cast<WORD>(y)));
  if (style & WS_VISIBLE) ShowWindow(hwnd, SW_SHOW);
  SyncWidget(hwnd);
  return hwnd;
}

HWND CreateWindow(LPCWSTR className, LPCWSTR windowName, DWORD style, int x, int y, int width, int height,
                  HWND parent, HMENU menu, HINSTANCE instance, LPVOID param) {
  return CreateWindowEx(0, className, windowName, style, x, y, width, height, parent, menu, instance, param);
}

// Works only on the thread that owns the window. Windows it owns on the same thread go first, then
// it is hidden, then its tree is torn down.
BOOL DestroyWindow(HWND hwnd) {
  std::vector<HWND> owned;
  {
    std::lock_guard lock(T().mutex);
    Window* w = Require(hwnd);
    if (!w) return FALSE;
    if (!IsOwnThread(*w)) {
      SetLastError(ERROR_ACCESS_DENIED);
      return FALSE;
    }
    // A nested call, for example from a WM_DESTROY handler, reports success and leaves the work to
    // the call already running.
    if (w->destroying) return TRUE;
    w->destroying = true;
    for (auto& [key, other] : T().windows)
      if (other->owner == hwnd && IsOwnThread(*other)) owned.push_back(other->handle);
  }
  for (HWND o : owned) DestroyWindow(o);
  if (IsWindowVisible(hwnd))
    SetWindowPos(hwnd, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_HIDEWINDOW);
  DestroyTree(hwnd);
  return TRUE;
}

BOOL IsWindow(HWND hwnd) {
  std::lock_guard lock(T().mutex);
  return FindWindowLocked(hwnd) ? TRUE : FALSE;
}

BOOL IsWindowVisible(HWND hwnd) {
  std::lock_guard lock(T().mutex);
  Window* w = FindWindowLocked(hwnd);
  return w && IsVisibleLocked(*w) ? TRUE : FALSE;
}

BOOL IsWindowEnabled(HWND hwnd) {
  std::lock_guard lock(T().mutex);
  Window* w = FindWindowLocked(hwnd);
  return w && !(w->style & WS_DISABLED) ? TRUE : FALSE;
}

// Looks through the whole parent chain, so grandchildren count. A window is not its own child, and
// ownership doesn't count.
BOOL IsChild(HWND parent, HWND hwnd) {
  std::lock_guard lock(T().mutex);
  Window* w = FindWindowLocked(hwnd);
  while (w && w->parent) {
    if (w->parent == parent) return TRUE;
    w = FindWindowLocked(w->parent);
  }
  return FALSE;
}

BOOL IsIconic(HWND hwnd) { return (GetWindowLong(hwnd, GWL_STYLE) & static_cast<LONG>(WS_MINIMIZE)) ? TRUE : FALSE; }

BOOL IsZoomed(HWND hwnd) { return (GetWindowLong(hwnd, GWL_STYLE) & static_cast<LONG>(WS_MAXIMIZE)) ? TRUE : FALSE; }

DWORD GetWindowThreadProcessId(HWND hwnd, DWORD* processId) {
  std::lock_guard lock(T().mutex);
  Window* w = Require(hwnd);
  // The desktop record has no queue and therefore reports thread 0.
  if (!w || !w->queue) return 0;
  if (processId) *processId = GetCurrentProcessId();
  return w->queue->threadId;
}

LONG_PTR GetWindowLongPtr(HWND hwnd, int index) {
  std::lock_guard lock(T().mutex);
  Window* w = Require(hwnd);
  if (!w) return 0;
  switch (index) {
    case GWL_STYLE:
      // Going through LONG sign-extends the value: a style with the top bit set, such as WS_POPUP,
      // comes back negative in a 64-bit result.
      return static_cast<LONG>(w->style);
    case GWL_EXSTYLE:
      return static_cast<LONG>(w->exStyle);
    case GWLP_WNDPROC:
      return reinterpret_cast<LONG_PTR>(w->proc);
    case GWLP_USERDATA:
      return w->userData;
    case GWLP_ID:
      return w->id;
    case GWLP_HINSTANCE:
      return reinterpret_cast<LONG_PTR>(w->instance);
    case GWLP_HWNDPARENT:
      // One index serves both relations: the parent for a child, otherwise the owner.
      return reinterpret_cast<LONG_PTR>(w->parent ? w->parent : w->owner);
    default:
      if (LONG_PTR* slot = ExtraSlot(*w, index, sizeof(LONG_PTR))) {
        LONG_PTR v;
        std::memcpy(&v, slot, sizeof v);
        return v;
      }
      SetLastError(ERROR_INVALID_INDEX);
      return 0;
  }
}

// Styles go to ChangeStyle before the lock is taken, since that path sends messages. The remaining
// indexes are swapped under the lock and return the old value; on success the last error is
// cleared so that an old value of 0 can be told from a failure.
LONG_PTR SetWindowLongPtr(HWND hwnd, int index, LONG_PTR value) {
  if (index == GWL_STYLE || index == GWL_EXSTYLE) return ChangeStyle(hwnd, index, static_cast<DWORD>(value));
  bool sync = false;
  LONG_PTR old = 0;
  {
    std::lock_guard lock(T().mutex);
    Window* w = Require(hwnd);
    if (!w) return 0;
    switch (index) {
      case GWLP_WNDPROC:
        if (!value) {
          SetLastError(ERROR_INVALID_PARAMETER);
          return 0;
        }
        old = reinterpret_cast<LONG_PTR>(w->proc);
        w->proc = reinterpret_cast<WNDPROC>(value);
        break;
      case GWLP_USERDATA:
        old = std::exchange(w->userData, value);
        break;
      case GWLP_ID:
        old = std::exchange(w->id, value);
        break;
      case GWLP_HINSTANCE:
        old = reinterpret_cast<LONG_PTR>(std::exchange(w->instance, reinterpret_cast<HINSTANCE>(value)));
        break;
      case GWLP_HWNDPARENT: {
        // This index can change an owner but not a parent; a window with a parent has to go
        // through SetParent.
        if (w->parent) {
          SetLastError(ERROR_INVALID_PARAMETER);
          return 0;
        }
        HWND owner = reinterpret_cast<HWND>(value);
        if (owner && !FindWindowLocked(owner)) {
          SetLastError(ERROR_INVALID_WINDOW_HANDLE);
          return 0;
        }
        old = reinterpret_cast<LONG_PTR>(std::exchange(w->owner, owner));
        sync = true;
        break;
      }
      default: {
        LONG_PTR* slot = ExtraSlot(*w, index, sizeof(LONG_PTR));
        if (!slot) {
          SetLastError(ERROR_INVALID_INDEX);
          return 0;
        }
        std::memcpy(&old, slot, sizeof old);
        std::memcpy(slot, &value, sizeof value);
      }
    }
  }
  if (sync) SyncWidget(hwnd);
  SetLastError(ERROR_SUCCESS);
  return old;
}

LONG GetWindowLong(HWND hwnd, int index) {
  if (index == GWLP_WNDPROC || index == GWLP_HINSTANCE || index == GWLP_HWNDPARENT) {
    // These carry pointers: only the pointer-sized form may read them.
    SetLastError(ERROR_INVALID_INDEX);
    return 0;
  }
  if (index >= 0) {
    std::lock_guard lock(T().mutex);
    Window* w = Require(hwnd);
    if (!w) return 0;
    // Just four bytes are needed here, so an index can be valid for this call and yet out of range
    // for GetWindowLongPtr.
    LONG_PTR* slot = ExtraSlot(*w, index, sizeof(LONG));
    if (!slot) {
      SetLastError(ERROR_INVALID_INDEX);
      return 0;
    }
    LONG v;
    std::memcpy(&v, slot, sizeof v);
    return v;
  }
  // The remaining negative indexes are cut to 32 bits, so user data wider than that loses its
  // upper half here.
  return static_cast<LONG>(GetWindowLongPtr(hwnd, index));
}

LONG SetWindowLong(HWND hwnd, int index, LONG value) {
  if (index == GWLP_WNDPROC || index == GWLP_HINSTANCE || index == GWLP_HWNDPARENT) {
    SetLastError(ERROR_INVALID_INDEX);
    return 0;
  }
  if (index >= 0) {
    std::lock_guard lock(T().mutex);
    Window* w = Require(hwnd);
    if (!w) return 0;
    LONG_PTR* slot = ExtraSlot(*w, index, sizeof(LONG));
    if (!slot) {
      SetLastError(ERROR_INVALID_INDEX);
      return 0;
    }
    LONG old;
    std::memcpy(&old, slot, sizeof old);
    std::memcpy(slot, &value, sizeof value);
    SetLastError(ERROR_SUCCESS);
    return old;
  }
  if (index == GWL_STYLE || index == GWL_EXSTYLE)
    return static_cast<LONG>(ChangeStyle(hwnd, index, static_cast<DWORD>(value)));
  return static_cast<LONG>(SetWindowLongPtr(hwnd, index, value));
}

// Runs in steps: take a snapshot, let the window adjust the request through WM_WINDOWPOSCHANGING,
// announce a visibility change, apply the result under the lock, then sync, invalidate and send
// WM_WINDOWPOSCHANGED. The lock is dropped around each message, so a window that vanished on the
// way ends the call with FALSE.
BOOL SetWindowPos(HWND hwnd, HWND insertAfter, int x, int y, int cx, int cy, UINT flags) {
  RECT before;
  bool wasVisible;
  {
    std::lock_guard lock(T().mutex);
    Window* w = Require(hwnd);
    if (!w) return FALSE;
    before = w->bounds;
    wasVisible = (w->style & WS_VISIBLE) != 0;
  }
  WINDOWPOS pos{hwnd, insertAfter, x, y, std::max(cx, 0), std::max(cy, 0), flags};
  // Unused coordinates are replaced by the current ones, so the handler sees true values and the
  // bounds can later be built from pos without looking at these flags.
  if (flags & SWP_NOMOVE) {
    pos.x = before.left;
    pos.y = before.top;
  }
  if (flags & SWP_NOSIZE) {
    pos.cx = before.right - before.left;
    pos.cy = before.bottom - before.top;
  }
  if (!(flags & SWP_NOSENDCHANGING)) SendMessage(hwnd, WM_WINDOWPOSCHANGING, 0, reinterpret_cast<LPARAM>(&pos));
  // Uses pos.flags, not the original flags, so the handler can add or drop showing and hiding.
  // Showing a window that is already shown sends no message.
  const bool show = (pos.flags & SWP_SHOWWINDOW) && !wasVisible;
  const bool hide = (pos.flags & SWP_HIDEWINDOW) && wasVisible;
  if (show || hide) SendMessage(hwnd, WM_SHOWWINDOW, show ? TRUE : FALSE, 0);
  bool moved, sized, zChanged = false;
  {
    std::lock_guard lock(T().mutex);
    Window* w = Require(hwnd);
    if (!w) return FALSE;
    // Clamped once more because the handler may have written a negative size.
    const RECT now{pos.x, pos.y, pos.x + std::max(pos.cx, 0), pos.y + std::max(pos.cy, 0)};
    moved = now.left != before.left || now.top != before.top;
    sized = (now.right - now.left) != (before.right - before.left) || (now.bottom - now.top) != (before.bottom - before.top);
    w->bounds = now;
    if (!(pos.flags & SWP_NOZORDER)) {
      Restack(*w, pos.hwndInsertAfter);
      // Set whenever a z-order change was requested, even if the order ends up the same, so
      // WM_WINDOWPOSCHANGED is sent in that case too.
      zChanged = true;
    }
    if (show) w->style |= WS_VISIBLE;
    if (hide) w->style &= ~WS_VISIBLE;
  }
  SyncWidget(hwnd);
  // DefWindowProc reads these flags to choose between WM_MOVE and WM_SIZE. Going from (10,10) to
  // (30,10) at the same size adds SWP_NOSIZE, so just WM_MOVE follows.
  if (!moved) pos.flags |= SWP_NOMOVE;
  if (!sized) pos.flags |= SWP_NOSIZE;
  if ((sized || show) && !(flags & SWP_NOREDRAW)) InvalidateImpl(hwnd, nullptr, true);
  if (moved || sized || zChanged || show || hide)
    SendMessage(hwnd, WM_WINDOWPOSCHANGED, 0, reinterpret_cast<LPARAM>(&pos));
  return TRUE;
}

BOOL MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL repaint) {
  return SetWindowPos(hwnd, nullptr, x, y, width, height, SWP_NOZORDER | SWP_NOACTIVATE | (repaint ? 0 : SWP_NOREDRAW));
}

// Returns whether the window's own WS_VISIBLE bit was set before the call, not whether the call
// succeeded. The minimized and maximized states are style bits here; the bounds stay as they are.
BOOL ShowWindow(HWND hwnd, int command) {
  DWORD style;
  {
    std::lock_guard lock(T().mutex);
    Window* w = Require(hwnd);
    if (!w) return FALSE;
    style = w->style;
  }
  const BOOL wasVisible = (style & WS_VISIBLE) ? TRUE : FALSE;
  DWORD state = style & ~(WS_MINIMIZE | WS_MAXIMIZE);
  UINT flags = SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER;
  switch (command) {
    case SW_HIDE:
      flags |= SWP_HIDEWINDOW | SWP_NOACTIVATE;
      break;
    case SW_SHOWMINIMIZED:
    case SW_MINIMIZE:
    case SW_SHOWMINNOACTIVE:
      state |= WS_MINIMIZE;
      flags |= SWP_SHOWWINDOW;
      break;
    case SW_SHOWMAXIMIZED:
      state |= WS_MAXIMIZE;
      flags |= SWP_SHOWWINDOW;
      break;
    case SW_SHOWNA:
    case SW_SHOWNOACTIVATE:
      // Keeps the current minimized or maximized bits, unlike SW_RESTORE, which falls to the
      // default and clears them.
      state = style;
      flags |= SWP_SHOWWINDOW | SWP_NOACTIVATE;
      break;
    case SW_SHOW:
      state = style;
      flags |= SWP_SHOWWINDOW;
      break;
    default:  // SW_SHOWNORMAL, SW_RESTORE, SW_SHOWDEFAULT
      flags |= SWP_SHOWWINDOW;
      break;
  }
  if (state != style) {
    std::lock_guard lock(T().mutex);
    // Merges just the two state bits into the current style, so other bits changed since the
    // snapshot survive. It runs before SetWindowPos so that handlers called from there already see
    // the new state.
    if (Window* w = FindWindowLocked(hwnd)) w->style = (w->style & ~(WS_MINIMIZE | WS_MAXIMIZE)) | (state & (WS_MINIMIZE | WS_MAXIMIZE));
  }
  SetWindowPos(hwnd, nullptr, 0, 0, 0, 0, flags);
  // SetWindowPos ran with SWP_NOSIZE and unchanged bounds, so the state change needs its own
  // WM_SIZE.
  if (state != style) {
    SyncWidget(hwnd);
    const WPARAM kind = (state & WS_MINIMIZE) ? SIZE_MINIMIZED : (state & WS_MAXIMIZE) ? SIZE_MAXIMIZED : SIZE_RESTORED;
    RECT rc;
    GetClientRect(hwnd, &rc);
    SendMessage(hwnd, WM_SIZE, kind, MAKELPARAM(static_cast<WORD>(rc.right), static_cast<WORD>(rc.bottom)));
  }
  return wasVisible;
}

HWND GetParent(HWND hwnd) {
  std::lock_guard lock(T().mutex);
  Window* w = Require(hwnd);
  if (!w) return nullptr;
  return w->parent ? w->parent : w->owner;
}

// Moves a window between sibling lists and returns the former parent, or the desktop if it had
// none. A null or desktop parent makes it top-level. WS_CHILD is not adjusted.
HWND SetParent(HWND hwnd, HWND newParent) {
  HWND old;
  // Fetched before locking, because GetDesktopWindow takes the same mutex and would deadlock;
  // other functions here follow the same order.
  const HWND desktop = GetDesktopWindow();
  {
    Table& t = T();
    std::lock_guard lock(t.mutex);
    Window* w = Require(hwnd);
    if (!w || hwnd == t.desktop) return nullptr;
    if (newParent == t.desktop) newParent = nullptr;
    if (newParent) {
      if (!Require(newParent)) return nullptr;
      // Walks up from the new parent. Meeting the window itself would close a loop, in which the
      // parent walks elsewhere would never end.
      for (Window* p = FindWindowLocked(newParent); p; p = p->parent ? FindWindowLocked(p->parent) : nullptr) {
        if (p == w) {
          SetLastError(ERROR_INVALID_PARAMETER);
          return nullptr;
        }
      }
    }
    old = w->parent ? w->parent : desktop;
    // Has to run while parent and messageOnly still have their old values, since they decide which
    // list is searched.
    if (std::vector<HWND>* siblings = SiblingsLocked(*w)) std::erase(*siblings, hwnd);
    w->parent = newParent;
    w->messageOnly = false;
    if (newParent) w->owner = nullptr;
    if (std::vector<HWND>* siblings = SiblingsLocked(*w)) siblings->insert(siblings->begin(), hwnd);
    Restack(*w, HWND_TOP);
  }
  SyncWidget(hwnd);
  InvalidateImpl(hwnd, nullptr, true);
  return old;
}

HWND GetWindow(HWND hwnd, UINT relation) {
  std::lock_guard lock(T().mutex);
  Window* w = Require(hwnd);
  if (!w) return nullptr;
  if (relation == GW_OWNER) return w->owner;
  if (relation == GW_CHILD) return w->children.empty() ? nullptr : w->children.front();
  std::vector<HWND>* siblings = SiblingsLocked(*w);
  if (!siblings || siblings->empty()) return nullptr;
  // A window missing from the list, such as the desktop, gives the end iterator; the next and
  // previous cases check for that and return null.
  auto it = std::find(siblings->begin(), siblings->end(), hwnd);
  switch (relation) {
    case GW_HWNDFIRST:
      return siblings->front();
    case GW_HWNDLAST:
      return siblings->back();
    case GW_HWNDNEXT:
      return it != siblings->end() && it + 1 != siblings->end() ? *(it + 1) : nullptr;
    case GW_HWNDPREV:
      return it != siblings->begin() && it != siblings->end() ? *(it - 1) : nullptr;
    default:
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
  }
}

// GA_PARENT stops at the direct parent and, unlike GetParent, doesn't report an owner.
// GA_ROOTOWNER climbs the parents and then the owners; other kinds end at the root of the parent
// chain.
HWND GetAncestor(HWND hwnd, UINT kind) {
  HWND desktop = GetDesktopWindow();
  std::lock_guard lock(T().mutex);
  Window* w = Require(hwnd);
  if (!w || hwnd == desktop) return nullptr;
  if (kind == GA_PARENT) return w->parent ? w->parent : desktop;
  while (w->parent) w = FindWindowLocked(w->parent);
  if (kind == GA_ROOTOWNER)
    while (w->owner && FindWindowLocked(w->owner)) w = FindWindowLocked(w->owner);
  return w->handle;
}

HWND GetTopWindow(HWND hwnd) {
  if (!hwnd || hwnd == GetDesktopWindow()) {
    std::lock_guard lock(T().mutex);
    return T().topLevel.empty() ? nullptr : T().topLevel.front();
  }
  return GetWindow(hwnd, GW_CHILD);
}

// Searches one level, not grandchildren, in z order. Passing the previous hit as childAfter
// continues behind it. A null class or title matches anything, while an empty title matches just
// untitled windows.
HWND FindWindowEx(HWND parent, HWND childAfter, LPCWSTR className, LPCWSTR windowName) {
  HWND desktop = GetDesktopWindow();
  std::lock_guard lock(T().mutex);
  std::vector<HWND>* list;
  if (!parent || parent == desktop) {
    list = &T().topLevel;
  } else if (parent == HWND_MESSAGE) {
    list = &T().messageOnly;
  } else {
    Window* p = Require(parent);
    if (!p) return nullptr;
    list = &p->children;
  }
  auto it = list->begin();
  if (childAfter) {
    it = std::find(list->begin(), list->end(), childAfter);
    if (it == list->end()) return nullptr;
    ++it;
  }
  for (; it != list->end(); ++it) {
    Window* w = FindWindowLocked(*it);
    if (!w) continue;
    if (className && !(w->cls && SameName(w->cls->name, className))) continue;
    if (windowName && !SameName(w->title, windowName)) continue;
    return *it;
  }
  SetLastError(ERROR_FILE_NOT_FOUND);
  return nullptr;
}

HWND FindWindowExA(HWND parent, HWND childAfter, LPCSTR className, LPCSTR windowName) {
  std::u16string cls = className ? Utf8ToUtf16(className) : std::u16string();
  std::u16string name = windowName ? Utf8ToUtf16(windowName) : std::u16string();
  // Null stays null instead of becoming an empty string, so it keeps its meaning of matching
  // anything. The converted strings live until the call returns.
  return FindWindowEx(parent, childAfter, className ? cls.c_str() : nullptr, windowName ? name.c_str() : nullptr);
}

HWND FindWindow(LPCWSTR className, LPCWSTR windowName) {
  return FindWindowEx(nullptr, nullptr, className, windowName);
}

BOOL GetClientRect(HWND hwnd, RECT* rect) {
  if (!rect) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard lock(T().mutex);
  Window* w = Require(hwnd);
  if (!w) return FALSE;
  *rect = ClientRectOf(*w);
  return TRUE;
}

BOOL GetWindowRect(HWND hwnd, RECT* rect) {
  if (!rect) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard lock(T().mutex);
  Window* w = Require(hwnd);
  if (!w) return FALSE;
  // The client origin doubles as the window's corner because there is no frame.
  const POINT o = ClientOriginLocked(*w);
  *rect = RECT{o.x, o.y, o.x + (w->bounds.right - w->bounds.left), o.y + (w->bounds.bottom - w->bounds.top)};
  return TRUE;
}

// Null and the desktop both mean screen coordinates with origin (0,0). From a window at (110,120)
// to one at (100,100) the offset is (10,20), so point (5,5) becomes (15,25). Both handles are
// checked before a point is changed.
int MapWindowPoints(HWND from, HWND to, POINT* points, UINT count) {
  HWND desktop = GetDesktopWindow();
  std::lock_guard lock(T().mutex);
  POINT a{0, 0}, b{0, 0};
  if (from && from != desktop) {
    Window* w = Require(from);
    if (!w) return 0;
    a = ClientOriginLocked(*w);
  }
  if (to && to != desktop) {
    Window* w = Require(to);
    if (!w) return 0;
    b = ClientOriginLocked(*w);
  }
  const LONG dx = a.x - b.x, dy = a.y - b.y;
  for (UINT i = 0; points && i < count; ++i) {
    points[i].x += dx;
    points[i].y += dy;
  }
  // An offset of (0,0) returns 0, the same as a failure, so the last error is cleared to tell them
  // apart.
  SetLastError(ERROR_SUCCESS);
  return static_cast<int>(MAKELONG(static_cast<WORD>(dx), static_cast<WORD>(dy)));
}

BOOL ClientToScreen(HWND hwnd, POINT* point) {
  if (!point || !IsWindow(hwnd)) return FALSE;
  MapWindowPoints(hwnd, nullptr, point, 1);
  return TRUE;
}

BOOL ScreenToClient(HWND hwnd, POINT* point) {
  if (!point || !IsWindow(hwnd)) return FALSE;
  MapWindowPoints(nullptr, hwnd, point, 1);
  return TRUE;
}

// Descends level by level: the frontmost visible window under the point is taken, then its
// children are searched, until no child contains the point. Right and bottom edges are exclusive.
// Checking each window's own WS_VISIBLE is enough because its parents have already passed.
HWND WindowFromPoint(POINT point) {
  std::lock_guard lock(T().mutex);
  auto contains = [&](Window& w) {
    const POINT o = ClientOriginLocked(w);
    return point.x >= o.x && point.y >= o.y && point.x < o.x + (w.bounds.right - w.bounds.left) &&
           point.y < o.y + (w.bounds.bottom - w.bounds.top);
  };
  const std::vector<HWND>* list = &T().topLevel;
  HWND found = nullptr;
  for (;;) {
    HWND hit = nullptr;
    for (HWND h : *list) {
      Window* w = FindWindowLocked(h);
      if (w && (w->style & WS_VISIBLE) && contains(*w)) {
        hit = h;
        break;
      }
    }
    if (!hit) return found;
    found = hit;
    list = &FindWindowLocked(hit)->children;
  }
}

BOOL InvalidateRect(HWND hwnd, const RECT* rect, BOOL erase) {
  // Without a window, the top-level windows are invalidated in full and the rectangle is ignored.
  // The list is copied because InvalidateImpl takes the lock itself.
  if (!hwnd) {
    std::vector<HWND> all;
    {
      std::lock_guard lock(T().mutex);
      all = T().topLevel;
    }
    for (HWND h : all) InvalidateImpl(h, nullptr, erase != FALSE);
    return TRUE;
  }
  if (!IsWindow(hwnd)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  InvalidateImpl(hwnd, rect, erase != FALSE);
  return TRUE;
}

BOOL ValidateRect(HWND hwnd, const RECT* rect) {
  std::lock_guard lock(T().mutex);
  Window* w = Require(hwnd);
  if (!w) return FALSE;
  // There is just one update rectangle, so it is either cleared whole or kept whole. With
  // {10,10,50,50} pending, validating {0,0,50,50} clears it, while {0,0,30,50} leaves it
  // untouched.
  if (!rect || (rect->left <= w->update.left && rect->top <= w->update.top && rect->right >= w->update.right &&
                rect->bottom >= w->update.bottom)) {
    w->update = RECT{0, 0, 0, 0};
    w->erase = false;
  }
  return TRUE;
}

BOOL GetUpdateRect(HWND hwnd, RECT* rect, BOOL) {
  std::lock_guard lock(T().mutex);
  Window* w = Require(hwnd);
  if (!w) return FALSE;
  if (rect) *rect = Empty(w->update) ? RECT{0, 0, 0, 0} : w->update;
  return Empty(w->update) ? FALSE : TRUE;
}

// Paints synchronously if something is pending and the window is visible with its parents;
// otherwise it succeeds without doing anything.
BOOL UpdateWindow(HWND hwnd) {
  bool pending;
  bool ui;
  {
    std::lock_guard lock(T().mutex);
    Window* w = Require(hwnd);
    if (!w) return FALSE;
    pending = !Empty(w->update) && IsVisibleLocked(*w);
    ui = w->queue && w->queue->ui;
  }
  if (!pending) return TRUE;
  // A window already being painted must not be repainted from within that paint, so it gets a
  // plain WM_PAINT, as it does when RepaintNow returns false.
  if (ui && OnUiThread() && PaintingWindow() != hwnd && RepaintNow(hwnd)) return TRUE;
  SendMessage(hwnd, WM_PAINT, 0, 0);
  return TRUE;
}

HDC BeginPaint(HWND hwnd, PAINTSTRUCT* paint) {
  if (!paint) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  RECT area;
  bool erase;
  {
    std::lock_guard lock(T().mutex);
    Window* w = Require(hwnd);
    if (!w) return nullptr;
    // Clipped again because the window may have shrunk since the area was invalidated.
    area = Intersect(w->update, ClientRectOf(*w));
    if (Empty(area)) area = RECT{0, 0, 0, 0};
    erase = w->erase;
    // Cleared before painting starts, so an invalidation made while painting is kept for the next
    // round instead of being wiped out.
    w->update = RECT{0, 0, 0, 0};
    w->erase = false;
  }
  *paint = PAINTSTRUCT{};
  paint->hdc = OpenWindowDC(hwnd, &area);
  paint->rcPaint = area;
  if (erase && paint->hdc)
    paint->fErase = SendMessage(hwnd, WM_ERASEBKGND, reinterpret_cast<WPARAM>(paint->hdc), 0) ? FALSE : TRUE;
  return paint->hdc;
}

BOOL EndPaint(HWND hwnd, const PAINTSTRUCT* paint) {
  if (!paint) return FALSE;
  CloseWindowDC(paint->hdc);
  // Skipped while PaintingWindow reports this same window; otherwise the painted rectangle is
  // handed to ShowSurface here.
  if (PaintingWindow() != hwnd) ShowSurface(hwnd, &paint->rcPaint);
  return TRUE;
}

// Goes through WM_SETTEXT, so the window procedure can intercept it; the title itself is stored by
// DefWindowProc. GetWindowText reads that stored title directly, without a message.
BOOL SetWindowText(HWND hwnd, LPCWSTR text) {
  if (!IsWindow(hwnd)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  return SendMessage(hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text)) ? TRUE : FALSE;
}

int GetWindowText(HWND hwnd, LPWSTR text, int maxCount) {
  std::lock_guard lock(T().mutex);
  Window* w = Require(hwnd);
  if (!w || !text || maxCount <= 0) return 0;
  const int n = std::min<int>(static_cast<int>(w->title.size()), maxCount - 1);
  std::copy_n(w->title.data(), n, text);
  text[n] = 0;
  return n;
}

int GetWindowTextLength(HWND hwnd) {
  std::lock_guard lock(T().mutex);
  Window* w = Require(hwnd);
  return w ? static_cast<int>(w->title.size()) : 0;
}

// Returns whether the window was disabled before, not whether the call succeeded.
BOOL EnableWindow(HWND hwnd, BOOL enable) {
  bool wasDisabled;
  {
    std::lock_guard lock(T().mutex);
    Window* w = Require(hwnd);
    if (!w) return FALSE;
    wasDisabled = (w->style & WS_DISABLED) != 0;
    if (enable)
      w->style &= ~WS_DISABLED;
    else
      w->style |= WS_DISABLED;
  }
  // Equal means no change: with enable TRUE the right side is false, which matches a window that
  // wasn't disabled. No WM_ENABLE is sent then.
  if (wasDisabled == !enable) return wasDisabled ? TRUE : FALSE;
  SyncWidget(hwnd);
  SendMessage(hwnd, WM_ENABLE, enable ? TRUE : FALSE, 0);
  // A disabled window must not keep the keyboard focus.
  if (!enable && GetFocus() == hwnd) SetFocus(nullptr);
  return wasDisabled ? TRUE : FALSE;
}

// The table is updated before the notifications go out, so handlers calling GetFocus see the new
// window. WM_KILLFOCUS goes to the old window before WM_SETFOCUS to the new one, and null just
// clears the focus.
HWND SetFocus(HWND hwnd) {
  HWND previous;
  {
    std::lock_guard lock(T().mutex);
    if (hwnd && !Require(hwnd)) return nullptr;
    previous = T().focus;
    if (previous == hwnd) return previous;
    T().focus = hwnd;
  }
  if (previous && IsWindow(previous)) Notify(previous, WM_KILLFOCUS, reinterpret_cast<WPARAM>(hwnd), 0);
  if (hwnd) {
    Notify(hwnd, WM_SETFOCUS, reinterpret_cast<WPARAM>(previous), 0);
    SyncWidget(hwnd);
  }
  return previous;
}

HWND GetFocus() {
  std::lock_guard lock(T().mutex);
  return T().focus;
}

HWND GetActiveWindow() {
  std::lock_guard lock(T().mutex);
  return T().active;
}

// Just records the handle and returns the former one; no activation message is sent and the z
// order stays the same.
HWND SetActiveWindow(HWND hwnd) {
  std::lock_guard lock(T().mutex);
  if (hwnd && !Require(hwnd)) return nullptr;
  return std::exchange(T().active, hwnd);
}

HWND GetForegroundWindow() { return GetActiveWindow(); }

BOOL SetForegroundWindow(HWND hwnd) {
  if (!IsWindow(hwnd)) return FALSE;
  SetActiveWindow(hwnd);
  return BringWindowToTop(hwnd);
}

BOOL BringWindowToTop(HWND hwnd) {
  return SetWindowPos(hwnd, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
}

// Creates the desktop record on first use and returns the same handle afterwards. It takes the
// table lock, so it must not be called with that lock held.
HWND GetDesktopWindow() {
  Table& t = T();
  std::lock_guard lock(t.mutex);
  if (!t.desktop) {
    t.desktop = reinterpret_cast<HWND>(t.nextHandle);
    t.nextHandle += 4;
    auto w = std::make_unique<Window>();
    w->handle = t.desktop;
    w->proc = DefWindowProc;
    w->style = WS_POPUP | WS_VISIBLE | WS_CLIPCHILDREN;
    w->exStyle = 0;
    const RECT screen = ScreenRects().front();
    w->bounds = screen;
    // Entered in the map but not in topLevel, so handle lookups find the desktop while searches
    // and hit tests pass over it.
    t.windows.emplace(reinterpret_cast<uintptr_t>(t.desktop), std::move(w));
  }
  return t.desktop;
}

LRESULT DefWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_NCCREATE:
      // CreateWindowEx treats 0 as a refusal, so procedures that pass WM_NCCREATE on depend on
      // this TRUE.
      return TRUE;
    case WM_CLOSE:
      DestroyWindow(hwnd);
      return 0;
    case WM_SYSCOMMAND:
      // The low four bits aren't part of the command: 0xF063 is masked to 0xF060, which is
      // SC_CLOSE.
      switch (wParam & 0xFFF0) {
        case SC_CLOSE:
          SendMessage(hwnd, WM_CLOSE, 0, 0);
          break;
        case SC_MINIMIZE:
          ShowWindow(hwnd, SW_MINIMIZE);
          break;
        case SC_MAXIMIZE:
          ShowWindow(hwnd, SW_SHOWMAXIMIZED);
          break;
        case SC_RESTORE:
          ShowWindow(hwnd, SW_RESTORE);
          break;
      }
      return 0;
    case WM_ERASEBKGND: {
      HBRUSH brush = ClassBrushOf(hwnd);
      RECT rc;
      // Returning 0 reports the background as not erased, which BeginPaint turns into fErase.
      if (!brush || !wParam || !GetClientRect(hwnd, &rc)) return 0;
      FillRect(reinterpret_cast<HDC>(wParam), &rc, brush);
      return 1;
    }
    case WM_PAINT: {
      PAINTSTRUCT ps;
      // An empty paint cycle still matters: it clears the update area and lets the background be
      // erased.
      BeginPaint(hwnd, &ps);
      EndPaint(hwnd, &ps);
      return 0;
    }
    case WM_NCHITTEST: {
      RECT rc;
      if (!GetWindowRect(hwnd, &rc)) return HTNOWHERE;
      // Extracted as signed values, since screen coordinates can be negative.
      const int x = GET_X_LPARAM(lParam), y = GET_Y_LPARAM(lParam);
      return x >= rc.left && x < rc.right && y >= rc.top && y < rc.bottom ? HTCLIENT : HTNOWHERE;
    }
    case WM_SETTEXT: {
      {
        std::lock_guard lock(T().mutex);
        Window* w = Require(hwnd);
        if (!w) return FALSE;
        const LPCWSTR text = reinterpret_cast<LPCWSTR>(lParam);
        w->title = text ? std::u16string(text) : std::u16string();
      }
      SyncWidget(hwnd);
      return TRUE;
    }
    case WM_GETTEXT:
      return GetWindowText(hwnd, reinterpret_cast<LPWSTR>(lParam), static_cast<int>(wParam));
    case WM_GETTEXTLENGTH:
      return GetWindowTextLength(hwnd);
    case WM_CONTEXTMENU:
    case WM_MOUSEWHEEL: {
      HWND parent = nullptr;
      {
        std::lock_guard lock(T().mutex);
        if (Window* w = FindWindowLocked(hwnd)) parent = w->parent;
      }
      // Unhandled input climbs to the parent, whose procedure may pass it on in turn. Owners are
      // not asked, so it ends at a window without a parent.
      return parent ? SendMessage(parent, message, wParam, lParam) : 0;
    }
    // WM_MOVE and WM_SIZE after a SetWindowPos come from here. A procedure that handles this
    // message without passing it on won't receive them.
    case WM_WINDOWPOSCHANGED: {
      const WINDOWPOS* pos = reinterpret_cast<const WINDOWPOS*>(lParam);
      if (!pos) return 0;
      if (!(pos->flags & SWP_NOMOVE))
        SendMessage(hwnd, WM_MOVE, 0, MAKELPARAM(static_cast<WORD>(pos->x), static_cast<WORD>(pos->y)));
      if (!(pos->flags & SWP_NOSIZE)) {
        const WPARAM kind = IsIconic(hwnd) ? SIZE_MINIMIZED : IsZoomed(hwnd) ? SIZE_MAXIMIZED : SIZE_RESTORED;
        SendMessage(hwnd, WM_SIZE, kind, MAKELPARAM(static_cast<WORD>(pos->cx), static_cast<WORD>(pos->cy)));
      }
      return 0;
    }
    default:
      return 0;
  }
}

// Runs the given procedure directly on the calling thread. This is how a replacement set with
// GWLP_WNDPROC can forward to the one it replaced.
LRESULT CallWindowProc(WNDPROC proc, HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  return proc ? proc(hwnd, message, wParam, lParam) : 0;
}
