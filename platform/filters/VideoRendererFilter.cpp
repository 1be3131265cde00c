// The Video Renderer (CLSID_VideoRenderer): presents RGB32, RGB24, RGB565, RGB555 and
// YUY2 video (FORMAT_VideoInfo) in its own window (TRendererWindow), scaled to the
// window, against the graph's clock with the quality management of
// TBCBaseVideoRenderer. IVideoWindow places and styles the window, IBasicVideo2 reports
// the video and sets the source and destination rectangles and hands out the current
// picture. YUY2 pictures are kept and shown as RGB32.
//
// Threads and locks: as TBCBaseVideoRenderer. The connection format is set under the
// filter lock and read by the streaming thread inside Render (which holds the filter
// lock) and by IBasicVideo under the filter lock. IVideoWindow calls take no filter lock:
// they act on the window, whose thread handles what they send. Window-only state
// (owner, full screen, cursor, background palette) is guarded by FWindowStateLock; the
// full-screen switch holds it for the whole switch, which is safe because the window
// thread never takes it.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "FilterDispatch.h"
#include "RendererWindow.h"
#include "Kinetra/BaseClass/VideoRenderer.h"
#include "com/Variant.h"
#include "dshow/Errors.h"
#include "dshow/Evcode.h"
#include "dshow/Uuids.h"

