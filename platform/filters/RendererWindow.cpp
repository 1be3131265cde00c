/*
 * Runs a video window on a thread of its own and shows one picture in it, either stretched by GDI
 * or through an overlay under a colour key. The constructor waits until the window exists or its
 * creation has failed; the destructor posts a message that ends the loop, then joins the thread.
 * SetFormat must come first, as it sizes the buffer that SetPicture fills; Draw or a window
 * message then paints it. One lock guards the picture, rectangles, border and overlay mode,
 * because painting can run on the window's thread or on the caller's.
 */
#include "RendererWindow.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "dshow/OverlayMixer.h"
#include "win32/Overlay.h"

namespace kinetra {
namespace {

constexpr UINT kEndWindow = WM_APP + 0x100;
constexpr char16_t kClassName[] = u"VideoRenderer";

// Registration of the window class is shared by every renderer of the module: the last
// window's end unregisters it, so that no class outlives the module's code.
std::mutex gClassLock;

}  // namespace

size_t PictureImageSize(const BITMAPINFOHEADER& header) {
  if (header.biWidth <= 0 || header.biHeight == 0 || header.biBitCount == 0) return 0;
  // Rows are padded to whole 32-bit units: 5 pixels of 24 bits are 120 bits, which round up to 4
  // units, so 16 bytes.
  const size_t stride = ((static_cast<size_t>(header.biWidth) * header.biBitCount + 31) / 32) * 4;
  return stride * static_cast<size_t>(std::labs(header.biHeight));
}

void FillOutside(HDC dc, const RECT& outer, const RECT& inner, COLORREF colour) {
  const HBRUSH brush = CreateSolidBrush(colour);
  // The top and bottom bands take the full width and the side bands just the height between them.
  // The inner rectangle is not touched, so the picture does not flicker. A band with no area, as
  // when inner reaches an edge of outer, is skipped below.
  const RECT bands[4] = {{outer.left, outer.top, outer.right, inner.top},
                         {outer.left, inner.bottom, outer.right, outer.bottom},
                         {outer.left, inner.top, inner.left, inner.bottom},
                         {inner.right, inner.top, outer.right, inner.bottom}};
  for (const RECT& band : bands)
    if (band.right > band.left && band.bottom > band.top) FillRect(dc, &band, brush);
  DeleteObject(brush);
}

// Letter box shrinks the destination to the source's shape, crop shrinks the source to the
// destination's, and other modes leave both as given, so the picture is stretched.
void PlaceOverlay(const RECT& src, const RECT& dest, DWORD aspectMode, RECT* shownDest, RECT* shownSrc) {
  *shownDest = dest;
  *shownSrc = src;
  const LONG sw = src.right - src.left, sh = src.bottom - src.top;
  const LONG dw = dest.right - dest.left, dh = dest.bottom - dest.top;
  // The outputs are already set, and the divisions below need sizes above zero.
  if (sw <= 0 || sh <= 0 || dw <= 0 || dh <= 0) return;
  // Compare dw / dh with sw / sh without rounding.
  const bool wider = static_cast<long long>(dw) * sh > static_cast<long long>(sw) * dh;
  if (aspectMode == AM_ARMODE_LETTER_BOX) {
    if (wider) {
      // 640x480 into 1920x1080 gives a width of 640 * 1080 / 480 = 1440, centred from 240 to 1680.
      const LONG w = static_cast<LONG>(static_cast<long long>(sw) * dh / sh);
      shownDest->left = dest.left + (dw - w) / 2;
      shownDest->right = shownDest->left + w;
    } else {
      const LONG h = static_cast<LONG>(static_cast<long long>(sh) * dw / sw);
      shownDest->top = dest.top + (dh - h) / 2;
      shownDest->bottom = shownDest->top + h;
    }
  } else if (aspectMode == AM_ARMODE_CROP) {
    if (wider) {
      // 640x480 into 1920x1080 keeps 640 * 1080 / 1920 = 360 rows, from 60 to 420. The minimum of
      // 1 keeps the source from becoming empty when the shapes differ extremely.
      const LONG h = std::max<LONG>(1, static_cast<LONG>(static_cast<long long>(sw) * dh / dw));
      shownSrc->top = src.top + (sh - h) / 2;
      shownSrc->bottom = shownSrc->top + h;
    } else {
      const LONG w = std::max<LONG>(1, static_cast<LONG>(static_cast<long long>(sh) * dw / dh));
      shownSrc->left = src.left + (sw - w) / 2;
      shownSrc->right = shownSrc->left + w;
    }
  }
}

TRendererWindow::TRendererWindow() {
  FThread = std::thread([this] { ThreadMain(); });
  FCreated.Wait();
}

TRendererWindow::~TRendererWindow() {
  // A window can be destroyed only by the thread that created it, so the request is posted to that
  // thread's loop.
  if (FWindow) PostMessage(FWindow, kEndWindow, 0, 0);
  // The window thread may be sending to a window of this thread (its owner) on its way
  // out: those messages are run while waiting.
  FFinished.WaitMsg(INFINITE);
  FThread.join();
  // No paint runs any more that could show it again.
  HideOverlay(this);
}

void TRendererWindow::ThreadMain() {
  {
    // Held over both registration and creation: otherwise another renderer that is ending could
    // unregister the class between the two calls.
    std::lock_guard<std::mutex> lock(gClassLock);
    WNDCLASS wc{};
    wc.style = CS_HREDRAW | CS_VREDRAW | CS_DBLCLKS;
    wc.lpfnWndProc = &WindowProc;
    wc.lpszClassName = kClassName;
    RegisterClass(&wc);  // fails harmlessly when another renderer registered it
    FWindow = CreateWindowEx(0, kClassName, u"Video Renderer", WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, 0, 0, 320,
                             240, nullptr, nullptr, nullptr, this);
  }
  // Set even when creation failed, or the constructor would wait forever; FWindow is then null,
  // which the other methods check.
  FCreated.SetEv();
  if (!FWindow) {
    FFinished.SetEv();
    return;
  }
  MSG msg;
  // Ends on WM_QUIT (0) and on an error (-1) alike.
  while (GetMessage(&msg, nullptr, 0, 0) > 0) {
    if (msg.hwnd == FWindow && msg.message == kEndWindow) {
      DestroyWindow(FWindow);
      break;
    }
    DispatchMessage(&msg);
  }
  {
    std::lock_guard<std::mutex> lock(gClassLock);
    UnregisterClass(kClassName, nullptr);  // refused while other renderers' windows exist
  }
  FFinished.SetEv();
}

LRESULT TRendererWindow::WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCT*>(lParam);
    SetWindowLongPtr(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  // Null for messages that arrive before WM_NCCREATE has stored the pointer; those get the default
  // handling.
  auto* self = reinterpret_cast<TRendererWindow*>(GetWindowLongPtr(hwnd, GWLP_USERDATA));
  if (!self || message == WM_NCCREATE) return DefWindowProc(hwnd, message, wParam, lParam);
  return self->Handle(message, wParam, lParam);
}

LRESULT TRendererWindow::Handle(UINT message, WPARAM wParam, LPARAM lParam) {
  if ((message >= WM_MOUSEFIRST && message <= WM_MOUSELAST) || (message >= WM_KEYFIRST && message <= WM_KEYLAST)) {
    // Loaded once, so that the test and the post use the same window even if the drain changes
    // meanwhile. Messages passed on skip the default handling here, system keys such as Alt+F4
    // included.
    if (const HWND drain = FDrain.load()) {
      PostMessage(drain, message, wParam, lParam);
      return 0;
    }
  }
  switch (message) {
    case WM_ERASEBKGND:
      return 1;  // WM_PAINT covers the whole client area
    case WM_PAINT: {
      PAINTSTRUCT ps;
      const HDC dc = BeginPaint(FWindow, &ps);
      if (dc) Paint(dc);
      EndPaint(FWindow, &ps);
      return 0;
    }
    case WM_SIZE:
      // The default destination and the borders follow the client size, so all of it is repainted.
      InvalidateRect(FWindow, nullptr, FALSE);
      return 0;
    case WM_SHOWWINDOW:
      if (!wParam) {
        // The lock keeps this from crossing a PaintOverlay under way in a Draw on another thread.
        std::lock_guard<std::mutex> lock(FPictureLock);
        HideOverlay(this);
      }
      return DefWindowProc(FWindow, message, wParam, lParam);
    case WM_CLOSE:
      // The window stays for the renderer; closing it hides it and tells the graph.
      ShowWindow(FWindow, SW_HIDE);
      // Runs on the window's thread, without FPictureLock. Hiding the window has already sent
      // WM_SHOWWINDOW, whose handler takes that lock, so neither step may be done while holding
      // it.
      if (OnClose) OnClose();
      return 0;
    default:
      return DefWindowProc(FWindow, message, wParam, lParam);
  }
}

void TRendererWindow::Paint(HDC dc) {
  RECT client{};
  GetClientRect(FWindow, &client);
  // Held until the blit is done, so that SetPicture and SetFormat cannot change the buffer under
  // it. The mutex is not recursive: PaintOverlay relies on this lock and must not take it again.
  std::lock_guard<std::mutex> lock(FPictureLock);
  const RECT dest = FDefaultDest ? client : FDest;
  if (FOverlay) {
    PaintOverlay(dc, client, dest);
    return;
  }
  FillOutside(dc, client, dest, FBorder);
  if (!FHavePicture) {
    const HBRUSH black = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
    FillRect(dc, &dest, black);
    return;
  }
  const BITMAPINFOHEADER& h = FFormat.header;
  // Source rectangles count rows from the top of the picture. In a bottom-up picture of 480 rows,
  // a source of rows 0 to 100 therefore becomes a start of 480 - 100 = 380 below.
  const RECT src = FDefaultSource ? RECT{0, 0, h.biWidth, std::abs(h.biHeight)} : FSource;
  // The source of a bottom-up picture is measured from its bottom row.
  const LONG srcY = h.biHeight > 0 ? h.biHeight - src.bottom : src.top;
  // A scaled picture is filtered, as the mixer scales its pictures.
  SetStretchBltMode(dc, HALFTONE);
  // The cast requires the colour masks to follow the header directly in FFormat, where GDI looks
  // for them with BI_BITFIELDS.
  StretchDIBits(dc, dest.left, dest.top, dest.right - dest.left, dest.bottom - dest.top, src.left, srcY,
                src.right - src.left, src.bottom - src.top, FPicture.data(),
                reinterpret_cast<const BITMAPINFO*>(&FFormat), DIB_RGB_COLORS, SRCCOPY);
}

// Called with FPictureLock held. The area is filled with the key colour, which marks where the
// overlay is to appear, before the overlay is shown.
void TRendererWindow::PaintOverlay(HDC dc, const RECT& client, const RECT& dest) {
  const BITMAPINFOHEADER& h = FFormat.header;
  const RECT src = FDefaultSource ? RECT{0, 0, h.biWidth, std::abs(h.biHeight)} : FSource;
  RECT area, shown;
  PlaceOverlay(src, dest, FAspectMode, &area, &shown);
  FillOutside(dc, client, area, FBorder);
  const HBRUSH key = CreateSolidBrush(FKey);
  FillRect(dc, &area, key);
  DeleteObject(key);
  // The overlay is given the first byte of the buffer as its top row and a stride of four bytes a
  // pixel, which fits just 32-bit pictures stored top-down, that is with a negative height.
  if (!FHavePicture || h.biBitCount != 32 || h.biHeight >= 0) {
    HideOverlay(this);
    return;
  }
  ShowOverlay(this, FWindow, FPicture.data(), h.biWidth, -h.biHeight, h.biWidth * 4, shown, area, FKey);
}

void TRendererWindow::SetOverlayMode(bool on, COLORREF key, DWORD aspectMode) {
  {
    // Under the lock, so that no paint that saw the mode on shows the overlay after this.
    std::lock_guard<std::mutex> lock(FPictureLock);
    // Switching off hides the overlay at once; switching on takes effect at the next paint, which
    // the invalidation below asks for.
    FOverlay = on;
    FKey = key;
    FAspectMode = aspectMode;
    if (!on) HideOverlay(this);
  }
  if (FWindow) InvalidateRect(FWindow, nullptr, FALSE);
}

void TRendererWindow::SetFormat(const TPictureFormat& format) {
  std::lock_guard<std::mutex> lock(FPictureLock);
  FFormat = format;
  // Computed here instead of taken from the caller, since it sets the buffer's size. An unusable
  // header gives 0 and an empty buffer, and SetPicture then ignores what it is given.
  FFormat.header.biSizeImage = static_cast<DWORD>(PictureImageSize(format.header));
  FPicture.assign(FFormat.header.biSizeImage, 0);
  FHavePicture = false;
  // A source rectangle set for the former format may not fit the new size. The destination is
  // kept.
  FDefaultSource = true;
}

void TRendererWindow::SetPicture(const BYTE* bits, size_t size) {
  std::lock_guard<std::mutex> lock(FPictureLock);
  // Too short a picture is dropped and the previous one stays; bytes beyond the buffer's size are
  // ignored.
  if (FPicture.empty() || size < FPicture.size()) return;
  std::memcpy(FPicture.data(), bits, FPicture.size());
  FHavePicture = true;
}

// Paints at once on the calling thread, without waiting for a WM_PAINT. SetPicture asks for no
// repaint, so a new picture shows after this call or at the next WM_PAINT.
void TRendererWindow::Draw() {
  if (!FWindow) return;
  const HDC dc = GetDC(FWindow);
  if (!dc) return;
  Paint(dc);
  ReleaseDC(FWindow, dc);
}

bool TRendererWindow::HavePicture() {
  std::lock_guard<std::mutex> lock(FPictureLock);
  return FHavePicture;
}

std::vector<BYTE> TRendererWindow::PackedPicture() {
  std::lock_guard<std::mutex> lock(FPictureLock);
  if (!FHavePicture) return {};
  const size_t masks = FFormat.header.biCompression == BI_BITFIELDS ? sizeof FFormat.masks : 0;
  // Header, masks if the format has them, then the rows: 320x240 in 32 bits without masks takes 40
  // + 307200 = 307240 bytes.
  std::vector<BYTE> packed(sizeof(BITMAPINFOHEADER) + masks + FPicture.size());
  std::memcpy(packed.data(), &FFormat.header, sizeof(BITMAPINFOHEADER));
  if (masks) std::memcpy(packed.data() + sizeof(BITMAPINFOHEADER), FFormat.masks, masks);
  std::memcpy(packed.data() + sizeof(BITMAPINFOHEADER) + masks, FPicture.data(), FPicture.size());
  return packed;
}

RECT TRendererWindow::SourceRect() {
  std::lock_guard<std::mutex> lock(FPictureLock);
  if (FDefaultSource) return RECT{0, 0, FFormat.header.biWidth, std::abs(FFormat.header.biHeight)};
  return FSource;
}

void TRendererWindow::SetSourceRect(const RECT& r, bool isDefault) {
  {
    std::lock_guard<std::mutex> lock(FPictureLock);
    // Stored even for the default, but not read while FDefaultSource is set.
    FSource = r;
    FDefaultSource = isDefault;
  }
  if (FWindow) InvalidateRect(FWindow, nullptr, FALSE);
}

bool TRendererWindow::IsDefaultSource() {
  std::lock_guard<std::mutex> lock(FPictureLock);
  return FDefaultSource;
}

RECT TRendererWindow::DestinationRect() {
  RECT client{};
  if (FWindow) GetClientRect(FWindow, &client);
  std::lock_guard<std::mutex> lock(FPictureLock);
  // The default follows the window's current client area, and is an empty rectangle when there is
  // no window.
  return FDefaultDest ? client : FDest;
}

void TRendererWindow::SetDestinationRect(const RECT& r, bool isDefault) {
  {
    std::lock_guard<std::mutex> lock(FPictureLock);
    FDest = r;
    FDefaultDest = isDefault;
  }
  if (FWindow) InvalidateRect(FWindow, nullptr, FALSE);
}

bool TRendererWindow::IsDefaultDestination() {
  std::lock_guard<std::mutex> lock(FPictureLock);
  return FDefaultDest;
}

COLORREF TRendererWindow::BorderColor() {
  std::lock_guard<std::mutex> lock(FPictureLock);
  return FBorder;
}

void TRendererWindow::SetBorderColor(COLORREF color) {
  {
    std::lock_guard<std::mutex> lock(FPictureLock);
    FBorder = color;
  }
  if (FWindow) InvalidateRect(FWindow, nullptr, FALSE);
}

}  // namespace kinetra
