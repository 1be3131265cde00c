// The automation interfaces of a renderer with its own window (TRendererWindow):
// IVideoWindow places, styles and owns the window, IBasicVideo2 reports the video and
// sets the source and destination rectangles and hands out the current picture. The
// classic video renderer and the mixing renderer in windowed mode share them, and the
// window's life with the renderer (TWindowedRenderer: its size on connection, AutoShow).
//
// Threads and locks: IVideoWindow calls take no renderer lock: they act on the window,
// whose thread handles what they send. Window-only state (owner, full screen, cursor,
// background palette) is guarded by FWindowStateLock; the full-screen switch holds it for
// the whole switch, which is safe because the window thread never takes it.
// IBasicVideo2 reads the connection through ConnectedVideo, which takes the renderer's
// filter lock.
#pragma once

#include <atomic>
#include <mutex>

#include "FilterDispatch.h"
#include "Kinetra/BaseClass/VideoRenderer.h"
#include "RendererWindow.h"
#include "dshow/Control.h"

namespace kinetra {

// The VIDEOINFOHEADER of a video type (FORMAT_VideoInfo) whose sides are positive, at most
// 16384 pixels wide and high (false otherwise).
bool VideoInfoOf(const AM_MEDIA_TYPE* mt, VIDEOINFOHEADER* vih);

// What the parts act on: the renderer's window and its window-only state.
class TWindowedVideo {
 public:
  virtual ~TWindowedVideo() = default;
  // The connection's video (false without one); takes the filter lock.
  virtual bool ConnectedVideo(VIDEOINFOHEADER* vih) = 0;

  // Connection (filter lock held): a window without an owner takes the video's size.
  void FitWindowTo(LONG width, LONG height);

  TRendererWindow FWindow;
  std::atomic<bool> FAutoShow{true};
  std::mutex FWindowStateLock;
  bool FFullScreen = false;
  RECT FRestoreRect{};
  LONG FRestoreStyle = 0;
  HWND FRestoreParent = nullptr;
  bool FCursorHidden = false;
  HWND FOwner = nullptr;
  LONG FBackgroundPalette = OAFALSE;
};

// A video renderer with its own window. AutoShow: pausing or running it shows the window
// when it has video for it (ShowsVideo).
class TWindowedRenderer : public TBCBaseVideoRenderer, public TWindowedVideo {
 public:
  using TBCBaseVideoRenderer::TBCBaseVideoRenderer;
  // Control thread; the filter lock is taken inside the base class and released before
  // the window is shown.
  HRESULT Pause() override;
  HRESULT Run(REFERENCE_TIME start) override;

 protected:
  // Whether the window shows the video now (a connection, in the window's mode).
  virtual bool ShowsVideo() = 0;

 private:
  void AutoShowWindow();
};

class TVideoWindowPart final : public TFilterDispatchPart<IVideoWindow> {
 public:
  TVideoWindowPart(TBCUnknown* filter, TWindowedVideo* video);

  HRESULT put_Caption(BSTR caption) override;
  HRESULT get_Caption(BSTR* caption) override;
  HRESULT put_WindowStyle(LONG style) override;
  HRESULT get_WindowStyle(LONG* style) override;
  HRESULT put_WindowStyleEx(LONG styleEx) override;
  HRESULT get_WindowStyleEx(LONG* styleEx) override;
  HRESULT put_AutoShow(LONG autoShow) override;
  HRESULT get_AutoShow(LONG* autoShow) override;
  HRESULT put_WindowState(LONG state) override;
  HRESULT get_WindowState(LONG* state) override;
  HRESULT put_BackgroundPalette(LONG backgroundPalette) override;
  HRESULT get_BackgroundPalette(LONG* backgroundPalette) override;
  HRESULT put_Visible(LONG visible) override;
  HRESULT get_Visible(LONG* visible) override;
  HRESULT put_Left(LONG left) override;
  HRESULT get_Left(LONG* left) override;
  HRESULT put_Width(LONG width) override;
  HRESULT get_Width(LONG* width) override;
  HRESULT put_Top(LONG top) override;
  HRESULT get_Top(LONG* top) override;
  HRESULT put_Height(LONG height) override;
  HRESULT get_Height(LONG* height) override;
  HRESULT put_Owner(OAHWND owner) override;
  HRESULT get_Owner(OAHWND* owner) override;
  HRESULT put_MessageDrain(OAHWND drain) override;
  HRESULT get_MessageDrain(OAHWND* drain) override;
  HRESULT get_BorderColor(LONG* color) override;
  HRESULT put_BorderColor(LONG color) override;
  HRESULT get_FullScreenMode(LONG* fullScreenMode) override;
  HRESULT put_FullScreenMode(LONG fullScreenMode) override;
  HRESULT SetWindowForeground(LONG focus) override;
  HRESULT NotifyOwnerMessage(OAHWND window, LONG message, LONG_PTR wParam, LONG_PTR lParam) override;
  HRESULT SetWindowPosition(LONG left, LONG top, LONG width, LONG height) override;
  HRESULT GetWindowPosition(LONG* left, LONG* top, LONG* width, LONG* height) override;
  HRESULT GetMinIdealImageSize(LONG* width, LONG* height) override;
  HRESULT GetMaxIdealImageSize(LONG* width, LONG* height) override;
  HRESULT GetRestorePosition(LONG* left, LONG* top, LONG* width, LONG* height) override;
  HRESULT HideCursor(LONG hideCursor) override;
  HRESULT IsCursorHidden(LONG* cursorHidden) override;