namespace {

using kinetra::TPictureFormat;
using kinetra::TRendererWindow;

constexpr DWORD kYuy2 = 0x32595559;
constexpr LONG kMaxSide = 16384;

bool IsYuy2(const GUID& subtype) { return subtype == MEDIASUBTYPE_YUY2; }

// The picture format of an acceptable connection type (YUY2 shown as RGB32).
bool PictureFormatOf(const AM_MEDIA_TYPE* mt, TPictureFormat* picture, VIDEOINFOHEADER* vihOut) {
  if (!mt || mt->majortype != MEDIATYPE_Video || mt->formattype != FORMAT_VideoInfo ||
      mt->cbFormat < sizeof(VIDEOINFOHEADER) || !mt->pbFormat)
    return false;
  VIDEOINFOHEADER vih;
  std::memcpy(&vih, mt->pbFormat, sizeof vih);
  const BITMAPINFOHEADER& h = vih.bmiHeader;
  if (h.biWidth <= 0 || h.biWidth > kMaxSide || h.biHeight == 0 || h.biHeight > kMaxSide || h.biHeight < -kMaxSide)
    return false;
  TPictureFormat p;
  p.header = h;
  p.header.biSize = sizeof(BITMAPINFOHEADER);
  p.header.biPlanes = 1;
  p.header.biClrUsed = p.header.biClrImportant = 0;
  if (mt->subtype == MEDIASUBTYPE_RGB32 || mt->subtype == MEDIASUBTYPE_RGB24) {
    if (h.biCompression != BI_RGB || h.biBitCount != (mt->subtype == MEDIASUBTYPE_RGB32 ? 32 : 24)) return false;
  } else if (mt->subtype == MEDIASUBTYPE_RGB555) {
    if (h.biCompression != BI_RGB || h.biBitCount != 16) return false;
  } else if (mt->subtype == MEDIASUBTYPE_RGB565) {
    if ((h.biCompression != BI_RGB && h.biCompression != BI_BITFIELDS) || h.biBitCount != 16) return false;
    p.header.biCompression = BI_BITFIELDS;
    p.masks[0] = 0xF800;
    p.masks[1] = 0x07E0;
    p.masks[2] = 0x001F;
  } else if (IsYuy2(mt->subtype)) {
    if (h.biCompression != kYuy2 || h.biBitCount != 16 || h.biHeight < 0 || h.biWidth % 2 != 0) return false;
    // Shown top-down as RGB32.
    p.header.biBitCount = 32;
    p.header.biCompression = BI_RGB;
    p.header.biHeight = -h.biHeight;
  } else {
    return false;
  }
  p.header.biSizeImage = static_cast<DWORD>(kinetra::PictureImageSize(p.header));
  *picture = p;
  if (vihOut) *vihOut = vih;
  return true;
}

BYTE Clamp(int v) { return static_cast<BYTE>(v < 0 ? 0 : v > 255 ? 255 : v); }

// YUY2 (top-down) to RGB32 (top-down), BT.601 studio range.
void Yuy2ToRgb32(const BYTE* src, size_t srcStride, BYTE* dst, LONG width, LONG height) {
  const size_t dstStride = static_cast<size_t>(width) * 4;
  for (LONG y = 0; y < height; ++y) {
    const BYTE* s = src + srcStride * static_cast<size_t>(y);
    BYTE* d = dst + dstStride * static_cast<size_t>(y);
    for (LONG x = 0; x < width; x += 2, s += 4, d += 8) {
      const int u = s[1] - 128, v = s[3] - 128;
      for (int k = 0; k < 2; ++k) {
        const int c = 298 * (s[k * 2] - 16);
        BYTE* p = d + k * 4;
        p[0] = Clamp((c + 516 * u + 128) >> 8);
        p[1] = Clamp((c - 100 * u - 208 * v + 128) >> 8);
        p[2] = Clamp((c + 409 * v + 128) >> 8);
        p[3] = 0;
      }
    }
  }
}

class TVideoRendererFilter;

class TVideoWindowPart final : public kinetra::TFilterDispatchPart<IVideoWindow> {
 public:
  explicit TVideoWindowPart(TVideoRendererFilter* renderer);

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
  TVideoRendererFilter* const FRenderer;
};

class TBasicVideoPart final : public kinetra::TFilterDispatchPart<IBasicVideo2> {
 public:
  explicit TBasicVideoPart(TVideoRendererFilter* renderer);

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
  TVideoRendererFilter* const FRenderer;
};

class TVideoRendererFilter final : public TBCBaseVideoRenderer {
 public:
  TVideoRendererFilter(TBCClassFactory* factory, IUnknown* controller)
      : TBCBaseVideoRenderer(CLSID_VideoRenderer, factory->FName, controller, &FConstructResult) {
    FWindow.OnClose = [this] { NotifyEvent(EC_USERABORT, 0, 0); };
  }

  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IVideoWindow) return GetInterface(static_cast<IVideoWindow*>(&FVideoWindow), ppv);
    if (riid == IID_IBasicVideo || riid == IID_IBasicVideo2)
      return GetInterface(static_cast<IBasicVideo2*>(&FBasicVideo), ppv);
    return TBCBaseVideoRenderer::NonDelegatingQueryInterface(riid, ppv);
  }

  HRESULT CheckMediaType(const AM_MEDIA_TYPE* mediaType) override {
    TPictureFormat picture;
    return PictureFormatOf(mediaType, &picture, nullptr) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }

  // Filter lock held (connection, or a type change in Receive).
  HRESULT SetMediaType(const AM_MEDIA_TYPE* mediaType) override {
    TPictureFormat picture;
    VIDEOINFOHEADER vih;
    if (!PictureFormatOf(mediaType, &picture, &vih)) return VFW_E_TYPE_NOT_ACCEPTED;
    FVideo = vih;
    FSourceIsYuy2 = IsYuy2(mediaType->subtype);
    FInputImageSize = FSourceIsYuy2 ? static_cast<size_t>(vih.bmiHeader.biWidth) * 2 * std::abs(vih.bmiHeader.biHeight)
                                    : picture.header.biSizeImage;
    FConnected = true;
    FWindow.SetFormat(picture);
    return S_OK;
  }

  // The window takes the video's size when it has no owner.
  HRESULT CompleteConnect(IPin* receivePin) override {
    const HRESULT hr = TBCBaseVideoRenderer::CompleteConnect(receivePin);
    if (FAILED(hr)) return hr;
    if (FWindow.Handle() && !GetParent(FWindow.Handle()))
      SetWindowPos(FWindow.Handle(), nullptr, 0, 0, FVideo.bmiHeader.biWidth, std::abs(FVideo.bmiHeader.biHeight),
                   SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    return hr;
  }

  HRESULT BreakConnect() override {
    FConnected = false;
    return TBCBaseVideoRenderer::BreakConnect();
  }

  // AutoShow: pausing or running a connected renderer shows its window.
  HRESULT Pause() override {
    const HRESULT hr = TBCBaseVideoRenderer::Pause();
    if (SUCCEEDED(hr)) AutoShowWindow();
    return hr;
  }

  HRESULT Run(REFERENCE_TIME start) override {
    const HRESULT hr = TBCBaseVideoRenderer::Run(start);
    if (SUCCEEDED(hr)) AutoShowWindow();
    return hr;
  }

  // Streaming thread, filter and sample locks held.
  HRESULT RenderSampleData(IMediaSample* sample) override {
    BYTE* data = nullptr;
    if (FAILED(sample->GetPointer(&data))) return S_OK;
    const size_t length = static_cast<size_t>(std::max<LONG>(sample->GetActualDataLength(), 0));
    if (length < FInputImageSize) return S_OK;  // a short sample is not a picture
    if (FSourceIsYuy2) {
      const LONG width = FVideo.bmiHeader.biWidth, height = std::abs(FVideo.bmiHeader.biHeight);
      FConverted.resize(static_cast<size_t>(width) * 4 * height);
      Yuy2ToRgb32(data, static_cast<size_t>(width) * 2, FConverted.data(), width, height);
      FWindow.SetPicture(FConverted.data(), FConverted.size());
    } else {
      FWindow.SetPicture(data, length);
    }
    FWindow.Draw();
    return S_OK;
  }

  void AutoShowWindow() {
    if (!FAutoShow.load() || !FWindow.Handle() || !InputPin() || !InputPin()->IsConnected()) return;
    if (!IsWindowVisible(FWindow.Handle())) ShowWindow(FWindow.Handle(), SW_SHOWNOACTIVATE);
  }

  // Under the filter lock: the connection's video.
  bool ConnectedVideo(VIDEOINFOHEADER* vih) {
    kinetra::TBCAutoLock lock(Lock());
    if (!FConnected) return false;
    *vih = FVideo;
    return true;
  }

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

 private:
  HRESULT FConstructResult = S_OK;
  bool FConnected = false;
  VIDEOINFOHEADER FVideo{};
  bool FSourceIsYuy2 = false;
  size_t FInputImageSize = 0;
  std::vector<BYTE> FConverted;  // streaming thread
  TVideoWindowPart FVideoWindow{this};
  TBasicVideoPart FBasicVideo{this};
};

