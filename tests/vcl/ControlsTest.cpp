/*
 * Drives message windows, the application object, controls, popup menus and forms through
 * Win32-style calls and checks what comes back. A typical test builds a form, shows it so that its
 * children get windows, sends messages to those windows and reads the properties and event
 * counters afterwards. Sent messages have been handled when the call returns; posted messages and
 * timers need PumpUntil or another message loop to run. Application and Screen are shared by all
 * the tests, so a test that sets Application->OnException has to clear it again.
 */
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "UiPump.h"
#include "vcl/ComCtrls.h"
#include "vcl/FormStreaming.h"
#include "win32/QtBridge.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QWidget>

namespace {

// Paints itself red and counts its paints.
class TRedBox : public TCustomControl {
  KINETRA_CLASS(TRedBox, TCustomControl)

 public:
  explicit TRedBox(TComponent* owner) : TCustomControl(owner) { SetBounds(0, 0, 40, 30); }
  int Paints = 0;

 protected:
  void Paint() override {
    ++Paints;
    GetCanvas()->BrushColor = clRed;
    GetCanvas()->FillRect(GetClientRect());
  }
};

// Records what reaches Application->OnException for as long as it lives. The handler holds this,
// so the object must stay where it was built. The destructor clears the handler instead of putting
// an earlier one back, so two of these must not be nested.
class ApplicationHandler {
 public:
  ApplicationHandler() {
    Application->OnException = [this](TObject* sender, const std::exception& e) {
      Sender = sender;
      Message = e.what();
      ++Count;
    };
  }
  ~ApplicationHandler() { Application->OnException = nullptr; }
  TObject* Sender = nullptr;
  std::string Message;
  int Count = 0;
};

TEST(AllocateHWnd, MethodGetsSentPostedAndTimerMessages) {
  int sent = 0, posted = 0, timers = 0;
  // The method captures the counters by reference, so the window has to be deallocated before they
  // go out of scope.
  HWND wnd = AllocateHWnd([&](TMessage& m) {
    if (m.Msg == WM_USER + 1) {
      ++sent;
      m.Result = 42;
    } else if (m.Msg == WM_USER + 2) {
      ++posted;
    } else if (m.Msg == WM_TIMER) {
      ++timers;
    } else {
      // wnd is still unassigned for a message that arrives while AllocateHWnd is running, so
      // default processing is given a null window.
      m.Result = DefWindowProc(nullptr, m.Msg, m.WParam, m.LParam);
    }
  });
  ASSERT_TRUE(IsWindow(wnd));
  // The 42 is the m.Result the method stored, handed back by the same call without any pumping.
  EXPECT_EQ(SendMessage(wnd, WM_USER + 1, 0, 0), 42);
  EXPECT_EQ(sent, 1);
  PostMessage(wnd, WM_USER + 2, 0, 0);
  EXPECT_TRUE(PumpUntil([&] { return posted == 1; }));
  ASSERT_NE(SetTimer(wnd, 1, 10, nullptr), 0u);
  // Waiting for a second tick shows that the timer repeats until KillTimer.
  EXPECT_TRUE(PumpUntil([&] { return timers >= 2; }));
  KillTimer(wnd, 1);
  DeallocateHWnd(wnd);
  EXPECT_FALSE(IsWindow(wnd));
  DeallocateHWnd(nullptr);
}

TEST(AllocateHWnd, ExceptionsGoToTheApplicationHandler) {
  ApplicationHandler handler;
  // The throw comes before m.Result is set, so the sender of WM_USER gets 0. No control stands
  // behind this window, hence the null Sender. The WM_USER + 5 sent later shows that the window
  // goes on working after an exception.
  HWND wnd = AllocateHWnd([](TMessage& m) {
    if (m.Msg == WM_USER) throw EConvertError("bad value");
    m.Result = 7;
  });
  EXPECT_EQ(SendMessage(wnd, WM_USER, 0, 0), 0);
  EXPECT_EQ(handler.Count, 1);
  EXPECT_EQ(handler.Message, "bad value");
  EXPECT_EQ(handler.Sender, nullptr);
  EXPECT_EQ(SendMessage(wnd, WM_USER + 5, 0, 0), 7);
  DeallocateHWnd(wnd);
}

TEST(Application, HandleExceptionReplaceableAndSafe) {
  {
    ApplicationHandler handler;
    TComponent sender(nullptr);
    try {
      throw std::runtime_error("boom");
    } catch (...) {
      // HandleException takes no exception argument and picks up the one in flight, so it has to
      // be called from inside the catch block.
      Application->HandleException(&sender);
    }
    EXPECT_EQ(handler.Sender, &sender);
    EXPECT_EQ(handler.Message, "boom");
  }
  // A handler that throws is contained; outside a catch block nothing happens.
  Application->OnException = [](TObject*, const std::exception&) { throw std::logic_error("again"); };
  try {
    throw std::runtime_error("first");
  } catch (...) {
    EXPECT_NO_THROW(Application->HandleException(nullptr));
  }
  // Application outlives this test, so the throwing handler must not stay installed.
  Application->OnException = nullptr;
  EXPECT_NO_THROW(Application->HandleException(nullptr));
}

TEST(Application, RunCallsOnIdleUntilTerminated) {
  // A local application object, so that Terminate does not mark the shared Application as
  // terminated.
  TApplication app(nullptr);
  int idles = 0, handled = 0;
  HWND wnd = AllocateHWnd([&](TMessage& m) {
    if (m.Msg == WM_USER) ++handled;
    m.Result = 0;
  });
  PostMessage(wnd, WM_USER, 0, 0);
  app.OnIdle = [&](TObject* sender, bool& done) {
    EXPECT_EQ(sender, &app);
    if (++idles == 3) app.Terminate();
    // Leaving done false makes the loop call OnIdle again without waiting for a message. That is
    // how three idle calls happen although one message was posted.
    done = false;
  };
  app.Run();
  EXPECT_TRUE(app.GetTerminated());
  EXPECT_EQ(idles, 3);
  EXPECT_EQ(handled, 1);
  // Left in the thread's queue, the quit message could end the message loop of a later test.
  app.ProcessMessages();  // takes the WM_QUIT
  DeallocateHWnd(wnd);
}

class Controls : public ::testing::Test {
 protected:
  void SetUp() override {
    // Reading a form from a stream finds its classes by name, so they have to be registered first.
    // This runs before each test, so registering a class again must be accepted.
    RegisterClasses({TForm::StaticClass(), TTrackBar::StaticClass(), TRedBox::StaticClass()});
    form = std::make_unique<TForm>(nullptr);
    form->SetName("Form1");
    form->SetBounds(10, 10, 300, 200);
    // The constructor argument makes the form the owner, which deletes the box; SetParent puts it
    // inside the form's window. The two are separate, and no window exists until the form is
    // shown.
    box = new TRedBox(form.get());
    box->SetName("Box1");
    box->SetParent(form.get());
    bar = new TTrackBar(form.get());
    bar->SetName("Bar1");
    bar->SetParent(form.get());
  }

