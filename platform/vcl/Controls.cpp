/*
 * Gives controls their shared behaviour: message dispatch, placement, window lifetime and
 * painting. A window message enters WindowProc, which finds the control through the window's user
 * data and calls its virtual WndProc; a class handles its own messages there and hands the rest to
 * its base, down to DefaultHandler. The mouse and key methods reached this way run the matching
 * events. parent_ and controls_ describe the same link from both ends, so InsertControl and
 * RemoveControl change them together. A change of bounds, alignment or visibility leads to the
 * parent's Realign, which aligning_ keeps from re-entering itself.
 */
#include "vcl/Controls.h"
#include "vcl/Consts.h"

#include <algorithm>

#include "vcl/Forms.h"

// Translates the MK_ flags of a mouse message, so MK_SHIFT | MK_LBUTTON gives {ssShift, ssLeft}.
// Alt has no MK_ flag and is not reported. In a button-up message the flags no longer include the
// button just released.
TShiftState MouseShiftState(WPARAM keys) {
  TShiftState s;
  if (keys & MK_SHIFT) s.Include(ssShift);
  if (keys & MK_CONTROL) s.Include(ssCtrl);
  if (keys & MK_LBUTTON) s.Include(ssLeft);
  if (keys & MK_RBUTTON) s.Include(ssRight);
  if (keys & MK_MBUTTON) s.Include(ssMiddle);
  return s;
}

// --- TControl ---------------------------------------------------------------------

TControl::TControl(TComponent* owner) : TComponent(owner), ControlStyle{csCaptureMouse, csClickEvents, csDoubleClicks} {}

// By now the derived parts are gone, so the virtual call runs TControl's own SetParent, and the
// dynamic_cast in RemoveControl no longer sees a TWinControl. A window must therefore already have
// been destroyed by ~TWinControl.
TControl::~TControl() { SetParent(nullptr); }

void TControl::Published(TPropertyTable<TControl>& t) {
  t.Integer("Left", &TControl::GetLeft, &TControl::SetLeft);
  t.Integer("Top", &TControl::GetTop, &TControl::SetTop);
  t.Integer("Width", &TControl::GetWidth, &TControl::SetWidth);
  t.Integer("Height", &TControl::GetHeight, &TControl::SetHeight);
  t.Enum("Align", &TControl::GetAlign, &TControl::SetAlign, alNone);
  t.Set("Anchors", &TControl::GetAnchors, &TControl::SetAnchors, TAnchors{akLeft, akTop});
  t.Integer("Color", &TControl::GetColor, &TControl::SetColor, clWindow);
  t.Bool("Enabled", &TControl::GetEnabled, &TControl::SetEnabled, true);
  t.Bool("Visible", &TControl::GetVisible, &TControl::SetVisible, true);
  t.Bool("ShowHint", &TControl::GetShowHint, &TControl::SetShowHint, false);
  t.String("Hint", &TControl::GetHint, &TControl::SetHint);
  t.Component("PopupMenu", &TControl::GetPopupMenu, &TControl::SetPopupMenu);
  t.Integer("Cursor", &TControl::GetCursor, &TControl::SetCursor, crDefault);
  t.Event("OnClick", &TControl::OnClick);
  t.Event("OnDblClick", &TControl::OnDblClick);
  t.Event("OnMouseDown", &TControl::OnMouseDown);
  t.Event("OnMouseMove", &TControl::OnMouseMove);
  t.Event("OnMouseUp", &TControl::OnMouseUp);
  t.Event("OnResize", &TControl::OnResize);
}

// Leaves the old parent before joining the new one, so the control is never in two controls_
// lists. Null only detaches it.
void TControl::SetParent(TWinControl* parent) {
  if (parent == parent_) return;
  if (parent == this) throw EInvalidOperation("A control cannot have itself as its parent");
  if (parent_) parent_->RemoveControl(this);
  if (parent) parent->InsertControl(this);
}

