/*
 * Runs top-level windows on one thread's message queue. A form keeps its settings in fields that
 * CreateParams reads when the window is made, and the setters push later changes to a live window.
 * Messages go from HandleMessage through ProcessMessage to a form's WndProc, which turns WM_CLOSE
 * into a call of Close; ShowModal turns the same loop itself, and there Close only leaves a result
 * for it to find. The screen object rebuilds its monitor list before answering a query.
 */
#include "vcl/Forms.h"

#include <algorithm>

#include "vcl/Consts.h"
#include "win32/Log.h"
#include "win32/Unicode.h"

// --- TForm ------------------------------------------------------------------------

namespace {
// Posted by Close with caFree: the form frees itself once the current message is done.
constexpr UINT CM_RELEASE = WM_USER + 0x0F00;
}  // namespace

TForm::TForm(TComponent* owner) : TCustomControl(owner) {
  SetVisible(false);
  SetColor(clBtnFace);
  SetBounds(0, 0, 320, 240);
}

// The value closing each Enum entry equals that field's initializer in the class, so the two have
// to change together.
void TForm::Published(TPropertyTable<TForm>& t) {
  t.String("Caption", &TForm::GetCaption, &TForm::SetCaption);
  t.Enum("BorderStyle", &TForm::GetBorderStyle, &TForm::SetBorderStyle, bsSizeable);
  t.Enum("FormStyle", &TForm::GetFormStyle, &TForm::SetFormStyle, fsNormal);
  t.Enum("DefaultMonitor", &TForm::GetDefaultMonitor, &TForm::SetDefaultMonitor, dmActiveForm);
  t.Event("OnCloseQuery", &TForm::OnCloseQuery);
  t.Event("OnClose", &TForm::OnClose);
}

DWORD TForm::WindowStyle() const {
  // SetBorderStyle writes this value over the whole style of a live window, so the visible bit has
  // to be included or a showing form would lose it.
  DWORD style = WS_CLIPCHILDREN | (GetVisible() ? WS_VISIBLE : 0);
  switch (borderStyle_) {
    case bsNone: return style | WS_POPUP;
    case bsSingle:
    case bsToolWindow: return style | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
    case bsDialog: return style | WS_CAPTION | WS_SYSMENU | WS_DLGFRAME;
    default: return style | WS_OVERLAPPEDWINDOW;
  }
}

DWORD TForm::WindowExStyle() const {
  DWORD ex = borderStyle_ == bsToolWindow || borderStyle_ == bsSizeToolWin ? WS_EX_TOOLWINDOW : WS_EX_APPWINDOW;
  if (formStyle_ == fsStayOnTop) ex |= WS_EX_TOPMOST;
  return ex;
}

void TForm::SetBorderStyle(TFormBorderStyle style) {
  borderStyle_ = style;
  if (HandleAllocated()) {
    SetWindowLong(GetHandle(), GWL_STYLE, static_cast<LONG>(WindowStyle()));
    SetWindowLong(GetHandle(), GWL_EXSTYLE, static_cast<LONG>(WindowExStyle()));
  }
}

