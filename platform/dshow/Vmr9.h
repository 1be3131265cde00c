// The mixing renderer's interfaces (CLSID_VideoMixingRenderer9), its records and its
// constants, and the image surface through which renderless mode hands pictures to an
// application's allocator.
//
// Threads: the configuration, window and mixer interfaces may be called from any thread;
// each call takes the renderer's own locks. In renderless mode the renderer calls the
// application's IVMRSurfaceAllocator9 and IVMRImagePresenter9 from the control thread
// (InitializeDevice and TerminateDevice while connecting and disconnecting,
// StartPresenting and StopPresenting on state changes) and from the upstream streaming
// thread (GetSurface, PresentImage), each time with the renderer's filter lock held: an
// allocator may call the renderer back on the same thread, but must not wait there for
// another thread that calls the renderer, nor hold a lock of its own while it calls the
// renderer that those calls take.
#pragma once

#include "dshow/Strmif.h"
#include "win32/WinGdi.h"

// ---- Configuration ---------------------------------------------------------------------

enum VMR9Mode : DWORD {
  VMR9Mode_Windowed = 0x1,
  VMR9Mode_Windowless = 0x2,
  VMR9Mode_Renderless = 0x4,
};

// Rendering preferences: the renderer paints no border around the video in windowless
// mode. Every other bit is refused.
inline constexpr DWORD RenderPrefs9_DoNotRenderBorder = 0x1;
inline constexpr DWORD RenderPrefs9_Mask = 0x1;

// The most input streams of one renderer.
inline constexpr DWORD VMR9_MAX_STREAMS = 16;

struct IVMRFilterConfig9 : IUnknown {
  // Not supported here (E_NOTIMPL): composition is the renderer's own.
  virtual HRESULT SetImageCompositor(IUnknown* compositor) = 0;
  // 1..16 input pins (E_INVALIDARG otherwise); once, and before any pin is connected
  // (VFW_E_WRONG_STATE). Setting a count puts the renderer into mixing mode.
  virtual HRESULT SetNumberOfStreams(DWORD maxStreams) = 0;
  // VFW_E_VMR_NOT_IN_MIXER_MODE before SetNumberOfStreams.
  virtual HRESULT GetNumberOfStreams(DWORD* maxStreams) = 0;
  // RenderPrefs9_ bits; E_INVALIDARG for others.
  virtual HRESULT SetRenderingPrefs(DWORD renderFlags) = 0;
  virtual HRESULT GetRenderingPrefs(DWORD* renderFlags) = 0;
  // One VMR9Mode value (E_INVALIDARG otherwise); VFW_E_WRONG_STATE once a pin is
  // connected or once the mode has been changed from windowed.
  virtual HRESULT SetRenderingMode(DWORD mode) = 0;
  virtual HRESULT GetRenderingMode(DWORD* mode) = 0;
};
KINETRA_INTERFACE_IID(IVMRFilterConfig9, "{5A804648-4F66-4867-9C43-4F5C822CF1B8}");

// ---- Windowless mode -------------------------------------------------------------------

enum VMR9AspectRatioMode : DWORD {
  VMR9ARMode_None = 0,
  VMR9ARMode_LetterBox = 1,
};

struct IVMRWindowlessControl9 : IUnknown {
  // The composed video's size and its aspect ratio (VFW_E_NOT_CONNECTED before the
  // first stream connects); either pointer pair may be null.
  virtual HRESULT GetNativeVideoSize(LONG* width, LONG* height, LONG* arWidth, LONG* arHeight) = 0;
  // Any size can be drawn: the native size for both.
  virtual HRESULT GetMinIdealVideoSize(LONG* width, LONG* height) = 0;
  virtual HRESULT GetMaxIdealVideoSize(LONG* width, LONG* height) = 0;
  // Source in video pixels (null keeps it; an empty one means the whole video),
  // destination in client pixels of the clipping window (null keeps it).
  virtual HRESULT SetVideoPosition(const RECT* source, const RECT* dest) = 0;
  virtual HRESULT GetVideoPosition(RECT* source, RECT* dest) = 0;
  virtual HRESULT GetAspectRatioMode(DWORD* mode) = 0;
  virtual HRESULT SetAspectRatioMode(DWORD mode) = 0;
  // The window whose client area the renderer paints into (null: none).
  virtual HRESULT SetVideoClippingWindow(HWND window) = 0;
  // Paints the last composed picture into dc (a device context of the clipping window).
  virtual HRESULT RepaintVideo(HWND window, HDC dc) = 0;
  virtual HRESULT DisplayModeChanged() = 0;
  // The last composed picture as a packed bitmap (BITMAPINFOHEADER, then the bits, 32
  // bits a pixel, bottom-up), allocated with CoTaskMemAlloc; the caller frees it.
  // E_UNEXPECTED before the first picture.
  virtual HRESULT GetCurrentImage(BYTE** dib) = 0;
  virtual HRESULT SetBorderColor(COLORREF color) = 0;
  virtual HRESULT GetBorderColor(COLORREF* color) = 0;
};
KINETRA_INTERFACE_IID(IVMRWindowlessControl9, "{8F537D09-F85E-4414-B23B-502E54C79927}");

