// TVideoWindow: a control that shows the video of an attached TFilterGraph. It contributes
// the video renderer (the classic renderer, or the mixing renderer in its windowed,
// windowless or renderless mode) and hears the graph's events to keep the renderer's
// window placed on the control, named after it and switched to or from full screen.
// TVMROptions holds the window's persisted mixing-renderer settings; TAbstractAllocator is
// the base of an application's surface allocator for the renderless mode.
//
// The renderer's own window (classic renderer, mixing renderer windowed) lies on the
// control's parent window at the control's bounds. In windowless mode the control's own
// window is the renderer's clipping window.
//
// Threads and locks. Everything runs on the user-interface thread: property changes,
// resize and mouse handling, and the IFilter and IEvent calls, which the graph component
// makes from its own operations and from its notify window; no lock. A renderless
// allocator is called by the renderer on the renderer's threads (see dshow/Vmr9.h).
#pragma once

#include <memory>

#include "Kinetra/Kinetra/FilterGraph.h"
#include "Kinetra/Kinetra/GraphInterfaces.h"
#include "com/ComObject.h"
#include "dshow/Control.h"
#include "dshow/Vmr9.h"
#include "vcl/Controls.h"
#include "vcl/Streams.h"

class TVideoWindow;

enum TVideoMode { vmNormal, vmVMR };
KINETRA_ENUM_NAMES(TVideoMode, "vmNormal", "vmVMR");

enum TVMRVideoMode { vmrWindowed, vmrWindowless, vmrRenderless };
KINETRA_ENUM_NAMES(TVMRVideoMode, "vmrWindowed", "vmrWindowless", "vmrRenderless");

// Element n is bit n of the renderer's preference word; vpForceMixer (0x4) is no rendering
// preference but asks for the renderer's mixing mode.
enum TVMRPreference {
  vpForceOffscreen,
  vpForceOverlays,
  vpForceMixer,
  vpDoNotRenderColorKeyAndBorder,
  vpRestrictToInitialMonitor,
  vpPreferAGPMemWhenMixing,
};
KINETRA_ENUM_NAMES(TVMRPreference, "vpForceOffscreen", "vpForceOverlays", "vpForceMixer",
                   "vpDoNotRenderColorKeyAndBorder", "vpRestrictToInitialMonitor", "vpPreferAGPMemWhenMixing");
using TVMRPreferences = TSet<TVMRPreference>;

// The mixing-renderer settings of one video window. Each set operation on a live graph
// rebuilds the window's renderer (the application renders again), except
// SetKeepAspectRatio, which applies the aspect-ratio mode to the current renderer.
class TVMROptions : public TPersistent {
  KINETRA_CLASS(TVMROptions, TPersistent)

 public:
  explicit TVMROptions(TVideoWindow* owner) : owner_(owner) {}

  static void Published(TPropertyTable<TVMROptions>& t);

  TVMRVideoMode GetMode() const { return mode_; }
  void SetMode(TVMRVideoMode value);
  DWORD GetStreams() const { return streams_; }
  // 1..16; any other value is stored as 1.
  void SetStreams(DWORD value);
  TVMRPreferences GetPreferences() const { return preferences_; }
  void SetPreferences(TVMRPreferences value);
  bool GetKeepAspectRatio() const { return keepAspectRatio_; }
  // Letter box (true) or none, on the current renderer when it answers
  // IVMRAspectRatioControl9; EDirectShowException when the renderer refuses it.
  void SetKeepAspectRatio(bool value);

 private:
  friend class TVideoWindow;
  // Rebuilds the owner's renderer when it uses the mixing renderer on a live graph.
  void Rebuild();

  TVideoWindow* owner_;
  DWORD streams_ = 4;
  TVMRPreferences preferences_{vpForceMixer};
  TVMRVideoMode mode_ = vmrWindowed;
  bool keepAspectRatio_ = true;
};

// The base of an application's surface allocator for the renderless mode: a counted COM
// object that answers IVMRSurfaceAllocator9 and IVMRImagePresenter9 (whose methods the
// descendant implements). It is created with a reference held by its creator.
class TAbstractAllocator : public kinetra::ComObject<IVMRSurfaceAllocator9, IVMRImagePresenter9> {
 protected:
  TAbstractAllocator() = default;
};

// Creates an allocator for the video window `window`: `hr` receives the construction's
// result; the two interfaces are always null here. Returns the object with its creator's
// reference (which the window takes over), or null.
using TAllocatorClass = TAbstractAllocator* (*)(HRESULT& hr, HWND window, IUnknown* device, IUnknown* context);

