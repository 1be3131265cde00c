/*
 * Turns automation calls on a video renderer into operations on its window and on the state kept
 * beside it. Both interface parts hold the same TWindowedVideo: the window part moves, styles and
 * re-parents the window directly, while the video part reads the connected format and hands
 * rectangles to TRendererWindow for painting. Placement properties work by read, change and write:
 * they fetch the whole rectangle, alter one side and pass it to a common setter that validates it.
 * Output pointers are checked before the window or the connection, so a null pointer yields
 * E_POINTER in either state.
 */
#include "RendererWindowParts.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "com/Variant.h"
#include "dshow/Errors.h"
#include "dshow/Uuids.h"

namespace kinetra {

// The header is copied out before its sides are checked, so *vih may have been written even when
// the result is false. Callers must go by the return value.
bool VideoInfoOf(const AM_MEDIA_TYPE* mt, VIDEOINFOHEADER* vih) {
  constexpr LONG kMaxSide = 16384;
  if (!mt || mt->majortype != MEDIATYPE_Video || mt->formattype != FORMAT_VideoInfo ||
      mt->cbFormat < sizeof(VIDEOINFOHEADER) || !mt->pbFormat)
    return false;
  std::memcpy(vih, mt->pbFormat, sizeof *vih);
  const BITMAPINFOHEADER& h = vih->bmiHeader;
  // A negative height marks a top-down picture and is accepted, so the limit is tested on both
  // signs: 240 and -240 pass, 0 and -16385 fail. The lower bound also keeps std::abs of an
  // accepted height from overflowing.
  return h.biWidth > 0 && h.biWidth <= kMaxSide && h.biHeight != 0 && h.biHeight <= kMaxSide && h.biHeight >= -kMaxSide;
}

// ---- the window's life with the renderer ---------------------------------------------

void TWindowedVideo::FitWindowTo(LONG width, LONG height) {
  // A window that already has a parent or owner was placed by the application, so its size is left
  // alone. Position, z-order and activation stay as they are in either case.
  if (FWindow.Handle() && !GetParent(FWindow.Handle()))
    SetWindowPos(FWindow.Handle(), nullptr, 0, 0, width, height, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

HRESULT TWindowedRenderer::Pause() {
  const HRESULT hr = TBCBaseVideoRenderer::Pause();
  // The window is shown only after the base class has accepted the state change. SUCCEEDED also
  // covers success codes other than S_OK, so a pause that has not completed yet shows the window
  // too.
  if (SUCCEEDED(hr)) AutoShowWindow();
  return hr;
}

HRESULT TWindowedRenderer::Run(REFERENCE_TIME start) {
  const HRESULT hr = TBCBaseVideoRenderer::Run(start);
  if (SUCCEEDED(hr)) AutoShowWindow();
  return hr;
}

void TWindowedRenderer::AutoShowWindow() {
  // The three conditions are independent: the application may have turned AutoShow off, the window
  // may not exist, or the video may be going elsewhere. Clearing FAutoShow does not hide a window
  // that is already up.
  if (!FAutoShow.load() || !FWindow.Handle() || !ShowsVideo()) return;
  // SW_SHOWNOACTIVATE keeps the keyboard focus where it is when playback starts. The visibility
  // test avoids a second show when Pause is followed by Run.
  if (!IsWindowVisible(FWindow.Handle())) ShowWindow(FWindow.Handle(), SW_SHOWNOACTIVATE);
}

// ---- IVideoWindow --------------------------------------------------------------------

TVideoWindowPart::TVideoWindowPart(TBCUnknown* filter, TWindowedVideo* video) : TFilterDispatchPart(filter), FRenderer(video) {}

HWND TVideoWindowPart::Window() const { return FRenderer->FWindow.Handle(); }

// Returns coordinates in the same space SetWindowPos expects, so a result can be passed back
// unchanged. Without a window the rectangle stays all zero; the position setters then fail in
// SetWindowPosition, which makes the window check.
RECT TVideoWindowPart::Placement() const {
  RECT r{};
  GetWindowRect(Window(), &r);
  // GA_PARENT is used because GetParent would return the owner of a popup, whose coordinates are
  // still those of the screen. For a top-level window GA_PARENT gives the desktop, which needs no
  // mapping. Example: with the parent's client origin at (100, 50), a window at screen (110, 70)
  // is reported at (10, 20). The RECT is mapped as two points, its top left and bottom right
  // corners.
  if (const HWND parent = GetAncestor(Window(), GA_PARENT); parent && parent != GetDesktopWindow())
    MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&r), 2);
  return r;
}

// Returns from the method that uses it, so it must stand before any lock-free work that needs the
// handle and after the pointer checks. It is undefined again at the end of the window part.
#define KINETRA_NEED_WINDOW \
  if (!Window()) return E_UNEXPECTED

HRESULT TVideoWindowPart::put_Caption(BSTR caption) {
  KINETRA_NEED_WINDOW;
  return SetWindowText(Window(), caption ? caption : u"") ? S_OK : E_FAIL;
}

HRESULT TVideoWindowPart::get_Caption(BSTR* caption) {
  if (!caption) return E_POINTER;
  KINETRA_NEED_WINDOW;
  // One extra element leaves room for the terminator that GetWindowText writes.
  std::u16string text(static_cast<size_t>(GetWindowTextLength(Window())) + 1, u'\0');
  // The string is built from the length actually copied, not from the length asked for above,
  // because the caption may change between the two calls.
  const int length = GetWindowText(Window(), text.data(), static_cast<int>(text.size()));
  *caption = SysAllocStringLen(text.data(), static_cast<UINT>(std::max(length, 0)));
  return *caption ? S_OK : E_OUTOFMEMORY;
}

HRESULT TVideoWindowPart::put_WindowStyle(LONG style) {
  KINETRA_NEED_WINDOW;
  // Styles that the renderer controls itself.
  constexpr DWORD kRefused = WS_DISABLED | WS_HSCROLL | WS_VSCROLL | WS_MAXIMIZE | WS_MINIMIZE;
  if (static_cast<DWORD>(style) & kRefused) return E_INVALIDARG;
  // Visibility is not changed through the style: the current WS_VISIBLE bit replaces the caller's.
  // Passing WS_CHILD to a shown window thus stores WS_CHILD | WS_VISIBLE. Showing and hiding go
  // through put_Visible or put_WindowState.
  const DWORD visible = static_cast<DWORD>(GetWindowLong(Window(), GWL_STYLE)) & WS_VISIBLE;
  SetWindowLong(Window(), GWL_STYLE, static_cast<LONG>((static_cast<DWORD>(style) & ~WS_VISIBLE) | visible));
  // Windows caches the frame, so a new style takes effect on the borders only after
  // SWP_FRAMECHANGED; the other flags make this call change nothing else.
  SetWindowPos(Window(), nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
  return S_OK;
}

HRESULT TVideoWindowPart::get_WindowStyle(LONG* style) {
  if (!style) return E_POINTER;
  KINETRA_NEED_WINDOW;
  *style = GetWindowLong(Window(), GWL_STYLE);
  return S_OK;
}

HRESULT TVideoWindowPart::put_WindowStyleEx(LONG styleEx) {
  KINETRA_NEED_WINDOW;
  SetWindowLong(Window(), GWL_EXSTYLE, styleEx);
  // Setting WS_EX_TOPMOST with SetWindowLong does not move a window in the z-order, so the bit is
  // translated into the matching SetWindowPos position. A style without the bit takes the window
  // out of the topmost group.
  const bool topmost = static_cast<DWORD>(styleEx) & WS_EX_TOPMOST;
  SetWindowPos(Window(), topmost ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0,
               SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE | SWP_FRAMECHANGED);
  return S_OK;
}

HRESULT TVideoWindowPart::get_WindowStyleEx(LONG* styleEx) {
  if (!styleEx) return E_POINTER;
  KINETRA_NEED_WINDOW;
  *styleEx = GetWindowLong(Window(), GWL_EXSTYLE);
  return S_OK;
}

HRESULT TVideoWindowPart::put_AutoShow(LONG autoShow) {
  // Only stores the flag; it is read at the next Pause or Run, so setting it during playback does
  // not show the window at once.
  FRenderer->FAutoShow = autoShow != OAFALSE;
  return S_OK;
}

HRESULT TVideoWindowPart::get_AutoShow(LONG* autoShow) {
  if (!autoShow) return E_POINTER;
  *autoShow = FRenderer->FAutoShow.load() ? OATRUE : OAFALSE;
  return S_OK;
}

HRESULT TVideoWindowPart::put_WindowState(LONG state) {
  KINETRA_NEED_WINDOW;
  if (state < SW_HIDE || state > SW_SHOWDEFAULT) return E_INVALIDARG;
  ShowWindow(Window(), state);
  return S_OK;
}

// The hidden state is tested first, so a minimized window that is also hidden reports SW_HIDE.
// IsWindowVisible takes the parents into account as well, unlike get_Visible.
HRESULT TVideoWindowPart::get_WindowState(LONG* state) {
  if (!state) return E_POINTER;
  KINETRA_NEED_WINDOW;
  *state = !IsWindowVisible(Window()) ? SW_HIDE
           : IsIconic(Window())       ? SW_SHOWMINIMIZED
           : IsZoomed(Window())       ? SW_SHOWMAXIMIZED
                                      : SW_SHOW;
  return S_OK;
}

HRESULT TVideoWindowPart::put_BackgroundPalette(LONG backgroundPalette) {
  std::lock_guard<std::mutex> lock(FRenderer->FWindowStateLock);
  // Any nonzero input is stored as OATRUE, so the getter returns one of the two automation values
  // and not the caller's number.
  FRenderer->FBackgroundPalette = backgroundPalette != OAFALSE ? OATRUE : OAFALSE;
  return S_OK;
}

HRESULT TVideoWindowPart::get_BackgroundPalette(LONG* backgroundPalette) {
  if (!backgroundPalette) return E_POINTER;
  std::lock_guard<std::mutex> lock(FRenderer->FWindowStateLock);
  *backgroundPalette = FRenderer->FBackgroundPalette;
  return S_OK;
}

HRESULT TVideoWindowPart::put_Visible(LONG visible) {
  KINETRA_NEED_WINDOW;
  ShowWindow(Window(), visible != OAFALSE ? SW_SHOWNOACTIVATE : SW_HIDE);
  return S_OK;
}

// Reads the window's own WS_VISIBLE bit. A shown child of a hidden parent therefore gives OATRUE
// here while get_WindowState gives SW_HIDE.
HRESULT TVideoWindowPart::get_Visible(LONG* visible) {
  if (!visible) return E_POINTER;
  KINETRA_NEED_WINDOW;
  *visible = (static_cast<DWORD>(GetWindowLong(Window(), GWL_STYLE)) & WS_VISIBLE) ? OATRUE : OAFALSE;
  return S_OK;
}

// The right and bottom edges are converted back to a size, so the window moves without being
// resized. The other three position setters follow the same pattern, each replacing one value.
HRESULT TVideoWindowPart::put_Left(LONG left) {
  const RECT r = Placement();
  return SetWindowPosition(left, r.top, r.right - r.left, r.bottom - r.top);
}
HRESULT TVideoWindowPart::get_Left(LONG* left) {
  // GetWindowPosition rejects null pointers, so the values not wanted go to locals; a null
  // argument from the caller is still caught there.
  LONG t, w, h;
  return GetWindowPosition(left, &t, &w, &h);
}
HRESULT TVideoWindowPart::put_Width(LONG width) {
  const RECT r = Placement();
  return SetWindowPosition(r.left, r.top, width, r.bottom - r.top);
}
HRESULT TVideoWindowPart::get_Width(LONG* width) {
  LONG l, t, h;
  return GetWindowPosition(&l, &t, width, &h);
}
HRESULT TVideoWindowPart::put_Top(LONG top) {
  const RECT r = Placement();
  return SetWindowPosition(r.left, top, r.right - r.left, r.bottom - r.top);
}
HRESULT TVideoWindowPart::get_Top(LONG* top) {
  LONG l, w, h;
  return GetWindowPosition(&l, top, &w, &h);
}
HRESULT TVideoWindowPart::put_Height(LONG height) {
  const RECT r = Placement();
  return SetWindowPosition(r.left, r.top, r.right - r.left, height);
}
HRESULT TVideoWindowPart::get_Height(LONG* height) {
  LONG l, t, w;
  return GetWindowPosition(&l, &t, &w, height);
}

// The owner becomes the window's parent (null: the desktop); the application sets the
// child style itself.
HRESULT TVideoWindowPart::put_Owner(OAHWND owner) {
  KINETRA_NEED_WINDOW;
  const HWND parent = reinterpret_cast<HWND>(owner);
  // Null passes, as it means no owner; any other handle must be a live window, and a stale one is
  // refused before the stored owner changes.
  if (parent && !IsWindow(parent)) return E_INVALIDARG;
  {
    // The lock covers only the stored field and is released before SetParent, which sends
    // messages.
    std::lock_guard<std::mutex> lock(FRenderer->FWindowStateLock);
    FRenderer->FOwner = parent;
  }
  SetParent(Window(), parent);
  return S_OK;
}

// Returns the owner last set, not the window's present parent. In full screen the window has been
// detached, yet the owner is still reported.
HRESULT TVideoWindowPart::get_Owner(OAHWND* owner) {
  if (!owner) return E_POINTER;
  std::lock_guard<std::mutex> lock(FRenderer->FWindowStateLock);
  *owner = reinterpret_cast<OAHWND>(FRenderer->FOwner);
  return S_OK;
}

HRESULT TVideoWindowPart::put_MessageDrain(OAHWND drain) {
  const HWND window = reinterpret_cast<HWND>(drain);
  if (window && !IsWindow(window)) return E_INVALIDARG;
  FRenderer->FWindow.SetMessageDrain(window);
  return S_OK;
}

HRESULT TVideoWindowPart::get_MessageDrain(OAHWND* drain) {
  if (!drain) return E_POINTER;
  *drain = reinterpret_cast<OAHWND>(FRenderer->FWindow.MessageDrain());
  return S_OK;
}

HRESULT TVideoWindowPart::get_BorderColor(LONG* color) {
  if (!color) return E_POINTER;
  *color = static_cast<LONG>(FRenderer->FWindow.BorderColor());
  return S_OK;
}

HRESULT TVideoWindowPart::put_BorderColor(LONG color) {
  FRenderer->FWindow.SetBorderColor(static_cast<COLORREF>(color));
  return S_OK;
}

HRESULT TVideoWindowPart::get_FullScreenMode(LONG* fullScreenMode) {
  if (!fullScreenMode) return E_POINTER;
  std::lock_guard<std::mutex> lock(FRenderer->FWindowStateLock);
  *fullScreenMode = FRenderer->FFullScreen ? OATRUE : OAFALSE;
  return S_OK;
}

// Full screen: the window leaves its owner and covers the primary screen without a
// frame; back, it returns to its owner, style and place.
HRESULT TVideoWindowPart::put_FullScreenMode(LONG fullScreenMode) {
  KINETRA_NEED_WINDOW;
  const bool on = fullScreenMode != OAFALSE;
  std::lock_guard<std::mutex> lock(FRenderer->FWindowStateLock);
  // Repeating the current mode must do nothing: entering twice would overwrite the saved
  // rectangle, style and parent with those of the full-screen window, and the way back would be
  // lost.
  if (on == FRenderer->FFullScreen) return S_OK;
  const HWND w = Window();
  if (on) {
    // Must be read before SetParent, because Placement is relative to the parent the window has at
    // that moment.
    FRenderer->FRestoreRect = Placement();
    FRenderer->FRestoreStyle = GetWindowLong(w, GWL_STYLE);
    FRenderer->FRestoreParent = GetParent(w);
    SetParent(w, nullptr);
    // The popup style has no frame, so the window's client area covers the whole screen size set
    // next. WS_VISIBLE is included, so a hidden window becomes visible on entering full screen.
    SetWindowLong(w, GWL_STYLE, static_cast<LONG>(WS_POPUP | WS_VISIBLE));
    SetWindowPos(w, HWND_TOP, 0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN),
                 SWP_SHOWWINDOW | SWP_FRAMECHANGED);
  } else {
    SetWindowLong(w, GWL_STYLE, FRenderer->FRestoreStyle);
    // The parent comes back before the rectangle is applied, since the saved coordinates are
    // relative to it. A child saved at (10, 20) would otherwise be placed at that point of the
    // screen.
    SetParent(w, FRenderer->FRestoreParent);
    const RECT& r = FRenderer->FRestoreRect;
    SetWindowPos(w, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top, SWP_NOZORDER | SWP_FRAMECHANGED);
  }
  FRenderer->FFullScreen = on;
  return S_OK;
}

HRESULT TVideoWindowPart::SetWindowForeground(LONG focus) {
  KINETRA_NEED_WINDOW;
  if (focus != OAFALSE) SetFocus(Window());
  // Windows may refuse to change the foreground window; that is reported as S_FALSE, which still
  // counts as success for SUCCEEDED.
  return SetForegroundWindow(Window()) ? S_OK : S_FALSE;
}

// Messages of the owner that concern the window's look are passed on to it.
HRESULT TVideoWindowPart::NotifyOwnerMessage(OAHWND, LONG message, LONG_PTR wParam, LONG_PTR lParam) {
  KINETRA_NEED_WINDOW;
  switch (static_cast<UINT>(message)) {
    case WM_SYSCOLORCHANGE:
    case WM_SETTINGCHANGE:
    case WM_SHOWWINDOW:
      // Posting lets the owner's thread continue without waiting for the window thread. Messages
      // outside this list are dropped and still answered with S_OK.
      PostMessage(Window(), static_cast<UINT>(message), static_cast<WPARAM>(wParam), lParam);
      break;
    default:
      break;
  }
  return S_OK;
}

HRESULT TVideoWindowPart::SetWindowPosition(LONG left, LONG top, LONG width, LONG height) {
  KINETRA_NEED_WINDOW;
  // Zero sizes are allowed, negative ones are not. The single-value setters end here too, so
  // put_Width(-1) returns E_INVALIDARG and leaves the window unchanged.
  if (width < 0 || height < 0) return E_INVALIDARG;
  return SetWindowPos(Window(), nullptr, left, top, width, height, SWP_NOZORDER | SWP_NOACTIVATE) ? S_OK : E_FAIL;
}

HRESULT TVideoWindowPart::GetWindowPosition(LONG* left, LONG* top, LONG* width, LONG* height) {
  if (!left || !top || !width || !height) return E_POINTER;
  KINETRA_NEED_WINDOW;
  const RECT r = Placement();
  *left = r.left;
  *top = r.top;
  *width = r.right - r.left;
  *height = r.bottom - r.top;
  return S_OK;
}

HRESULT TVideoWindowPart::GetMinIdealImageSize(LONG* width, LONG* height) {
  if (!width || !height) return E_POINTER;
  VIDEOINFOHEADER vih;
  // The size comes from the connected format, not from the window. The sign of a top-down height
  // is removed, so -240 is reported as 240. The outputs are valid with S_FALSE, so callers should
  // test with SUCCEEDED.
  if (!FRenderer->ConnectedVideo(&vih)) return VFW_E_NOT_CONNECTED;
  *width = vih.bmiHeader.biWidth;
  *height = std::abs(vih.bmiHeader.biHeight);
  return S_FALSE;  // any size can be drawn
}

HRESULT TVideoWindowPart::GetMaxIdealImageSize(LONG* width, LONG* height) { return GetMinIdealImageSize(width, height); }

HRESULT TVideoWindowPart::GetRestorePosition(LONG* left, LONG* top, LONG* width, LONG* height) {
  if (!left || !top || !width || !height) return E_POINTER;
  {
    // The block ends the lock before GetWindowPosition is called. In full screen the answer is the
    // saved rectangle the window will return to; otherwise its present place is also its restore
    // position.
    std::lock_guard<std::mutex> lock(FRenderer->FWindowStateLock);
    if (FRenderer->FFullScreen) {
      const RECT& r = FRenderer->FRestoreRect;
      *left = r.left;
      *top = r.top;
      *width = r.right - r.left;
      *height = r.bottom - r.top;
      return S_OK;
    }
  }
  return GetWindowPosition(left, top, width, height);
}

HRESULT TVideoWindowPart::HideCursor(LONG hideCursor) {
  const bool hide = hideCursor != OAFALSE;
  std::lock_guard<std::mutex> lock(FRenderer->FWindowStateLock);
  // ShowCursor changes a display counter rather than a flag. Calling it only on a real change
  // keeps the calls paired: hiding twice lowers the counter once, and one show call brings it
  // back.
  if (hide != FRenderer->FCursorHidden) {
    ShowCursor(hide ? FALSE : TRUE);
    FRenderer->FCursorHidden = hide;
  }
  return S_OK;
}

HRESULT TVideoWindowPart::IsCursorHidden(LONG* cursorHidden) {
  if (!cursorHidden) return E_POINTER;
  std::lock_guard<std::mutex> lock(FRenderer->FWindowStateLock);
  *cursorHidden = FRenderer->FCursorHidden ? OATRUE : OAFALSE;
  return S_OK;
}

#undef KINETRA_NEED_WINDOW

// ---- IBasicVideo2 --------------------------------------------------------------------

TBasicVideoPart::TBasicVideoPart(TBCUnknown* filter, TWindowedVideo* video) : TFilterDispatchPart(filter), FRenderer(video) {}

// The common entry for everything that needs a connection. Width and height are set only on
// success, and the height is made positive whichever way the rows run.
HRESULT TBasicVideoPart::Video(VIDEOINFOHEADER* vih, LONG* width, LONG* height) const {
  if (!FRenderer->ConnectedVideo(vih)) return VFW_E_NOT_CONNECTED;
  *width = vih->bmiHeader.biWidth;
  *height = std::abs(vih->bmiHeader.biHeight);
  return S_OK;
}

HRESULT TBasicVideoPart::get_AvgTimePerFrame(REFTIME* timePerFrame) {
  if (!timePerFrame) return E_POINTER;
  VIDEOINFOHEADER vih;
  LONG w, h;
  // AvgTimePerFrame counts units of 100 ns, so dividing by 1e7 gives seconds: 400000 becomes 0.04,
  // or 25 frames per second.
  if (const HRESULT hr = Video(&vih, &w, &h); FAILED(hr)) return hr;
  *timePerFrame = static_cast<REFTIME>(vih.AvgTimePerFrame) / 1e7;
  return S_OK;
}

HRESULT TBasicVideoPart::get_BitRate(LONG* bitRate) {
  if (!bitRate) return E_POINTER;
  VIDEOINFOHEADER vih;
  LONG w, h;
  if (const HRESULT hr = Video(&vih, &w, &h); FAILED(hr)) return hr;
  *bitRate = static_cast<LONG>(vih.dwBitRate);
  return S_OK;
}

HRESULT TBasicVideoPart::get_BitErrorRate(LONG* bitErrorRate) {
  if (!bitErrorRate) return E_POINTER;
  VIDEOINFOHEADER vih;
  LONG w, h;
  if (const HRESULT hr = Video(&vih, &w, &h); FAILED(hr)) return hr;
  *bitErrorRate = static_cast<LONG>(vih.dwBitErrorRate);
  return S_OK;
}

HRESULT TBasicVideoPart::get_VideoWidth(LONG* width) {
  LONG h;
  return GetVideoSize(width, &h);
}

HRESULT TBasicVideoPart::get_VideoHeight(LONG* height) {
  LONG w;
  return GetVideoSize(&w, height);
}

HRESULT TBasicVideoPart::GetVideoSize(LONG* width, LONG* height) {
  if (!width || !height) return E_POINTER;
  VIDEOINFOHEADER vih;
  return Video(&vih, width, height);
}

HRESULT TBasicVideoPart::SourceRect(RECT* r) const {
  VIDEOINFOHEADER vih;
  LONG w, h;
  if (const HRESULT hr = Video(&vih, &w, &h); FAILED(hr)) return hr;
  *r = FRenderer->FWindow.SourceRect();
  return S_OK;
}

// Inside the video, not empty.
HRESULT TBasicVideoPart::SetSource(const RECT& r) {
  VIDEOINFOHEADER vih;
  LONG w, h;
  if (const HRESULT hr = Video(&vih, &w, &h); FAILED(hr)) return hr;
  // The right and bottom edges are exclusive, so they may equal the video's size. For 320x240
  // video, (80, 60, 240, 180) is accepted and a right edge of 321 is refused.
  if (r.left < 0 || r.top < 0 || r.right <= r.left || r.bottom <= r.top || r.right > w || r.bottom > h)
    return E_INVALIDARG;
  // A rectangle covering the whole video counts as the default, however it was set, so
  // IsUsingDefaultSource then returns S_OK.
  FRenderer->FWindow.SetSourceRect(r, r.left == 0 && r.top == 0 && r.right == w && r.bottom == h);
  return S_OK;
}

// Needs no connection and cannot fail, which is why GetDestinationPosition ignores the result.
HRESULT TBasicVideoPart::DestRect(RECT* r) const {
  *r = FRenderer->FWindow.DestinationRect();
  return S_OK;
}

HRESULT TBasicVideoPart::SetDest(const RECT& r) {
  // Only empty or inverted rectangles are refused. Unlike the source, the destination may have
  // negative coordinates or reach past the window, and setting it explicitly always ends the
  // default state.
  if (r.right <= r.left || r.bottom <= r.top) return E_INVALIDARG;
  FRenderer->FWindow.SetDestinationRect(r, false);
  return S_OK;
}

// Generates a put and get pair for one side of a rectangle. Apply edits the local r before Setter
// validates it. For the left edge, r.right is shifted first because it needs the old r.left:
// 10..110 moved to 30 becomes 30..130. The comma expressions are parenthesised to remain one macro
// argument. As the size is kept, moving the left edge of a full 320-wide source to 10 gives
// 10..330 and is refused; the width has to be reduced first.
#define KINETRA_RECT_PROPERTY(Name, Getter, Setter, Field, Apply)            \
  HRESULT TBasicVideoPart::put_##Name(LONG value) {                         \
    RECT r;                                                                 \
    if (const HRESULT hr = Getter(&r); FAILED(hr)) return hr;               \
    Apply;                                                                  \
    return Setter(r);                                                       \
  }                                                                         \
  HRESULT TBasicVideoPart::get_##Name(LONG* value) {                        \
    if (!value) return E_POINTER;                                           \
    RECT r;                                                                 \
    if (const HRESULT hr = Getter(&r); FAILED(hr)) return hr;               \
    *value = Field;                                                         \
    return S_OK;                                                            \
  }