struct IVMRAspectRatioControl9 : IUnknown {
  virtual HRESULT GetAspectRatioMode(DWORD* mode) = 0;
  virtual HRESULT SetAspectRatioMode(DWORD mode) = 0;
};
KINETRA_INTERFACE_IID(IVMRAspectRatioControl9, "{00D96C29-BBDE-4EFC-9901-BB5036392146}");

// ---- Mixing ----------------------------------------------------------------------------

// A rectangle in the composition space: 0.0 to 1.0 across the output video.
struct VMR9NormalizedRect {
  float left;
  float top;
  float right;
  float bottom;
};

struct IVMRMixerControl9 : IUnknown {
  // 0.0 transparent to 1.0 opaque (E_INVALIDARG outside); stream < the stream count.
  virtual HRESULT SetAlpha(DWORD stream, float alpha) = 0;
  virtual HRESULT GetAlpha(DWORD stream, float* alpha) = 0;
  // Streams are composed from the highest Z value (back) to the lowest (front); ties
  // in stream order.
  virtual HRESULT SetZOrder(DWORD stream, DWORD z) = 0;
  virtual HRESULT GetZOrder(DWORD stream, DWORD* z) = 0;
  // Where the stream goes in the output (left < right, top < bottom).
  virtual HRESULT SetOutputRect(DWORD stream, const VMR9NormalizedRect* rect) = 0;
  virtual HRESULT GetOutputRect(DWORD stream, VMR9NormalizedRect* rect) = 0;
  // The colour behind all streams.
  virtual HRESULT SetBackgroundClr(COLORREF color) = 0;
  virtual HRESULT GetBackgroundClr(COLORREF* color) = 0;
};
KINETRA_INTERFACE_IID(IVMRMixerControl9, "{1A777EAA-47C8-4930-B2C9-8FEE1C1B0F3B}");

// ---- Alpha bitmap ----------------------------------------------------------------------

inline constexpr DWORD VMR9AlphaBitmap_Disable = 0x1;
inline constexpr DWORD VMR9AlphaBitmap_hDC = 0x2;
inline constexpr DWORD VMR9AlphaBitmap_EntireDDS = 0x4;
inline constexpr DWORD VMR9AlphaBitmap_SrcColorKey = 0x8;
inline constexpr DWORD VMR9AlphaBitmap_SrcRect = 0x10;
inline constexpr DWORD VMR9AlphaBitmap_FilterMode = 0x20;

struct IVMRSurface9;

// The platform's field order; the handle and the surface pointer are pointer-sized, so
// the record is larger than its 32-bit layout: code uses sizeof and offsetof.
struct VMR9AlphaBitmap {
  DWORD dwFlags;
  HDC hdc;             // a memory device context with the bitmap selected (VMR9AlphaBitmap_hDC)
  IVMRSurface9* pDDS;  // not supported: must be null
  RECT rSrc;           // with VMR9AlphaBitmap_SrcRect: the part of the bitmap shown
  VMR9NormalizedRect rDest;
  float fAlpha;
  COLORREF clrSrcKey;  // with VMR9AlphaBitmap_SrcColorKey: pixels of this colour stay out
  DWORD dwFilterMode;
};

struct IVMRMixerBitmap9 : IUnknown {
  // A new picture: the renderer copies the bitmap (the application may free it after
  // the call). VMR9AlphaBitmap_Disable removes the picture. E_INVALIDARG for a record
  // without VMR9AlphaBitmap_hDC, a device context holding no bitmap, a source outside
  // the bitmap, an alpha outside 0..1 or an empty destination.
  virtual HRESULT SetAlphaBitmap(const VMR9AlphaBitmap* bitmap) = 0;
  // New parameters for the picture already given (the device context is not read).
  virtual HRESULT UpdateAlphaBitmapParameters(const VMR9AlphaBitmap* bitmap) = 0;
  // The current parameters (hdc null: the renderer keeps no device context).
  virtual HRESULT GetAlphaBitmapParameters(VMR9AlphaBitmap* bitmap) = 0;
};
KINETRA_INTERFACE_IID(IVMRMixerBitmap9, "{CED175E5-1935-4820-81BD-FF6AD00C9108}");

// ---- Renderless mode -------------------------------------------------------------------

