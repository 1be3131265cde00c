// TDSTrackBar: a track bar that shows and seeks the position of an attached TFilterGraph.
// It is an event receiver of the graph component: cePlay starts its update timer (when
// the control is enabled), cePause and ceStop stop it, ceActive takes and drops the graph's
// IMediaSeeking. Each timer tick sets Max to the duration and Position to the current
// position, both in units of TimerInterval milliseconds, unless the left button holds the
// thumb; releasing the left button seeks to Position's share of the stop position.
// EC_CLOCK_CHANGED sends the graph back to its start.
//
// User-interface thread only: the timer messages, the mouse and the IEvent calls all arrive
// there; no lock.
#pragma once

#include <functional>

#include "Kinetra/Kinetra/FilterGraph.h"
#include "Kinetra/Kinetra/GraphInterfaces.h"
#include "vcl/ComCtrls.h"
#include "vcl/Messages.h"

// CurrentPos and StopPos (the duration) in milliseconds.
using TTimerEvent = std::function<void(TObject* Sender, DWORD CurrentPos, DWORD StopPos)>;

class TDSTrackBar : public TTrackBar, public IEvent {
  KINETRA_CLASS(TDSTrackBar, TTrackBar)
  KINETRA_COMPONENT_UNKNOWN

 public:
  // Creates the timer window on the calling thread.
  explicit TDSTrackBar(TComponent* owner);
  // Stops the timer, detaches from the graph component, destroys the timer window.
  ~TDSTrackBar() override;

  static void Published(TPropertyTable<TDSTrackBar>& t);

  TFilterGraph* GetFilterGraph() const { return filterGraph_; }
  // Detaches from the current graph component and attaches to `value` (none: detach only).
  void SetFilterGraph(TFilterGraph* value);
  DWORD GetTimerInterval() const { return interval_; }
  // 0 stops the timer.
  void SetInterval(DWORD value);
  const TTimerEvent& GetOnTimer() const { return onTimer_; }
  void SetOnTimer(TTimerEvent value);

  // IEvent
  void GraphEvent(LONG event, LONG_PTR param1, LONG_PTR param2) override;
  void ControlEvent(TControlEvent event, LONG param = 0) override;

  void Notification(TComponent* component, TOperation operation) override;

 protected:
  void MouseDown(TMouseButton button, TShiftState shift, int x, int y) override;
  void MouseUp(TMouseButton button, TShiftState shift, int x, int y) override;
  // One tick: moves the thumb to the graph's position and calls OnTimer.
  virtual void Timer();
  void SetTimerEnabled(bool value);
  // Restarts the timer with the current interval, or stops it. EOutOfResources when the
  // timer cannot be set.
  void UpdateTimer();
  void TimerWndProc(TMessage& message);

 private:
  TFilterGraph* filterGraph_ = nullptr;
  ComPtr<IMediaSeeking> seeking_;
  HWND timerWindow_ = nullptr;
  DWORD interval_ = 1000;
  TTimerEvent onTimer_;
  bool mouseDown_ = false;
  bool timerEnabled_ = false;
};