// ---- IVideoWindow --------------------------------------------------------------------

TVideoWindowPart::TVideoWindowPart(TVideoRendererFilter* renderer) : TFilterDispatchPart(renderer), FRenderer(renderer) {}

HWND TVideoWindowPart::Window() const { return FRenderer->FWindow.Handle(); }

RECT TVideoWindowPart::Placement() const {
  RECT r{};
  GetWindowRect(Window(), &r);
  if (const HWND parent = GetAncestor(Window(), GA_PARENT); parent && parent != GetDesktopWindow())
    MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&r), 2);
  return r;
}

#define KINETRA_NEED_WINDOW \
  if (!Window()) return E_UNEXPECTED

HRESULT TVideoWindowPart::put_Caption(BSTR caption) {
  KINETRA_NEED_WINDOW;
  return SetWindowText(Window(), caption ? caption : u"") ? S_OK : E_FAIL;
}

HRESULT TVideoWindowPart::get_Caption(BSTR* caption) {
  if (!caption) return E_POINTER;
  KINETRA_NEED_WINDOW;
  std::u16string text(static_cast<size_t>(GetWindowTextLength(Window())) + 1, u'\0');
  const int length = GetWindowText(Window(), text.data(), static_cast<int>(text.size()));
  *caption = SysAllocStringLen(text.data(), static_cast<UINT>(std::max(length, 0)));
  return *caption ? S_OK : E_OUTOFMEMORY;
}

HRESULT TVideoWindowPart::put_WindowStyle(LONG style) {
  KINETRA_NEED_WINDOW;
  // Styles that the renderer controls itself.
  constexpr DWORD kRefused = WS_DISABLED | WS_HSCROLL | WS_VSCROLL | WS_MAXIMIZE | WS_MINIMIZE;
  if (static_cast<DWORD>(style) & kRefused) return E_INVALIDARG;
  const DWORD visible = static_cast<DWORD>(GetWindowLong(Window(), GWL_STYLE)) & WS_VISIBLE;
  SetWindowLong(Window(), GWL_STYLE, static_cast<LONG>((static_cast<DWORD>(style) & ~WS_VISIBLE) | visible));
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

HRESULT TVideoWindowPart::get_Visible(LONG* visible) {
  if (!visible) return E_POINTER;
  KINETRA_NEED_WINDOW;
  *visible = (static_cast<DWORD>(GetWindowLong(Window(), GWL_STYLE)) & WS_VISIBLE) ? OATRUE : OAFALSE;
  return S_OK;
}

HRESULT TVideoWindowPart::put_Left(LONG left) {
  const RECT r = Placement();
  return SetWindowPosition(left, r.top, r.right - r.left, r.bottom - r.top);
}
HRESULT TVideoWindowPart::get_Left(LONG* left) {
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
  if (parent && !IsWindow(parent)) return E_INVALIDARG;
  {
    std::lock_guard<std::mutex> lock(FRenderer->FWindowStateLock);
    FRenderer->FOwner = parent;
  }
  SetParent(Window(), parent);
  return S_OK;
}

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
  if (on == FRenderer->FFullScreen) return S_OK;
  const HWND w = Window();
  if (on) {
    FRenderer->FRestoreRect = Placement();
    FRenderer->FRestoreStyle = GetWindowLong(w, GWL_STYLE);
    FRenderer->FRestoreParent = GetParent(w);
    SetParent(w, nullptr);
    SetWindowLong(w, GWL_STYLE, static_cast<LONG>(WS_POPUP | WS_VISIBLE));
    SetWindowPos(w, HWND_TOP, 0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN),
                 SWP_SHOWWINDOW | SWP_FRAMECHANGED);
  } else {
    SetWindowLong(w, GWL_STYLE, FRenderer->FRestoreStyle);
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
  return SetForegroundWindow(Window()) ? S_OK : S_FALSE;
}

