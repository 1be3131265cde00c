// TDSVideoWindowEx2: a video control for the graph of an attached TFilterGraph that shows
// the video through the overlay mixer. It contributes the classic video renderer, and
// after rendering (and before the first play, pause or stop) rebuilds the graph so that
// the video reaches the renderer through the mixer (UpdateGraph, in
// OverlayMixerInsertion.cpp). The renderer's window lies behind the control; the control
// paints its video area in the overlay's colour key and Color around it, and the screen's
// overlay shows the video wherever the key is painted. It offers the overlay's colour
// controls (TColorControl), aspect-ratio modes, a digital zoom, full screen on a chosen
// monitor through a borderless form, desktop playback (the video on the desktop
// background: the wallpaper is turned off and the desktop colour becomes the key), the
// hiding of an idle mouse cursor and a guard against the screen saver.
//
// TOverlayCallback is the mixer's IDDrawExclModeVideoCallback for one window.
//
// Threads and locks. Everything runs on the user-interface thread: property changes,
// painting, the IFilter and IEvent calls and the application's idle handler; no lock. The
// mixer may call the overlay callback on another thread: the callback then posts the new
// colour key or size to the control's window, whose procedure applies it on the UI thread.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "Kinetra/Kinetra/ColorControl.h"
#include "Kinetra/Kinetra/FilterGraph.h"
#include "Kinetra/Kinetra/GraphInterfaces.h"
#include "com/ComObject.h"
#include "dshow/Control.h"
#include "dshow/OverlayMixer.h"
#include "vcl/Forms.h"

class TDSVideoWindowEx2;
class TDesktopRestoreRecord;

enum TRatioModes { rmStretched, rmLetterBox, rmCrop };
KINETRA_ENUM_NAMES(TRatioModes, "rmStretched", "rmLetterBox", "rmCrop");

using TOverlayVisibleEvent = std::function<void(TObject* Sender, bool Visible)>;
using TCursorVisibleEvent = std::function<void(TObject* Sender, bool Visible)>;

// Called by the overlay mixer on the mixer's threads. On the owner's UI thread the owner
// is told at once; from any other thread the news is posted to the owner's window.
class TOverlayCallback final : public kinetra::ComObject<IDDrawExclModeVideoCallback> {
 public:
  // UI thread.
  explicit TOverlayCallback(TDSVideoWindowEx2* owner);
  // UI thread: the owner goes; later calls do nothing.
  void Detach();
  // UI thread: the owner's window was made again; news is posted there from now on.
  void SetWindow(HWND window) { window_.store(window); }

  HRESULT OnUpdateOverlay(BOOL before, DWORD flags, BOOL oldVisible, const RECT* oldSrc, const RECT* oldDest,
                          BOOL newVisible, const RECT* newSrc, const RECT* newDest) override;
  // The owner's ColorKey := the key's high colour value; OnColorKeyChanged.
  HRESULT OnUpdateColorKey(const COLORKEY* key, DWORD color) override;
  // The owner's GetVideoInfo and ClearBack.
  HRESULT OnUpdateSize(DWORD width, DWORD height, DWORD aspectX, DWORD aspectY) override;

 private:
  bool OnOwnersThread() const;

  TDSVideoWindowEx2* owner_;  // UI thread only
  std::atomic<HWND> window_;
  DWORD thread_;
};

class TDSVideoWindowEx2 : public TCustomControl, public IFilter, public IEvent {
  KINETRA_CLASS(TDSVideoWindowEx2, TCustomControl)
  KINETRA_COMPONENT_UNKNOWN

 public:
  // Black, 320 x 240, a tab stop, colour key 0x100010. Unless designing: the full-screen
  // form is made and the idle handler installed (chained to the one installed before), and
  // a desktop left without its wallpaper by a process that ended during desktop playback
  // is restored.
  explicit TDSVideoWindowEx2(TComponent* owner);
  // Ends desktop playback, withdraws the overlay callback, detaches from the graph
  // component, takes its idle handler out of the chain and frees the full-screen form.
  ~TDSVideoWindowEx2() override;

  static void Published(TPropertyTable<TDSVideoWindowEx2>& t);

  TFilterGraph* GetFilterGraph() const { return filterGraph_; }
  // Detaches from the current graph component and attaches to `value` (none: detach only).
  void SetFilterGraph(TFilterGraph* value);

  TRatioModes GetAspectRatio() const { return aspectRatio_; }
  // On the overlay mixer when there is one: stored only when the mixer accepts it.
  void SetAspectMode(TRatioModes value);
  int GetDigitalZoom() const { return digitalZoom_; }
  // 0..99 percent (Exception otherwise, nothing changed): the renderer shows the centre of
  // the source, (100 - value) percent of its width and height.
  void SetZoom(int value);
  int GetAutoHideCursor() const { return autoHideCursor_; }
  void SetAutoHideCursor(int value) { autoHideCursor_ = value; }
  bool GetFullScreenTopMost() const { return fullScreenTopMost_; }
  // Takes effect at the next StartFullScreen.
  void SetTopMost(bool value) { fullScreenTopMost_ = value; }
  bool GetNoScreenSaver() const { return noScreenSaver_; }
  void SetNoScreenSaver(bool value) { noScreenSaver_ = value; }
  TColorControl* GetColorControl() const { return colorControl_.get(); }
  TDSVideoWindowEx2Caps* GetCaps() const { return caps_.get(); }