TComponent* TControl::GetParentComponent() const { return parent_; }

// The menu is not owned. The free notification lets Notification clear popupMenu_ when the menu
// goes first, so no dangling pointer is left for WM_CONTEXTMENU.
void TControl::SetPopupMenu(TPopupMenu* menu) {
  if (popupMenu_) popupMenu_->RemoveFreeNotification(this);
  popupMenu_ = menu;
  if (popupMenu_) popupMenu_->FreeNotification(this);
}

void TControl::Notification(TComponent* component, TOperation operation) {
  TComponent::Notification(component, operation);
  if (operation == opRemove && component == popupMenu_) popupMenu_ = nullptr;
}

// A component that is not a TWinControl casts to null, which leaves the control without a parent.
void TControl::SetParentComponent(TComponent* parent) { SetParent(dynamic_cast<TWinControl*>(parent)); }

// Stores the bounds only: no alignment, repaint or OnResize, which are left to the caller.
// Negative sizes become 0.
void TControl::UpdateBounds(int left, int top, int width, int height) {
  left_ = left;
  top_ = top;
  width_ = std::max(width, 0);
  height_ = std::max(height, 0);
}

void TControl::ConstrainedResize(int&, int&, int&, int&) {}

// A maximum of 0 means no limit. The minimum is applied last and wins a conflict: with minW 200
// and maxW 100, a width of 150 becomes 100 and then 200.
void TControl::Constrain(int& width, int& height) {
  int minW = 0, minH = 0, maxW = 0, maxH = 0;
  ConstrainedResize(minW, minH, maxW, maxH);
  if (maxW > 0) width = std::min(width, maxW);
  if (maxH > 0) height = std::min(height, maxH);
  width = std::max(width, minW);
  height = std::max(height, minH);
}

// Calls WndProc directly, so it works without a window. Unlike in WindowProc, an exception from a
// handler reaches the caller.
LRESULT TControl::Perform(UINT msg, WPARAM wParam, LPARAM lParam) {
  TMessage m{msg, wParam, lParam, 0};
  WndProc(m);
  return m.Result;
}

void TControl::SetBounds(int left, int top, int width, int height) {
  // Constraining before the comparison makes a request that the limits turn back into the present
  // size count as no change.
  Constrain(width, height);
  bool sized = width != width_ || height != height_;
  bool moved = left != left_ || top != top_;
  if (!sized && !moved) return;
  UpdateBounds(left, top, width, height);
  if (parent_ && !parent_->aligning_) parent_->Realign();
  Invalidate();
  if (sized) Resize();
}

void TControl::SetAlign(TAlign align) {
  if (align == align_) return;
  align_ = align;
  if (parent_) parent_->Realign();
}

void TControl::SetVisible(bool visible) {
  if (visible == visible_) return;
  // Runs while visible_ still holds the old value.
  VisibleChanging();
  visible_ = visible;
  if (parent_) {
    parent_->Realign();
    parent_->Invalidate();
  }
}

void TControl::SetEnabled(bool enabled) {
  enabled_ = enabled;
  Invalidate();
}

void TControl::SetColor(TColor color) {
  if (color == color_) return;
  color_ = color;
  Invalidate();
}

// A control without its own window is drawn on its parent's, so its rectangle there is
// invalidated. HandleAllocated is asked first because GetHandle would create the window.
void TControl::Invalidate() {
  if (parent_ && parent_->HandleAllocated()) {
    RECT r = GetBoundsRect();
    InvalidateRect(parent_->GetHandle(), &r, TRUE);
  }
}

void TControl::MouseDown(TMouseButton button, TShiftState shift, int x, int y) {
  if (OnMouseDown) OnMouseDown(this, button, shift, x, y);
}

void TControl::MouseMove(TShiftState shift, int x, int y) {
  if (OnMouseMove) OnMouseMove(this, shift, x, y);
}