// Messages of the owner that concern the window's look are passed on to it.
HRESULT TVideoWindowPart::NotifyOwnerMessage(OAHWND, LONG message, LONG_PTR wParam, LONG_PTR lParam) {
  KINETRA_NEED_WINDOW;
  switch (static_cast<UINT>(message)) {
    case WM_SYSCOLORCHANGE:
    case WM_SETTINGCHANGE:
    case WM_SHOWWINDOW:
      PostMessage(Window(), static_cast<UINT>(message), static_cast<WPARAM>(wParam), lParam);
      break;
    default:
      break;
  }
  return S_OK;
}

HRESULT TVideoWindowPart::SetWindowPosition(LONG left, LONG top, LONG width, LONG height) {
  KINETRA_NEED_WINDOW;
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
  if (!FRenderer->ConnectedVideo(&vih)) return VFW_E_NOT_CONNECTED;
  *width = vih.bmiHeader.biWidth;
  *height = std::abs(vih.bmiHeader.biHeight);
  return S_FALSE;  // any size can be drawn
}

HRESULT TVideoWindowPart::GetMaxIdealImageSize(LONG* width, LONG* height) { return GetMinIdealImageSize(width, height); }

HRESULT TVideoWindowPart::GetRestorePosition(LONG* left, LONG* top, LONG* width, LONG* height) {
  if (!left || !top || !width || !height) return E_POINTER;
  {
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

TBasicVideoPart::TBasicVideoPart(TVideoRendererFilter* renderer) : TFilterDispatchPart(renderer), FRenderer(renderer) {}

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
  if (r.left < 0 || r.top < 0 || r.right <= r.left || r.bottom <= r.top || r.right > w || r.bottom > h)
    return E_INVALIDARG;
  FRenderer->FWindow.SetSourceRect(r, r.left == 0 && r.top == 0 && r.right == w && r.bottom == h);
  return S_OK;
}

HRESULT TBasicVideoPart::DestRect(RECT* r) const {
  *r = FRenderer->FWindow.DestinationRect();
  return S_OK;
}

HRESULT TBasicVideoPart::SetDest(const RECT& r) {
  if (r.right <= r.left || r.bottom <= r.top) return E_INVALIDARG;
  FRenderer->FWindow.SetDestinationRect(r, false);
  return S_OK;
}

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
  const std::vector<BYTE> packed = FRenderer->FWindow.PackedPicture();
  if (packed.empty()) return E_UNEXPECTED;  // no picture yet
  const LONG size = static_cast<LONG>(packed.size());
  if (!image) {
    *bufferSize = size;
    return S_OK;
  }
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
  if (const HRESULT hr = Video(&vih, &w, &h); FAILED(hr)) return hr;
  // Square pixels: the picture's own proportions.
  *aspectX = w;
  *aspectY = h;
  return S_OK;
}

const REGPINTYPES kVideoType = {&MEDIATYPE_Video, &GUID_NULL};
const REGFILTERPINS kPins[] = {
    {const_cast<LPWSTR>(u"Input"), TRUE, FALSE, FALSE, FALSE, nullptr, nullptr, 1, &kVideoType},
};

const TBCClassFactory* const kFactory =
    new TBCClassFactory(CreateFromFactory<TVideoRendererFilter>, "Video Renderer", CLSID_VideoRenderer,
                        CLSID_LegacyAmFilterCategory, MERIT_PREFERRED, 1, kPins);

}  // namespace
