/*
 * Implements device contexts, drawing objects and pixel transfers on top of QImage and QPainter.
 * Handles are keys into one table; functions that use them take the table's mutex, look the object
 * up by kind, and then draw through Paint or fetch pixels through Read. A blit joins both: Read or
 * WrapDib yields a top-down picture, which Blit paints on the target. The table's mutex is taken
 * before a surface's mutex, and messages and window updates are issued after it is released.
 * Objects count their selections, including those in saved states, and cannot be deleted while
 * selected.
 */
#include "win32/WinGdi.h"

#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QString>

#include <array>
#include <atomic>
#include <cstring>
#include <unordered_map>

#include "win32/LastError.h"
#include "win32/QtBridge.h"
#include "win32/WindowTable.h"

namespace kinetra {

namespace {

enum class Kind { Brush, Pen, Font, Bitmap, Dc };

// Base of everything in the handle table. The virtual destructor is needed because the table
// deletes objects through this type, and kind is what makes the casts in FindAs valid.
struct Object {
  explicit Object(Kind k) : kind(k) {}
  virtual ~Object() = default;
  const Kind kind;
  // Stock objects are shared and stay in the table: DeleteObject reports success for them without
  // removing them.
  bool stock = false;
  int selections = 0;  // contexts it is selected into
};

struct Brush final : Object {
  Brush() : Object(Kind::Brush) {}
  UINT style = BS_SOLID;
  COLORREF color = 0;
  int sysColor = -1;  // a system colour brush follows SetSysColors
};

struct Pen final : Object {
  Pen() : Object(Kind::Pen) {}
  int style = PS_SOLID;
  int width = 1;
  COLORREF color = 0;
};

struct Font final : Object {
  Font() : Object(Kind::Font) {}
};

// A bitmap keeps its pixels in image, either owned by the image or, for a DIB section, lying in
// bits. Code that reads or draws must take bottomUp into account, as Paint and Read do.
struct Bitmap final : Object {
  Bitmap() : Object(Kind::Bitmap) {}
  QImage image;  // in memory order: the last row first when bottomUp
  bool bottomUp = false;
  bool dib = false;
  BITMAPINFOHEADER header{};
  std::array<DWORD, 3> masks{};
  std::unique_ptr<uchar[]> bits;  // a DIB section's pixels (the image refers to them)
  int bitCount = 32;
  // The context that has this bitmap as its current one, or null. Stays null for stock bitmaps,
  // which many contexts share.
  HDC selectedIn = nullptr;
};

enum class DcKind { Memory, Window, Display };

// What SaveDC copies and RestoreDC brings back. Each copy holds one selection on each of its
// handles.
struct DcState {
  HGDIOBJ bitmap, brush, pen, font;
  COLORREF bk, text;
  int bkMode, stretchMode;
};

// A device context. Window contexts use hwnd, surface and clip; memory contexts draw on the bitmap
// in state; display contexts only read the screen. The shared pointer keeps the surface alive for
// as long as the context exists.
struct Dc final : Object {
  Dc() : Object(Kind::Dc) {}
  DcKind dcKind = DcKind::Memory;
  HWND hwnd = nullptr;
  std::shared_ptr<Surface> surface;
  bool clipped = false;
  RECT clip{};
  DcState state{};
  std::vector<DcState> saved;
};

struct GdiTable {
  std::mutex mutex;
  std::unordered_map<uintptr_t, std::unique_ptr<Object>> objects;
  // Starts far above the small values 1 to 31 that BrushColor reads as system colours, so a real
  // handle is never taken for one.
  uintptr_t next = 0x20010;
  // Filled on demand by StockLocked; a null entry has not been made yet.
  std::array<HGDIOBJ, 20> stock{};
  HGDIOBJ defaultBitmap = nullptr;
  std::array<HGDIOBJ, 31> sysBrushes{};
  // Read without the mutex (GetSysColor), as the screen grab under it reads the desktop colour.
  std::array<std::atomic<COLORREF>, 31> sysColors{
      RGB(200, 200, 200), RGB(58, 110, 165),  RGB(153, 180, 209), RGB(191, 205, 219), RGB(240, 240, 240),
      RGB(255, 255, 255), RGB(100, 100, 100), RGB(0, 0, 0),       RGB(0, 0, 0),       RGB(0, 0, 0),
      RGB(180, 180, 180), RGB(244, 247, 252), RGB(171, 171, 171), RGB(0, 120, 215),   RGB(255, 255, 255),
      RGB(240, 240, 240), RGB(160, 160, 160), RGB(109, 109, 109), RGB(0, 0, 0),       RGB(0, 0, 0),
      RGB(255, 255, 255), RGB(105, 105, 105), RGB(227, 227, 227), RGB(0, 0, 0),       RGB(255, 255, 225),
      RGB(0, 0, 0),       RGB(0, 102, 204),   RGB(185, 209, 234), RGB(215, 228, 242), RGB(51, 153, 255),
      RGB(240, 240, 240)};
};

GdiTable& G() {
  // Never destroyed: contexts may be released during static destruction.
  static GdiTable* table = new GdiTable;
  return *table;
}

// All helpers below run with the GDI lock held.

HGDIOBJ Insert(std::unique_ptr<Object> object) {
  GdiTable& g = G();
  // Keys only go up and are not handed out again after a deletion, so a stale handle finds nothing
  // instead of a newer object.
  const uintptr_t key = g.next;
  g.next += 4;
  g.objects.emplace(key, std::move(object));
  return reinterpret_cast<HGDIOBJ>(key);
}

Object* Find(HGDIOBJ h) {
  auto& objects = G().objects;
  auto it = objects.find(reinterpret_cast<uintptr_t>(h));
  return it == objects.end() ? nullptr : it->second.get();
}

template <class T>
T* FindAs(HGDIOBJ h, Kind kind) {
  Object* o = Find(h);
  return o && o->kind == kind ? static_cast<T*>(o) : nullptr;
}

// Like FindAs, but records ERROR_INVALID_HANDLE, so callers can simply return their failure value.
Dc* FindDc(HDC hdc) {
  Dc* dc = FindAs<Dc>(hdc, Kind::Dc);
  if (!dc) SetLastError(ERROR_INVALID_HANDLE);
  return dc;
}

HGDIOBJ StockLocked(int index);

QColor ToQColor(COLORREF c) { return QColor(GetRValue(c), GetGValue(c), GetBValue(c)); }

COLORREF FromQColor(QRgb c) { return RGB(static_cast<BYTE>(qRed(c)), static_cast<BYTE>(qGreen(c)), static_cast<BYTE>(qBlue(c))); }

// The colour a brush paints with; false for a null brush. Small values stand for
// COLOR_xxx + 1.
bool BrushColor(HBRUSH h, QColor* color) {
  const uintptr_t v = reinterpret_cast<uintptr_t>(h);
  // A value of 1 is the first system colour and 31 the last; 0 falls through to the table lookup
  // and is refused there.
  if (v >= 1 && v <= G().sysColors.size()) {
    *color = ToQColor(G().sysColors[v - 1]);
    return true;
  }
  Brush* b = FindAs<Brush>(h, Kind::Brush);
  if (!b || b->style == BS_NULL) return false;
  *color = ToQColor(b->sysColor >= 0 ? G().sysColors[static_cast<size_t>(b->sysColor)].load() : b->color);
  return true;
}

// With sysColor at 0 or above, color is ignored and the brush takes the system colour at the time
// of use.
HGDIOBJ MakeBrush(COLORREF color, UINT style, bool stock, int sysColor = -1) {
  auto b = std::make_unique<Brush>();
  b->color = color;
  b->style = style;
  b->stock = stock;
  b->sysColor = sysColor;
  return Insert(std::move(b));
}

HGDIOBJ MakePen(int style, int width, COLORREF color, bool stock) {
  auto p = std::make_unique<Pen>();
  p->style = style;
  p->width = width;
  p->color = color;
  p->stock = stock;
  return Insert(std::move(p));
}

// Makes each stock object once and returns the same handle afterwards. An index outside the table
// or without an object gives null.
HGDIOBJ StockLocked(int index) {
  GdiTable& g = G();
  if (index < 0 || static_cast<size_t>(index) >= g.stock.size()) return nullptr;
  if (g.stock[static_cast<size_t>(index)]) return g.stock[static_cast<size_t>(index)];
  HGDIOBJ h = nullptr;
  switch (index) {
    case WHITE_BRUSH: h = MakeBrush(RGB(255, 255, 255), BS_SOLID, true); break;
    case LTGRAY_BRUSH: h = MakeBrush(RGB(192, 192, 192), BS_SOLID, true); break;
    case GRAY_BRUSH: h = MakeBrush(RGB(128, 128, 128), BS_SOLID, true); break;
    case DKGRAY_BRUSH: h = MakeBrush(RGB(64, 64, 64), BS_SOLID, true); break;
    case BLACK_BRUSH: h = MakeBrush(RGB(0, 0, 0), BS_SOLID, true); break;
    case NULL_BRUSH: h = MakeBrush(0, BS_NULL, true); break;
    case WHITE_PEN: h = MakePen(PS_SOLID, 1, RGB(255, 255, 255), true); break;
    case BLACK_PEN: h = MakePen(PS_SOLID, 1, RGB(0, 0, 0), true); break;
    case NULL_PEN: h = MakePen(PS_NULL, 1, 0, true); break;
    case SYSTEM_FONT:
    case DEFAULT_GUI_FONT: {
      auto f = std::make_unique<Font>();
      f->stock = true;
      h = Insert(std::move(f));
      break;
    }
    default: return nullptr;
  }
  g.stock[static_cast<size_t>(index)] = h;
  return h;
}

// The 1x1 bitmap a memory context starts with. It is shared by all of them, hence marked as stock.
HGDIOBJ DefaultBitmapLocked() {
  GdiTable& g = G();
  if (!g.defaultBitmap) {
    auto b = std::make_unique<Bitmap>();
    b->image = QImage(1, 1, QImage::Format_RGB32);
    b->image.fill(Qt::black);
    b->stock = true;
    g.defaultBitmap = Insert(std::move(b));
  }
  return g.defaultBitmap;
}

// Ignores handles that are not in the table, which covers the null bitmap of window and display
// contexts.
void Select(HGDIOBJ h) {
  if (Object* o = Find(h)) ++o->selections;
}

void Unselect(HGDIOBJ h, HDC from) {
  Object* o = Find(h);
  if (!o) return;
  --o->selections;
  // Clears the owner only when it is this context, so releasing one context cannot drop the claim
  // of another.
  if (o->kind == Kind::Bitmap && static_cast<Bitmap*>(o)->selectedIn == from) static_cast<Bitmap*>(o)->selectedIn = nullptr;
}

HDC NewDc(DcKind kind) {
  auto dc = std::make_unique<Dc>();
  dc->dcKind = kind;
  // Only a memory context gets a bitmap; the others draw on a surface or not at all.
  dc->state = DcState{kind == DcKind::Memory ? DefaultBitmapLocked() : nullptr,
                      StockLocked(WHITE_BRUSH),
                      StockLocked(BLACK_PEN),
                      StockLocked(SYSTEM_FONT),
                      RGB(255, 255, 255),
                      RGB(0, 0, 0),
                      OPAQUE,
                      BLACKONWHITE};
  HDC hdc = reinterpret_cast<HDC>(Insert(std::move(dc)));
  // The pointer was moved into the table, so the context is fetched again through its handle.
  Dc* d = FindAs<Dc>(hdc, Kind::Dc);
  Select(d->state.bitmap);
  Select(d->state.brush);
  Select(d->state.pen);
  Select(d->state.font);
  if (Bitmap* b = FindAs<Bitmap>(d->state.bitmap, Kind::Bitmap); b && !b->stock) b->selectedIn = hdc;
  return hdc;
}

void ReleaseState(const DcState& s, HDC hdc) {
  Unselect(s.bitmap, hdc);
  Unselect(s.brush, hdc);
  Unselect(s.pen, hdc);
  Unselect(s.font, hdc);
}

void FreeDc(HDC hdc) {
  Dc* dc = FindAs<Dc>(hdc, Kind::Dc);
  if (!dc) return;
  ReleaseState(dc->state, hdc);
  // Each saved state holds selections of its own; without this release their objects could never
  // be deleted.
  for (const DcState& s : dc->saved) ReleaseState(s, hdc);
  G().objects.erase(reinterpret_cast<uintptr_t>(hdc));
}

// Maps a bit depth and channel masks to the image format with the same memory layout, or
// Format_Invalid. masks is read only for BI_BITFIELDS, so it may be null with BI_RGB.
QImage::Format DibFormat(int bitCount, DWORD compression, const DWORD* masks) {
  switch (bitCount) {
    case 32:
      if (compression == BI_BITFIELDS && !(masks[0] == 0xFF0000 && masks[1] == 0xFF00 && masks[2] == 0xFF))
        return QImage::Format_Invalid;
      return QImage::Format_RGB32;
    case 24:
      return compression == BI_RGB ? QImage::Format_BGR888 : QImage::Format_Invalid;
    // Without masks 16 bits means 5-5-5; the 5-6-5 layout has to be asked for by its masks.
    case 16:
      if (compression == BI_RGB) return QImage::Format_RGB555;
      if (compression == BI_BITFIELDS && masks[0] == 0xF800 && masks[1] == 0x07E0 && masks[2] == 0x001F)
        return QImage::Format_RGB16;
      if (compression == BI_BITFIELDS && masks[0] == 0x7C00 && masks[1] == 0x03E0 && masks[2] == 0x001F)
        return QImage::Format_RGB555;
      return QImage::Format_Invalid;
    default:
      return QImage::Format_Invalid;
  }
}

// Rows are padded to a multiple of 4 bytes: 3 pixels of 24 bits are 72 bits, which round up to 96
// bits, or 12 bytes.
qsizetype DibStride(LONG width, int bitCount) {
  return ((static_cast<qsizetype>(width) * bitCount + 31) / 32) * 4;
}

// The masks that follow the header for BI_BITFIELDS.
const DWORD* MasksOf(const BITMAPINFO* info) { return reinterpret_cast<const DWORD*>(info->bmiColors); }

// Device-independent pixels as a top-down image: over the caller's bits when they are
// top-down and view is set (valid only while the bits are, for use within the call),
// otherwise a copy. Null image for an unsupported layout.
QImage WrapDib(const void* bits, const BITMAPINFO* info, bool view = false) {
  const BITMAPINFOHEADER& h = info->bmiHeader;
  const QImage::Format fmt = DibFormat(h.biBitCount, h.biCompression, MasksOf(info));
  // INT32_MIN is refused because it cannot be negated in the next step.
  if (fmt == QImage::Format_Invalid || h.biWidth <= 0 || h.biHeight == 0 || h.biHeight == INT32_MIN || !bits)
    return QImage();
  const int height = h.biHeight < 0 ? -h.biHeight : h.biHeight;
  // Only refers to the caller's memory; the results below are copies unless view is set.
  QImage raw(static_cast<const uchar*>(bits), h.biWidth, height, DibStride(h.biWidth, h.biBitCount), fmt);
  // A positive height means the first row in memory is the bottom one. Mirroring also produces a
  // separate image.
  if (h.biHeight > 0) return raw.mirrored(false, true);
  return view ? raw : raw.copy();
}

// A window context's surface, sized to the window's client area (pixels kept).
QImage* SurfaceImage(Dc& dc) {
  RECT rc;
  if (!GetClientRect(dc.hwnd, &rc)) return nullptr;
  QImage& image = dc.surface->image;
  // At least 1x1, since a zero-sized image would be null and could not be painted on.
  const QSize size(std::max<LONG>(rc.right, 1), std::max<LONG>(rc.bottom, 1));
  if (image.size() != size) {
    QImage grown(size, QImage::Format_RGB32);
    // Newly exposed area is white; old pixels keep their place at the top left, and a smaller
    // window cuts them off.
    grown.fill(Qt::white);
    if (!image.isNull()) {
      QPainter p(&grown);
      p.drawImage(0, 0, image);
    }
    image = std::move(grown);
  }
  return &image;
}

// Runs fn with a painter on the context's target in top-down coordinates. False when the
// context has nothing to draw on (the display).
template <class Fn>
bool Paint(Dc& dc, Fn&& fn) {
  // Drawing on a display context is dropped: fn does not run and the call counts as done.
  if (dc.dcKind == DcKind::Display) return true;
  if (dc.dcKind == DcKind::Window) {
    // Taken while the GDI lock is held. Code holding a surface's mutex must therefore not call
    // into functions that take the GDI lock.
    std::lock_guard lock(dc.surface->mutex);
    QImage* image = SurfaceImage(dc);
    if (!image) return false;
    QPainter p(image);
    if (dc.clipped) p.setClipRect(QRect(dc.clip.left, dc.clip.top, dc.clip.right - dc.clip.left, dc.clip.bottom - dc.clip.top));
    fn(p);
    return true;
  }
  Bitmap* b = FindAs<Bitmap>(dc.state.bitmap, Kind::Bitmap);
  if (!b || b->image.isNull()) return false;
  QPainter p(&b->image);
  // Maps y to height - y, so drawing meant for the top lands on the last stored rows, which are
  // the top of a bottom-up picture.
  if (b->bottomUp) p.setTransform(QTransform(1, 0, 0, -1, 0, b->image.height()));
  fn(p);
  return true;
}

// A top-down copy of the area of the context's pixels.
QImage Read(Dc& dc, const QRect& area) {
  switch (dc.dcKind) {
    case DcKind::Display: {
      // QRect's right and bottom are inclusive and RECT's are exclusive, hence the + 1: left 10
      // with width 5 has right() 14 and becomes RECT right 15.
      QImage grab = GrabScreen(RECT{area.left(), area.top(), area.right() + 1, area.bottom() + 1});
      // A screen that cannot be grabbed reads as black instead of failing.
      if (grab.isNull()) {
        grab = QImage(area.size(), QImage::Format_RGB32);
        grab.fill(Qt::black);
      }
      return grab.convertToFormat(QImage::Format_RGB32);
    }
    case DcKind::Window: {
      std::lock_guard lock(dc.surface->mutex);
      QImage* image = SurfaceImage(dc);
      // Parts of the area outside the image come back as zero pixels.
      return image ? image->copy(area) : QImage();
    }
    case DcKind::Memory: {
      Bitmap* b = FindAs<Bitmap>(dc.state.bitmap, Kind::Bitmap);
      if (!b) return QImage();
      if (!b->bottomUp) return b->image.copy(area);
      // The same area counted from the other end: in a bitmap 100 rows high, 20 rows from top 10
      // are stored from row 70. The copy is then flipped to top-down.
      const QRect stored(area.left(), b->image.height() - area.top() - area.height(), area.width(), area.height());
      return b->image.copy(stored).mirrored(false, true);
    }
  }
  return QImage();
}

// The painter mode for an operation that combines source and destination. For an unknown code
// *supported is false and the returned mode must not be used.
QPainter::CompositionMode ModeOf(DWORD rop, bool* supported) {
  *supported = true;
  switch (rop) {
    case SRCCOPY: return QPainter::CompositionMode_Source;
    case SRCPAINT: return QPainter::RasterOp_SourceOrDestination;
    case SRCAND: return QPainter::RasterOp_SourceAndDestination;
    case SRCINVERT: return QPainter::RasterOp_SourceXorDestination;
    case NOTSRCCOPY: return QPainter::RasterOp_NotSource;
    default: *supported = false; return QPainter::CompositionMode_Source;
  }
}

// Raster operations that ignore the source.
bool FillOnly(Dc& dc, DWORD rop, const QRect& target, bool* done) {
  *done = true;
  QColor fill;
  switch (rop) {
    case BLACKNESS: fill = Qt::black; break;
    case WHITENESS: fill = Qt::white; break;
    case PATCOPY:
      // A null brush paints nothing, which counts as success.
      if (!BrushColor(dc.state.brush, &fill)) return true;
      break;
    case DSTINVERT:
      return Paint(dc, [&](QPainter& p) {
        // The destination is inverted whatever the fill colour is; white only serves to cover the
        // target.
        p.setCompositionMode(QPainter::RasterOp_NotDestination);
        p.fillRect(target, Qt::white);
      });
    default: *done = false; return false;
  }
  return Paint(dc, [&](QPainter& p) { p.fillRect(target, fill); });
}

// The area of an origin and signed extents: a negative extent reaches back from the origin.
QRect Span(int x, int y, int width, int height) {
  // With x 50 and width -20 the area starts at 30 and is 20 wide. The direction is lost here, so
  // callers work out mirroring from the original signs.
  return QRect(width < 0 ? x + width : x, height < 0 ? y + height : y, std::abs(width), std::abs(height));
}

// Paints a top-down source on the target area, scaling when the sizes differ. An operation that
// ModeOf does not know fails with ERROR_INVALID_PARAMETER before anything is drawn.
bool Blit(Dc& dest, QRect target, const QImage& source, DWORD rop, bool smooth) {
  bool supported;
  const QPainter::CompositionMode mode = ModeOf(rop, &supported);
  if (!supported) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  const QImage src = source.format() == QImage::Format_RGB32 ? source : source.convertToFormat(QImage::Format_RGB32);
  return Paint(dest, [&](QPainter& p) {
    p.setCompositionMode(mode);
    p.setRenderHint(QPainter::SmoothPixmapTransform, smooth);
    // Equal sizes are drawn without a target rectangle, so pixels are carried over one to one.
    if (target.size() == src.size())
      p.drawImage(target.topLeft(), src);
    else
      p.drawImage(target, src);
  });
}

void FillBitmapInfo(const Bitmap& b, BITMAPINFOHEADER* h) {
  // Has to be read before the header is cleared: a depth set by the caller is kept, and 0 becomes
  // 32.
  const int bitCount = h->biBitCount ? h->biBitCount : 32;
  *h = BITMAPINFOHEADER{};
  h->biSize = sizeof(BITMAPINFOHEADER);
  h->biWidth = b.image.width();
  h->biHeight = b.image.height();
  h->biPlanes = 1;
  h->biBitCount = static_cast<WORD>(bitCount);
  h->biCompression = BI_RGB;
  // For a 10x10 bitmap at 24 bits a row takes 32 bytes, so the size is 320.
  h->biSizeImage = static_cast<DWORD>(DibStride(h->biWidth, bitCount) * h->biHeight);
}

// With the lock held: a top-down copy of the whole bitmap.
QImage TopDown(const Bitmap& b) { return b.bottomUp ? b.image.mirrored(false, true) : b.image; }

HBITMAP NewBitmap(QImage image) {
  auto b = std::make_unique<Bitmap>();
  b->image = std::move(image);
  return Insert(std::move(b));
}

}  // namespace

// Shared entry for window contexts. With clip given, drawing is limited to a copy of that
// rectangle, so the caller's need not outlive the call.
HDC OpenWindowDC(HWND hwnd, const RECT* clip) {
  // Looked up before the GDI lock is taken, so the window lookup does not run under it.
  std::shared_ptr<Surface> surface = SurfaceOf(hwnd);
  if (!surface) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  std::lock_guard lock(G().mutex);
  HDC hdc = NewDc(DcKind::Window);
  Dc* dc = FindAs<Dc>(hdc, Kind::Dc);
  dc->hwnd = hwnd;
  dc->surface = std::move(surface);
  if (clip) {
    dc->clipped = true;
    dc->clip = *clip;
  }
  return hdc;
}

// Frees the context without showing the surface, unlike ReleaseDC and DeleteDC.
void CloseWindowDC(HDC hdc) {
  std::lock_guard lock(G().mutex);
  FreeDc(hdc);
}

}  // namespace kinetra

