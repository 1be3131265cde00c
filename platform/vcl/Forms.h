// Forms (top-level windows that own and parent the components of a form) and the
// application object: the message loop, idle processing and the central exception
// handler. User-interface thread only.
#pragma once

#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "vcl/Controls.h"

enum TFormBorderStyle { bsNone, bsSingle, bsSizeable, bsDialog, bsToolWindow, bsSizeToolWin };
KINETRA_ENUM_NAMES(TFormBorderStyle, "bsNone", "bsSingle", "bsSizeable", "bsDialog", "bsToolWindow",
                   "bsSizeToolWin");

enum TFormStyle { fsNormal, fsStayOnTop };
KINETRA_ENUM_NAMES(TFormStyle, "fsNormal", "fsStayOnTop");

// Where a form is shown: dmDesktop anywhere on the desktop as its bounds say; the others
// bring a form that lies on no monitor onto the primary one.
enum TDefaultMonitor { dmDesktop, dmPrimary, dmMainForm, dmActiveForm };
KINETRA_ENUM_NAMES(TDefaultMonitor, "dmDesktop", "dmPrimary", "dmMainForm", "dmActiveForm");

// The result a modal form ends with; mrNone keeps it open.
using TModalResult = int;
inline constexpr TModalResult mrNone = 0, mrOk = 1, mrCancel = 2, mrAbort = 3, mrRetry = 4, mrIgnore = 5,
                              mrYes = 6, mrNo = 7;

class TForm : public TCustomControl {
  KINETRA_CLASS(TForm, TCustomControl)

 public:
  explicit TForm(TComponent* owner);

  static void Published(TPropertyTable<TForm>& t);

  const std::string& GetCaption() const { return caption_; }
  void SetCaption(const std::string& caption);
  // bsNone: a window without caption or frame; the others have a caption.
  TFormBorderStyle GetBorderStyle() const { return borderStyle_; }
  void SetBorderStyle(TFormBorderStyle style);
  // fsStayOnTop keeps the window above the normal ones.
  TFormStyle GetFormStyle() const { return formStyle_; }
  void SetFormStyle(TFormStyle style);
  TDefaultMonitor GetDefaultMonitor() const { return defaultMonitor_; }
  void SetDefaultMonitor(TDefaultMonitor value) { defaultMonitor_ = value; }

  // Makes the window and shows it; Hide hides it.
  void Show();
  void Hide();
  // Closes the form unless OnCloseQuery clears CanClose; then OnClose decides (caHide by
  // default hides it, caFree frees it once the current message is handled, caNone keeps it).
  // A form shown by ShowModal instead ends it with mrCancel.
  void Close();
  // Shows the form and handles messages until ModalResult is set (by a button, by
  // SetModalResult or by closing the form, which gives mrCancel) and OnCloseQuery allows
  // closing; then hides the form and returns the result. EInvalidOperation "Cannot make a
  // visible window modal" when the form is already showing.
  TModalResult ShowModal();
  TModalResult GetModalResult() const { return modalResult_; }
  void SetModalResult(TModalResult value) { modalResult_ = value; }

  enum TCloseAction { caNone, caHide, caFree };
  std::function<void(TObject* Sender, bool& CanClose)> OnCloseQuery;
  std::function<void(TObject* Sender, TCloseAction& Action)> OnClose;

  void WndProc(TMessage& message) override;

 protected:
  void CreateParams(TCreateParams& params) override;

 private:
  DWORD WindowStyle() const;
  DWORD WindowExStyle() const;

  std::string caption_;
  TFormBorderStyle borderStyle_ = bsSizeable;
  TFormStyle formStyle_ = fsNormal;
  TDefaultMonitor defaultMonitor_ = dmActiveForm;
  TModalResult modalResult_ = mrNone;
  bool modal_ = false;
};

// The form a control sits on (the control itself when it is a form), or null.
TForm* GetParentForm(TControl* control);

class TApplication : public TComponent {
  KINETRA_CLASS(TApplication, TComponent)

 public:
  explicit TApplication(TComponent* owner);

  // Handles messages until Terminate: each turn handles one message or, when none is
  // waiting, runs idle processing and waits for the next.
  void Run();
  // Handles every message waiting now and returns.
  void ProcessMessages();
  // One turn of Run.
  void HandleMessage();
  // Ends Run (posts WM_QUIT).
  void Terminate();
  bool GetTerminated() const { return terminated_; }

  // Call from inside a catch block: hands the exception being handled to OnException, or
  // to ShowException when there is no handler. An exception leaving the handler is shown
  // and swallowed.
  void HandleException(TObject* sender);
  // Writes the message to the standard error stream.
  void ShowException(const std::exception& e);

  // The central exception handler; replaceable.
  std::function<void(TObject* Sender, const std::exception& E)> OnException;
  // Called when the queue is empty; Done (initially true) false asks to be called again
  // without waiting for a message.
  std::function<void(TObject* Sender, bool& Done)> OnIdle;

 private:
  bool ProcessMessage();
  void Idle();

  bool terminated_ = false;
};

// The process's application object.
extern TApplication* Application;

// One display, as the platform's monitor functions describe it.
class TMonitor : public TObject {
  KINETRA_CLASS(TMonitor, TObject)

 public:
  TMonitor() = default;

  HMONITOR GetHandle() const { return handle_; }
  int GetMonitorNum() const { return num_; }
  bool GetPrimary() const { return primary_; }
  RECT GetBoundsRect() const { return bounds_; }
  RECT GetWorkareaRect() const { return work_; }
  int GetLeft() const { return bounds_.left; }
  int GetTop() const { return bounds_.top; }
  int GetWidth() const { return bounds_.right - bounds_.left; }
  int GetHeight() const { return bounds_.bottom - bounds_.top; }

 private:
  friend class TScreen;
  HMONITOR handle_ = nullptr;
  int num_ = 0;
  bool primary_ = false;
  RECT bounds_{}, work_{};
};

enum TMonitorDefaultTo { mdNearest, mdNull, mdPrimary };

// The displays. The list is read again on every call; a TMonitor stays the same object as
// long as its display exists.
class TScreen : public TComponent {
  KINETRA_CLASS(TScreen, TComponent)

 public:
  explicit TScreen(TComponent* owner) : TComponent(owner) {}

  int GetMonitorCount();
  // EListError for an index out of range.
  TMonitor* GetMonitor(int index);
  TMonitor* GetPrimaryMonitor();
  // The display showing most of the window; with mdNull nullptr when it is on none.
  TMonitor* MonitorFromWindow(HWND window, TMonitorDefaultTo defaultTo = mdNearest);
  int GetWidth();
  int GetHeight();
  // The bounds of all displays together.
  RECT GetDesktopRect();

 private:
  void Refresh();
  TMonitor* Find(HMONITOR handle);

  std::vector<std::unique_ptr<TMonitor>> monitors_;
};

extern TScreen* Screen;
