// Forms (top-level windows that own and parent the components of a form) and the
// application object: the message loop, idle processing and the central exception
// handler. User-interface thread only.
#pragma once

#include <exception>
#include <string>

#include "vcl/Controls.h"

class TForm : public TCustomControl {
  KINETRA_CLASS(TForm, TCustomControl)

 public:
  explicit TForm(TComponent* owner);

  static void Published(TPropertyTable<TForm>& t);

  const std::string& GetCaption() const { return caption_; }
  void SetCaption(const std::string& caption);

  // Makes the window and shows it; Hide hides it.
  void Show();
  void Hide();
  // Closes the form: OnClose decides (caHide by default hides it, caFree frees it later,
  // caNone keeps it).
  void Close();

  enum TCloseAction { caNone, caHide, caFree };
  std::function<void(TObject* Sender, TCloseAction& Action)> OnClose;

  void WndProc(TMessage& message) override;

 protected:
  void CreateParams(TCreateParams& params) override;

 private:
  std::string caption_;
};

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
