#include "win32/QtBridge.h"

#include <QApplication>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QCursor>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QThread>
#include <QTimer>
#include <QWheelEvent>
#include <QWidget>

#include <atomic>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "win32/DesktopBackground.h"
#include "win32/Overlay.h"
#include "win32/Thread.h"
#include "win32/WindowTable.h"
#include "win32/Log.h"

namespace kinetra {

namespace {

std::atomic<DWORD> uiThreadId{0};
thread_local HWND tlsPainting = nullptr;
// UI thread only: non-zero while widgets are being brought in line with records, so the
// Qt events this causes are not taken for changes made by the user.
int syncing = 0;
// UI thread only: event handlers of window widgets running now. While any runs, widgets
// are deleted later, so none is deleted under a handler (its own or a child's).
int handlers = 0;

const QEvent::Type kWakeEvent = static_cast<QEvent::Type>(QEvent::registerEventType());
const QEvent::Type kCallEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

bool HaveWidgets() {
  return qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr;
}

void ReportException(const char* where) {
  LogWrite(LogCategory("window"), LogLevel::Error, "exception escaped a window procedure (%s); ignored", where);
}

bool EmptyRect(const RECT& r) { return r.right <= r.left || r.bottom <= r.top; }

WPARAM KeyState(Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers) {
  WPARAM keys = 0;
  if (buttons & Qt::LeftButton) keys |= MK_LBUTTON;
  if (buttons & Qt::RightButton) keys |= MK_RBUTTON;
  if (buttons & Qt::MiddleButton) keys |= MK_MBUTTON;
  if (modifiers & Qt::ShiftModifier) keys |= MK_SHIFT;
  if (modifiers & Qt::ControlModifier) keys |= MK_CONTROL;
  return keys;
}

LPARAM PointParam(int x, int y) { return MAKELPARAM(static_cast<WORD>(static_cast<SHORT>(x)), static_cast<WORD>(static_cast<SHORT>(y))); }

WPARAM VirtualKey(int key) {
  if ((key >= Qt::Key_A && key <= Qt::Key_Z) || (key >= Qt::Key_0 && key <= Qt::Key_9)) return static_cast<WPARAM>(key);
  if (key >= Qt::Key_F1 && key <= Qt::Key_F24) return VK_F1 + static_cast<WPARAM>(key - Qt::Key_F1);
  switch (key) {
    case Qt::Key_Backspace: return VK_BACK;
    case Qt::Key_Tab: return VK_TAB;
    case Qt::Key_Return:
    case Qt::Key_Enter: return VK_RETURN;
    case Qt::Key_Shift: return VK_SHIFT;
    case Qt::Key_Control: return VK_CONTROL;
    case Qt::Key_Alt: return VK_MENU;
    case Qt::Key_Pause: return VK_PAUSE;
    case Qt::Key_Escape: return VK_ESCAPE;
    case Qt::Key_Space: return VK_SPACE;
    case Qt::Key_PageUp: return VK_PRIOR;
    case Qt::Key_PageDown: return VK_NEXT;
    case Qt::Key_End: return VK_END;
    case Qt::Key_Home: return VK_HOME;
    case Qt::Key_Left: return VK_LEFT;
    case Qt::Key_Up: return VK_UP;
    case Qt::Key_Right: return VK_RIGHT;
    case Qt::Key_Down: return VK_DOWN;
    case Qt::Key_Insert: return VK_INSERT;
    case Qt::Key_Delete: return VK_DELETE;
    case Qt::Key_Plus: return VK_ADD;
    case Qt::Key_Minus: return VK_SUBTRACT;
    default: return 0;
  }
}

class WindowWidget;
// UI thread only.
std::unordered_map<HWND, WindowWidget*>& Widgets() {
  static std::unordered_map<HWND, WindowWidget*> widgets;
  return widgets;
}

WindowWidget* FindWidget(HWND hwnd) {
  auto it = Widgets().find(hwnd);
  return it == Widgets().end() ? nullptr : it->second;
}

// Shows one window. Qt events on it become messages for the window's procedure.
class WindowWidget final : public QWidget {
 public:
  WindowWidget(HWND hwnd, QWidget* parent, Qt::WindowFlags flags)
      : QWidget(parent, flags), requestedFlags(flags), hwnd_(hwnd) {
    Widgets()[hwnd] = this;
    setMouseTracking(true);
    setFocusPolicy(Qt::ClickFocus);
    setAttribute(Qt::WA_OpaquePaintEvent);
  }
  ~WindowWidget() override {
    auto it = Widgets().find(hwnd_);
    if (it != Widgets().end() && it->second == this) Widgets().erase(it);
  }