void TControl::MouseUp(TMouseButton button, TShiftState shift, int x, int y) {
  if (OnMouseUp) OnMouseUp(this, button, shift, x, y);
}

void TControl::Click() {
  if (OnClick) OnClick(this);
}

void TControl::DblClick() {
  if (OnDblClick) OnDblClick(this);
}

void TControl::Resize() {
  if (OnResize) OnResize(this);
}

void TControl::WndProc(TMessage& m) {
  auto button = [&](UINT msg) {
    switch (msg) {
      case WM_RBUTTONDOWN: case WM_RBUTTONUP: case WM_RBUTTONDBLCLK: return mbRight;
      case WM_MBUTTONDOWN: case WM_MBUTTONUP: case WM_MBUTTONDBLCLK: return mbMiddle;
      default: return mbLeft;
    }
  };
  // The coordinates are signed: while the mouse is captured, a point left of or above the control
  // comes as a negative number.
  const int x = GET_X_LPARAM(m.LParam), y = GET_Y_LPARAM(m.LParam);
  switch (m.Msg) {
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
    case WM_MBUTTONDOWN:
      if (ControlStyle.Contains(csCaptureMouse)) captured_ = true;
      MouseDown(button(m.Msg), MouseShiftState(m.WParam), x, y);
      m.Result = 0;
      return;
    case WM_LBUTTONDBLCLK:
    case WM_RBUTTONDBLCLK:
    case WM_MBUTTONDBLCLK:
      // Windows sends the double-click message in place of the second button-down, so MouseDown
      // has to run here too; ssDouble tells the two apart.
      MouseDown(button(m.Msg), MouseShiftState(m.WParam) + TShiftState{ssDouble}, x, y);
      if (m.Msg == WM_LBUTTONDBLCLK && ControlStyle.Contains(csDoubleClicks)) DblClick();
      m.Result = 0;
      return;
    case WM_MOUSEMOVE:
      MouseMove(MouseShiftState(m.WParam), x, y);
      m.Result = 0;
      return;
    case WM_LBUTTONUP:
    case WM_RBUTTONUP:
    case WM_MBUTTONUP: {
      captured_ = false;
      MouseUp(button(m.Msg), MouseShiftState(m.WParam), x, y);
      // Click runs after MouseUp, for the left button only, and only if the release is inside the
      // control. With width_ 100, x = 99 clicks and x = 100 does not.
      if (m.Msg == WM_LBUTTONUP && ControlStyle.Contains(csClickEvents) && x >= 0 &&
          y >= 0 && x < width_ && y < height_)
        Click();
      m.Result = 0;
      return;
    }
    case WM_CONTEXTMENU:
      if (popupMenu_ && popupMenu_->GetAutoPopup()) {
        // WM_CONTEXTMENU carries screen coordinates, unlike the other mouse messages here, so a
        // mouse position goes to Popup unconverted.
        POINT p{x, y};
        if (x == -1 && y == -1) {  // from the keyboard: the control's corner
          p = POINT{0, 0};
          if (auto* self = dynamic_cast<TWinControl*>(this); self && self->HandleAllocated())
            ClientToScreen(self->GetHandle(), &p);
        }
        popupMenu_->PopupComponent = this;
        popupMenu_->Popup(p.x, p.y);
        m.Result = 1;
        return;
      }
      // For a control with a window this reaches DefWindowProc, which passes WM_CONTEXTMENU on to
      // the parent window, so a parent's menu can still open.
      DefaultHandler(m);
      return;
    default:
      DefaultHandler(m);
  }
}

void TControl::DefaultHandler(TMessage& m) { m.Result = 0; }

// --- TWinControl ------------------------------------------------------------------

namespace {
constexpr char16_t kWindowClass[] = u"TKinetraWindow";
}  // namespace

TWinControl::TWinControl(TComponent* owner) : TControl(owner) {}