// Moving the left or top edge keeps the width or height.
KINETRA_RECT_PROPERTY(SourceLeft, SourceRect, SetSource, r.left, (r.right += value - r.left, r.left = value))
KINETRA_RECT_PROPERTY(SourceTop, SourceRect, SetSource, r.top, (r.bottom += value - r.top, r.top = value))
KINETRA_RECT_PROPERTY(SourceWidth, SourceRect, SetSource, r.right - r.left, r.right = r.left + value)
KINETRA_RECT_PROPERTY(SourceHeight, SourceRect, SetSource, r.bottom - r.top, r.bottom = r.top + value)
KINETRA_RECT_PROPERTY(DestinationLeft, DestRect, SetDest, r.left, (r.right += value - r.left, r.left = value))
KINETRA_RECT_PROPERTY(DestinationTop, DestRect, SetDest, r.top, (r.bottom += value - r.top, r.top = value))
KINETRA_RECT_PROPERTY(DestinationWidth, DestRect, SetDest, r.right - r.left, r.right = r.left + value)
KINETRA_RECT_PROPERTY(DestinationHeight, DestRect, SetDest, r.bottom - r.top, r.bottom = r.top + value)
#undef KINETRA_RECT_PROPERTY

HRESULT TBasicVideoPart::SetSourcePosition(LONG left, LONG top, LONG width, LONG height) {
  return SetSource(RECT{left, top, left + width, top + height});
}

