#include "vcl/Forms.h"

#include <cstdio>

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

void TForm::Published(TPropertyTable<TForm>& t) {
  t.String("Caption", &TForm::GetCaption, &TForm::SetCaption);
  t.Event("OnClose", &TForm::OnClose);
}

void TForm::SetCaption(const std::string& caption) {
  caption_ = caption;
  if (HandleAllocated()) SetWindowText(GetHandle(), kinetra::Utf8ToUtf16(caption).c_str());
}

void TForm::CreateParams(TCreateParams& p) {
  p.Caption = kinetra::Utf8ToUtf16(caption_);
  p.Style = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN | (GetVisible() ? WS_VISIBLE : 0);
  p.ExStyle = WS_EX_APPWINDOW;
  p.X = GetLeft();
  p.Y = GetTop();
  p.Width = GetWidth();
  p.Height = GetHeight();
  p.WndParent = GetParentWindow();
}

void TForm::Show() {
  HandleNeeded();
  SetVisible(true);
}

void TForm::Hide() { SetVisible(false); }

void TForm::Close() {
  TCloseAction action = caHide;
  if (OnClose) OnClose(this, action);
  if (action == caHide) Hide();
  if (action == caFree && HandleAllocated()) PostMessage(GetHandle(), CM_RELEASE, 0, 0);
}

void TForm::WndProc(TMessage& m) {
  switch (m.Msg) {
    case WM_CLOSE:
      Close();
      m.Result = 0;
      return;
    case CM_RELEASE:
      delete this;
      return;
    default:
      TCustomControl::WndProc(m);
  }
}

// --- TApplication -----------------------------------------------------------------

TApplication::TApplication(TComponent* owner) : TComponent(owner) {}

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
  terminated_ = true;
  PostQuitMessage(0);
}

void TApplication::ShowException(const std::exception& e) { std::fprintf(stderr, "%s\n", e.what()); }

void TApplication::HandleException(TObject* sender) {
  std::exception_ptr current = std::current_exception();
  if (!current) return;
  try {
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

namespace {
TApplication theApplication(nullptr);
}  // namespace

TApplication* Application = &theApplication;