  // Deletes the widget now, or once the event handlers running return.
  void Discard() {
    Widgets().erase(hwnd_);
    if (handlers > 0) {
      hide();
      deleteLater();
    } else {
      delete this;
    }
  }

  // The next paint only shows the surface (its pixels were drawn outside a Qt paint).
  bool showOnly = false;
  // The flags asked for (Qt adds hints of its own to windowFlags()).
  Qt::WindowFlags requestedFlags;

 protected:
  void paintEvent(QPaintEvent* event) override {
    Depth d(this);
    std::shared_ptr<MessageQueue> queue = QueueOf(hwnd_);
    if (!queue) return;
    if (queue->ui && queue->threadId == GetCurrentThreadId()) {
      bool paint;
      {
        std::lock_guard lock(TableMutex());
        Window* w = FindWindowLocked(hwnd_);
        if (!w) return;
        if (!showOnly) {
          const QRect r = event->rect();
          const RECT area{r.left(), r.top(), r.right() + 1, r.bottom() + 1};
          w->update = EmptyRect(w->update) ? area
                                           : RECT{std::min(w->update.left, area.left), std::min(w->update.top, area.top),
                                                  std::max(w->update.right, area.right),
                                                  std::max(w->update.bottom, area.bottom)};
          w->erase = true;
        }
        paint = !EmptyRect(w->update);
      }
      if (paint) {
        HWND saved = std::exchange(tlsPainting, hwnd_);
        Deliver(WM_PAINT, 0, 0);
        tlsPainting = saved;
      }
    }
    showOnly = false;
    std::shared_ptr<Surface> surface = SurfaceOf(hwnd_);
    if (!surface) return;
    QPainter painter(this);
    std::lock_guard lock(surface->mutex);
    const QImage& image = surface->image;
    // Where nothing was drawn yet (a new window, or a grown one before it repaints): white.
    const QRegion bare = QRegion(rect()) - QRegion(0, 0, image.width(), image.height());
    for (const QRect& r : bare) painter.fillRect(r, Qt::white);
    if (image.isNull()) return;
    const QPoint origin = mapToGlobal(QPoint(0, 0));
    const RECT area{origin.x(), origin.y(), origin.x() + image.width(), origin.y() + image.height()};
    if (OverlayMeets(area)) {
      QImage composed = image.copy();
      ComposeOverlay(composed, origin);
      painter.drawImage(0, 0, composed);
    } else {
      painter.drawImage(0, 0, image);
    }
  }

  void resizeEvent(QResizeEvent*) override { GeometryChanged(); }
  void moveEvent(QMoveEvent*) override { GeometryChanged(); }

  void mousePressEvent(QMouseEvent* e) override { Mouse(e, false); }
  void mouseReleaseEvent(QMouseEvent* e) override { Mouse(e, false); }
  void mouseDoubleClickEvent(QMouseEvent* e) override { Mouse(e, true); }
  void mouseMoveEvent(QMouseEvent* e) override { Mouse(e, false); }

  void wheelEvent(QWheelEvent* e) override {
    Depth d(this);
    const QPoint global = e->globalPosition().toPoint();
    NoteCursorPos(POINT{global.x(), global.y()});
    const SHORT delta = static_cast<SHORT>(e->angleDelta().y());
    Deliver(WM_MOUSEWHEEL, MAKEWPARAM(static_cast<WORD>(KeyState(e->buttons(), e->modifiers())), static_cast<WORD>(delta)),
            PointParam(global.x(), global.y()));
    e->accept();
  }

