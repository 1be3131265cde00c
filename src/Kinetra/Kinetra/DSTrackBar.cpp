/*
 * Moves the thumb along with a playing graph and turns a released thumb into a seek. The graph
 * component's events decide whether the timer runs and whether seeking_ is held; without seeking_,
 * ticks and mouse releases leave the graph and the thumb alone. While mouseDown_ is set, ticks do
 * not touch the thumb. Changes of interval or enabled state go through UpdateTimer, which restarts
 * or stops the timer.
 */
#include "Kinetra/Kinetra/DSTrackBar.h"

#include "Kinetra/DSUtil/GraphSupport.h"
#include "dshow/Evcode.h"
#include "vcl/Consts.h"
#include "vcl/Forms.h"

namespace {
inline constexpr UINT_PTR kTimerId = 1;
}

TDSTrackBar::TDSTrackBar(TComponent* owner) : TTrackBar(owner) {
  timerWindow_ = AllocateHWnd([this](TMessage& message) { TimerWndProc(message); });
}

// The timer stops first, so no new tick starts during the teardown. The timer window's procedure
// captures this object, so the window must be gone before the object is.
TDSTrackBar::~TDSTrackBar() {
  timerEnabled_ = false;
  KillTimer(timerWindow_, kTimerId);
  SetFilterGraph(nullptr);
  DeallocateHWnd(timerWindow_);
  seeking_ = nullptr;
}

void TDSTrackBar::Published(TPropertyTable<TDSTrackBar>& t) {
  t.Component("FilterGraph", &TDSTrackBar::GetFilterGraph, &TDSTrackBar::SetFilterGraph);
  t.Integer("TimerInterval", &TDSTrackBar::GetTimerInterval, &TDSTrackBar::SetInterval, 1000);
  t.Event("OnTimer", &TDSTrackBar::onTimer_);
}

HRESULT TDSTrackBar::QueryInterface(REFIID iid, void** obj) {
  if (!obj) return E_POINTER;
  if (iid == IID_IUnknown || iid == IID_IEvent) {
    *obj = static_cast<IEvent*>(this);
    return S_OK;
  }
  return TTrackBar::QueryInterface(iid, obj);
}

void TDSTrackBar::SetFilterGraph(TFilterGraph* value) {
  // Attaching the same graph again must not register the bar as a receiver a second time.
  if (value == filterGraph_) return;
  if (filterGraph_) {
    filterGraph_->RemoveEventNotifier(this);
    filterGraph_->RemoveFreeNotification(this);
    seeking_ = nullptr;
  }
  if (value) {
    value->InsertEventNotifier(this);
    value->FreeNotification(this);
    // A graph component that is already active has sent its ceActive before this bar was
    // attached (as when a form activates it while being read).
    if (value->GetActive()) value->QueryInterface(IID_IMediaSeeking, seeking_.AsOut());
  }
  filterGraph_ = value;
}

void TDSTrackBar::Notification(TComponent* component, TOperation operation) {
  TTrackBar::Notification(component, operation);
  // The graph component is going away, so the bar only forgets it and does not unregister.
  if (operation == opRemove && component == filterGraph_) {
    seeking_ = nullptr;
    filterGraph_ = nullptr;
  }
}

void TDSTrackBar::SetInterval(DWORD value) {
  if (value == interval_) return;
  interval_ = value;
  UpdateTimer();
}

void TDSTrackBar::SetOnTimer(TTimerEvent value) {
  onTimer_ = std::move(value);
  UpdateTimer();
}

void TDSTrackBar::SetTimerEnabled(bool value) {
  // A repeated cePlay leaves the running timer alone rather than starting its period anew.
  if (value == timerEnabled_) return;
  timerEnabled_ = value;
  UpdateTimer();
}

void TDSTrackBar::UpdateTimer() {
  // The old timer goes in any case; a new one is set only for a nonzero interval in the enabled
  // state.
  KillTimer(timerWindow_, kTimerId);
  if (interval_ != 0 && timerEnabled_ && SetTimer(timerWindow_, kTimerId, interval_, nullptr) == 0)
    throw EOutOfResources(SNoTimers);
}

void TDSTrackBar::TimerWndProc(TMessage& message) {
  if (message.Msg != WM_TIMER) {
    message.Result = DefWindowProc(timerWindow_, message.Msg, message.WParam, message.LParam);
    return;
  }
  // An OnTimer handler may throw, and an exception must not pass through the window procedure into
  // the system.
  try {
    Timer();
  } catch (...) {
    Application->HandleException(this);
  }
  message.Result = 0;
}

void TDSTrackBar::Timer() {
  // A tick already in the queue can still arrive after KillTimer, and an interval of 0 would
  // divide by zero below.
  if (!seeking_ || mouseDown_ || interval_ == 0) return;
  LONGLONG duration = 0, current = 0;
  if (FAILED(seeking_->GetDuration(&duration)) || FAILED(seeking_->GetCurrentPosition(&current))) return;
  const DWORD d = RefTimeToMiliSec(duration), c = RefTimeToMiliSec(current);
  // The range is set before the position, which is limited to it. With an interval of 1000, a
  // duration of 95500 ms and a position of 42300 ms give Max 95 and Position 42, while OnTimer
  // receives 42300 and 95500.
  SetMin(0);
  SetMax(static_cast<int>(d / interval_));
  SetPosition(static_cast<int>(c / interval_));
  if (onTimer_) onTimer_(this, c, d);
}

void TDSTrackBar::ControlEvent(TControlEvent event, LONG param) {
  switch (event) {
    case cePlay:
      // A disabled control gets no timer, and one still running is stopped.
      SetTimerEnabled(GetEnabled());
      break;
    case cePause:
    case ceStop:
      SetTimerEnabled(false);
      break;
    case ceActive:
      if (param == 1 && filterGraph_)
        filterGraph_->QueryInterface(IID_IMediaSeeking, seeking_.AsOut());
      else if (param == 0)
        seeking_ = nullptr;
      break;
    default:
      break;
  }
}

void TDSTrackBar::GraphEvent(LONG event, LONG_PTR, LONG_PTR) {
  if (event != EC_CLOCK_CHANGED || !seeking_) return;
  LONGLONG stop = 0, start = 0;
  seeking_->GetDuration(&stop);
  // AM_SEEKING_NoPositioning leaves the graph's stop position alone, so only the start of 0 takes
  // effect.
  seeking_->SetPositions(&start, AM_SEEKING_AbsolutePositioning, &stop, AM_SEEKING_NoPositioning);
}

void TDSTrackBar::MouseDown(TMouseButton button, TShiftState shift, int x, int y) {
  TTrackBar::MouseDown(button, shift, x, y);
  if (button == mbLeft) mouseDown_ = true;
}

void TDSTrackBar::MouseUp(TMouseButton button, TShiftState shift, int x, int y) {
  TTrackBar::MouseUp(button, shift, x, y);
  // Without a range (a medium shorter than one interval) there is nothing to seek to.
  if (button == mbLeft && seeking_ && GetMax() != 0) {
    LONGLONG stop = 0;
    seeking_->GetStopPosition(&stop);
    // Multiplying first keeps the fraction that Position / Max would lose in integers. A stop of
    // 955000000 units, Position 42 and Max 95 give 422210526, about 42.2 s.
    LONGLONG position = stop * GetPosition() / GetMax();
    seeking_->SetPositions(&position, AM_SEEKING_AbsolutePositioning, &stop, AM_SEEKING_NoPositioning);
  }
  // Cleared after the seek, so a tick handled meanwhile cannot pull the thumb back to the old
  // position.
  mouseDown_ = false;
}