  std::unique_ptr<TForm> form;
  TRedBox* box;
  TTrackBar* bar;
};

TEST_F(Controls, HandlesFollowTheParent) {
  TTrackBar loose(nullptr);
  // Without a parent there is no window to create this one in, so asking for the handle throws.
  EXPECT_THROW(loose.GetHandle(), EInvalidOperation);
  EXPECT_FALSE(box->HandleAllocated());
  form->Show();
  ASSERT_TRUE(box->HandleAllocated());
  EXPECT_TRUE(IsWindow(box->GetHandle()));
  EXPECT_EQ(GetParent(box->GetHandle()), form->GetHandle());
  EXPECT_TRUE(IsWindowVisible(bar->GetHandle()));
  bar->SetVisible(false);
  EXPECT_FALSE(IsWindowVisible(bar->GetHandle()));
  // The handle is kept in a local because the box has no window to ask for once its parent is
  // gone.
  HWND boxWnd = box->GetHandle();
  box->SetParent(nullptr);
  EXPECT_FALSE(IsWindow(boxWnd));
  EXPECT_EQ(form->GetControlCount(), 1);
  box->SetParent(form.get());
  // The form is already showing, so a control that joins it gets its window at once.
  EXPECT_TRUE(box->HandleAllocated());
  HWND formWnd = form->GetHandle(), barWnd = bar->GetHandle();
  // The child windows go with the form's window, while the control objects stay and merely report
  // that they have no handle.
  form->DestroyHandle();
  EXPECT_FALSE(IsWindow(formWnd));
  EXPECT_FALSE(IsWindow(barWnd));
  EXPECT_FALSE(bar->HandleAllocated());
  // Embedding in a window the framework did not make.
  HWND host = AllocateHWnd([](TMessage& m) { m.Result = 0; });
  TTrackBar embedded(nullptr);
  embedded.SetParentWindow(form->GetHandle());
  EXPECT_TRUE(IsWindow(embedded.GetHandle()));
  embedded.DestroyHandle();
  DeallocateHWnd(host);
}

TEST_F(Controls, AlignmentLaysOutChildren) {
  // Layout works before any window exists. The top-aligned box keeps its height of 30 and takes
  // the full width of 300; the client-aligned bar gets what remains, from y = 30 to 200.
  box->SetAlign(alTop);
  bar->SetAlign(alClient);
  EXPECT_EQ(box->GetBoundsRect(), (RECT{0, 0, 300, 30}));
  EXPECT_EQ(bar->GetBoundsRect(), (RECT{0, 30, 300, 200}));
  int resizes = 0;
  bar->OnResize = [&](TObject*) { ++resizes; };
  form->Show();
  form->SetBounds(10, 10, 400, 250);
  EXPECT_EQ(bar->GetBoundsRect(), (RECT{0, 30, 400, 250}));
  EXPECT_GE(resizes, 1);
  RECT r;
  GetClientRect(bar->GetHandle(), &r);
  // A client rectangle starts at the control's own corner, so the height is 250 - 30 = 220.
  EXPECT_EQ(r, (RECT{0, 0, 400, 220}));
  // A hidden control gives up its strip, and the bar moves up to y = 0.
  box->SetVisible(false);
  EXPECT_EQ(bar->GetBoundsRect(), (RECT{0, 0, 400, 250}));
}

TEST_F(Controls, TrackBarFollowsMouseAndKeys) {
  bar->SetBounds(0, 0, 114, 40);  // a 100-pixel channel from x = 7
  // With 100 pixels for a range of 0 to 100, a pixel is one step: x = 57 gives 57 - 7 = 50 and x =
  // 82 gives 75.
  bar->SetMax(100);
  int changes = 0, clicks = 0;
  bar->OnChange = [&](TObject*) { ++changes; };
  bar->OnClick = [&](TObject*) { ++clicks; };
  TMouseButton upButton = mbMiddle;
  bar->OnMouseUp = [&](TObject*, TMouseButton b, TShiftState, int, int) { upButton = b; };
  form->Show();
  HWND h = bar->GetHandle();
  SendMessage(h, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(57, 20));
  EXPECT_EQ(bar->GetPosition(), 50);
  SendMessage(h, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(82, 20));
  EXPECT_EQ(bar->GetPosition(), 75);
  // The release also moves the slider: 200 - 7 is past the end and is cut to 100. This is the
  // third change after 50 and 75.
  SendMessage(h, WM_LBUTTONUP, 0, MAKELPARAM(200, 20));  // released beyond the end
  EXPECT_EQ(bar->GetPosition(), 100);
  EXPECT_EQ(upButton, mbLeft);
  EXPECT_EQ(clicks, 0);  // released outside the control
  EXPECT_EQ(changes, 3);
  SendMessage(h, WM_MOUSEMOVE, 0, MAKELPARAM(7, 20));  // no longer dragging
  EXPECT_EQ(bar->GetPosition(), 100);
  SendMessage(h, WM_KEYDOWN, VK_HOME, 0);
  EXPECT_EQ(bar->GetPosition(), 0);
  // From 0, one page step and one line step together reach 3.
  SendMessage(h, WM_KEYDOWN, VK_NEXT, 0);
  SendMessage(h, WM_KEYDOWN, VK_RIGHT, 0);
  EXPECT_EQ(bar->GetPosition(), 3);
  // Narrowing the range pulls the position along, here from 3 to 2. A minimum of 5 above the
  // maximum of 2 then lifts both the maximum and the position to 5.
  bar->SetMax(2);
  EXPECT_EQ(bar->GetPosition(), 2);
  bar->SetMin(5);
  EXPECT_EQ(bar->GetMax(), 5);
  EXPECT_EQ(bar->GetPosition(), 5);
}

TEST_F(Controls, PaintDrawsThroughTheCanvas) {
  bar->SetBounds(0, 100, 150, 45);  // not over the box
  form->Show();
  // Showing the form may already have painted the box, so the count starts again here.
  box->Paints = 0;
  EXPECT_TRUE(IsWindowVisible(box->GetHandle()));
  InvalidateRect(box->GetHandle(), nullptr, TRUE);
  RECT update{};
  EXPECT_TRUE(GetUpdateRect(box->GetHandle(), &update, FALSE));
  UpdateWindow(box->GetHandle());
  EXPECT_TRUE(PumpUntil([&] { return box->Paints >= 1; }));
  HDC dc = GetDC(box->GetHandle());
  EXPECT_EQ(GetPixel(dc, 5, 5), RGB(255, 0, 0));
  ReleaseDC(box->GetHandle(), dc);
  // Outside painting the canvas draws through a context of the window made on demand.
  EXPECT_FALSE(box->GetCanvas()->HandleAllocated());
  box->GetCanvas()->BrushColor = clBlue;
  // The fill covers 0 to 10 in both directions, so (5, 5) turns blue while (15, 15) keeps the red
  // of the earlier paint.
  box->GetCanvas()->FillRect(RECT{0, 0, 10, 10});
  EXPECT_TRUE(box->GetCanvas()->HandleAllocated());
  dc = GetDC(box->GetHandle());
  EXPECT_EQ(GetPixel(dc, 5, 5), RGB(0, 0, 255));
  EXPECT_EQ(GetPixel(dc, 15, 15), RGB(255, 0, 0));
  ReleaseDC(box->GetHandle(), dc);
  // The canvas must let go of its context together with the window the context belongs to.
  box->DestroyHandle();
  EXPECT_FALSE(box->GetCanvas()->HandleAllocated());
}

// Keeps its size within 20..100 x 10..50.
class TLimited : public TWinControl {
  KINETRA_CLASS(TLimited, TWinControl)