using namespace kinetra;

HDC GetDC(HWND hwnd) {
  // Null and the desktop window both mean the screen itself, which has no surface.
  if (!hwnd || hwnd == GetDesktopWindow()) {
    std::lock_guard lock(G().mutex);
    return NewDc(DcKind::Display);
  }
  return OpenWindowDC(hwnd, nullptr);
}

HDC GetWindowDC(HWND hwnd) { return GetDC(hwnd); }

int ReleaseDC(HWND hwnd, HDC hdc) {
  HWND shown = nullptr;
  {
    std::lock_guard lock(G().mutex);
    Dc* dc = FindDc(hdc);
    // Memory contexts are not released this way; they go through DeleteDC.
    if (!dc || dc->dcKind == DcKind::Memory) return 0;
    if (dc->dcKind == DcKind::Window) shown = dc->hwnd;
    FreeDc(hdc);
  }
  (void)hwnd;
  // Shows what was drawn, after the lock is released and from the copied window handle, as dc no
  // longer exists. Skipped while the window is the one being painted.
  if (shown && PaintingWindow() != shown) ShowSurface(shown, nullptr);
  return 1;
}

HDC CreateCompatibleDC(HDC hdc) {
  std::lock_guard lock(G().mutex);
  // The context passed in is only checked for validity; nothing is taken over from it.
  if (hdc && !FindDc(hdc)) return nullptr;
  return NewDc(DcKind::Memory);
}

