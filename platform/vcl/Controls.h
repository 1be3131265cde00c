// Controls: TControl (bounds, alignment, visibility, colour, mouse handling), TWinControl
// (a control with its own window: handle, child controls, focus, keyboard) and
// TCustomControl (a window control that paints itself on a canvas).
//
// A TWinControl's window is a window of the platform's window layer (backed by a Qt widget
// while shown) of the class "TKinetraWindow", whose procedure hands every message to the
// control's WndProc. The handle is made when the control's parent has one (or for a
// top-level control when it is first asked for) and the control keeps its bounds and
// visibility in line with it. Exceptions raised while a message is handled go to
// Application->HandleException with the control as sender; they never leave the window
// procedure. Everything here runs on the user-interface thread.
#pragma once

#include <vector>

#include "vcl/Graphics.h"
#include "vcl/Menus.h"
#include "vcl/Messages.h"

enum TAlign { alNone, alTop, alBottom, alLeft, alRight, alClient };
KINETRA_ENUM_NAMES(TAlign, "alNone", "alTop", "alBottom", "alLeft", "alRight", "alClient");

enum TAnchorKind { akLeft, akTop, akRight, akBottom };
KINETRA_ENUM_NAMES(TAnchorKind, "akLeft", "akTop", "akRight", "akBottom");
using TAnchors = TSet<TAnchorKind>;

enum TMouseButton { mbLeft, mbRight, mbMiddle };
KINETRA_ENUM_NAMES(TMouseButton, "mbLeft", "mbRight", "mbMiddle");

enum TShiftStateFlag { ssShift, ssAlt, ssCtrl, ssLeft, ssRight, ssMiddle, ssDouble };
KINETRA_ENUM_NAMES(TShiftStateFlag, "ssShift", "ssAlt", "ssCtrl", "ssLeft", "ssRight", "ssMiddle", "ssDouble");
using TShiftState = TSet<TShiftStateFlag>;

// Element n is bit n of the style word. The framework acts on csCaptureMouse,
// csClickEvents and csDoubleClicks; the others are kept for the controls that test them.
enum TControlStyleFlag {
  csAcceptsControls,
  csCaptureMouse,
  csDesignInteractive,
  csClickEvents,
  csFramed,
  csSetCaption,
  csOpaque,
  csDoubleClicks,
  csFixedWidth,
  csFixedHeight,
  csNoDesignVisible,
  csReplicatable,
  csNoStdEvents,
  csDisplayDragImage,
  csReflector
};
KINETRA_ENUM_NAMES(TControlStyleFlag, "csAcceptsControls", "csCaptureMouse", "csDesignInteractive", "csClickEvents",
                   "csFramed", "csSetCaption", "csOpaque", "csDoubleClicks", "csFixedWidth", "csFixedHeight",
                   "csNoDesignVisible", "csReplicatable", "csNoStdEvents", "csDisplayDragImage", "csReflector");
using TControlStyle = TSet<TControlStyleFlag>;

// The mouse cursor over a control: crDefault is the window's usual cursor, crNone shows
// none.
using TCursor = int16_t;
inline constexpr TCursor crDefault = 0;
inline constexpr TCursor crNone = -1;
inline constexpr TCursor crArrow = -2;

using TMouseEvent = std::function<void(TObject* Sender, TMouseButton Button, TShiftState Shift, int X, int Y)>;
using TMouseMoveEvent = std::function<void(TObject* Sender, TShiftState Shift, int X, int Y)>;
using TKeyEvent = std::function<void(TObject* Sender, WORD& Key, TShiftState Shift)>;
using TKeyPressEvent = std::function<void(TObject* Sender, char& Key)>;

class TWinControl;

class TControl : public TComponent {
  KINETRA_CLASS(TControl, TComponent)

 public:
  explicit TControl(TComponent* owner);
  // Leaves the parent.
  ~TControl() override;

  static void Published(TPropertyTable<TControl>& t);

  TWinControl* GetParent() const { return parent_; }
  virtual void SetParent(TWinControl* parent);

