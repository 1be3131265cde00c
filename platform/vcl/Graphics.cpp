/*
 * Draws with GDI on a device context and keeps bitmaps as device-independent sections, whose
 * pixels both GDI and plain pointers can reach. TBitmap owns a section, a memory context with it
 * selected and a canvas on that context; Replace is the one place that swaps them together.
 * Sizing, format changes, assigning and loading go through Recreate, which makes a bottom-up
 * section, while SetHandle adopts an existing one that may be top-down. Callers of ScanLine need
 * not know which order is in use.
 */
#include "vcl/Graphics.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "win32/Resource.h"
#include "win32/Unicode.h"

COLORREF ColorToRGB(TColor color) {
  // A negative value has its top bit set and names a system colour by its low byte: 0xFF00000F
  // asks for system colour 15. Other values lose their top byte and are used as they are.
  if (color < 0) return GetSysColor(color & 0xFF);
  return static_cast<COLORREF>(color) & 0xFFFFFF;
}

// --- TCanvas ----------------------------------------------------------------------

HDC TCanvas::Required() {
  // The drawing methods get their context here, so a canvas without one raises an exception
  // instead of drawing nothing.
  if (!GetHandle()) throw EInvalidOperation("Canvas does not allow drawing");
  return handle_;
}

void TCanvas::FillRect(const RECT& rect) {
  HDC dc = Required();
  HBRUSH brush = CreateSolidBrush(ColorToRGB(BrushColor));
  ::FillRect(dc, &rect, brush);
  DeleteObject(brush);
}

void TCanvas::FrameRect(const RECT& rect) {
  HDC dc = Required();
  HBRUSH brush = CreateSolidBrush(ColorToRGB(BrushColor));
  ::FrameRect(dc, &rect, brush);
  DeleteObject(brush);
}

void TCanvas::Rectangle(int left, int top, int right, int bottom) {
  HDC dc = Required();
  HBRUSH brush = CreateSolidBrush(ColorToRGB(BrushColor));
  HPEN pen = CreatePen(PS_SOLID, PenWidth, ColorToRGB(PenColor));
  HGDIOBJ oldBrush = SelectObject(dc, brush);
  HGDIOBJ oldPen = SelectObject(dc, pen);
  ::Rectangle(dc, left, top, right, bottom);
  // GDI does not delete a pen or brush properly while it is selected, so the old objects go back
  // in first.
  SelectObject(dc, oldPen);
  SelectObject(dc, oldBrush);
  DeleteObject(pen);
  DeleteObject(brush);
}

void TCanvas::TextOut(int x, int y, const std::string& text) {
  HDC dc = Required();
  std::u16string wide = kinetra::Utf8ToUtf16(text);
  COLORREF old = SetTextColor(dc, ColorToRGB(FontColor));
  // Transparent mode leaves the pixels between the strokes as they are. Mode and colour are put
  // back afterwards because they belong to the context and would affect later text.
  int oldMode = SetBkMode(dc, TRANSPARENT);
  ::TextOut(dc, x, y, wide.c_str(), static_cast<int>(wide.size()));
  SetBkMode(dc, oldMode);
  SetTextColor(dc, old);
}

COLORREF TCanvas::GetPixel(int x, int y) { return ::GetPixel(Required(), x, y); }

void TCanvas::SetPixel(int x, int y, TColor color) { ::SetPixel(Required(), x, y, ColorToRGB(color)); }

void TCanvas::Draw(int x, int y, TBitmap* bitmap) {
  HDC dc = Required();
  // The context was checked first, so a canvas that cannot draw raises even when there is no
  // bitmap; a null or empty bitmap is otherwise ignored.
  if (!bitmap || bitmap->Empty()) return;
  BitBlt(dc, x, y, bitmap->GetWidth(), bitmap->GetHeight(), bitmap->GetCanvas()->GetHandle(), 0, 0, SRCCOPY);
}

void TCanvas::StretchDraw(const RECT& rect, TBitmap* bitmap) {
  HDC dc = Required();
  if (!bitmap || bitmap->Empty()) return;
  StretchBlt(dc, rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top,
             bitmap->GetCanvas()->GetHandle(), 0, 0, bitmap->GetWidth(), bitmap->GetHeight(), SRCCOPY);
}

void TCanvas::CopyRect(const RECT& dest, TCanvas* source, const RECT& sourceRect) {
  HDC dc = Required();
  StretchBlt(dc, dest.left, dest.top, dest.right - dest.left, dest.bottom - dest.top, source->Required(),
             sourceRect.left, sourceRect.top, sourceRect.right - sourceRect.left, sourceRect.bottom - sourceRect.top,
             SRCCOPY);
}