HDC CreateDC(LPCWSTR driver, LPCWSTR, LPCWSTR, const void*) {
  // Only the screen driver is supported, its name compared without regard to case.
  if (!driver || QString::fromUtf16(driver).compare(QStringLiteral("DISPLAY"), Qt::CaseInsensitive) != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::lock_guard lock(G().mutex);
  return NewDc(DcKind::Display);
}

BOOL DeleteDC(HDC hdc) {
  HWND shown = nullptr;
  {
    std::lock_guard lock(G().mutex);
    Dc* dc = FindDc(hdc);
    if (!dc) return FALSE;
    if (dc->dcKind == DcKind::Window) shown = dc->hwnd;
    FreeDc(hdc);
  }
  if (shown && PaintingWindow() != shown) ShowSurface(shown, nullptr);
  return TRUE;
}

int GetDeviceCaps(HDC hdc, int index) {
  {
    std::lock_guard lock(G().mutex);
    if (!FindDc(hdc)) return 0;
  }
  // The lock is already released, and the primary screen is measured whichever context was given.
  const RECT screen = ScreenRects().front();
  switch (index) {
    case HORZRES: return screen.right - screen.left;
    case VERTRES: return screen.bottom - screen.top;
    case BITSPIXEL: return 32;
    case PLANES: return 1;
    case LOGPIXELSX:
    case LOGPIXELSY: return 96;
    default: return 0;
  }
}

// Pushes a copy of the state and counts a further selection for each object in it, so none can be
// deleted while only the saved copy refers to it. The result is the new depth, which RestoreDC
// accepts.
int SaveDC(HDC hdc) {
  std::lock_guard lock(G().mutex);
  Dc* dc = FindDc(hdc);
  if (!dc) return 0;
  dc->saved.push_back(dc->state);
  Select(dc->state.bitmap);
  Select(dc->state.brush);
  Select(dc->state.pen);
  Select(dc->state.font);
  return static_cast<int>(dc->saved.size());
}

BOOL RestoreDC(HDC hdc, int savedDC) {
  std::lock_guard lock(G().mutex);
  Dc* dc = FindDc(hdc);
  if (!dc) return FALSE;
  const int count = static_cast<int>(dc->saved.size());
  // Negative values count back from the newest: after three saves, -1 means level 3 and -2 means
  // level 2.
  const int target = savedDC < 0 ? count + savedDC + 1 : savedDC;
  if (target < 1 || target > count) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  ReleaseState(dc->state, hdc);
  // The saved copy's selections pass to the current state, so they are neither counted again nor
  // released.
  dc->state = dc->saved[static_cast<size_t>(target - 1)];
  // Newer levels are thrown away unused and must give up their selections.
  for (int i = target; i < count; ++i) ReleaseState(dc->saved[static_cast<size_t>(i)], hdc);
  dc->saved.resize(static_cast<size_t>(target - 1));
  // Must follow the releases above: if the same bitmap was in a dropped state, they have cleared
  // its owner.
  if (Bitmap* b = FindAs<Bitmap>(dc->state.bitmap, Kind::Bitmap); b && !b->stock) b->selectedIn = hdc;
  return TRUE;
}

HGDIOBJ SelectObject(HDC hdc, HGDIOBJ object) {
  std::lock_guard lock(G().mutex);
  Dc* dc = FindDc(hdc);
  Object* o = Find(object);
  if (!dc || !o) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  HGDIOBJ* slot = nullptr;
  switch (o->kind) {
    case Kind::Bitmap: {
      Bitmap* b = static_cast<Bitmap*>(o);
      // Bitmaps go only into memory contexts, and not while they are the current bitmap of another
      // one.
      if (dc->dcKind != DcKind::Memory || (b->selectedIn && b->selectedIn != hdc)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
      }
      slot = &dc->state.bitmap;
      break;
    }
    case Kind::Brush: slot = &dc->state.brush; break;
    case Kind::Pen: slot = &dc->state.pen; break;
    case Kind::Font: slot = &dc->state.font; break;
    case Kind::Dc:
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
  }
  HGDIOBJ previous = *slot;
  // Selecting the current object again changes neither the counts nor the owner.
  if (previous == object) return previous;
  Unselect(previous, hdc);
  *slot = object;
  ++o->selections;
  // Set after Unselect, which clears the owner on the previous bitmap only.
  if (o->kind == Kind::Bitmap && !o->stock) static_cast<Bitmap*>(o)->selectedIn = hdc;
  return previous;
}

BOOL DeleteObject(HGDIOBJ object) {
  std::lock_guard lock(G().mutex);
  Object* o = Find(object);
  if (!o || o->kind == Kind::Dc) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // Reports success although the object stays, since its handle is shared.
  if (o->stock) return TRUE;
  // Still selected somewhere, perhaps only in a saved state; the caller has to select another
  // object or free the context first.
  if (o->selections > 0) return FALSE;
  G().objects.erase(reinterpret_cast<uintptr_t>(object));
  return TRUE;
}

HGDIOBJ GetStockObject(int index) {
  std::lock_guard lock(G().mutex);
  return StockLocked(index);
}

HGDIOBJ GetCurrentObject(HDC hdc, UINT type) {
  std::lock_guard lock(G().mutex);
  Dc* dc = FindDc(hdc);
  if (!dc) return nullptr;
  switch (type) {
    case OBJ_BITMAP: return dc->state.bitmap;
    case OBJ_BRUSH: return dc->state.brush;
    case OBJ_PEN: return dc->state.pen;
    case OBJ_FONT: return dc->state.font;
    default: return nullptr;
  }
}

DWORD GetObjectType(HGDIOBJ object) {
  std::lock_guard lock(G().mutex);
  Object* o = Find(object);
  if (!o) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  switch (o->kind) {
    case Kind::Brush: return OBJ_BRUSH;
    case Kind::Pen: return OBJ_PEN;
    case Kind::Font: return OBJ_FONT;
    case Kind::Bitmap: return OBJ_BITMAP;
    case Kind::Dc: return static_cast<Dc*>(o)->dcKind == DcKind::Memory ? OBJ_MEMDC : OBJ_DC;
  }
  return 0;
}

// Copies a description of the object into buffer and returns the bytes written. A null buffer asks
// for the size needed instead. Fonts and contexts are not supported here.
int GetObject(HGDIOBJ object, int size, LPVOID buffer) {
  std::lock_guard lock(G().mutex);
  Object* o = Find(object);
  if (!o) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  auto fits = [&](size_t need) { return size >= 0 && static_cast<size_t>(size) >= need; };
  switch (o->kind) {
    case Kind::Bitmap: {
      Bitmap* b = static_cast<Bitmap*>(o);
      if (!buffer) return static_cast<int>(b->dib ? sizeof(DIBSECTION) : sizeof(BITMAP));
      if (!fits(sizeof(BITMAP))) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
      }
      BITMAP bm{0,
                b->image.width(),
                b->image.height(),
                static_cast<LONG>(b->dib ? DibStride(b->image.width(), b->bitCount) : b->image.bytesPerLine()),
                1,
                static_cast<WORD>(b->bitCount),
                b->dib ? b->bits.get() : nullptr};
      // A caller with room for the smaller structure only still gets the BITMAP part below.
      if (b->dib && fits(sizeof(DIBSECTION))) {
        DIBSECTION ds{};
        ds.dsBm = bm;
        ds.dsBmih = b->header;
        std::copy(b->masks.begin(), b->masks.end(), ds.dsBitfields);
        std::memcpy(buffer, &ds, sizeof ds);
        return sizeof(DIBSECTION);
      }
      std::memcpy(buffer, &bm, sizeof bm);
      return sizeof(BITMAP);
    }
    case Kind::Brush: {
      Brush* b = static_cast<Brush*>(o);
      if (!buffer) return sizeof(LOGBRUSH);
      if (!fits(sizeof(LOGBRUSH))) return 0;
      // Reports the colour as it is now for a system colour brush, as BrushColor does when
      // painting.
      const COLORREF color = b->sysColor >= 0 ? G().sysColors[static_cast<size_t>(b->sysColor)].load() : b->color;
      LOGBRUSH lb{b->style, color, 0};
      std::memcpy(buffer, &lb, sizeof lb);
      return sizeof(LOGBRUSH);
    }
    case Kind::Pen: {
      Pen* p = static_cast<Pen*>(o);
      if (!buffer) return sizeof(LOGPEN);
      if (!fits(sizeof(LOGPEN))) return 0;
      LOGPEN lp{static_cast<UINT>(p->style), POINT{p->width, 0}, p->color};
      std::memcpy(buffer, &lp, sizeof lp);
      return sizeof(LOGPEN);
    }
    default:
      SetLastError(ERROR_INVALID_PARAMETER);
      return 0;
  }
}