  int GetLeft() const { return left_; }
  int GetTop() const { return top_; }
  int GetWidth() const { return width_; }
  int GetHeight() const { return height_; }
  void SetLeft(int v) { SetBounds(v, top_, width_, height_); }
  void SetTop(int v) { SetBounds(left_, v, width_, height_); }
  void SetWidth(int v) { SetBounds(left_, top_, v, height_); }
  void SetHeight(int v) { SetBounds(left_, top_, width_, v); }
  // Moves and sizes the control (and its window); the parent realigns its controls and a
  // size change calls Resize.
  virtual void SetBounds(int left, int top, int width, int height);
  RECT GetBoundsRect() const { return RECT{left_, top_, left_ + width_, top_ + height_}; }
  RECT GetClientRect() const { return RECT{0, 0, width_, height_}; }

  TAlign GetAlign() const { return align_; }
  void SetAlign(TAlign align);
  TAnchors GetAnchors() const { return anchors_; }
  void SetAnchors(TAnchors anchors) { anchors_ = anchors; }
  bool GetVisible() const { return visible_; }
  virtual void SetVisible(bool visible);
  bool GetEnabled() const { return enabled_; }
  virtual void SetEnabled(bool enabled);
  TColor GetColor() const { return color_; }
  virtual void SetColor(TColor color);
  bool GetShowHint() const { return showHint_; }
  void SetShowHint(bool v) { showHint_ = v; }
  const std::string& GetHint() const { return hint_; }
  void SetHint(const std::string& v) { hint_ = v; }
  TCursor GetCursor() const { return cursor_; }
  // A window control shows the cursor over its window at once.
  virtual void SetCursor(TCursor cursor) { cursor_ = cursor; }
  // Shown by the context-menu message when its AutoPopup is set.
  TPopupMenu* GetPopupMenu() const { return popupMenu_; }
  void SetPopupMenu(TPopupMenu* menu);

  TControlStyle ControlStyle;

  // Repaints the control's area.
  virtual void Invalidate();
  // Whether the mouse is captured by this control (between a button press and release).
  bool MouseCaptured() const { return captured_; }

  // The message handler: mouse messages become MouseDown/MouseMove/MouseUp, Click and
  // DblClick; the context-menu message pops up PopupMenu (result 1); size and move
  // messages update the bounds; everything else goes to DefaultHandler.
  virtual void WndProc(TMessage& message);
  virtual void DefaultHandler(TMessage& message);
  // Runs WndProc with the message and returns its result.
  LRESULT Perform(UINT msg, WPARAM wParam, LPARAM lParam);

  bool HasParent() const override { return parent_ != nullptr; }
  TComponent* GetParentComponent() const override;
  void SetParentComponent(TComponent* parent) override;
  void Notification(TComponent* component, TOperation operation) override;

  TNotifyEvent OnClick;
  TNotifyEvent OnDblClick;
  TMouseEvent OnMouseDown;
  TMouseMoveEvent OnMouseMove;
  TMouseEvent OnMouseUp;
  TNotifyEvent OnResize;

 protected:
  virtual void MouseDown(TMouseButton button, TShiftState shift, int x, int y);
  virtual void MouseMove(TShiftState shift, int x, int y);
  virtual void MouseUp(TMouseButton button, TShiftState shift, int x, int y);
  virtual void Click();
  virtual void DblClick();
  virtual void Resize();
  virtual void VisibleChanging() {}
  // Asked before every change of size for limits (0: none); the new size is kept within
  // them.
  virtual void ConstrainedResize(int& minWidth, int& minHeight, int& maxWidth, int& maxHeight);
  // The size after ConstrainedResize.
  void Constrain(int& width, int& height);

  // The bounds as last set, without touching a window.
  void UpdateBounds(int left, int top, int width, int height);

 private:
  friend class TWinControl;

  TWinControl* parent_ = nullptr;
  int left_ = 0, top_ = 0, width_ = 0, height_ = 0;
  TAlign align_ = alNone;
  TAnchors anchors_{akLeft, akTop};
  bool visible_ = true;
  bool enabled_ = true;
  TColor color_ = clWindow;
  bool showHint_ = false;
  std::string hint_;
  TPopupMenu* popupMenu_ = nullptr;
  TCursor cursor_ = crDefault;
  bool captured_ = false;
};

class TWinControl : public TControl {
  KINETRA_CLASS(TWinControl, TControl)