HRESULT TBasicVideoPart::GetSourcePosition(LONG* left, LONG* top, LONG* width, LONG* height) {
  if (!left || !top || !width || !height) return E_POINTER;
  RECT r;
  if (const HRESULT hr = SourceRect(&r); FAILED(hr)) return hr;
  *left = r.left;
  *top = r.top;
  *width = r.right - r.left;
  *height = r.bottom - r.top;
  return S_OK;
}

HRESULT TBasicVideoPart::SetDefaultSourcePosition() {
  VIDEOINFOHEADER vih;
  LONG w, h;
  if (const HRESULT hr = Video(&vih, &w, &h); FAILED(hr)) return hr;
  // The full video is taken from the present connection, so this fails with VFW_E_NOT_CONNECTED
  // without one.
  FRenderer->FWindow.SetSourceRect(RECT{0, 0, w, h}, true);
  return S_OK;
}

HRESULT TBasicVideoPart::SetDestinationPosition(LONG left, LONG top, LONG width, LONG height) {
  return SetDest(RECT{left, top, left + width, top + height});
}

HRESULT TBasicVideoPart::GetDestinationPosition(LONG* left, LONG* top, LONG* width, LONG* height) {
  if (!left || !top || !width || !height) return E_POINTER;
  RECT r;
  DestRect(&r);
  *left = r.left;
  *top = r.top;
  *width = r.right - r.left;
  *height = r.bottom - r.top;
  return S_OK;
}

