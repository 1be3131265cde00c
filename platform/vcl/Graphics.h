// Colours, the drawing surface TCanvas over a GDI device context, and TBitmap, a
// device-independent bitmap with its own canvas. User-interface thread objects.
#pragma once

#include <string>

#include "vcl/Classes.h"
#include "vcl/Streams.h"
#include "win32/WinGdi.h"

// An RGB value (0x00BBGGRR) or, with the top bit set, a system colour index.
using TColor = int32_t;
inline constexpr TColor clBlack = 0x000000;
inline constexpr TColor clWhite = 0xFFFFFF;
inline constexpr TColor clRed = 0x0000FF;
inline constexpr TColor clLime = 0x00FF00;
inline constexpr TColor clBlue = 0xFF0000;
inline constexpr TColor clGray = 0x808080;
inline constexpr TColor clNone = 0x1FFFFFFF;
inline constexpr TColor clBtnFace = static_cast<TColor>(0x80000000u | COLOR_BTNFACE);
inline constexpr TColor clWindow = static_cast<TColor>(0x80000000u | COLOR_WINDOW);
inline constexpr TColor clWindowText = static_cast<TColor>(0x80000000u | COLOR_WINDOWTEXT);
inline constexpr TColor clBtnShadow = static_cast<TColor>(0x80000000u | COLOR_BTNSHADOW);
inline constexpr TColor clHighlight = static_cast<TColor>(0x80000000u | COLOR_HIGHLIGHT);

// The RGB value, system colours looked up.
COLORREF ColorToRGB(TColor color);

// Drawing on a device context the canvas does not own (a window's paint context, a
// bitmap's memory context). Pen, brush and font colours are plain settings applied to
// each drawing call; nothing stays selected into the context between calls.
class TCanvas : public TPersistent {
  KINETRA_CLASS(TCanvas, TPersistent)

 public:
  TCanvas() = default;

  // The context, made by CreateHandle when the canvas has none.
  HDC GetHandle() {
    if (!handle_) CreateHandle();
    return handle_;
  }
  virtual void SetHandle(HDC dc) { handle_ = dc; }
  bool HandleAllocated() const { return handle_ != nullptr; }

  TColor BrushColor = clWhite;
  TColor PenColor = clBlack;
  int PenWidth = 1;
  TColor FontColor = clBlack;

  void FillRect(const RECT& rect);
  // Outline with the pen, inside filled with the brush.
  void Rectangle(int left, int top, int right, int bottom);
  void FrameRect(const RECT& rect);
  void TextOut(int x, int y, const std::string& text);
  COLORREF GetPixel(int x, int y);
  void SetPixel(int x, int y, TColor color);
  void Draw(int x, int y, class TBitmap* bitmap);
  void StretchDraw(const RECT& rect, class TBitmap* bitmap);
  void CopyRect(const RECT& dest, TCanvas* source, const RECT& sourceRect);

 protected:
  // Makes a context for a canvas that has none (by default there is none to make).
  virtual void CreateHandle() {}

 private:
  // EInvalidOperation "Canvas does not allow drawing" without a context.
  HDC Required();

  HDC handle_ = nullptr;
};

enum TPixelFormat { pf16bit, pf24bit, pf32bit };
KINETRA_ENUM_NAMES(TPixelFormat, "pf16bit", "pf24bit", "pf32bit");

class EInvalidGraphic : public Exception {
 public:
  using Exception::Exception;
};

class EResNotFound : public Exception {
 public:
  using Exception::Exception;
};

class EInvalidOperation : public Exception {
 public:
  using Exception::Exception;
};

// A DIB section (rows aligned to 4 bytes) selected into the bitmap's own memory context,
// on which Canvas draws. The bitmap makes bottom-up sections (last row first in memory, as
// bitmap files store them); one it adopts through SetHandle may also be top-down.
class TBitmap : public TPersistent {
  KINETRA_CLASS(TBitmap, TPersistent)

 public:
  TBitmap() = default;
  ~TBitmap() override;

  int GetWidth() const { return width_; }
  int GetHeight() const { return height_; }
  void SetWidth(int width) { SetSize(width, height_); }
  void SetHeight(int height) { SetSize(width_, height); }
  // Keeps the pixels of the common area; new pixels are black. Sizes are clamped to 0.
  void SetSize(int width, int height);
  TPixelFormat GetPixelFormat() const { return format_; }
  void SetPixelFormat(TPixelFormat format);
  bool Empty() const { return width_ == 0 || height_ == 0; }

  // The DIB section; null while the bitmap is empty.
  HBITMAP GetHandle() const { return bitmap_; }
  // Adopts a DIB section (the bitmap owns it from now on and deletes it) in place of its
  // own; null empties the bitmap. The section must hold 16 (5-5-5), 24 or 32 bits per
  // pixel in the layout BI_RGB gives them, bottom-up or top-down, and must not be selected
  // into a device context. Anything else raises EInvalidGraphic and leaves both the bitmap
  // and the handle (still the caller's) as they were.
  void SetHandle(HBITMAP handle);
  TCanvas* GetCanvas();
  // The first byte of row y (0 is the top row); EInvalidGraphic for a row out of range.
  uint8_t* ScanLine(int y);
  int BytesPerRow() const;

  void Assign(TPersistent* source) override;

  // Bitmap files: 16 (5-5-5), 24 and 32 bits per pixel, uncompressed or with bit fields,
  // bottom-up or top-down. EInvalidGraphic for anything else or for damaged data.
  void LoadFromStream(TStream& stream);
  // Writes a bitmap file in the bitmap's pixel format, bottom-up.
  void SaveToStream(TStream& stream);
  void LoadFromFile(const std::string& fileName);
  void SaveToFile(const std::string& fileName);
  // The bitmap resource of that name in the module (win32/Resource.h); EResNotFound
  // "Resource <name> not found" when the module has none.
  void LoadFromResourceName(HINSTANCE instance, const std::string& name);

 private:
  void Recreate(int width, int height, TPixelFormat format);
  // Selects the section (null: none) into a new memory context, copies the common area of
  // the present pixels when keepPixels and the format is the same, then releases the
  // present section. False, with nothing changed, when the section cannot be selected.
  bool Replace(HBITMAP bitmap, uint8_t* bits, int width, int height, TPixelFormat format, bool topDown,
               bool keepPixels);
  int BitCount() const { return format_ == pf16bit ? 16 : format_ == pf24bit ? 24 : 32; }

  int width_ = 0, height_ = 0;
  TPixelFormat format_ = pf24bit;
  HBITMAP bitmap_ = nullptr;
  uint8_t* bits_ = nullptr;
  bool topDown_ = false;  // row 0 first in memory (only an adopted section)
  HDC dc_ = nullptr;
  HGDIOBJ oldBitmap_ = nullptr;
  TCanvas canvas_;
};