 public:
  explicit TLimited(TComponent* owner) : TWinControl(owner) {}

 protected:
  void ConstrainedResize(int& minW, int& minH, int& maxW, int& maxH) override {
    minW = 20;
    minH = 10;
    maxW = 100;
    maxH = 50;
  }
};

TEST_F(Controls, ConstrainedResizeLimitsTheSizeAndPerformDispatches) {
  auto* c = new TLimited(form.get());
  c->SetParent(form.get());
  // Both limits apply in one call: the width of 500 is cut to 100 and the height of 5 is raised to
  // 10.
  c->SetBounds(0, 0, 500, 5);
  EXPECT_EQ(c->GetWidth(), 100);
  EXPECT_EQ(c->GetHeight(), 10);
  int downs = 0;
  c->OnMouseDown = [&](TObject*, TMouseButton b, TShiftState s, int x, int y) {
    downs += b == mbRight && s.Contains(ssShift) && x == 4 && y == 5;
  };
  // Perform hands the message to the control directly; the form is never shown in this test.
  // MK_SHIFT in wParam has to arrive as ssShift in the handler's shift state.
  EXPECT_EQ(c->Perform(WM_RBUTTONDOWN, MK_RBUTTON | MK_SHIFT, MAKELPARAM(4, 5)), 0);
  EXPECT_EQ(downs, 1);
}

TEST_F(Controls, ExceptionsInCallbacksReachTheHandlerWithTheControl) {
  ApplicationHandler handler;
  box->OnClick = [](TObject*) { throw EConvertError("click failed"); };
  form->Show();
  SendMessage(box->GetHandle(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(3, 3));
  // The click is raised by the release inside the box. The exception stops at the message boundary
  // and is reported with the box as Sender.
  SendMessage(box->GetHandle(), WM_LBUTTONUP, 0, MAKELPARAM(3, 3));
  EXPECT_EQ(handler.Count, 1);
  EXPECT_EQ(handler.Sender, box);
  EXPECT_EQ(handler.Message, "click failed");
}

TEST_F(Controls, FormsStreamTheirControls) {
  bar->SetMax(50);
  bar->SetPosition(20);
  bar->SetBounds(5, 40, 200, 30);
  form->SetCaption("Player");
  TStringStream text;
  WriteComponent(text, form.get(), sofText);
  const std::string& t = text.GetDataString();
  EXPECT_NE(t.find("object Bar1: TTrackBar"), std::string::npos) << t;
  EXPECT_NE(t.find("Caption = 'Player'"), std::string::npos) << t;
  // Writing leaves the stream at its end, so it is rewound before reading.
  text.SetPosition(0);
  std::unique_ptr<TComponent> back(ReadComponent(text));
  auto* f = dynamic_cast<TForm*>(back.get());
  ASSERT_NE(f, nullptr);
  auto* b = dynamic_cast<TTrackBar*>(f->FindComponent("Bar1"));
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->GetParent(), f);
  EXPECT_EQ(b->GetMax(), 50);
  EXPECT_EQ(b->GetPosition(), 20);
  // Left 5 plus width 200 gives 205, and top 40 plus height 30 gives 70.
  EXPECT_EQ(b->GetBoundsRect(), (RECT{5, 40, 205, 70}));
  EXPECT_EQ(f->GetCaption(), "Player");
  TStringStream again;
  WriteComponent(again, f, sofText);
  // Writing the copy must give the same text, which also covers stored properties not checked one
  // by one above.
  EXPECT_EQ(again.GetDataString(), t);
}

TEST_F(Controls, DestroyingChildrenAndFormsInAnyOrder) {
  form->Show();
  HWND barWnd = bar->GetHandle();
  // The dying bar has to take itself off its owner's and parent's lists, or form.reset() would
  // delete it a second time.
  delete bar;
  EXPECT_FALSE(IsWindow(barWnd));
  EXPECT_EQ(form->GetControlCount(), 1);
  HWND boxWnd = box->GetHandle();
  form.reset();
  EXPECT_FALSE(IsWindow(boxWnd));
}

}  // namespace