// --- TBitmap ----------------------------------------------------------------------

namespace {

constexpr int kMaxSide = 32768;

// Describes an uncompressed image. A positive height means bottom-up rows, and each row is padded
// to a multiple of 4 bytes.
BITMAPINFOHEADER Header(int width, int height, int bitCount) {
  BITMAPINFOHEADER h{};
  h.biSize = sizeof h;
  h.biWidth = width;
  h.biHeight = height;
  h.biPlanes = 1;
  h.biBitCount = static_cast<WORD>(bitCount);
  h.biCompression = BI_RGB;
  // 64-bit arithmetic: the largest sides pass 2^31 bytes (such bitmaps are then refused).
  h.biSizeImage = static_cast<DWORD>(((int64_t{width} * bitCount + 31) / 32) * 4 * height);
  return h;
}

// Reads little-endian bytes at any alignment. The top byte is made unsigned before the shift,
// since shifting it into the sign bit of an int would go wrong.
uint32_t U32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }
uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
void Put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

}  // namespace

TBitmap::~TBitmap() { Recreate(0, 0, format_); }

// Rounds the row up to whole 32-bit units: 3 pixels of 24 bits are 72 bits, (72 + 31) / 32 = 3
// units, so 12 bytes.
int TBitmap::BytesPerRow() const { return ((width_ * BitCount() + 31) / 32) * 4; }

// A side of zero or less makes no section and just releases the current one; the destructor relies
// on this, and that path cannot throw for lack of resources.
void TBitmap::Recreate(int width, int height, TPixelFormat format) {
  HBITMAP newBitmap = nullptr;
  void* newBits = nullptr;
  if (width > 0 && height > 0) {
    int bitCount = format == pf16bit ? 16 : format == pf24bit ? 24 : 32;
    BITMAPINFO info{};
    info.bmiHeader = Header(width, height, bitCount);
    newBitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &newBits, nullptr, 0);
    if (!newBitmap) throw EOutOfResources(Format("Cannot create a %d x %d bitmap", width, height));
  }
  if (!Replace(newBitmap, static_cast<uint8_t*>(newBits), width, height, format, false, true)) {
    // Replace takes ownership only when it succeeds, so the new section is still ours to delete.
    DeleteObject(newBitmap);
    throw EOutOfResources(Format("Cannot create a %d x %d bitmap", width, height));
  }
}

// Everything that can fail happens before the current state is touched, so false leaves the bitmap
// as it was and `bitmap` with the caller. On success the bitmap belongs to this object. A null
// `bitmap` empties it.
bool TBitmap::Replace(HBITMAP bitmap, uint8_t* bits, int width, int height, TPixelFormat format, bool topDown,
                      bool keepPixels) {
  HDC newDc = nullptr;
  HGDIOBJ newOld = nullptr;
  if (bitmap) {
    newDc = CreateCompatibleDC(nullptr);
    newOld = SelectObject(newDc, bitmap);
    if (!newOld) {
      DeleteDC(newDc);
      return false;
    }
    // Copies the common top-left part while the old context still exists: going from 100 x 50 to
    // 60 x 80 keeps 60 x 50 pixels. A different format copies nothing.
    if (keepPixels && dc_ && format == format_) BitBlt(newDc, 0, 0, std::min(width, width_), std::min(height, height_), dc_, 0, 0, SRCCOPY);
  }
  if (dc_) {
    // The old section must leave its context before DeleteObject can free it.
    SelectObject(dc_, oldBitmap_);
    DeleteDC(dc_);
  }
  if (bitmap_) DeleteObject(bitmap_);
  bitmap_ = bitmap;
  bits_ = bits;
  topDown_ = bitmap && topDown;
  dc_ = newDc;
  oldBitmap_ = newOld;
  width_ = bitmap ? width : 0;
  height_ = bitmap ? height : 0;
  format_ = format;
  // The canvas has to follow the new context, since the one it held has just been deleted.
  canvas_.SetHandle(dc_);
  return true;
}