void TForm::SetFormStyle(TFormStyle style) {
  formStyle_ = style;
  if (HandleAllocated()) {
    SetWindowLong(GetHandle(), GWL_EXSTYLE, static_cast<LONG>(WindowExStyle()));
    // Windows ignores a change of WS_EX_TOPMOST made through SetWindowLong; only SetWindowPos
    // moves a live window into or out of the topmost group. The flags keep its place, size and
    // activation as they are.
    SetWindowPos(GetHandle(), style == fsStayOnTop ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0,
                 SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  }
}

void TForm::SetCaption(const std::string& caption) {
  caption_ = caption;
  if (HandleAllocated()) SetWindowText(GetHandle(), kinetra::Utf8ToUtf16(caption).c_str());
}

void TForm::CreateParams(TCreateParams& p) {
  p.Caption = kinetra::Utf8ToUtf16(caption_);
  p.Style = WindowStyle();
  p.ExStyle = WindowExStyle();
  p.X = GetLeft();
  p.Y = GetTop();
  p.Width = GetWidth();
  p.Height = GetHeight();
  p.WndParent = GetParentWindow();
}

void TForm::Show() {
  if (defaultMonitor_ != dmDesktop) {
    const RECT bounds = GetBoundsRect();
    // Null means the bounds touch no monitor. With a single 1920 x 1080 display, a form at left
    // 2500 moves to the corner of the work area and keeps its size. This comes before
    // HandleNeeded, so a new window is created at the corrected place.
    if (!MonitorFromRect(&bounds, MONITOR_DEFAULTTONULL)) {
      MONITORINFO info{};
      info.cbSize = sizeof info;
      GetMonitorInfo(MonitorFromRect(&bounds, MONITOR_DEFAULTTOPRIMARY), &info);
      SetBounds(info.rcWork.left, info.rcWork.top, GetWidth(), GetHeight());
    }
  }
  HandleNeeded();
  SetVisible(true);
}

void TForm::Hide() { SetVisible(false); }

void TForm::Close() {
  if (modal_) {  // ShowModal asks OnCloseQuery and hides the form once it sees the result
    if (modalResult_ == mrNone) modalResult_ = mrCancel;
    return;
  }
  bool canClose = true;
  if (OnCloseQuery) OnCloseQuery(this, canClose);
  if (!canClose) return;
  TCloseAction action = caHide;
  if (OnClose) OnClose(this, action);
  if (action == caHide) Hide();
  // Posting instead of deleting here lets the handlers now running on this form return before it
  // goes away.
  if (action == caFree && HandleAllocated()) PostMessage(GetHandle(), CM_RELEASE, 0, 0);
}

TModalResult TForm::ShowModal() {
  if (GetVisible() || modal_) throw EInvalidOperation("Cannot make a visible window modal");
  modalResult_ = mrNone;
  modal_ = true;
  // A destructor does the cleanup so that the form is hidden and can be shown again even when an
  // exception leaves the loop, for instance from OnCloseQuery.
  struct Reset {
    TForm* self;
    ~Reset() {
      self->modal_ = false;
      self->Hide();
    }
  } reset{this};
  Show();
  while (!Application->GetTerminated()) {
    Application->HandleMessage();
    if (modalResult_ == mrNone) continue;
    bool canClose = true;
    if (OnCloseQuery) OnCloseQuery(this, canClose);
    if (canClose) break;
    // The close was refused: without this reset the next turn would ask OnCloseQuery again
    // although nobody had set a new result.
    modalResult_ = mrNone;
  }
  // When the application terminates first, the loop ends without asking OnCloseQuery and the
  // result can still be mrNone.
  return modalResult_;
}

TForm* GetParentForm(TControl* control) {
  while (control && !dynamic_cast<TForm*>(control)) control = control->GetParent();
  // The loop stops only at null or at a TForm, so the unchecked cast holds for both.
  return static_cast<TForm*>(control);
}

void TForm::WndProc(TMessage& m) {
  switch (m.Msg) {
    case WM_CLOSE:
      Close();
      // WM_CLOSE is not passed on, because the default window procedure would destroy the window
      // whatever Close decided.
      m.Result = 0;
      return;
    case CM_RELEASE:
      // No member may be touched after this, so the case returns at once.
      delete this;
      return;
    default:
      TCustomControl::WndProc(m);
  }
}

// --- TApplication -----------------------------------------------------------------

TApplication::TApplication(TComponent* owner) : TComponent(owner) {}

// Takes at most one message and returns false only for an empty queue. WM_QUIT belongs to no
// window, so it sets the flag instead of being dispatched, and counts as handled.
bool TApplication::ProcessMessage() {
  MSG msg;
  if (!PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) return false;
  if (msg.message == WM_QUIT) {
    terminated_ = true;
    return true;
  }
  TranslateMessage(&msg);
  DispatchMessage(&msg);
  return true;
}

void TApplication::Idle() {
  bool done = true;
  try {
    if (OnIdle) OnIdle(this, done);
  } catch (...) {
    HandleException(this);
  }
  // Blocks until a message arrives. If OnIdle called Terminate, the wait is skipped and the loop
  // sees the flag at once.
  if (done && !terminated_) WaitMessage();
}

void TApplication::HandleMessage() {
  if (!ProcessMessage()) Idle();
}

void TApplication::ProcessMessages() {
  while (ProcessMessage()) {
  }
}

void TApplication::Run() {
  while (!terminated_) HandleMessage();
}

void TApplication::Terminate() {
  // The flag ends Run and ShowModal at their next test; the posted WM_QUIT wakes a thread that is
  // waiting for messages.
  terminated_ = true;
  PostQuitMessage(0);
}

void TApplication::ShowException(const std::exception& e) {
  kinetra::LogText(kinetra::LogCategory("application"), kinetra::LogLevel::Error, e.what());
}

void TApplication::HandleException(TObject* sender) {
  std::exception_ptr current = std::current_exception();
  if (!current) return;
  try {
    // Throwing the exception again is how its type is recovered. Only those derived from
    // std::exception reach OnException; others go straight to ShowException with a fixed text.
    std::rethrow_exception(current);
  } catch (const std::exception& e) {
    try {
      if (OnException)
        OnException(sender, e);
      else
        ShowException(e);
    } catch (const std::exception& inner) {
      ShowException(inner);
    } catch (...) {
      ShowException(std::runtime_error("Unknown exception in the exception handler"));
    }
  } catch (...) {
    ShowException(std::runtime_error("Unknown exception"));
  }
}

// --- TScreen ----------------------------------------------------------------------

void TScreen::Refresh() {
  std::vector<HMONITOR> handles;
  EnumDisplayMonitors(
      nullptr, nullptr,
      [](HMONITOR m, HDC, RECT*, LPARAM data) -> BOOL {
        reinterpret_cast<std::vector<HMONITOR>*>(data)->push_back(m);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&handles));
  std::vector<std::unique_ptr<TMonitor>> next;
  for (HMONITOR h : handles) {
    std::unique_ptr<TMonitor> m;
    // A known display keeps its TMonitor, so pointers handed out earlier stay valid. Moving it out
    // leaves a null slot in the old list, which the later searches must skip.
    for (auto& old : monitors_)
      if (old && old->handle_ == h) m = std::move(old);
    if (!m) m = std::make_unique<TMonitor>();
    MONITORINFO info{};
    info.cbSize = sizeof info;
    GetMonitorInfo(h, &info);
    m->handle_ = h;
    m->num_ = static_cast<int>(next.size());
    m->primary_ = (info.dwFlags & MONITORINFOF_PRIMARY) != 0;
    m->bounds_ = info.rcMonitor;
    m->work_ = info.rcWork;
    next.push_back(std::move(m));
  }
  // Monitors not carried over are destroyed here, and pointers to them end with them.
  monitors_ = std::move(next);
}

// Searches the list as it stands; the caller refreshes it first.
TMonitor* TScreen::Find(HMONITOR handle) {
  for (auto& m : monitors_)
    if (m->handle_ == handle) return m.get();
  return nullptr;
}

int TScreen::GetMonitorCount() {
  Refresh();
  return static_cast<int>(monitors_.size());
}

TMonitor* TScreen::GetMonitor(int index) {
  Refresh();
  if (index < 0 || index >= static_cast<int>(monitors_.size()))
    throw EListError(Format(SListIndexError, index));
  return monitors_[static_cast<size_t>(index)].get();
}

TMonitor* TScreen::GetPrimaryMonitor() {
  Refresh();
  for (auto& m : monitors_)
    if (m->primary_) return m.get();
  return monitors_.empty() ? nullptr : monitors_.front().get();
}

TMonitor* TScreen::MonitorFromWindow(HWND window, TMonitorDefaultTo defaultTo) {
  Refresh();
  DWORD flags = defaultTo == mdNull ? MONITOR_DEFAULTTONULL
                : defaultTo == mdPrimary ? MONITOR_DEFAULTTOPRIMARY
                                         : MONITOR_DEFAULTTONEAREST;
  HMONITOR h = ::MonitorFromWindow(window, flags);
  return h ? Find(h) : nullptr;
}

int TScreen::GetWidth() {
  TMonitor* m = GetPrimaryMonitor();
  return m ? m->GetWidth() : 0;
}

int TScreen::GetHeight() {
  TMonitor* m = GetPrimaryMonitor();
  return m ? m->GetHeight() : 0;
}

RECT TScreen::GetDesktopRect() {
  Refresh();
  RECT r{};
  // The first monitor sets the rectangle, since starting from zeros would pull the point 0,0 into
  // the result. Two 1920 x 1080 displays with the second on the left give left -1920 and right
  // 1920.
  bool first = true;
  for (auto& m : monitors_) {
    RECT b = m->bounds_;
    if (first) {
      r = b;
      first = false;
    } else {
      r = RECT{std::min(r.left, b.left), std::min(r.top, b.top), std::max(r.right, b.right),
               std::max(r.bottom, b.bottom)};
    }
  }
  return r;
}

namespace {
TApplication theApplication(nullptr);
TScreen theScreen(nullptr);
}  // namespace

// The pointers refer to static objects, which must not be deleted.
TApplication* Application = &theApplication;
TScreen* Screen = &theScreen;