HBRUSH CreateSolidBrush(COLORREF color) {
  std::lock_guard lock(G().mutex);
  return MakeBrush(color & 0xFFFFFF, BS_SOLID, false);
}

HBRUSH CreateBrushIndirect(const LOGBRUSH* brush) {
  if (!brush || (brush->lbStyle != BS_SOLID && brush->lbStyle != BS_NULL)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::lock_guard lock(G().mutex);
  return MakeBrush(brush->lbColor & 0xFFFFFF, brush->lbStyle, false);
}

HPEN CreatePen(int style, int width, COLORREF color) {
  std::lock_guard lock(G().mutex);
  // Widths below 1 become 1; the colour keeps its low 24 bits only.
  return MakePen(style, std::max(width, 1), color & 0xFFFFFF, false);
}

HBITMAP CreateCompatibleBitmap(HDC hdc, int width, int height) {
  std::lock_guard lock(G().mutex);
  if (!FindDc(hdc) || width < 0 || height < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // If either extent is 0 the result is a 1x1 bitmap, not one with the other extent kept.
  if (width == 0 || height == 0) width = height = 1;
  QImage image(width, height, QImage::Format_RGB32);
  // QImage reports a failed allocation by being null.
  if (image.isNull()) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  image.fill(0);
  return NewBitmap(std::move(image));
}

HBITMAP CreateBitmap(int width, int height, UINT planes, UINT bitCount, const void* bits) {
  // Depths other than 16, 24 and 32 are refused. Null masks are fine because BI_RGB does not read
  // them.
  const QImage::Format fmt = DibFormat(static_cast<int>(bitCount), BI_RGB, nullptr);
  if (width <= 0 || height <= 0 || planes != 1 || fmt == QImage::Format_Invalid) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  QImage image(width, height, QImage::Format_RGB32);
  if (image.isNull()) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  image.fill(0);
  if (bits) {
    // Incoming rows are padded to 2 bytes while the wrapped image needs 4: three pixels of 24 bits
    // take 10 bytes here and 12 in aligned. Each row is therefore copied to its new offset.
    const qsizetype stride = ((static_cast<qsizetype>(width) * bitCount + 15) / 16) * 2;
    std::vector<uchar> aligned(static_cast<size_t>(DibStride(width, static_cast<int>(bitCount)) * height));
    const qsizetype dibStride = DibStride(width, static_cast<int>(bitCount));
    for (int y = 0; y < height; ++y)
      std::memcpy(aligned.data() + y * dibStride, static_cast<const uchar*>(bits) + y * stride, static_cast<size_t>(stride));
    // A deep copy first: the wrapped rows go away with `aligned`.
    image = QImage(aligned.data(), width, height, dibStride, fmt).copy().convertToFormat(QImage::Format_RGB32);
  }
  std::lock_guard lock(G().mutex);
  auto b = std::make_unique<Bitmap>();
  b->image = std::move(image);
  b->bitCount = static_cast<int>(bitCount);
  return Insert(std::move(b));
}

HBITMAP CreateDIBSection(HDC hdc, const BITMAPINFO* info, UINT usage, void** bits, HANDLE section, DWORD) {
  // Cleared first, so that every failure below leaves the caller with a null pointer.
  if (bits) *bits = nullptr;
  if (!info || usage != DIB_RGB_COLORS || section || info->bmiHeader.biSize < sizeof(BITMAPINFOHEADER)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const BITMAPINFOHEADER& h = info->bmiHeader;
  const DWORD* masks = MasksOf(info);
  const QImage::Format fmt = DibFormat(h.biBitCount, h.biCompression, masks);
  if (fmt == QImage::Format_Invalid || h.biWidth <= 0 || h.biHeight == 0 || h.biHeight == INT32_MIN || h.biPlanes != 1) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // The sign only gives the row order; the image is made with the absolute height.
  const int height = h.biHeight < 0 ? -h.biHeight : h.biHeight;
  const qsizetype stride = DibStride(h.biWidth, h.biBitCount);
  // Dividing instead of multiplying keeps the check itself from overflowing. It limits the pixel
  // block to 2^31 bytes.
  if (stride > (qsizetype{1} << 31) / height) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  auto b = std::make_unique<Bitmap>();
  // The empty parentheses zero the pixels, and nothrow turns a failed allocation into the null
  // tested next.
  b->bits.reset(new (std::nothrow) uchar[static_cast<size_t>(stride * height)]());
  if (!b->bits) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  // Refers to bits without copying, so drawing shows up through the caller's pointer and the
  // caller's writes show up in later reads. The image must not be replaced by a detached copy.
  b->image = QImage(b->bits.get(), h.biWidth, height, stride, fmt);
  b->bottomUp = h.biHeight > 0;
  b->dib = true;
  b->bitCount = h.biBitCount;
  b->header = h;
  b->header.biSize = sizeof(BITMAPINFOHEADER);
  if (b->header.biSizeImage == 0) b->header.biSizeImage = static_cast<DWORD>(stride * height);
  if (h.biCompression == BI_BITFIELDS) b->masks = {masks[0], masks[1], masks[2]};
  // Taken before b is moved into the table; moving the owner does not move the pixels.
  void* pixels = b->bits.get();
  std::lock_guard lock(G().mutex);
  // Returning here frees the bitmap, and *bits has not been set yet.
  if (hdc && !FindDc(hdc)) return nullptr;
  HBITMAP result = Insert(std::move(b));
  if (bits) *bits = pixels;
  return result;
}

// Converts up to lines scan lines to the format in info and returns how many were written. Without
// bits it only fills in the header and returns the height.
int GetDIBits(HDC hdc, HBITMAP bitmap, UINT start, UINT lines, LPVOID bits, BITMAPINFO* info, UINT usage) {
  std::lock_guard lock(G().mutex);
  Bitmap* b = FindAs<Bitmap>(bitmap, Kind::Bitmap);
  // A bitmap that is current in another context is refused; the one passed as hdc may have it.
  if (!b || !info || usage != DIB_RGB_COLORS || (hdc && !FindDc(hdc)) || (b->selectedIn && b->selectedIn != hdc)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  BITMAPINFOHEADER& h = info->bmiHeader;
  if (!bits) {
    FillBitmapInfo(*b, &h);
    return b->image.height();
  }
  const QImage::Format fmt = DibFormat(h.biBitCount, h.biCompression, MasksOf(info));
  if (fmt == QImage::Format_Invalid || h.biWidth <= 0 || h.biHeight == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const int height = b->image.height();
  if (start >= static_cast<UINT>(height)) return 0;
  const UINT count = std::min<UINT>(lines, static_cast<UINT>(height) - start);
  const QImage converted = TopDown(*b).convertToFormat(fmt);
  const qsizetype stride = DibStride(h.biWidth, h.biBitCount);
  const size_t rowBytes = static_cast<size_t>(std::min(stride, converted.bytesPerLine()));
  for (UINT i = 0; i < count; ++i) {
    const UINT line = start + i;  // scan lines count from the bottom of a bottom-up image
    // With height 100 and start 10, the first line written is row 89 for a bottom-up target and
    // row 10 for a top-down one.
    const int row = h.biHeight > 0 ? height - 1 - static_cast<int>(line) : static_cast<int>(line);
    uchar* dest = static_cast<uchar*>(bits) + static_cast<qsizetype>(i) * stride;
    // Zeroes the padding and, when the target is wider than the bitmap, the part that has no
    // pixels.
    std::memset(dest, 0, static_cast<size_t>(stride));
    std::memcpy(dest, converted.constScanLine(row), rowBytes);
  }
  return static_cast<int>(count);
}

// The counterpart of GetDIBits: draws the chosen scan lines of the caller's picture into the
// bitmap and returns their number.
int SetDIBits(HDC hdc, HBITMAP bitmap, UINT start, UINT lines, const void* bits, const BITMAPINFO* info, UINT usage) {
  std::lock_guard lock(G().mutex);
  Bitmap* b = FindAs<Bitmap>(bitmap, Kind::Bitmap);
  if (!b || !info || !bits || usage != DIB_RGB_COLORS || (hdc && !FindDc(hdc))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const QImage src = WrapDib(bits, info);
  if (src.isNull()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const int height = src.height();
  if (start >= static_cast<UINT>(height)) return 0;
  const UINT count = std::min<UINT>(lines, static_cast<UINT>(height) - start);
  // Scan lines [start, start + count) of the source, counted as GetDIBits counts them.
  const bool bottomUp = info->bmiHeader.biHeight > 0;
  // With height 100, start 10 and count 20, a bottom-up source covers rows 70 to 89 of the
  // top-down copy, a top-down source rows 10 to 29.
  const int top = bottomUp ? height - static_cast<int>(start + count) : static_cast<int>(start);
  QPainter p(&b->image);
  // The same flip as in Paint, which is not used here because the bitmap need not be selected in a
  // context.
  if (b->bottomUp) p.setTransform(QTransform(1, 0, 0, -1, 0, b->image.height()));
  p.setCompositionMode(QPainter::CompositionMode_Source);
  p.drawImage(QPoint(0, top), src.convertToFormat(QImage::Format_RGB32), QRect(0, top, src.width(), static_cast<int>(count)));
  return static_cast<int>(count);
}

int FillRect(HDC hdc, const RECT* rect, HBRUSH brush) {
  if (!rect) return 0;
  std::lock_guard lock(G().mutex);
  Dc* dc = FindDc(hdc);
  QColor color;
  if (!dc || !BrushColor(brush, &color)) return 0;
  const QRect r(rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top);
  // Nothing to fill counts as success, whereas a missing rectangle or a null brush gives 0.
  if (r.isEmpty()) return 1;
  return Paint(*dc, [&](QPainter& p) { p.fillRect(r, color); }) ? 1 : 0;
}

int FrameRect(HDC hdc, const RECT* rect, HBRUSH brush) {
  if (!rect) return 0;
  std::lock_guard lock(G().mutex);
  Dc* dc = FindDc(hdc);
  QColor color;
  if (!dc || !BrushColor(brush, &color)) return 0;
  const int w = rect->right - rect->left, h = rect->bottom - rect->top;
  if (w <= 0 || h <= 0) return 1;
  return Paint(*dc, [&](QPainter& p) {
           p.fillRect(QRect(rect->left, rect->top, w, 1), color);
           // Right and bottom are exclusive, so the last row and column lie one pixel inside. The
           // frame is one pixel thick and stays within the rectangle.
           p.fillRect(QRect(rect->left, rect->bottom - 1, w, 1), color);
           p.fillRect(QRect(rect->left, rect->top, 1, h), color);
           p.fillRect(QRect(rect->right - 1, rect->top, 1, h), color);
         })
             ? 1
             : 0;
}

BOOL Rectangle(HDC hdc, int left, int top, int right, int bottom) {
  std::lock_guard lock(G().mutex);
  Dc* dc = FindDc(hdc);
  if (!dc) return FALSE;
  QColor fill;
  const bool hasFill = BrushColor(dc->state.brush, &fill);
  Pen* pen = FindAs<Pen>(dc->state.pen, Kind::Pen);
  const QRect r(left, top, right - left, bottom - top);
  return Paint(*dc, [&](QPainter& p) {
           // The fill goes first, so that the border drawn afterwards stays on top.
           if (hasFill) p.fillRect(r, fill);
           if (pen && pen->style != PS_NULL) {
             const QColor c = ToQColor(pen->color);
             const int w = pen->width;
             p.fillRect(QRect(r.left(), r.top(), r.width(), w), c);
             // QRect's bottom() is the last row inside. From 10 to 20 with a pen 2 wide, it is 19
             // and the strip starts at 18, covering rows 18 and 19.
             p.fillRect(QRect(r.left(), r.bottom() + 1 - w, r.width(), w), c);
             p.fillRect(QRect(r.left(), r.top(), w, r.height()), c);
             p.fillRect(QRect(r.right() + 1 - w, r.top(), w, r.height()), c);
           }
         })
             ? TRUE
             : FALSE;
}

BOOL TextOut(HDC hdc, int x, int y, LPCWSTR text, int length) {
  if (!text || length < 0) return FALSE;
  std::lock_guard lock(G().mutex);
  Dc* dc = FindDc(hdc);
  if (!dc) return FALSE;
  const QString s = QString::fromUtf16(text, length);
  return Paint(*dc, [&](QPainter& p) {
           // Measured with the painter's own font; the font selected in the context is not
           // consulted.
           const QFontMetrics metrics(p.font());
           if (dc->state.bkMode == OPAQUE)
             p.fillRect(QRect(x, y, metrics.horizontalAdvance(s), metrics.height()), ToQColor(dc->state.bk));
           p.setPen(ToQColor(dc->state.text));
           // y is the top of the text but drawText wants the baseline, so the ascent is added.
           p.drawText(x, y + metrics.ascent(), s);
         })
             ? TRUE
             : FALSE;
}

COLORREF SetPixel(HDC hdc, int x, int y, COLORREF color) {
  std::lock_guard lock(G().mutex);
  Dc* dc = FindDc(hdc);
  if (!dc) return CLR_INVALID;
  return Paint(*dc, [&](QPainter& p) { p.fillRect(QRect(x, y, 1, 1), ToQColor(color)); }) ? (color & 0xFFFFFF)
                                                                                         : CLR_INVALID;
}

COLORREF GetPixel(HDC hdc, int x, int y) {
  std::lock_guard lock(G().mutex);
  Dc* dc = FindDc(hdc);
  if (!dc) return CLR_INVALID;
  // Reads a one-pixel copy, so it works on all kinds of contexts, including the display.
  const QImage one = Read(*dc, QRect(x, y, 1, 1));
  if (one.isNull() || x < 0 || y < 0) return CLR_INVALID;
  return FromQColor(one.convertToFormat(QImage::Format_RGB32).pixel(0, 0));
}

BOOL BitBlt(HDC dest, int x, int y, int width, int height, HDC source, int sx, int sy, DWORD rop) {
  return StretchBlt(dest, x, y, width, height, source, sx, sy, width, height, rop);
}

BOOL StretchBlt(HDC dest, int x, int y, int width, int height, HDC source, int sx, int sy, int sourceWidth,
                int sourceHeight, DWORD rop) {
  std::lock_guard lock(G().mutex);
  Dc* d = FindDc(dest);
  if (!d) return FALSE;
  bool done;
  const QRect target = Span(x, y, width, height);
  // Has to come before the source lookup: operations that use no source may be called with a null
  // source context.
  if (FillOnly(*d, rop, target, &done) || done) return TRUE;
  Dc* s = FindDc(source);
  if (!s) return FALSE;
  // Nothing to copy, which is a success; it also keeps empty rectangles away from Read and Blit.
  if (width == 0 || height == 0 || sourceWidth == 0 || sourceHeight == 0) return TRUE;
  const QRect from = Span(sx, sy, sourceWidth, sourceHeight);
  // Mirrored only when the signs differ: width -100 with sourceWidth 100 flips, and both negative
  // cancel out.
  const bool flipX = (sourceWidth < 0) != (width < 0), flipY = (sourceHeight < 0) != (height < 0);
  // A separate copy, with the surface's mutex released again. The source and target can therefore
  // be the same context, and overlapping areas do not smear.
  QImage pixels = Read(*s, from);
  if (pixels.isNull()) return FALSE;
  if (flipX || flipY) pixels = pixels.mirrored(flipX, flipY);
  return Blit(*d, target, pixels, rop, d->state.stretchMode == HALFTONE) ? TRUE : FALSE;
}

int StretchDIBits(HDC hdc, int x, int y, int width, int height, int sx, int sy, int sourceWidth, int sourceHeight,
                  const void* bits, const BITMAPINFO* info, UINT usage, DWORD rop) {
  if (!info || usage != DIB_RGB_COLORS) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // May refer directly to the caller's bits, which is enough as the image is not kept after the
  // call.
  const QImage image = WrapDib(bits, info, true);
  if (image.isNull()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::lock_guard lock(G().mutex);
  Dc* dc = FindDc(hdc);
  if (!dc) return 0;
  if (width == 0 || height == 0 || sourceWidth == 0 || sourceHeight == 0) return 0;
  // The source rectangle of a bottom-up image is measured from its bottom row.
  QRect from = Span(sx, sy, sourceWidth, sourceHeight);
  // With an image 100 rows high, sy 0 and sourceHeight 20 mean the bottom rows, so the top moves
  // from 0 to 80.
  if (info->bmiHeader.biHeight > 0) from.moveTop(image.height() - from.top() - from.height());
  // The whole picture into a window is drawn from the bits themselves (a video frame is
  // copied once); a bitmap target may share its memory with the bits, so it gets a copy.
  QImage pixels = from == image.rect() && dc->dcKind == DcKind::Window ? image : image.copy(from);
  const bool flipX = (sourceWidth < 0) != (width < 0), flipY = (sourceHeight < 0) != (height < 0);
  if (flipX || flipY) pixels = pixels.mirrored(flipX, flipY);
  if (!Blit(*dc, Span(x, y, width, height), pixels, rop, dc->state.stretchMode == HALFTONE)) return 0;
  // The count of source scan lines, not the height drawn on the target.
  return std::abs(sourceHeight);
}

int SetStretchBltMode(HDC hdc, int mode) {
  std::lock_guard lock(G().mutex);
  Dc* dc = FindDc(hdc);
  if (!dc || mode < BLACKONWHITE || mode > HALFTONE) return 0;
  // Returns the previous mode, so 0 is left to signal failure. HALFTONE is the mode that makes
  // later blits smooth.
  return std::exchange(dc->state.stretchMode, mode);
}

int GetStretchBltMode(HDC hdc) {
  std::lock_guard lock(G().mutex);
  Dc* dc = FindDc(hdc);
  return dc ? dc->state.stretchMode : 0;
}

COLORREF SetBkColor(HDC hdc, COLORREF color) {
  std::lock_guard lock(G().mutex);
  Dc* dc = FindDc(hdc);
  // Keeps the low 24 bits, so a stored colour cannot be mistaken for the failure value
  // CLR_INVALID.
  return dc ? std::exchange(dc->state.bk, color & 0xFFFFFF) : CLR_INVALID;
}

COLORREF GetBkColor(HDC hdc) {
  std::lock_guard lock(G().mutex);
  Dc* dc = FindDc(hdc);
  return dc ? dc->state.bk : CLR_INVALID;
}

COLORREF SetTextColor(HDC hdc, COLORREF color) {
  std::lock_guard lock(G().mutex);
  Dc* dc = FindDc(hdc);
  return dc ? std::exchange(dc->state.text, color & 0xFFFFFF) : CLR_INVALID;
}

COLORREF GetTextColor(HDC hdc) {
  std::lock_guard lock(G().mutex);
  Dc* dc = FindDc(hdc);
  return dc ? dc->state.text : CLR_INVALID;
}

int SetBkMode(HDC hdc, int mode) {
  std::lock_guard lock(G().mutex);
  Dc* dc = FindDc(hdc);
  if (!dc || (mode != TRANSPARENT && mode != OPAQUE)) return 0;
  return std::exchange(dc->state.bkMode, mode);
}

int GetBkMode(HDC hdc) {
  std::lock_guard lock(G().mutex);
  Dc* dc = FindDc(hdc);
  return dc ? dc->state.bkMode : 0;
}

// Drawing is carried out at once by each call, so nothing is queued.
BOOL GdiFlush() { return TRUE; }

// Takes no lock, as the colours are atomics. This lets it be called while the GDI lock is held,
// where locking the mutex again would deadlock.
DWORD GetSysColor(int index) {
  if (index < 0 || static_cast<size_t>(index) >= G().sysColors.size()) return 0;
  return G().sysColors[static_cast<size_t>(index)];
}

// Stores the colours, then tells the top-level windows and has everything repainted. Indices out
// of range are skipped without failing the call.
BOOL SetSysColors(int count, const int* indices, const COLORREF* colors) {
  if (count < 0 || (count > 0 && (!indices || !colors))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  {
    std::lock_guard lock(G().mutex);
    for (int i = 0; i < count; ++i)
      if (indices[i] >= 0 && static_cast<size_t>(indices[i]) < G().sysColors.size())
        G().sysColors[static_cast<size_t>(indices[i])] = colors[i] & 0xFFFFFF;
  }
  // Both locks are released before sending, since window procedures may well call GDI or window
  // functions that take them.
  std::vector<HWND> topLevel;
  {
    std::lock_guard lock(TableMutex());
    topLevel = TopLevelLocked();
  }
  for (HWND h : topLevel) SendNotifyMessage(h, WM_SYSCOLORCHANGE, 0, 0);
  InvalidateRect(nullptr, nullptr, TRUE);
  return TRUE;
}

HBRUSH GetSysColorBrush(int index) {
  std::lock_guard lock(G().mutex);
  GdiTable& g = G();
  if (index < 0 || static_cast<size_t>(index) >= g.sysBrushes.size()) return nullptr;
  HGDIOBJ& brush = g.sysBrushes[static_cast<size_t>(index)];
  // Made once per index and marked as stock, so DeleteObject leaves it alone. The colour 0 is not
  // used, as the index makes the brush follow SetSysColors.
  if (!brush) brush = MakeBrush(0, BS_SOLID, true, index);
  return brush;
}