  void contextMenuEvent(QContextMenuEvent* e) override {
    Depth d(this);
    const LPARAM where = e->reason() == QContextMenuEvent::Keyboard ? static_cast<LPARAM>(-1)
                                                                     : PointParam(e->globalPos().x(), e->globalPos().y());
    Deliver(WM_CONTEXTMENU, reinterpret_cast<WPARAM>(hwnd_), where);
    e->accept();
  }

  void keyPressEvent(QKeyEvent* e) override {
    Depth d(this);
    const bool alt = (e->modifiers() & Qt::AltModifier) != 0;
    const WPARAM vk = VirtualKey(e->key());
    const LPARAM info = 1 | (e->isAutoRepeat() ? (1 << 30) : 0) | (alt ? (1 << 29) : 0);
    if (vk) Deliver(alt ? WM_SYSKEYDOWN : WM_KEYDOWN, vk, info);
    const QString text = e->text();
    for (QChar c : text)
      if (c.unicode() >= 0x20 || c.unicode() == '\r' || c.unicode() == '\b' || c.unicode() == '\t' || c.unicode() == 0x1B)
        Deliver(WM_CHAR, c.unicode(), info);
    e->accept();
  }

  void keyReleaseEvent(QKeyEvent* e) override {
    Depth d(this);
    const bool alt = (e->modifiers() & Qt::AltModifier) != 0;
    const WPARAM vk = VirtualKey(e->key());
    if (vk) Deliver(alt ? WM_SYSKEYUP : WM_KEYUP, vk, static_cast<LPARAM>(1 | (1u << 30) | (1u << 31)));
    e->accept();
  }

  void focusInEvent(QFocusEvent*) override {
    Depth d(this);
    if (syncing == 0 && GetFocus() != hwnd_) SetFocus(hwnd_);
  }

  void focusOutEvent(QFocusEvent* e) override {
    Depth d(this);
    if (syncing == 0 && e->reason() != Qt::PopupFocusReason && GetFocus() == hwnd_) SetFocus(nullptr);
  }

  // Minimised, maximised or restored by the user or the window system.
  void changeEvent(QEvent* e) override {
    QWidget::changeEvent(e);
    if (e->type() != QEvent::WindowStateChange || syncing > 0 || !isWindow()) return;
    Depth d(this);
    const Qt::WindowStates state = windowState();
    const DWORD bits = (state & Qt::WindowMinimized)   ? WS_MINIMIZE
                       : (state & Qt::WindowMaximized) ? WS_MAXIMIZE
                                                       : 0;
    {
      std::lock_guard lock(TableMutex());
      Window* w = FindWindowLocked(hwnd_);
      if (!w || (w->style & (WS_MINIMIZE | WS_MAXIMIZE)) == bits) return;
      w->style = (w->style & ~(WS_MINIMIZE | WS_MAXIMIZE)) | bits;
    }
    const WPARAM kind = bits == WS_MINIMIZE ? SIZE_MINIMIZED : bits == WS_MAXIMIZE ? SIZE_MAXIMIZED : SIZE_RESTORED;
    Deliver(WM_SIZE, kind, PointParam(width(), height()));
  }

  void closeEvent(QCloseEvent* e) override {
    Depth d(this);
    if (syncing > 0) return;
    Deliver(WM_SYSCOMMAND, SC_CLOSE, 0);
    // The window decides: it goes when its procedure destroyed it.
    if (IsWindow(hwnd_))
      e->ignore();
    else
      e->accept();
  }

 private:
  struct Depth {
    explicit Depth(WindowWidget*) { ++handlers; }
    ~Depth() { --handlers; }
  };