// Takes over the handle on success, and a later replacement deletes it; after an exception it
// remains the caller's. Setting the present handle again does nothing, as Replace would otherwise
// delete the very bitmap it installs.
void TBitmap::SetHandle(HBITMAP handle) {
  if (handle == bitmap_) return;
  if (!handle) {
    Recreate(0, 0, format_);
    return;
  }
  DIBSECTION ds{};
  // GetObject fills a whole DIBSECTION only for a section; a device-dependent bitmap returns a
  // smaller size and is refused.
  if (GetObject(handle, sizeof ds, &ds) != static_cast<int>(sizeof ds) || !ds.dsBm.bmBits || ds.dsBm.bmWidth <= 0 ||
      ds.dsBm.bmHeight <= 0)
    throw EInvalidGraphic("Bitmap handle is not a device-independent bitmap");
  const BITMAPINFOHEADER& h = ds.dsBmih;
  const DWORD* m = ds.dsBitfields;
  TPixelFormat format;
  bool plain;
  switch (h.biBitCount) {
    case 16:
      format = pf16bit;
      // The masks must spell out the layout BI_RGB implies, 5 bits a channel here and 8 bits in
      // the 32-bit case, so the rest of the class needs to know one layout per depth.
      plain = h.biCompression == BI_RGB || (h.biCompression == BI_BITFIELDS && m[0] == 0x7C00 && m[1] == 0x3E0 && m[2] == 0x1F);
      break;
    case 24:
      format = pf24bit;
      plain = h.biCompression == BI_RGB;
      break;
    case 32:
      format = pf32bit;
      plain = h.biCompression == BI_RGB || (h.biCompression == BI_BITFIELDS && m[0] == 0xFF0000 && m[1] == 0xFF00 && m[2] == 0xFF);
      break;
    default:
      throw EInvalidGraphic("Bitmap format is not supported");
  }
  if (!plain) throw EInvalidGraphic("Bitmap bit fields are not supported");
  // A bitmap can be selected into only one context at a time, so failure to select it is reported
  // as being in use elsewhere.
  if (!Replace(handle, static_cast<uint8_t*>(ds.dsBm.bmBits), ds.dsBm.bmWidth, ds.dsBm.bmHeight, format,
               h.biHeight < 0, false))
    throw EInvalidGraphic("Bitmap is selected into a device context");
}

void TBitmap::SetSize(int width, int height) {
  width = std::clamp(width, 0, kMaxSide);
  height = std::clamp(height, 0, kMaxSide);
  if (width == width_ && height == height_) return;
  if (width == 0 || height == 0) {
    Recreate(0, 0, format_);
    // Recreate zeroes both sides, so the requested ones are stored again: SetSize(100, 0) leaves
    // width 100 and no pixels.
    width_ = width;
    height_ = height;
    return;
  }
  Recreate(width, height, format_);
}

void TBitmap::SetPixelFormat(TPixelFormat format) {
  if (format == format_) return;
  Recreate(width_, height_, format);
}

TCanvas* TBitmap::GetCanvas() { return &canvas_; }

uint8_t* TBitmap::ScanLine(int y) {
  if (!bits_ || y < 0 || y >= height_) throw EInvalidGraphic(Format("Scan line index out of range (%d)", y));
  // Row 0 is the top one for the caller. In a bottom-up section of height 4 it lies in memory row
  // 3, and y = 3 lies in row 0.
  return bits_ + static_cast<size_t>(topDown_ ? y : height_ - 1 - y) * static_cast<size_t>(BytesPerRow());
}

void TBitmap::Assign(TPersistent* source) {
  auto* other = dynamic_cast<TBitmap*>(source);
  if (!other) return TPersistent::Assign(source);
  if (other == this) return;
  // Emptying first means the second call has no old pixels to copy and both images need not fit in
  // memory together. If that call throws, this bitmap stays empty.
  Recreate(0, 0, other->format_);
  Recreate(other->width_, other->height_, other->format_);
  // Restores the sides of a source that has one zero side, which Recreate would have dropped.
  width_ = other->width_;
  height_ = other->height_;
  if (bits_ && other->bits_)
    for (int y = 0; y < height_; ++y) std::memcpy(ScanLine(y), other->ScanLine(y), static_cast<size_t>(BytesPerRow()));
}

void TBitmap::LoadFromResourceName(HINSTANCE instance, const std::string& name) {
  HRSRC resource = FindResource(instance, kinetra::Utf8ToUtf16(name).c_str(), RT_BITMAP);
  if (!resource) throw EResNotFound("Resource " + name + " not found");
  TMemoryStream stream;
  stream.Write(LockResource(resource), SizeofResource(instance, resource));
  // Writing left the position at the end, and loading starts from the current position.
  stream.Seek(0, soBeginning);
  LoadFromStream(stream);
}