HRESULT TBasicVideoPart::SetDefaultDestinationPosition() {
  // Goes straight to the window because SetDest would reject the empty rectangle and clear the
  // default flag.
  FRenderer->FWindow.SetDestinationRect(RECT{}, true);
  return S_OK;
}

HRESULT TBasicVideoPart::GetVideoPaletteEntries(LONG, LONG, LONG* retrieved, LONG*) {
  if (retrieved) *retrieved = 0;
  return VFW_E_NO_PALETTE_AVAILABLE;
}

// The size protocol: without a buffer the size of the packed picture; with one, the
// picture when *bufferSize is large enough (else E_OUTOFMEMORY).
HRESULT TBasicVideoPart::GetCurrentImage(LONG* bufferSize, LONG* image) {
  if (!bufferSize) return E_POINTER;
  VIDEOINFOHEADER vih;
  LONG w, h;
  if (const HRESULT hr = Video(&vih, &w, &h); FAILED(hr)) return hr;
  // Works on its own copy, so the size compared and the bytes copied below belong to the same
  // picture even if a new one arrives meanwhile.
  const std::vector<BYTE> packed = FRenderer->FWindow.PackedPicture();
  if (packed.empty()) return E_UNEXPECTED;  // no picture yet
  const LONG size = static_cast<LONG>(packed.size());
  if (!image) {
    *bufferSize = size;
    return S_OK;
  }
  // On this failure *bufferSize keeps the caller's value; the needed size is obtained by calling
  // again with a null image.
  if (*bufferSize < size) return E_OUTOFMEMORY;
  std::memcpy(image, packed.data(), packed.size());
  *bufferSize = size;
  return S_OK;
}

HRESULT TBasicVideoPart::IsUsingDefaultSource() { return FRenderer->FWindow.IsDefaultSource() ? S_OK : S_FALSE; }

HRESULT TBasicVideoPart::IsUsingDefaultDestination() {
  return FRenderer->FWindow.IsDefaultDestination() ? S_OK : S_FALSE;
}

HRESULT TBasicVideoPart::GetPreferredAspectRatio(LONG* aspectX, LONG* aspectY) {
  if (!aspectX || !aspectY) return E_POINTER;
  VIDEOINFOHEADER vih;
  LONG w, h;
  // The two numbers are not reduced: 320x240 video gives 320 and 240, not 4 and 3.
  if (const HRESULT hr = Video(&vih, &w, &h); FAILED(hr)) return hr;
  // Square pixels: the picture's own proportions.
  *aspectX = w;
  *aspectY = h;
  return S_OK;
}

}  // namespace kinetra