  // A message for the window: the procedure runs here for the UI thread's own windows,
  // otherwise the window's thread gets it without this thread waiting: keyboard and mouse
  // input posted to its queue, the rest as a sent message.
  LRESULT Deliver(UINT message, WPARAM wParam, LPARAM lParam) {
    std::shared_ptr<MessageQueue> queue = QueueOf(hwnd_);
    if (!queue) return 0;
    if (queue->threadId != GetCurrentThreadId()) {
      const bool input = (message >= WM_KEYFIRST && message <= WM_KEYLAST) ||
                         (message >= WM_MOUSEFIRST && message <= WM_MOUSELAST) || message == WM_CONTEXTMENU;
      if (input)
        PostMessage(hwnd_, message, wParam, lParam);
      else
        SendNotifyMessage(hwnd_, message, wParam, lParam);
      return 0;
    }
    // A modal loop started by the procedure pumps posted messages again.
    const int depth = std::exchange(queue->retrievalDepth, 0);
    LRESULT result = 0;
    try {
      result = CallProcedure(hwnd_, message, wParam, lParam);
    } catch (...) {
      ReportException("Qt event");
    }
    queue->retrievalDepth = depth;
    return result;
  }

  void Mouse(QMouseEvent* e, bool doubleClick) {
    Depth d(this);
    const QPoint global = e->globalPosition().toPoint();
    NoteCursorPos(POINT{global.x(), global.y()});
    const QPoint p = e->position().toPoint();
    UINT message = WM_MOUSEMOVE;
    if (e->type() != QEvent::MouseMove) {
      const bool down = e->type() != QEvent::MouseButtonRelease;
      bool dbl = doubleClick;
      if (dbl) {
        std::lock_guard lock(TableMutex());
        Window* w = FindWindowLocked(hwnd_);
        dbl = w && w->cls && (w->cls->style & CS_DBLCLKS);
      }
      switch (e->button()) {
        case Qt::LeftButton:
          message = !down ? WM_LBUTTONUP : dbl ? WM_LBUTTONDBLCLK : WM_LBUTTONDOWN;
          break;
        case Qt::RightButton:
          message = !down ? WM_RBUTTONUP : dbl ? WM_RBUTTONDBLCLK : WM_RBUTTONDOWN;
          break;
        case Qt::MiddleButton:
          message = !down ? WM_MBUTTONUP : dbl ? WM_MBUTTONDBLCLK : WM_MBUTTONDOWN;
          break;
        default:
          return;
      }
    }
    Deliver(message, KeyState(e->buttons(), e->modifiers()), PointParam(p.x(), p.y()));
    e->accept();
  }

  // The user (or the window system) moved or resized the widget: the record follows and
  // the window hears of it.
 public:
  void GeometryChanged() {
    if (syncing > 0) return;
    Depth d(this);
    const QRect g = geometry();
    const RECT now{g.left(), g.top(), g.left() + g.width(), g.top() + g.height()};
    RECT before;
    {
      std::lock_guard lock(TableMutex());
      Window* w = FindWindowLocked(hwnd_);
      if (!w || w->bounds == now) return;
      before = w->bounds;
      w->bounds = now;
    }
    const bool moved = now.left != before.left || now.top != before.top;
    const bool sized = (now.right - now.left) != (before.right - before.left) ||
                       (now.bottom - now.top) != (before.bottom - before.top);
    std::shared_ptr<MessageQueue> queue = QueueOf(hwnd_);
    if (!queue) return;
    if (queue->threadId == GetCurrentThreadId()) {
      WINDOWPOS pos{hwnd_, nullptr, now.left, now.top, g.width(), g.height(),
                    static_cast<UINT>(SWP_NOZORDER | SWP_NOACTIVATE | (moved ? 0 : SWP_NOMOVE) | (sized ? 0 : SWP_NOSIZE))};
      Deliver(WM_WINDOWPOSCHANGED, 0, reinterpret_cast<LPARAM>(&pos));
    } else {
      if (moved) SendNotifyMessage(hwnd_, WM_MOVE, 0, PointParam(now.left, now.top));
      if (sized) SendNotifyMessage(hwnd_, WM_SIZE, SIZE_RESTORED, PointParam(g.width(), g.height()));
    }
    if (sized) InvalidateRect(hwnd_, nullptr, TRUE);
  }