void TBitmap::LoadFromStream(TStream& stream) {
  // Offsets in the data count from here, so an image may sit in the middle of a larger stream.
  const int64_t start = stream.GetPosition();
  const int64_t available = stream.GetSize() - start;
  uint8_t head[14 + 40 + 12];
  if (available < 54) throw EInvalidGraphic("Bitmap image is not valid");
  stream.ReadBuffer(head, 54);
  const uint8_t* ih = head + 14;
  uint32_t offBits = U32(head + 10);
  uint32_t headerSize = U32(ih);
  int32_t width = static_cast<int32_t>(U32(ih + 4));
  int32_t height = static_cast<int32_t>(U32(ih + 8));
  uint16_t planes = U16(ih + 12), bitCount = U16(ih + 14);
  uint32_t compression = U32(ih + 16);
  bool topDown = height < 0;
  // Widened before negating, because the lowest 32-bit height has no positive counterpart.
  int64_t rows = topDown ? -static_cast<int64_t>(height) : height;
  if (head[0] != 'B' || head[1] != 'M' || headerSize < 40 || width <= 0 || width > kMaxSide || rows <= 0 ||
      rows > kMaxSide || planes != 1 || (bitCount != 16 && bitCount != 24 && bitCount != 32))
    throw EInvalidGraphic("Bitmap image is not valid");
  if (compression == BI_BITFIELDS) {
    if (bitCount == 24 || static_cast<int64_t>(14) + headerSize + 12 > available) throw EInvalidGraphic("Bitmap image is not valid");
    stream.SetPosition(start + 14 + headerSize);
    uint8_t masks[12];
    stream.ReadBuffer(masks, 12);
    bool ok = bitCount == 32 ? (U32(masks) == 0xFF0000 && U32(masks + 4) == 0xFF00 && U32(masks + 8) == 0xFF)
                             : (U32(masks) == 0x7C00 && U32(masks + 4) == 0x3E0 && U32(masks + 8) == 0x1F);
    if (!ok) throw EInvalidGraphic("Bitmap bit fields are not supported");
  } else if (compression != BI_RGB) {
    throw EInvalidGraphic("Compressed bitmaps are not supported");
  }
  int64_t rowBytes = ((static_cast<int64_t>(width) * bitCount + 31) / 32) * 4;
  // Subtracting on the right keeps the comparison in range. A 2 x 2 image of 24 bits has 8-byte
  // rows, so with pixels at offset 54 it needs 70 bytes.
  if (offBits < 54 || offBits > available || rowBytes * rows > available - offBits)
    throw EInvalidGraphic("Bitmap image is not valid");
  std::vector<uint8_t> pixels(static_cast<size_t>(rowBytes * rows));
  stream.SetPosition(start + offBits);
  stream.ReadBuffer(pixels.data(), static_cast<int64_t>(pixels.size()));
  // Reached only once the data has been checked and read, so bad input leaves the present bitmap
  // alone.
  Recreate(0, 0, format_);
  Recreate(width, static_cast<int>(rows), bitCount == 16 ? pf16bit : bitCount == 24 ? pf24bit : pf32bit);
  for (int64_t r = 0; r < rows; ++r) {
    // Memory row r of a bottom-up bitmap is stored row r of bottom-up data.
    int64_t src = topDown ? rows - 1 - r : r;
    // Writing straight to bits_ relies on Recreate having just made a bottom-up section with this
    // same row size.
    std::memcpy(bits_ + r * rowBytes, pixels.data() + src * rowBytes, static_cast<size_t>(rowBytes));
  }
}

void TBitmap::SaveToStream(TStream& stream) {
  uint8_t head[54] = {};
  const uint32_t image = static_cast<uint32_t>(BytesPerRow()) * static_cast<uint32_t>(height_);
  head[0] = 'B';
  head[1] = 'M';
  // The file size counts the 14-byte file header, the 40-byte info header and the pixels, which
  // start at offset 54.
  Put32(head + 2, 54 + image);
  Put32(head + 10, 54);
  BITMAPINFOHEADER h = Header(width_, height_, BitCount());
  uint8_t* ih = head + 14;
  Put32(ih, 40);
  Put32(ih + 4, static_cast<uint32_t>(h.biWidth));
  Put32(ih + 8, static_cast<uint32_t>(h.biHeight));
  Put16(ih + 12, 1);
  Put16(ih + 14, h.biBitCount);
  Put32(ih + 16, BI_RGB);
  Put32(ih + 20, image);
  stream.WriteBuffer(head, 54);
  // Bottom-up: the last row first.
  if (bits_)
    for (int y = height_ - 1; y >= 0; --y) stream.WriteBuffer(ScanLine(y), BytesPerRow());
}

void TBitmap::LoadFromFile(const std::string& fileName) {
  TFileStream file(fileName, fmOpenRead | fmShareDenyWrite);
  LoadFromStream(file);
}

void TBitmap::SaveToFile(const std::string& fileName) {
  // The image is built in memory first, so the file is not touched if encoding throws.
  TMemoryStream data;
  SaveToStream(data);
  data.SaveToFile(fileName);
}
