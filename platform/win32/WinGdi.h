// Device contexts, bitmaps, DIB sections, brushes and pens, drawn with QPainter on QImage.
//
// Handles (HDC, HGDIOBJ) are this layer's own values naming objects of one process-wide
// table; they are never reused while the process runs. The ownership rules are the
// platform's: a bitmap can be selected into one memory device context at a time; an
// object selected into a device context is not deleted (DeleteObject returns FALSE);
// stock objects ignore DeleteObject; DeleteDC leaves the objects that were selected
// into it alive.
//
// Device contexts of a window (GetDC, BeginPaint) draw into the window's surface (its
// retained pixels); ReleaseDC and EndPaint have the window's widget show them. The display
// context (GetDC(null), CreateDC("DISPLAY")) reads the screen through Qt on the UI thread
// (black elsewhere) and ignores drawing.
//
// Bottom-up DIB sections keep the platform's memory layout (last row first) so the bits
// pointer can be written directly; drawing on them uses top-down coordinates, as on the
// platform.
//
// Any thread may call these functions; one internal lock serialises them, and a window
// surface's own lock is taken inside it.
#pragma once

#include "win32/BitmapInfo.h"
#include "win32/WinUser.h"

constexpr COLORREF RGB(BYTE r, BYTE g, BYTE b) {
  return static_cast<COLORREF>(r) | (static_cast<COLORREF>(g) << 8) | (static_cast<COLORREF>(b) << 16);
}
constexpr BYTE GetRValue(COLORREF c) { return static_cast<BYTE>(c & 0xFF); }
constexpr BYTE GetGValue(COLORREF c) { return static_cast<BYTE>((c >> 8) & 0xFF); }
constexpr BYTE GetBValue(COLORREF c) { return static_cast<BYTE>((c >> 16) & 0xFF); }
inline constexpr COLORREF CLR_INVALID = 0xFFFFFFFF;
inline HGDIOBJ const HGDI_ERROR = reinterpret_cast<HGDIOBJ>(static_cast<intptr_t>(-1));

// A device-dependent bitmap's description (GetObject). Holds a pointer: 32 bytes on a
// 64-bit build, so callers pass sizeof(BITMAP), never a 32-bit size.
struct BITMAP {
  LONG bmType;
  LONG bmWidth;
  LONG bmHeight;
  LONG bmWidthBytes;
  WORD bmPlanes;
  WORD bmBitsPixel;
  LPVOID bmBits;  // the pixels of a DIB section, else null
};

struct DIBSECTION {
  BITMAP dsBm;
  BITMAPINFOHEADER dsBmih;
  DWORD dsBitfields[3];
  HANDLE dshSection;
  DWORD dsOffset;
};

struct LOGBRUSH {
  UINT lbStyle;
  COLORREF lbColor;
  ULONG_PTR lbHatch;
};

struct LOGPEN {
  UINT lopnStyle;
  POINT lopnWidth;
  COLORREF lopnColor;
};

inline constexpr UINT DIB_RGB_COLORS = 0;
inline constexpr UINT DIB_PAL_COLORS = 1;

// Raster operations.
inline constexpr DWORD SRCCOPY = 0x00CC0020;
inline constexpr DWORD SRCPAINT = 0x00EE0086;
inline constexpr DWORD SRCAND = 0x008800C6;
inline constexpr DWORD SRCINVERT = 0x00660046;
inline constexpr DWORD NOTSRCCOPY = 0x00330008;
inline constexpr DWORD DSTINVERT = 0x00550009;
inline constexpr DWORD PATCOPY = 0x00F00021;
inline constexpr DWORD BLACKNESS = 0x00000042;
inline constexpr DWORD WHITENESS = 0x00FF0062;

// Stretch modes: HALFTONE filters, the others pick the nearest pixel.
inline constexpr int BLACKONWHITE = 1;
inline constexpr int WHITEONBLACK = 2;
inline constexpr int COLORONCOLOR = 3;
inline constexpr int HALFTONE = 4;
inline constexpr int STRETCH_DELETESCANS = COLORONCOLOR;
inline constexpr int STRETCH_HALFTONE = HALFTONE;

// Stock objects.
inline constexpr int WHITE_BRUSH = 0;
inline constexpr int LTGRAY_BRUSH = 1;
inline constexpr int GRAY_BRUSH = 2;
inline constexpr int DKGRAY_BRUSH = 3;
inline constexpr int BLACK_BRUSH = 4;
inline constexpr int NULL_BRUSH = 5;
inline constexpr int HOLLOW_BRUSH = NULL_BRUSH;
inline constexpr int WHITE_PEN = 6;
inline constexpr int BLACK_PEN = 7;
inline constexpr int NULL_PEN = 8;
inline constexpr int SYSTEM_FONT = 13;
inline constexpr int DEFAULT_GUI_FONT = 17;

// Object types (GetObjectType).
inline constexpr DWORD OBJ_PEN = 1;
inline constexpr DWORD OBJ_BRUSH = 2;
inline constexpr DWORD OBJ_DC = 3;
inline constexpr DWORD OBJ_FONT = 6;
inline constexpr DWORD OBJ_BITMAP = 7;
inline constexpr DWORD OBJ_MEMDC = 10;

inline constexpr UINT BS_SOLID = 0;
inline constexpr UINT BS_NULL = 1;
inline constexpr int PS_SOLID = 0;
inline constexpr int PS_DASH = 1;
inline constexpr int PS_DOT = 2;
inline constexpr int PS_NULL = 5;

// Background modes.
inline constexpr int TRANSPARENT = 1;
inline constexpr int OPAQUE = 2;