 private:
  const HWND hwnd_;
};

struct Snapshot {
  DWORD style;
  DWORD exStyle;
  HWND parent;
  HWND owner;
  bool messageOnly;
  RECT bounds;
  std::u16string title;
  std::vector<HWND> children;
  HWND above;  // the sibling just above in z order, null when topmost
};

// UI thread: brings the widget of hwnd in line with its record; creates it when the
// window is visible or `force` is set. Returns the widget or null.
WindowWidget* Apply(HWND hwnd, bool force) {
  Snapshot s;
  {
    std::lock_guard lock(TableMutex());
    Window* w = FindWindowLocked(hwnd);
    if (!w || !w->queue) {
      if (WindowWidget* widget = FindWidget(hwnd)) widget->Discard();
      return nullptr;
    }
    s = Snapshot{w->style, w->exStyle, w->parent, w->owner, w->messageOnly, w->bounds, w->title, w->children, nullptr};
    if (Window* p = w->parent ? FindWindowLocked(w->parent) : nullptr) {
      auto it = std::find(p->children.begin(), p->children.end(), hwnd);
      if (it != p->children.begin() && it != p->children.end()) s.above = *(it - 1);
    }
  }
  WindowWidget* widget = FindWidget(hwnd);
  if (s.messageOnly || (!widget && !force && !(s.style & WS_VISIBLE))) return widget;
  QWidget* parentWidget = nullptr;
  Qt::WindowFlags flags = Qt::Widget;
  if (s.parent) {
    // An existing parent widget is taken as it is: applying the parent again would come
    // back here through its loop over the children that have no widget yet.
    parentWidget = FindWidget(s.parent);
    if (!parentWidget) parentWidget = Apply(s.parent, true);
    if (!parentWidget) return nullptr;
  } else {
    parentWidget = s.owner ? FindWidget(s.owner) : nullptr;
    flags = Qt::Window;
    if (!(s.style & WS_CAPTION)) flags |= Qt::FramelessWindowHint;
    if (s.exStyle & WS_EX_TOPMOST) flags |= Qt::WindowStaysOnTopHint;
    if (s.exStyle & WS_EX_TOOLWINDOW) flags |= Qt::Tool;
  }
  // Creating the parent's widget may have created this one with it.
  widget = FindWidget(hwnd);
  const bool created = !widget;
  ++syncing;
  if (created) {
    widget = new WindowWidget(hwnd, parentWidget, flags);
  } else if (widget->parentWidget() != parentWidget || widget->requestedFlags != flags) {
    widget->setParent(parentWidget, flags);
    widget->requestedFlags = flags;
  }
  const QRect geometry(s.bounds.left, s.bounds.top, s.bounds.right - s.bounds.left, s.bounds.bottom - s.bounds.top);
  if (widget->geometry() != geometry) widget->setGeometry(geometry);
  const QString title = QString::fromUtf16(s.title.data(), static_cast<qsizetype>(s.title.size()));
  if (widget->windowTitle() != title) widget->setWindowTitle(title);
  widget->setEnabled(!(s.style & WS_DISABLED));
  if (s.parent) {
    WindowWidget* above = s.above ? FindWidget(s.above) : nullptr;
    if (above && above->parentWidget() == parentWidget)
      widget->stackUnder(above);
    else if (!s.above)
      widget->raise();
  }
  const bool visible = (s.style & WS_VISIBLE) != 0;
  if (visible && !s.parent && (s.style & WS_MINIMIZE)) {
    widget->showMinimized();
  } else if (visible && !s.parent && (s.style & WS_MAXIMIZE)) {
    widget->showMaximized();
  } else if (visible && !s.parent && (widget->windowState() & (Qt::WindowMinimized | Qt::WindowMaximized))) {
    widget->showNormal();
  } else if (widget->isHidden() == visible) {
    widget->setVisible(visible);
  }
  if (GetFocus() == hwnd && !widget->hasFocus()) widget->setFocus();
  --syncing;
  // A maximised window gets its size from the window system: the record follows.
  if (!s.parent && (s.style & WS_MAXIMIZE)) widget->GeometryChanged();
  if (created)
    for (HWND child : s.children)
      if (!FindWidget(child)) Apply(child, false);
  return widget;
}

// Counts wake events posted. Qt's posting lock is invisible to the thread sanitizer (Qt is
// not instrumented): the release after making an event and the acquire before reading one
// show it the order that lock gives.
std::atomic<uint64_t> wakesPosted{0};

class Pump final : public QObject {
 public:
  Pump() : QObject(QCoreApplication::instance()) {
    timer_.setSingleShot(true);
    timer_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer_, &QTimer::timeout, this, [this] { Run(); });
  }
  ~Pump() override;