namespace {

// An open QMenu is a top-level widget of its own, so it is searched for there and not under the
// form. Returns null when no menu is visible.
QMenu* ShownMenu() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* m = qobject_cast<QMenu*>(w); m && m->isVisible()) return m;
  return nullptr;
}

TEST_F(Controls, PopupMenuFromTheContextMessageAndInForms) {
  RegisterClasses({TPopupMenu::StaticClass(), TMenuItem::StaticClass()});
  auto* menu = new TPopupMenu(form.get());
  menu->SetName("Menu1");
  auto* play = new TMenuItem(form.get());
  play->SetName("Play1");
  play->SetCaption("Play");
  auto* more = new TMenuItem(form.get());
  more->SetName("More1");
  more->SetCaption("More");
  auto* stop = new TMenuItem(form.get());
  stop->SetName("Stop1");
  stop->SetCaption("Stop");
  menu->GetItems()->Add(play);
  menu->GetItems()->Add(more);
  more->Add(stop);
  // more is already the parent of stop, so this would close a cycle and is refused.
  EXPECT_THROW(stop->Add(more), EComponentError);
  EXPECT_EQ(stop->GetMenu(), menu);
  int popups = 0, clicks = 0;
  menu->OnPopup = [&](TObject*) { ++popups; };
  play->OnClick = [&](TObject* sender) { clicks += sender == play; };
  box->SetPopupMenu(menu);
  form->Show();

  // A result of 1 means the message was handled. The call returns with the menu still open, which
  // lets the next lines inspect it.
  EXPECT_EQ(box->Perform(WM_CONTEXTMENU, reinterpret_cast<WPARAM>(box->GetHandle()), MAKELPARAM(20, 30)), 1);
  EXPECT_EQ(popups, 1);
  EXPECT_EQ(menu->PopupComponent, box);
  QMenu* shown = ShownMenu();
  ASSERT_NE(shown, nullptr);
  ASSERT_EQ(shown->actions().size(), 2);
  EXPECT_EQ(shown->actions()[0]->text(), "Play");
  ASSERT_NE(shown->actions()[1]->menu(), nullptr);
  EXPECT_EQ(shown->actions()[1]->menu()->actions()[0]->text(), "Stop");
  shown->actions()[0]->trigger();
  EXPECT_EQ(clicks, 1);
  // An item that goes closes the open menu.
  delete stop;
  EXPECT_FALSE(menu->IsOpen());
  menu->SetAutoPopup(false);
  // With AutoPopup off the message counts as unhandled: the result is 0 and OnPopup is not raised
  // again.
  EXPECT_EQ(box->Perform(WM_CONTEXTMENU, 0, MAKELPARAM(20, 30)), 0);
  EXPECT_EQ(popups, 1);

  TStringStream text;
  WriteComponent(text, form.get(), sofText);
  const std::string& t = text.GetDataString();
  // More1 has no child here because Stop1 was deleted above.
  EXPECT_NE(t.find("  object Menu1: TPopupMenu\n    AutoPopup = False\n    object Play1: TMenuItem\n"
                   "      Caption = 'Play'\n    end\n    object More1: TMenuItem\n      Caption = 'More'\n"
                   "    end\n  end\n"),
            std::string::npos)
      << t;
  EXPECT_NE(t.find("PopupMenu = Menu1"), std::string::npos) << t;
  text.SetPosition(0);
  std::unique_ptr<TComponent> back(ReadComponent(text));
  auto* menu2 = dynamic_cast<TPopupMenu*>(back->FindComponent("Menu1"));
  ASSERT_NE(menu2, nullptr);
  ASSERT_EQ(menu2->GetItems()->GetCount(), 2);
  EXPECT_EQ(menu2->GetItems()->GetItem(1), back->FindComponent("More1"));
  // The reference is stored by name and must resolve to the menu of the new form, not to the
  // original.
  EXPECT_EQ(dynamic_cast<TControl*>(back->FindComponent("Box1"))->GetPopupMenu(), menu2);

  // Deleting the menu has to clear the box's pointer to it.
  delete menu;
  EXPECT_EQ(box->GetPopupMenu(), nullptr);
  // Deletions that Qt put off with deleteLater run now instead of lingering beyond the test.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

}  // namespace