// GetDeviceCaps indices.
inline constexpr int HORZRES = 8;
inline constexpr int VERTRES = 10;
inline constexpr int BITSPIXEL = 12;
inline constexpr int PLANES = 14;
inline constexpr int LOGPIXELSX = 88;
inline constexpr int LOGPIXELSY = 90;

// ---- Device contexts ----
// The client area of the window (null: the display). Release with ReleaseDC.
HDC GetDC(HWND hwnd);
HDC GetWindowDC(HWND hwnd);
int ReleaseDC(HWND hwnd, HDC hdc);
// A memory context with a 1 x 1 default bitmap selected; its drawing goes to the bitmap
// selected into it.
HDC CreateCompatibleDC(HDC hdc);
// Only the display: driver "DISPLAY" (case-insensitive), device and data null.
HDC CreateDC(LPCWSTR driver, LPCWSTR device, LPCWSTR output, const void* initData);
BOOL DeleteDC(HDC hdc);
int GetDeviceCaps(HDC hdc, int index);
// Saves the selected objects, colours and modes; RestoreDC(hdc, -1) goes back to the
// last save, a positive number to that save (later ones are dropped).
int SaveDC(HDC hdc);
BOOL RestoreDC(HDC hdc, int savedDC);

// ---- Objects ----
// Returns the object it replaces, or null on failure (a bitmap into a context that is not
// a memory context, or a bitmap already selected into another context).
HGDIOBJ SelectObject(HDC hdc, HGDIOBJ object);
// FALSE for an object selected into a context (it stays valid) and for an invalid handle;
// TRUE, without effect, for stock objects.
BOOL DeleteObject(HGDIOBJ object);
HGDIOBJ GetStockObject(int index);
HGDIOBJ GetCurrentObject(HDC hdc, UINT type);
DWORD GetObjectType(HGDIOBJ object);
// Fills BITMAP (or DIBSECTION for a DIB section when the buffer is large enough),
// LOGBRUSH or LOGPEN. With a null buffer returns the size needed; a buffer smaller than
// the record gives 0. Returns the bytes written.
int GetObject(HGDIOBJ object, int size, LPVOID buffer);

HBRUSH CreateSolidBrush(COLORREF color);
HBRUSH CreateBrushIndirect(const LOGBRUSH* brush);
HPEN CreatePen(int style, int width, COLORREF color);

// ---- Bitmaps ----
// A 32-bit colour bitmap (zeroed); 1 x 1 when either size is 0.
HBITMAP CreateCompatibleBitmap(HDC hdc, int width, int height);
// 16, 24 or 32 bits per pixel; `bits` (rows aligned to 2 bytes) may be null.
HBITMAP CreateBitmap(int width, int height, UINT planes, UINT bitCount, const void* bits);
// A bitmap whose pixels the caller reaches through *bits, laid out as the header says:
// 16 (5-5-5, or 5-6-5 with BI_BITFIELDS masks), 24 or 32 bits per pixel, rows aligned to
// 4 bytes, bottom-up for a positive height and top-down for a negative one. Sections
// (section, offset) are not supported. Null with the last error on failure.
HBITMAP CreateDIBSection(HDC hdc, const BITMAPINFO* info, UINT usage, void** bits, HANDLE section, DWORD offset);
// Copies `lines` rows from scan line `start` of the bitmap into `bits` in the format
// `info` describes (16, 24 or 32 bits; bottom-up or top-down; rows of info's width,
// aligned to 4 bytes). With null bits, fills in info's header (size, bit count 32 when it
// was 0, image size) and returns the bitmap's height. Returns the rows copied, 0 on
// failure. The bitmap must not be selected into a context other than `hdc`'s.
int GetDIBits(HDC hdc, HBITMAP bitmap, UINT start, UINT lines, LPVOID bits, BITMAPINFO* info, UINT usage);
// Copies rows in the format `info` describes into the bitmap; returns the rows copied.
int SetDIBits(HDC hdc, HBITMAP bitmap, UINT start, UINT lines, const void* bits, const BITMAPINFO* info, UINT usage);

// ---- Drawing ----
// Brush handles (HBRUSH)(COLOR_xxx + 1) stand for the system colour.
int FillRect(HDC hdc, const RECT* rect, HBRUSH brush);
int FrameRect(HDC hdc, const RECT* rect, HBRUSH brush);
BOOL Rectangle(HDC hdc, int left, int top, int right, int bottom);
BOOL TextOut(HDC hdc, int x, int y, LPCWSTR text, int length);
COLORREF SetPixel(HDC hdc, int x, int y, COLORREF color);
COLORREF GetPixel(HDC hdc, int x, int y);
BOOL BitBlt(HDC dest, int x, int y, int width, int height, HDC source, int sx, int sy, DWORD rop);
// Negative sizes mirror.
BOOL StretchBlt(HDC dest, int x, int y, int width, int height, HDC source, int sx, int sy, int sourceWidth,
                int sourceHeight, DWORD rop);
// Draws device-independent pixels (formats as for CreateDIBSection); returns the rows drawn.
int StretchDIBits(HDC hdc, int x, int y, int width, int height, int sx, int sy, int sourceWidth, int sourceHeight,
                  const void* bits, const BITMAPINFO* info, UINT usage, DWORD rop);
int SetStretchBltMode(HDC hdc, int mode);  // returns the previous mode
int GetStretchBltMode(HDC hdc);
COLORREF SetBkColor(HDC hdc, COLORREF color);  // returns the previous colour
COLORREF GetBkColor(HDC hdc);
COLORREF SetTextColor(HDC hdc, COLORREF color);
COLORREF GetTextColor(HDC hdc);
int SetBkMode(HDC hdc, int mode);
int GetBkMode(HDC hdc);
BOOL GdiFlush();