  bool event(QEvent* e) override {
    wakesPosted.load(std::memory_order_acquire);
    if (e->type() != kWakeEvent) return QObject::event(e);
    Run();
    return true;
  }

  void Schedule(MessageClock::time_point due) {
    if (due == MessageClock::time_point::max()) {
      timer_.stop();
      return;
    }
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(due - MessageClock::now()).count();
    timer_.start(static_cast<int>(std::clamp<int64_t>(ms, 0, 1 << 30)));
  }

 private:
  void Run() { MessageQueue::Current()->Drain(); }

  QTimer timer_;
};

std::atomic<Pump*> pump{nullptr};

Pump::~Pump() { pump.store(nullptr); }

struct ScreenCache {
  std::mutex mutex;
  std::vector<RECT> screens{RECT{0, 0, 1024, 768}};
  std::vector<RECT> work{RECT{0, 0, 1024, 768}};
};

ScreenCache& Screens() {
  static ScreenCache* cache = new ScreenCache;
  return *cache;
}

RECT ToRect(const QRect& r) { return RECT{r.left(), r.top(), r.left() + r.width(), r.top() + r.height()}; }

void RefreshScreens() {
  if (!OnUiThread()) return;
  std::vector<RECT> screens, work;
  QScreen* primary = QGuiApplication::primaryScreen();
  if (primary) {
    screens.push_back(ToRect(primary->geometry()));
    work.push_back(ToRect(primary->availableGeometry()));
  }
  for (QScreen* s : QGuiApplication::screens()) {
    if (s == primary) continue;
    screens.push_back(ToRect(s->geometry()));
    work.push_back(ToRect(s->availableGeometry()));
  }
  if (screens.empty()) return;
  ScreenCache& c = Screens();
  std::lock_guard lock(c.mutex);
  c.screens = std::move(screens);
  c.work = std::move(work);
}

}  // namespace

void EnsureApplication(int& argc, char** argv) {
  if (!QCoreApplication::instance()) {
    // Lives for the rest of the process, as the UI thread's event loop does.
    static QApplication* application = new QApplication(argc, argv);
    (void)application;
  }
  if (OnUiThread()) MessageQueue::Current();
}

DWORD UiThreadId() {
  if (OnUiThread()) uiThreadId.store(GetCurrentThreadId());
  return HaveWidgets() ? uiThreadId.load() : 0;
}

bool OnUiThread() {
  QCoreApplication* app = QCoreApplication::instance();
  return app && HaveWidgets() && QThread::currentThread() == app->thread();
}

namespace {

// Functions queued for the UI thread. They travel in a queue of our own, whose lock orders
// what the posting thread wrote before the UI thread reads it; Qt only carries an empty
// wake-up event, which is not read here, as Qt's own hand-over of posted events between
// threads is invisible to race checking.
class UiCaller final : public QObject {
 public:
  void Queue(std::function<void()> fn) {
    bool wake;
    {
      std::lock_guard lock(mutex_);
      wake = queue_.empty();
      queue_.push_back(std::move(fn));
    }
    if (wake) QCoreApplication::postEvent(this, new QEvent(kCallEvent));
  }

  bool event(QEvent* e) override {
    if (OnUiThread()) RunQueued();
    return QObject::event(e);
  }

 private:
  void RunQueued() {
    std::vector<std::function<void()>> queued;
    {
      std::lock_guard lock(mutex_);
      queued.swap(queue_);
    }
    for (auto& fn : queued) fn();
  }

  std::mutex mutex_;
  std::vector<std::function<void()>> queue_;  // guarded by mutex_, in queuing order
};

// Made by the first thread that queues a function and handed to the UI thread; lives as long
// as the application.
UiCaller* Caller() {
  static UiCaller* caller = [] {
    auto* c = new UiCaller;
    c->moveToThread(QCoreApplication::instance()->thread());
    return c;
  }();
  return caller;
}

}  // namespace