TWinControl::~TWinControl() {
  // The children are detached, not freed. Without this their parent_ would point at a destroyed
  // object.
  for (TControl* c : controls_) c->parent_ = nullptr;
  controls_.clear();
  if (handle_) {
    HWND h = handle_;
    // DestroyWindow sends messages before it returns. With the user data cleared, WindowProc gives
    // them to DefWindowProc instead of to a half-destroyed control.
    SetWindowLongPtr(h, GWLP_USERDATA, 0);
    handle_ = nullptr;
    DestroyWindow(h);
  }
}

void TWinControl::Published(TPropertyTable<TWinControl>& t) {
  t.Bool("TabStop", &TWinControl::GetTabStop, &TWinControl::SetTabStop, false);
  t.Event("OnEnter", &TWinControl::OnEnter);
  t.Event("OnExit", &TWinControl::OnExit);
  t.Event("OnKeyDown", &TWinControl::OnKeyDown);
  t.Event("OnKeyPress", &TWinControl::OnKeyPress);
  t.Event("OnKeyUp", &TWinControl::OnKeyUp);
}

TControl* TWinControl::GetControl(int index) const {
  if (index < 0 || index >= GetControlCount()) throw EListError(Format(SListIndexError, index));
  return controls_[static_cast<size_t>(index)];
}

// True for the control itself as well as for its descendants; false for null.
bool TWinControl::ContainsControl(TControl* control) const {
  for (TControl* c = control; c; c = c->parent_)
    if (c == this) return true;
  return false;
}

void TWinControl::InsertControl(TControl* control) {
  controls_.push_back(control);
  control->parent_ = this;
  // If this control has no window yet, nothing is created here; its CreateWnd makes the children's
  // windows later.
  if (auto* w = dynamic_cast<TWinControl*>(control); w && handle_) {
    if (w->handle_)
      ::SetParent(w->handle_, handle_);
    else
      w->CreateWnd();
  }
  Realign();
  control->Invalidate();
}

void TWinControl::RemoveControl(TControl* control) {
  // Must come before parent_ is cleared, since TControl::Invalidate reaches the window through it.
  control->Invalidate();
  std::erase(controls_, control);
  control->parent_ = nullptr;
  if (auto* w = dynamic_cast<TWinControl*>(control)) w->DestroyHandle();
  Realign();
}

void TWinControl::SetTabStop(bool v) {
  tabStop_ = v;
  if (handle_) {
    DWORD style = static_cast<DWORD>(GetWindowLong(handle_, GWL_STYLE));
    SetWindowLong(handle_, GWL_STYLE, static_cast<LONG>(v ? style | WS_TABSTOP : style & ~WS_TABSTOP));
  }
}

bool TWinControl::Focused() { return handle_ && GetFocus() == handle_; }

void TWinControl::SetFocus() { ::SetFocus(GetHandle()); }

void TWinControl::CreateParams(TCreateParams& p) {
  p.Caption.clear();
  p.Style = WS_CHILD | WS_CLIPSIBLINGS | WS_CLIPCHILDREN;
  if (GetVisible()) p.Style |= WS_VISIBLE;
  if (!GetEnabled()) p.Style |= WS_DISABLED;
  if (tabStop_) p.Style |= WS_TABSTOP;
  p.ExStyle = 0;
  p.X = GetLeft();
  p.Y = GetTop();
  p.Width = GetWidth();
  p.Height = GetHeight();
  // The parent control takes precedence; parentWindow_ counts only when there is none.
  p.WndParent = GetParent() ? GetParent()->GetHandle() : parentWindow_;
  if (!p.WndParent)
    throw EInvalidOperation("Control '" + (GetName().empty() ? ClassName() : GetName()) + "' has no parent window");
}