 public:
  explicit TWinControl(TComponent* owner);
  // Destroys the child controls' windows and its own, and frees no child control (they
  // belong to their owners); children are left without a parent.
  ~TWinControl() override;

  static void Published(TPropertyTable<TWinControl>& t);

  // The window, made on first use; EInvalidOperation "Control '<name>' has no parent
  // window" for a control that needs a parent and has none.
  HWND GetHandle();
  bool HandleAllocated() const { return handle_ != nullptr; }
  void HandleNeeded() { GetHandle(); }
  // Destroys the window (and those of the child controls); a later GetHandle remakes it.
  void DestroyHandle();
  // A window of the platform that parents this control's window when it has no parent
  // control (to embed it in a window not made by the framework).
  void SetParentWindow(HWND parent);
  HWND GetParentWindow() const { return parentWindow_; }

  int GetControlCount() const { return static_cast<int>(controls_.size()); }
  TControl* GetControl(int index) const;
  bool ContainsControl(TControl* control) const;

  bool GetTabStop() const { return tabStop_; }
  void SetTabStop(bool v);
  bool Focused();
  virtual void SetFocus();

  void SetBounds(int left, int top, int width, int height) override;
  void SetVisible(bool visible) override;
  void SetEnabled(bool enabled) override;
  void SetCursor(TCursor cursor) override;
  void Invalidate() override;
  // Lays out the aligned child controls in the client area: top, bottom, left and right
  // in that order, each in control order, then the client-aligned ones in what remains.
  void Realign();

  void WndProc(TMessage& message) override;
  void DefaultHandler(TMessage& message) override;

  void GetChildren(const std::function<void(TComponent*)>& proc, TComponent* root) override;

  TKeyEvent OnKeyDown;
  TKeyEvent OnKeyUp;
  TKeyPressEvent OnKeyPress;
  TNotifyEvent OnEnter;
  TNotifyEvent OnExit;

 protected:
  struct TCreateParams {
    std::u16string Caption;
    DWORD Style;
    DWORD ExStyle;
    int X, Y, Width, Height;
    HWND WndParent;
  };
  virtual void CreateParams(TCreateParams& params);
  // Creates the window from CreateParams, then the windows of the child controls.
  virtual void CreateWnd();
  virtual void KeyDown(WORD& key, TShiftState shift);
  virtual void KeyUp(WORD& key, TShiftState shift);
  virtual void KeyPress(char& key);
  virtual void DoEnter();
  virtual void DoExit();

 private:
  friend class TControl;
  static LRESULT WindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

  void InsertControl(TControl* control);
  void RemoveControl(TControl* control);
  // Gives the window's widget the control's cursor (Cursors.cpp).
  void ApplyCursor();

  HWND handle_ = nullptr;
  HWND parentWindow_ = nullptr;
  std::vector<TControl*> controls_;
  bool tabStop_ = false;
  bool aligning_ = false;
};

// The canvas of a window control: the paint context while the control paints, otherwise a
// context of the control's window (GetDC) made on first use and released when the canvas
// is given another context or goes.
class TControlCanvas : public TCanvas {
  KINETRA_CLASS(TControlCanvas, TCanvas)

 public:
  explicit TControlCanvas(TWinControl* control) : control_(control) {}
  ~TControlCanvas() override { SetHandle(nullptr); }

  void SetHandle(HDC dc) override;

 protected:
  void CreateHandle() override;

 private:
  TWinControl* control_;
  HWND dcWindow_ = nullptr;  // the window whose GetDC context the canvas holds
};

// A window control that paints itself: WM_PAINT runs Paint with Canvas drawing into the
// window; the background is filled with Color first.
class TCustomControl : public TWinControl {
  KINETRA_CLASS(TCustomControl, TWinControl)

 public:
  explicit TCustomControl(TComponent* owner) : TWinControl(owner), canvas_(this) {}
  ~TCustomControl() override { canvas_.SetHandle(nullptr); }

  TCanvas* GetCanvas() { return &canvas_; }
  void WndProc(TMessage& message) override;

 protected:
  virtual void Paint() {}

 private:
  TControlCanvas canvas_;
};

// The shift state carried by a mouse message's key flags.
TShiftState MouseShiftState(WPARAM keys);