namespace {

class TCountedForm : public TForm {
  KINETRA_CLASS(TCountedForm, TForm)

 public:
  // The flag is held by reference and written in the destructor, so it must outlive the form.
  TCountedForm(TComponent* owner, bool& gone) : TForm(owner), gone_(gone) {}
  ~TCountedForm() override { gone_ = true; }

 private:
  bool& gone_;
};

TEST(Forms, CloseQueryCloseActionsAndStyles) {
  bool gone = false;
  auto* form = new TCountedForm(nullptr, gone);
  form->Show();
  HWND h = form->GetHandle();
  bool allow = false;
  // The handler reads allow when it is called, so the same handler refuses the first WM_CLOSE and
  // accepts the second.
  form->OnCloseQuery = [&](TObject*, bool& canClose) { canClose = allow; };
  SendMessage(h, WM_CLOSE, 0, 0);
  EXPECT_TRUE(IsWindowVisible(h));
  allow = true;
  SendMessage(h, WM_CLOSE, 0, 0);
  // By default closing hides the form and keeps its window, so h can still be used below.
  EXPECT_FALSE(IsWindowVisible(h));
  EXPECT_FALSE(form->GetVisible());

  form->SetBorderStyle(bsNone);
  form->SetFormStyle(fsStayOnTop);
  DWORD style = static_cast<DWORD>(GetWindowLong(h, GWL_STYLE));
  EXPECT_TRUE(style & WS_POPUP);
  // WS_CAPTION consists of two bits, one of them WS_BORDER, so the whole mask is compared.
  EXPECT_FALSE((style & WS_CAPTION) == WS_CAPTION);
  EXPECT_TRUE(static_cast<DWORD>(GetWindowLong(h, GWL_EXSTYLE)) & WS_EX_TOPMOST);

  form->OnClose = [](TObject*, TForm::TCloseAction& action) { action = TForm::caFree; };
  form->Close();
  EXPECT_FALSE(gone);  // freed from the message loop, after the current message
  EXPECT_TRUE(PumpUntil([&] { return gone; }));
  EXPECT_FALSE(IsWindow(h));
}

TEST(Forms, ScreenListsTheMonitors) {
  ASSERT_GE(Screen->GetMonitorCount(), 1);
  TMonitor* primary = Screen->GetPrimaryMonitor();
  ASSERT_NE(primary, nullptr);
  EXPECT_GT(Screen->GetWidth(), 0);
  EXPECT_GT(Screen->GetHeight(), 0);
  EXPECT_EQ(Screen->GetMonitor(primary->GetMonitorNum()), primary);  // the same object again
  EXPECT_THROW(Screen->GetMonitor(99), EListError);
  TForm form(nullptr);
  form.SetBounds(primary->GetLeft() + 10, primary->GetTop() + 10, 100, 100);
  form.Show();
  EXPECT_EQ(Screen->MonitorFromWindow(form.GetHandle()), primary);
  RECT desktop = Screen->GetDesktopRect();
  EXPECT_LE(desktop.left, primary->GetLeft());
  EXPECT_GE(desktop.right, primary->GetBoundsRect().right);
}

TEST(Forms, DefaultMonitorBringsALostFormOntoThePrimaryUnlessDesktop) {
  const RECT work = Screen->GetPrimaryMonitor()->GetWorkareaRect();
  const RECT primary = Screen->GetPrimaryMonitor()->GetBoundsRect();
  for (TDefaultMonitor where : {dmDesktop, dmPrimary, dmActiveForm}) {
    TForm form(nullptr);
    EXPECT_EQ(form.GetDefaultMonitor(), dmActiveForm);
    form.SetDefaultMonitor(where);
    // This lies 5000 pixels past the primary monitor's corner. dmDesktop leaves the form there;
    // the other two settings move it to the corner of the work area and keep its size.
    form.SetBounds(primary.right + 5000, primary.bottom + 5000, 120, 80);
    form.Show();
    if (where == dmDesktop)
      EXPECT_EQ(form.GetLeft(), primary.right + 5000);
    else
      EXPECT_EQ(std::vector<int>({form.GetLeft(), form.GetTop()}), std::vector<int>({work.left, work.top}));
    EXPECT_EQ(form.GetWidth(), 120);
  }
  TForm onScreen(nullptr);
  onScreen.SetBounds(primary.left + 30, primary.top + 40, 120, 80);
  onScreen.Show();
  EXPECT_EQ(std::vector<int>({onScreen.GetLeft(), onScreen.GetTop()}),
            std::vector<int>({static_cast<int>(primary.left) + 30, static_cast<int>(primary.top) + 40}));
}

TEST_F(Controls, CursorNoneBlanksTheControlsWidget) {
  TForm form(nullptr);
  auto* control = new TCustomControl(&form);
  control->SetParent(&form);
  control->SetCursor(crNone);  // before the window exists: applied when it is made
  form.Show();
  QWidget* widget = kinetra::WidgetOf(control->GetHandle());
  ASSERT_NE(widget, nullptr);
  EXPECT_EQ(widget->cursor().shape(), Qt::BlankCursor);
  control->SetCursor(crDefault);
  // crDefault removes the widget's own cursor instead of setting an arrow, so the widget follows
  // its parent again.
  EXPECT_FALSE(widget->testAttribute(Qt::WA_SetCursor));
  control->SetCursor(crNone);
  EXPECT_EQ(widget->cursor().shape(), Qt::BlankCursor);
}

TEST(Forms, ControlStyleBitsFollowTheStyleWord) {
  TControlStyle style{csAcceptsControls, csCaptureMouse, csClickEvents, csDoubleClicks, csReflector};
  // 0x408B has bits 0, 1, 3, 7 and 14 set, one for each of the five members. The value depends on
  // the order of the enumerators, so adding one in the middle would break it.
  EXPECT_EQ(style.Bits(), 0x408Bu);
}

}  // namespace