LRESULT TWinControl::WindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  // WM_NCCREATE brings the `this` given to CreateWindowEx. handle_ is set at once because the
  // message goes on to DefaultHandler, which returns 0 without a handle, and a 0 here would make
  // CreateWindowEx fail.
  if (msg == WM_NCCREATE) {
    auto* control = static_cast<TWinControl*>(reinterpret_cast<CREATESTRUCT*>(lParam)->lpCreateParams);
    SetWindowLongPtr(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(control));
    control->handle_ = hwnd;
  }
  auto* control = reinterpret_cast<TWinControl*>(GetWindowLongPtr(hwnd, GWLP_USERDATA));
  // Covers messages that come before WM_NCCREATE or after the link has been cut.
  if (!control) return DefWindowProc(hwnd, msg, wParam, lParam);
  // The last message a window gets. Clearing handle_ here also covers a window destroyed along
  // with its parent's.
  if (msg == WM_NCDESTROY) {
    SetWindowLongPtr(hwnd, GWLP_USERDATA, 0);
    control->handle_ = nullptr;
    return DefWindowProc(hwnd, msg, wParam, lParam);
  }
  TMessage m{msg, wParam, lParam, 0};
  try {
    control->WndProc(m);
  } catch (...) {
    // An exception must not pass through the system code that called this procedure, so it ends
    // here and the message returns 0.
    Application->HandleException(control);
    return 0;
  }
  return m.Result;
}

void TWinControl::CreateWnd() {
  // The static initialiser registers the shared window class once, on the first window created.
  static const bool registered = [] {
    WNDCLASS wc{};
    // Without CS_DBLCLKS Windows would send no double-click messages.
    wc.style = CS_DBLCLKS;
    wc.lpfnWndProc = &TWinControl::WindowProc;
    wc.lpszClassName = kWindowClass;
    return ::RegisterClass(&wc) != 0;
  }();
  (void)registered;
  TCreateParams p;
  CreateParams(p);
  HWND h = CreateWindowEx(p.ExStyle, kWindowClass, p.Caption.c_str(), p.Style, p.X, p.Y, p.Width, p.Height,
                          p.WndParent, nullptr, nullptr, this);
  if (!h) throw EOutOfResources("Error creating window for " + ClassName());
  handle_ = h;
  if (GetCursor() != crDefault) ApplyCursor();
  // Children added before this window existed get theirs now. The loop runs over a copy, so
  // changes to controls_ during creation do not disturb it.
  for (TControl* c : std::vector<TControl*>(controls_))
    if (auto* w = dynamic_cast<TWinControl*>(c); w && !w->handle_) w->CreateWnd();
}

HWND TWinControl::GetHandle() {
  if (!handle_) CreateWnd();
  return handle_;
}

void TWinControl::DestroyHandle() {
  if (!handle_) return;
  DestroyWindow(handle_);  // WM_NCDESTROY clears the handles of this and the child controls
  handle_ = nullptr;
}

void TWinControl::SetParentWindow(HWND parent) {
  parentWindow_ = parent;
  if (handle_ && !GetParent()) ::SetParent(handle_, parent);
}

void TWinControl::SetBounds(int left, int top, int width, int height) {
  Constrain(width, height);
  bool sized = width != GetWidth() || height != GetHeight();
  bool moved = left != GetLeft() || top != GetTop();
  if (!sized && !moved) return;
  // The new size is stored before MoveWindow, which sends WM_SIZE before returning. When that
  // message reports the same size, WndProc skips its own Realign and Resize, so they run once,
  // below.
  UpdateBounds(left, top, width, height);
  if (handle_) MoveWindow(handle_, GetLeft(), GetTop(), GetWidth(), GetHeight(), TRUE);
  if (GetParent() && !GetParent()->aligning_) GetParent()->Realign();
  if (sized) {
    Realign();
    Resize();
  }
}

void TWinControl::SetVisible(bool visible) {
  if (visible == GetVisible()) return;
  // The base call updates the flag and realigns the parent first, so a control being shown appears
  // in its final place.
  TControl::SetVisible(visible);
  if (handle_) ShowWindow(handle_, visible ? SW_SHOW : SW_HIDE);
}