// The creation function of an allocator class T with the constructor
// T(HRESULT& hr, HWND window, IUnknown* device, IUnknown* context).
template <class T>
TAbstractAllocator* AllocatorClass(HRESULT& hr, HWND window, IUnknown* device, IUnknown* context) {
  return new T(hr, window, device, context);
}

class TVideoWindow : public TCustomControl, public IFilter, public IEvent {
  KINETRA_CLASS(TVideoWindow, TCustomControl)
  KINETRA_COMPONENT_UNKNOWN

 public:
  // Black, 160 x 120, a tab stop; the options at their defaults.
  explicit TVideoWindow(TComponent* owner);
  // Detaches from the graph component (its renderer leaves the graph), then frees the
  // options.
  ~TVideoWindow() override;

  static void Published(TPropertyTable<TVideoWindow>& t);

  TFilterGraph* GetFilterGraph() const { return filterGraph_; }
  // Detaches from the current graph component and attaches to `value` (none: detach only).
  void SetFilterGraph(TFilterGraph* value);
  TVideoMode GetMode() const { return mode_; }
  // vmVMR on a system without the mixing renderer gives vmNormal. On a live graph the
  // renderer is rebuilt (also for an unchanged value).
  void SetVideoMode(TVideoMode value);
  bool GetFullScreen() const { return fullScreen_; }
  // Applied at once while the renderer has its own window and a connected input pin;
  // otherwise stored for the next cePlay or EC_PALETTE_CHANGED.
  void SetFullScreen(bool value);
  bool GetTopMost() const { return topMost_; }
  void SetTopMost(bool value);
  TVMROptions* GetVMROptions() const { return options_.get(); }
  bool GetVisible() const { return TCustomControl::GetVisible(); }
  void SetVisible(bool value) override;

  // The renderer's window (found under the parent by class and caption) while the
  // renderer has one, else the control's device context.
  UINT_PTR GetVideoHandle();

  // Whether the mixing renderer can be created on this system.
  static bool CheckVMR();
  // Whether any pin of the renderer is connected.
  bool CheckInputPinsConnected();
  // The renderless mode's allocator class and cookie, used from the next foAdding.
  void SetAllocator(TAllocatorClass allocatorClass, DWORD_PTR userId);

  // Writes the current picture as a bitmap file (windowless mode only) and leaves the
  // stream at position 0; false, with nothing written, when there is no picture.
  bool VMRGetBitmap(TStream* stream);

  // IFilter
  ComPtr<IBaseFilter> GetFilter() override { return renderer_; }
  std::string GetName() override { return TComponent::GetName(); }
  void NotifyFilter(TFilterOperation operation, LONG param = 0) override;
  // IEvent
  void GraphEvent(LONG event, LONG_PTR param1, LONG_PTR param2) override;
  void ControlEvent(TControlEvent event, LONG param = 0) override;

  void Loaded() override;
  void Notification(TComponent* component, TOperation operation) override;
  // In full screen the context-menu message pops PopupMenu (when it pops automatically) at
  // the cursor, or is dropped.
  void WndProc(TMessage& message) override;

  // Called after the control has painted its background.
  TNotifyEvent OnPaint;

 protected:
  void CreateWnd() override;
  void Paint() override;
  void Resize() override;
  // In full screen the coordinates are the cursor's screen position.
  void MouseDown(TMouseButton button, TShiftState shift, int x, int y) override;
  void MouseMove(TShiftState shift, int x, int y) override;
  void MouseUp(TMouseButton button, TShiftState shift, int x, int y) override;

 private:
  friend class TVMROptions;
  // Takes the renderer out of the live graph and puts a new one in.
  void RebuildRenderer();
  void AddingMixer();
  void AddedMixer();
  void ApplyPreferences(IVMRFilterConfig9* config);
  // The caption and message drain of the renderer's window.
  void NameRendererWindow();
  void AdoptDvdRenderer();
  HWND ParentHandle();
  // The cursor's screen position.
  static POINT CursorPos();
  // In full screen: the cursor's screen position instead of the message's coordinates.
  void MouseCoordinates(int& x, int& y) const;

  TFilterGraph* filterGraph_ = nullptr;
  std::unique_ptr<TVMROptions> options_;
  ComPtr<IBaseFilter> renderer_;
  ComPtr<IVideoWindow> videoWindow_;
  ComPtr<IVMRWindowlessControl9> windowless_;
  bool fullScreenMouse_ = false;
  DWORD savedStyle_ = 0, savedExStyle_ = 0;
  TAllocatorClass allocatorClass_ = nullptr;
  ComPtr<TAbstractAllocator> allocator_;
  DWORD_PTR allocatorUserId_ = 0;

  TVideoMode mode_ = vmNormal;
  bool fullScreen_ = false;
  bool topMost_ = false;
};
