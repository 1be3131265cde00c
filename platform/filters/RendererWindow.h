// TRendererWindow: the Video Renderer's own window (class "VideoRenderer") and the
// current picture it shows, scaled from the source rectangle of the picture into the
// destination rectangle of the window; the rest of the window is painted in the border
// colour.
//
// Threads. The window belongs to a thread of its own, started by the constructor, which
// only creates the window and pumps its messages until the destructor ends it; so calls
// from the application's threads (positions, owner, styles) are handled while the
// application's and the streaming threads are busy, and the window procedure never waits
// for them. Shown windows are backed by widgets on the UI thread (win32/QtBridge.h).
//  - SetPicture and Draw run on the streaming thread and paint through a device context
//    of the window; the window thread repaints from the kept picture (WM_PAINT).
//  - Everything else may be called from any thread.
// Locks: FPictureLock (a leaf lock) guards the picture, the rectangles and the border
// colour. No lock is held while a window function is called that sends messages.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "Kinetra/BaseClass/AMThread.h"
#include "win32/WinGdi.h"

namespace kinetra {

// A picture in a form StretchDIBits draws: the header and the three BI_BITFIELDS masks.
struct TPictureFormat {
  BITMAPINFOHEADER header{};
  DWORD masks[3]{};
};

class TRendererWindow {
 public:
  // Starts the window thread and waits until the window exists (or could not be made).
  TRendererWindow();
  // Destroys the window on its thread and joins the thread, running messages sent to the
  // calling thread meanwhile.
  ~TRendererWindow();
  TRendererWindow(const TRendererWindow&) = delete;
  TRendererWindow& operator=(const TRendererWindow&) = delete;

  // Null when the window could not be created.
  HWND Handle() const { return FWindow; }

  // Window thread: the user closed the window (it is hidden, not destroyed).
  std::function<void()> OnClose;

  // The picture format (connection) and a new picture (streaming thread). A picture
  // smaller than the format's image is ignored.
  void SetFormat(const TPictureFormat& format);
  void SetPicture(const BYTE* bits, size_t size);
  // Paints the current picture now (any thread).
  void Draw();
  bool HavePicture();
  // The current picture as a packed bitmap: header, masks when BI_BITFIELDS, bits.
  std::vector<BYTE> PackedPicture();

  // Rectangles in picture and window client coordinates (left, top, width, height).
  RECT SourceRect();
  void SetSourceRect(const RECT& r, bool isDefault);
  bool IsDefaultSource();
  RECT DestinationRect();
  // The default destination follows the client area.
  void SetDestinationRect(const RECT& r, bool isDefault);
  bool IsDefaultDestination();

  // Overlay mode (an overlay mixer feeds the renderer): the video area, placed in the
  // destination rectangle by the aspect mode (AM_ASPECT_RATIO_MODE), is painted in the
  // key colour and the picture (32-bit, top-down) is shown on the screen's overlay there
  // (win32/Overlay.h), which follows the window as it moves. A window drawn while not shown
  // (desktop playback keeps it on a hidden form) still places the overlay, which then shows
  // through the key-coloured desktop; hiding a shown window takes it away. Off: the
  // overlay is taken away.
  void SetOverlayMode(bool on, COLORREF key, DWORD aspectMode);

  COLORREF BorderColor();
  void SetBorderColor(COLORREF color);
  // Mouse and keyboard messages of the window are posted to drain (null: none).
  void SetMessageDrain(HWND drain) { FDrain = drain; }
  HWND MessageDrain() const { return FDrain; }

 private:
  static LRESULT WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
  LRESULT Handle(UINT message, WPARAM wParam, LPARAM lParam);
  void ThreadMain();
  void Paint(HDC dc);
  // FPictureLock held: paints the key and puts the picture on the overlay.
  void PaintOverlay(HDC dc, const RECT& client, const RECT& dest);

  std::thread FThread;
  TBCAMEvent FCreated{true};
  TBCAMMsgEvent FFinished{true};
  HWND FWindow = nullptr;
  std::atomic<HWND> FDrain{nullptr};

  std::mutex FPictureLock;
  TPictureFormat FFormat;
  std::vector<BYTE> FPicture;
  bool FHavePicture = false;
  RECT FSource{};  // left, top, right, bottom
  bool FDefaultSource = true;
  RECT FDest{};
  bool FDefaultDest = true;
  COLORREF FBorder = 0;
  bool FOverlay = false;
  COLORREF FKey = 0;
  DWORD FAspectMode = 0;
};

// Where a picture of the source size shows in dest and which part of it, by an aspect
// mode: stretched over dest, letter-boxed (the largest centred rectangle of the source's
// proportions) or cropped (dest filled, the source's centre shown).
void PlaceOverlay(const RECT& src, const RECT& dest, DWORD aspectMode, RECT* shownDest, RECT* shownSrc);

// Fills the part of outer that lies outside inner (up to four bands) with colour.
void FillOutside(HDC dc, const RECT& outer, const RECT& inner, COLORREF colour);

// The bytes of one picture of the format (rows aligned to 4 bytes); 0 when invalid.
size_t PictureImageSize(const BITMAPINFOHEADER& header);

}  // namespace kinetra