void TWinControl::SetEnabled(bool enabled) {
  TControl::SetEnabled(enabled);
  if (handle_) EnableWindow(handle_, enabled ? TRUE : FALSE);
}

void TWinControl::Invalidate() {
  if (handle_) InvalidateRect(handle_, nullptr, TRUE);
}

void TWinControl::Realign() {
  if (aligning_) return;
  aligning_ = true;
  // Resets the flag on the way out even if a handler throws; otherwise the control would never
  // align its children again.
  struct Reset {
    bool& flag;
    ~Reset() { flag = false; }
  } reset{aligning_};
  RECT r = GetClientRect();
  auto place = [](TControl* c, int l, int t, int w, int h) { c->SetBounds(l, t, std::max(w, 0), std::max(h, 0)); };
  // Each placed control takes its strip from r and alClient gets the rest. In a 300 by 200 area, a
  // top control 30 high, a bottom one 20 high and a left one 50 wide leave the client control 250
  // by 150 at (50, 30). Controls with the same alignment stack in list order; hidden and alNone
  // ones are passed over.
  for (TAlign a : {alTop, alBottom, alLeft, alRight, alClient}) {
    for (TControl* c : std::vector<TControl*>(controls_)) {
      if (c->GetAlign() != a || !c->GetVisible()) continue;
      int w = r.right - r.left, h = r.bottom - r.top;
      switch (a) {
        case alTop:
          place(c, r.left, r.top, w, c->GetHeight());
          // The height is read back after placing because the control's own limits may have
          // changed it.
          r.top += c->GetHeight();
          break;
        case alBottom:
          place(c, r.left, r.bottom - c->GetHeight(), w, c->GetHeight());
          r.bottom -= c->GetHeight();
          break;
        case alLeft:
          place(c, r.left, r.top, c->GetWidth(), h);
          r.left += c->GetWidth();
          break;
        case alRight:
          place(c, r.right - c->GetWidth(), r.top, c->GetWidth(), h);
          r.right -= c->GetWidth();
          break;
        default:
          place(c, r.left, r.top, w, h);
      }
    }
  }
}

void TWinControl::KeyDown(WORD& key, TShiftState shift) {
  if (OnKeyDown) OnKeyDown(this, key, shift);
}

void TWinControl::KeyUp(WORD& key, TShiftState shift) {
  if (OnKeyUp) OnKeyUp(this, key, shift);
}

void TWinControl::KeyPress(char& key) {
  if (OnKeyPress) OnKeyPress(this, key);
}

void TWinControl::DoEnter() {
  if (OnEnter) OnEnter(this);
}

void TWinControl::DoExit() {
  if (OnExit) OnExit(this);
}

void TWinControl::WndProc(TMessage& m) {
  switch (m.Msg) {
    case WM_SIZE: {
      int w = LOWORD(static_cast<DWORD_PTR>(m.LParam)), h = HIWORD(static_cast<DWORD_PTR>(m.LParam));
      // Differs when the size was changed from outside SetBounds, for example by the system; the
      // stored bounds and the children then catch up here.
      if (w != GetWidth() || h != GetHeight()) {
        UpdateBounds(GetLeft(), GetTop(), w, h);
        Realign();
        Resize();
      }
      DefaultHandler(m);
      return;
    }
    case WM_MOVE:
      if (!GetParent()) UpdateBounds(GET_X_LPARAM(m.LParam), GET_Y_LPARAM(m.LParam), GetWidth(), GetHeight());
      DefaultHandler(m);
      return;
    case WM_SETFOCUS:
      DoEnter();
      DefaultHandler(m);
      return;
    case WM_KILLFOCUS:
      DoExit();
      DefaultHandler(m);
      return;
    case WM_KEYDOWN:
    case WM_KEYUP: {
      WORD key = static_cast<WORD>(m.WParam);
      m.Msg == WM_KEYDOWN ? KeyDown(key, {}) : KeyUp(key, {});
      // The handlers get key by reference, and setting it to 0 consumes the key: default
      // processing is skipped and the result stays 0.
      if (key) DefaultHandler(m);
      return;
    }
    case WM_CHAR: {
      // KeyPress takes a single char, so codes from 128 up arrive as '?'. The default handler
      // still gets the original code.
      char key = m.WParam < 128 ? static_cast<char>(m.WParam) : '?';
      KeyPress(key);
      if (key) DefaultHandler(m);
      return;
    }
    case WM_LBUTTONDOWN:
      // SetFocus sends WM_SETFOCUS before it returns, so OnEnter runs before OnMouseDown.
      if (tabStop_ && handle_ && GetFocus() != handle_) ::SetFocus(handle_);
      TControl::WndProc(m);
      return;
    default:
      TControl::WndProc(m);
  }
}