// The surface format of renderless mode: 32 bits a pixel, bytes blue, green, red, unused.
inline constexpr DWORD VMR9Format_X8R8G8B8 = 22;

struct VMR9SurfaceDesc {
  DWORD Format;  // VMR9Format_X8R8G8B8
  UINT Width;
  UINT Height;
};

struct VMR9LockedRect {
  INT Pitch;    // bytes from one row to the next, top row first
  void* pBits;  // the top-left pixel of the locked rectangle
};

// The image surface an allocator hands to the renderer: a picture in memory with a
// pitch and a format. The renderer locks it on the streaming thread, writes the composed
// picture top row first, unlocks it, and then presents it. Surfaces made by
// AllocateSurfaceHelper are plain memory images; an allocator may also supply its own
// implementation. LockRect with a null rectangle locks the whole surface; a surface
// locked twice answers E_FAIL.
struct IVMRSurface9 : IUnknown {
  virtual HRESULT GetDesc(VMR9SurfaceDesc* desc) = 0;
  virtual HRESULT LockRect(VMR9LockedRect* locked, const RECT* rect, DWORD flags) = 0;
  virtual HRESULT UnlockRect() = 0;
};
KINETRA_INTERFACE_IID(IVMRSurface9, "{2A0F5E31-6B4C-4D9A-8E17-3C5B9D0A7F42}");

struct VMR9AllocationInfo {
  DWORD dwFlags;
  DWORD dwWidth;
  DWORD dwHeight;
  DWORD Format;  // VMR9Format_X8R8G8B8
  DWORD MinBuffers;
  SIZE szAspectRatio;
  SIZE szNativeSize;
};

struct VMR9PresentationInfo {
  DWORD dwFlags;
  IVMRSurface9* lpSurf;  // valid for the call
  REFERENCE_TIME rtStart;
  REFERENCE_TIME rtEnd;
  SIZE szAspectRatio;
  RECT rcSrc;
  RECT rcDst;
  DWORD dwReserved1;
  DWORD dwReserved2;
};
inline constexpr DWORD VMR9Sample_TimeValid = 0x8;

struct IVMRSurfaceAllocatorNotify9;

// The application's allocator.
struct IVMRSurfaceAllocator9 : IUnknown {
  // The renderer's stream format is known (connection): the allocator makes at least
  // *buffers surfaces of info's size and format (AllocateSurfaceHelper does that) and
  // writes how many it made.
  virtual HRESULT InitializeDevice(DWORD_PTR userId, VMR9AllocationInfo* info, DWORD* buffers) = 0;
  // The connection ends: the allocator drops its surfaces.
  virtual HRESULT TerminateDevice(DWORD_PTR userId) = 0;
  // The surface of the given index with a new reference.
  virtual HRESULT GetSurface(DWORD_PTR userId, DWORD surfaceIndex, DWORD flags, IVMRSurface9** surface) = 0;
  virtual HRESULT AdviseNotify(IVMRSurfaceAllocatorNotify9* notify) = 0;
};
KINETRA_INTERFACE_IID(IVMRSurfaceAllocator9, "{8D5148EA-3F5D-46CF-9DF1-D1B896EEDB1F}");

// The application's presenter, found on the allocator object.
struct IVMRImagePresenter9 : IUnknown {
  virtual HRESULT StartPresenting(DWORD_PTR userId) = 0;
  virtual HRESULT StopPresenting(DWORD_PTR userId) = 0;
  virtual HRESULT PresentImage(DWORD_PTR userId, VMR9PresentationInfo* info) = 0;
};
KINETRA_INTERFACE_IID(IVMRImagePresenter9, "{69188C61-12A3-40F0-8FFC-342E7B433FD7}");

// On the renderer, for renderless mode.
struct IVMRSurfaceAllocatorNotify9 : IUnknown {
  // The allocator and its cookie (null removes it); VFW_E_WRONG_STATE while a pin is
  // connected, E_FAIL outside renderless mode.
  virtual HRESULT AdviseSurfaceAllocator(DWORD_PTR userId, IVMRSurfaceAllocator9* allocator) = 0;
  // Makes *buffers memory surfaces of info's size and format into surfaces (an array of
  // *buffers pointers, each with a new reference).
  virtual HRESULT AllocateSurfaceHelper(VMR9AllocationInfo* info, DWORD* buffers, IVMRSurface9** surfaces) = 0;
  // An event of the allocator, passed to the graph.
  virtual HRESULT NotifyEvent(LONG code, LONG_PTR param1, LONG_PTR param2) = 0;
};
KINETRA_INTERFACE_IID(IVMRSurfaceAllocatorNotify9, "{DCA3F5DF-BB3A-4D03-BD81-84614BFBFA0C}");