  COLORREF GetColorKey() const { return colorKey_; }
  bool GetFullScreen() const { return fullScreen_; }
  bool GetDesktopPlayback() const { return desktopPlayback_; }
  bool GetOverlay() const { return overlay_; }
  bool GetOverlayVisible() const { return overlayVisible_; }
  const ComPtr<IBaseFilter>& GetOverlayMixer() const { return overlayMixer_; }
  // Where the video shows inside the control (client coordinates), from GetVideoInfo.
  RECT GetOverlayRect() const { return overlayRect_; }
  // The borderless form used for full screen and desktop playback (none when designing).
  TForm* GetFullScreenForm() const { return fullScreenForm_.get(); }

  // Display states. Without a monitor, the one nearest to the control.
  void StartFullScreen(TMonitor* monitor = nullptr);
  void StartDesktopPlayback(TMonitor* monitor = nullptr);
  void NormalPlayback();

  // Rebuilds the rendered graph so that the video passes through the overlay mixer, with
  // the overlay callback installed; every connection broken or made is logged and undone
  // in reverse order when a later step fails. A success code when the video now runs
  // through the mixer; E_FAIL when nothing could be built.
  HRESULT UpdateGraph();
  // Places the renderer's window on the parent (behind the control) at its bounds.
  void RefreshVideoWindow();
  // Puts the renderer's window behind the control and reads the mixer's colour key.
  void SetVideoZOrder();
  // The overlay rectangle: letter-boxed in the client area by the native picture aspect,
  // or the whole client area. E_FAIL without the overlay's objects or a picture size.
  HRESULT GetVideoInfo();
  // Paints Color, and the overlay rectangle in the colour key while the overlay shows.
  void ClearBack();

  // IFilter
  ComPtr<IBaseFilter> GetFilter() override { return renderer_; }
  std::string GetName() override { return TComponent::GetName(); }
  void NotifyFilter(TFilterOperation operation, LONG param = 0) override;
  // IEvent
  void GraphEvent(LONG event, LONG_PTR param1, LONG_PTR param2) override;
  void ControlEvent(TControlEvent event, LONG param = 0) override;

  void Loaded() override;
  void Notification(TComponent* component, TOperation operation) override;
  void WndProc(TMessage& message) override;

  TNotifyEvent OnColorKeyChanged;
  TOverlayVisibleEvent OnOverlayVisible;
  TNotifyEvent OnPaint;
  TCursorVisibleEvent OnCursorShowHide;

 protected:
  void CreateWnd() override;
  void Paint() override;
  void Resize() override;
  void MouseDown(TMouseButton button, TShiftState shift, int x, int y) override;
  void MouseMove(TShiftState shift, int x, int y) override;
  void MouseUp(TMouseButton button, TShiftState shift, int x, int y) override;

 private:
  friend class TOverlayCallback;
  class TIdleHook;

  // UpdateGraph, then the colour controls and the renderer's window.
  void OverlaySetUp();
  void ShowOverlay(bool visible);
  void AdoptDvdRenderer();
  HWND ParentHandle();
  TMonitor* NearestMonitor();
  // Remembers the parent and bounds and fills the full-screen form, shown on the monitor.
  void MoveOntoForm(TMonitor* monitor);
  void PlaceRendererWindow();
  // The cursor shows again after a mouse event.
  void CursorActivity(bool moved, int x, int y);
  void MouseCoordinates(int& x, int& y) const;
  void IdleHandler(TObject* sender, bool& done);
  void FullScreenCloseQuery(TObject* sender, bool& canClose);
  // The colour key and the video size, as the overlay callback reports them (UI thread).
  void ColorKeyUpdated(COLORREF key);
  void VideoSizeUpdated();
  // Removes the renderer behind the video window interface and adopts the mixing renderer.
  void AdoptMixingRenderer(IGraphBuilder* graph, IBaseFilter* mixingRenderer);

  TFilterGraph* filterGraph_ = nullptr;
  std::unique_ptr<TColorControl> colorControl_;
  std::unique_ptr<TDSVideoWindowEx2Caps> caps_;
  std::unique_ptr<TForm> fullScreenForm_;
  std::unique_ptr<TDesktopRestoreRecord> desktopRecord_;
  std::function<void(TObject*, bool&)> previousIdle_;
  bool idleInstalled_ = false;

  ComPtr<IVideoWindow> videoWindow_;
  ComPtr<IBaseFilter> renderer_;
  ComPtr<IBaseFilter> overlayMixer_;
  ComPtr<IBaseFilter> graphRenderer_;
  ComPtr<IDDrawExclModeVideo> exclusive_;
  ComPtr<TOverlayCallback> overlayCallback_;

  TRatioModes aspectRatio_ = rmLetterBox;
  int autoHideCursor_ = 0;
  int digitalZoom_ = 0;
  bool fullScreenTopMost_ = false;
  bool noScreenSaver_ = false;
  bool fullScreen_ = false;
  COLORREF colorKey_ = 0x100010;
  DWORD savedStyle_ = 0, savedExStyle_ = 0;
  RECT overlayRect_{};
  TMonitor* monitor_ = nullptr;
  bool graphUpdated_ = false;
  TWinControl* previousParent_ = nullptr;
  bool overlay_ = false;
  HWND rendererWindow_ = nullptr;
  POINT lastMousePos_{-1, -1};
  DWORD lastMouseTime_ = 0;
  TCursor savedCursor_ = crDefault;
  bool cursorHidden_ = false;
  bool overlayVisible_ = false;
  bool desktopPlayback_ = false;
  bool ownVideoWindow_ = false;
  RECT normalBounds_{};  // the control's bounds before full screen or desktop playback
  bool destroying_ = false;
};