void TWinControl::DefaultHandler(TMessage& m) {
  m.Result = handle_ ? DefWindowProc(handle_, m.Msg, m.WParam, m.LParam) : 0;
}

void TWinControl::GetChildren(const std::function<void(TComponent*)>& proc, TComponent* root) {
  TComponent::GetChildren(proc, root);
  // Only children owned by root are passed on, from a copy so that proc may change the list.
  for (TControl* c : std::vector<TControl*>(controls_))
    if (c->GetOwner() == root) proc(c);
}

// --- TControlCanvas ---------------------------------------------------------------

void TControlCanvas::SetHandle(HDC dc) {
  // dcWindow_ is set only for a DC obtained by CreateHandle, which must go back through ReleaseDC.
  // A DC passed in, such as the one from BeginPaint, belongs to the caller and is merely dropped.
  if (dcWindow_) {
    HDC held = TCanvas::GetHandle();
    // Detached before the release, so the canvas never holds a DC that has been given back.
    TCanvas::SetHandle(nullptr);
    if (IsWindow(dcWindow_)) ReleaseDC(dcWindow_, held);
    dcWindow_ = nullptr;
  }
  TCanvas::SetHandle(dc);
}

void TControlCanvas::CreateHandle() {
  HWND wnd = control_->GetHandle();
  // Calls the base version because the DC is not yet marked as borrowed; setting dcWindow_
  // afterwards makes the next SetHandle release it.
  TCanvas::SetHandle(GetDC(wnd));
  dcWindow_ = wnd;
}

// --- TCustomControl ---------------------------------------------------------------

void TCustomControl::WndProc(TMessage& m) {
  switch (m.Msg) {
    case WM_DESTROY:
      // Gives back a borrowed DC while the window still exists.
      canvas_.SetHandle(nullptr);
      TWinControl::WndProc(m);
      return;
    case WM_ERASEBKGND: {
      TCanvas dc;
      dc.SetHandle(reinterpret_cast<HDC>(m.WParam));
      dc.BrushColor = GetColor();
      if (dc.HandleAllocated()) dc.FillRect(GetClientRect());
      // The DC belongs to the message, so the temporary canvas lets go of it before being
      // destroyed.
      dc.SetHandle(nullptr);
      // Nonzero tells Windows that the background has been erased.
      m.Result = 1;
      return;
    }
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(GetHandle(), &ps);
      canvas_.SetHandle(dc);
      // Ends the painting even if Paint throws. Without EndPaint the BeginPaint call would stay
      // unmatched, and canvas_ would keep a DC that is no longer valid.
      struct End {
        TCustomControl* self;
        PAINTSTRUCT& ps;
        ~End() {
          self->canvas_.SetHandle(nullptr);
          EndPaint(self->GetHandle(), &ps);
        }
      } end{this, ps};
      Paint();
      m.Result = 0;
      return;
    }
    default:
      TWinControl::WndProc(m);
  }
}