 private:
  HWND Window() const;
  // The window's rectangle in its parent's client coordinates (the screen's when it
  // has none).
  RECT Placement() const;
  TWindowedVideo* const FRenderer;
};

class TBasicVideoPart final : public TFilterDispatchPart<IBasicVideo2> {
 public:
  TBasicVideoPart(TBCUnknown* filter, TWindowedVideo* video);

  HRESULT get_AvgTimePerFrame(REFTIME* timePerFrame) override;
  HRESULT get_BitRate(LONG* bitRate) override;
  HRESULT get_BitErrorRate(LONG* bitErrorRate) override;
  HRESULT get_VideoWidth(LONG* width) override;
  HRESULT get_VideoHeight(LONG* height) override;
  HRESULT put_SourceLeft(LONG left) override;
  HRESULT get_SourceLeft(LONG* left) override;
  HRESULT put_SourceWidth(LONG width) override;
  HRESULT get_SourceWidth(LONG* width) override;
  HRESULT put_SourceTop(LONG top) override;
  HRESULT get_SourceTop(LONG* top) override;
  HRESULT put_SourceHeight(LONG height) override;
  HRESULT get_SourceHeight(LONG* height) override;
  HRESULT put_DestinationLeft(LONG left) override;
  HRESULT get_DestinationLeft(LONG* left) override;
  HRESULT put_DestinationWidth(LONG width) override;
  HRESULT get_DestinationWidth(LONG* width) override;
  HRESULT put_DestinationTop(LONG top) override;
  HRESULT get_DestinationTop(LONG* top) override;
  HRESULT put_DestinationHeight(LONG height) override;
  HRESULT get_DestinationHeight(LONG* height) override;
  HRESULT SetSourcePosition(LONG left, LONG top, LONG width, LONG height) override;
  HRESULT GetSourcePosition(LONG* left, LONG* top, LONG* width, LONG* height) override;
  HRESULT SetDefaultSourcePosition() override;
  HRESULT SetDestinationPosition(LONG left, LONG top, LONG width, LONG height) override;
  HRESULT GetDestinationPosition(LONG* left, LONG* top, LONG* width, LONG* height) override;
  HRESULT SetDefaultDestinationPosition() override;
  HRESULT GetVideoSize(LONG* width, LONG* height) override;
  HRESULT GetVideoPaletteEntries(LONG startIndex, LONG entries, LONG* retrieved, LONG* palette) override;
  HRESULT GetCurrentImage(LONG* bufferSize, LONG* image) override;
  HRESULT IsUsingDefaultSource() override;
  HRESULT IsUsingDefaultDestination() override;
  HRESULT GetPreferredAspectRatio(LONG* aspectX, LONG* aspectY) override;

 private:
  // The connected video (VFW_E_NOT_CONNECTED without a connection).
  HRESULT Video(VIDEOINFOHEADER* vih, LONG* width, LONG* height) const;
  HRESULT SourceRect(RECT* r) const;
  HRESULT SetSource(const RECT& r);
  HRESULT DestRect(RECT* r) const;
  HRESULT SetDest(const RECT& r);
  TWindowedVideo* const FRenderer;
};

}  // namespace kinetra