void RunOnUi(std::function<void()> fn) {
  if (OnUiThread()) {
    fn();
    return;
  }
  if (!HaveWidgets()) return;
  Caller()->Queue(std::move(fn));
}

QWidget* WidgetOf(HWND hwnd) { return OnUiThread() ? FindWidget(hwnd) : nullptr; }

QWidget* EnsureWidget(HWND hwnd) { return OnUiThread() ? Apply(hwnd, true) : nullptr; }

void SyncWidget(HWND hwnd) {
  RunOnUi([hwnd] { Apply(hwnd, false); });
}

void ShowSurface(HWND hwnd, const RECT*) {
  RunOnUi([hwnd] {
    if (WindowWidget* w = FindWidget(hwnd)) {
      w->showOnly = true;
      w->update();
    }
  });
}

void RequestRepaint(HWND hwnd, const RECT* rect) {
  const QRect area = rect ? QRect(rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top) : QRect();
  RunOnUi([hwnd, area] {
    if (WindowWidget* w = FindWidget(hwnd)) {
      if (area.isNull())
        w->update();
      else
        w->update(area);
    }
  });
}

void RecomposeOverlays() {
  RunOnUi([] {
    for (auto& [hwnd, w] : Widgets()) {
      if (!w->isVisible()) continue;
      w->showOnly = true;
      w->update();
    }
  });
}

bool RepaintNow(HWND hwnd) {
  WindowWidget* w = FindWidget(hwnd);
  if (!w || !w->isVisible()) return false;
  w->repaint();
  return true;
}

HWND PaintingWindow() { return tlsPainting; }

void InstallPump() {
  uiThreadId.store(GetCurrentThreadId());
  RefreshScreens();
  if (!pump.load()) pump.store(new Pump);
}

void WakePump() {
  if (Pump* p = pump.load()) {
    auto* wake = new QEvent(kWakeEvent);
    wakesPosted.fetch_add(1, std::memory_order_release);
    QCoreApplication::postEvent(p, wake);
  }
}

void SchedulePump(std::chrono::steady_clock::time_point due) {
  if (Pump* p = pump.load()) p->Schedule(due);
}

void ProcessQtEvents(bool wait) {
  QCoreApplication::processEvents(wait ? QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents : QEventLoop::AllEvents);
}

void ExitQtLoop(int code) { QCoreApplication::exit(code); }

std::vector<RECT> ScreenRects() {
  RefreshScreens();
  ScreenCache& c = Screens();
  std::lock_guard lock(c.mutex);
  return c.screens;
}

std::vector<RECT> ScreenWorkRects() {
  RefreshScreens();
  ScreenCache& c = Screens();
  std::lock_guard lock(c.mutex);
  return c.work;
}

void ApplyCursorPos(int x, int y) {
  RunOnUi([x, y] { QCursor::setPos(x, y); });
}

void ApplyCursorHidden(bool hidden) {
  RunOnUi([hidden] {
    if (hidden)
      QGuiApplication::setOverrideCursor(QCursor(Qt::BlankCursor));
    else
      QGuiApplication::restoreOverrideCursor();
  });
}

QImage GrabScreen(const RECT& area) {
  if (!OnUiThread()) return QImage();
  QScreen* screen = QGuiApplication::primaryScreen();
  if (!screen) return QImage();
  const QRect shown(area.left, area.top, area.right - area.left, area.bottom - area.top);
  QImage grab = screen->grabWindow(0, shown.x(), shown.y(), shown.width(), shown.height()).toImage();
  grab = grab.size() == shown.size() ? grab.convertToFormat(QImage::Format_RGB32)
                                     : QImage(shown.size(), QImage::Format_RGB32);
  // Where no window covers the area, the desktop.
  QRegion bare(shown);
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->isVisible() && !w->isMinimized()) bare -= w->frameGeometry();
  PaintDesktop(grab, shown.topLeft(), bare);
  return grab;
}

}  // namespace kinetra
