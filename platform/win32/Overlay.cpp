/*
 * Keeps one scaled picture per screen and mixes it into window images as they are painted.
 * ShowOverlay claims a screen's entry, stores the picture and asks for a repaint; HideOverlay
 * frees the entry and does the same. Window painting then calls OverlayMeets to learn whether
 * mixing is needed, and ComposeOverlay to do it. One mutex guards the entries, and an entry whose
 * owner is null is free.
 */
#include "win32/Overlay.h"

#include <QImage>
#include <QPoint>
#include <QRect>
#include <QWidget>

#include <algorithm>
#include <mutex>
#include <vector>

#include "win32/QtBridge.h"

namespace kinetra {

namespace {

struct ScreenOverlay {
  const void* owner = nullptr;
  HWND window = nullptr;
  QImage picture;  // scaled to dest, Format_RGB32
  RECT dest{};     // client coordinates of window
  POINT placed{};  // dest's top-left on the screen when shown (global coordinates)
  QRgb key = 0;
};

// UI thread: where Qt shows the overlay's rectangle. The overlay of a window that is not
// shown (desktop playback keeps the video window on a hidden form) stays where it was
// placed, showing through the key-coloured desktop.
QRect Shown(const ScreenOverlay& o) {
  const QSize size(o.dest.right - o.dest.left, o.dest.bottom - o.dest.top);
  QWidget* widget = WidgetOf(o.window);
  if (!widget || !widget->isVisible()) return QRect(QPoint(o.placed.x, o.placed.y), size);
  // Mapped afresh on each call, so a moved window carries its overlay along without another
  // ShowOverlay.
  return QRect(widget->mapToGlobal(QPoint(o.dest.left, o.dest.top)), size);
}

struct Overlays {
  std::mutex mutex;
  // Grows on demand and never shrinks, so an index stays valid after the mutex is released.
  std::vector<ScreenOverlay> screens;  // index of ScreenRects()
};

Overlays& State() {
  static Overlays* overlays = new Overlays;
  return *overlays;
}

// Picks the screen by the centre of dest, falling back to index 0 when no screen holds it. Right
// and bottom edges are exclusive: with screens 0..1920 and 1920..3840, a centre at x = 1920 is on
// the second.
size_t ScreenOf(HWND window, const RECT& dest) {
  const std::vector<RECT> screens = ScreenRects();
  POINT centre{dest.left + (dest.right - dest.left) / 2, dest.top + (dest.bottom - dest.top) / 2};
  ClientToScreen(window, &centre);
  const LONG cx = centre.x, cy = centre.y;
  for (size_t i = 0; i < screens.size(); ++i)
    if (cx >= screens[i].left && cx < screens[i].right && cy >= screens[i].top && cy < screens[i].bottom) return i;
  return 0;
}

}  // namespace

bool ShowOverlay(const void* owner, HWND window, const BYTE* bits, LONG width, LONG height, LONG stride,
                 const RECT& src, const RECT& dest, COLORREF key) {
  if (!owner || !window || !bits || width <= 0 || height <= 0 || stride < width * 4 || dest.right <= dest.left ||
      dest.bottom <= dest.top)
    return false;
  // Only src is clipped, not dest: src 0..50 on a picture 40 wide becomes 0..40, and those 40
  // columns are stretched over the full dest.
  const RECT clip{std::clamp<LONG>(src.left, 0, width), std::clamp<LONG>(src.top, 0, height),
                  std::clamp<LONG>(src.right, 0, width), std::clamp<LONG>(src.bottom, 0, height)};
  if (clip.right <= clip.left || clip.bottom <= clip.top) return false;
  const size_t screen = ScreenOf(window, dest);
  POINT placed{dest.left, dest.top};
  ClientToScreen(window, &placed);
  Overlays& s = State();
  {
    std::lock_guard lock(s.mutex);
    if (s.screens.size() <= screen) s.screens.resize(screen + 1);
    const ScreenOverlay& current = s.screens[screen];
    // Refuses early to spare the scaling.
    if (current.owner && current.owner != owner) return false;
  }
  // Scaled outside the lock; the compositor keeps showing the previous picture meanwhile.
  const QImage whole(bits, width, height, stride, QImage::Format_RGB32);
  // A deep copy, so the stored picture doesn't depend on the caller's bits after return.
  const QImage part = whole.copy(clip.left, clip.top, clip.right - clip.left, clip.bottom - clip.top);
  const QSize size(dest.right - dest.left, dest.bottom - dest.top);
  QImage picture = part.size() == size ? part : part.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  {
    std::lock_guard lock(s.mutex);
    ScreenOverlay& o = s.screens[screen];
    // Checked again because another owner may have claimed the entry while the lock was released
    // for scaling.
    if (o.owner && o.owner != owner) return false;
    o.owner = owner;
    o.window = window;
    o.picture = std::move(picture);
    o.dest = dest;
    o.placed = placed;
    // COLORREF keeps red in its lowest byte and QRgb keeps blue there, so the channels are
    // repacked: 0x000000FF (red) becomes 0xFFFF0000.
    o.key = qRgb(GetRValue(key), GetGValue(key), GetBValue(key));
  }
  RecomposeOverlays();
  return true;
}

void HideOverlay(const void* owner) {
  bool held = false;
  {
    Overlays& s = State();
    std::lock_guard lock(s.mutex);
    // Visits all screens, since an owner can hold entries on several.
    for (ScreenOverlay& o : s.screens)
      if (o.owner == owner) {
        o = ScreenOverlay{};
        held = true;
      }
  }
  if (held) RecomposeOverlays();
}

bool OverlayMeets(const RECT& shownArea) {
  Overlays& s = State();
  std::lock_guard lock(s.mutex);
  const QRect area(shownArea.left, shownArea.top, shownArea.right - shownArea.left, shownArea.bottom - shownArea.top);
  return std::any_of(s.screens.begin(), s.screens.end(),
                     [&](const ScreenOverlay& o) { return o.owner && Shown(o).intersects(area); });
}

void ComposeOverlay(QImage& image, const QPoint& origin) {
  // The loops below read pixels as 32-bit QRgb, so other formats are left untouched.
  if (image.format() != QImage::Format_RGB32 && image.format() != QImage::Format_ARGB32) return;
  Overlays& s = State();
  std::lock_guard lock(s.mutex);
  for (const ScreenOverlay& o : s.screens) {
    if (!o.owner) continue;
    const QRect shown = Shown(o);
    if (shown.isEmpty()) continue;
    // Overlap in image coordinates, right and bottom exclusive. An overlay at x = 100, 50 wide,
    // with origin 80 covers columns 20..70; column 20 reads picture column 20 + 80 - 100 = 0.
    const int left = std::max(shown.left() - origin.x(), 0);
    const int top = std::max(shown.top() - origin.y(), 0);
    const int right = std::min(shown.left() + shown.width() - origin.x(), image.width());
    const int bottom = std::min(shown.top() + shown.height() - origin.y(), image.height());
    for (int y = top; y < bottom; ++y) {
      QRgb* row = reinterpret_cast<QRgb*>(image.scanLine(y));
      const QRgb* pic = reinterpret_cast<const QRgb*>(o.picture.constScanLine(y + origin.y() - shown.top()));
      // The key comparison ignores the top byte, and replaced pixels are made opaque.
      for (int x = left; x < right; ++x)
        if ((row[x] & 0xFFFFFF) == (o.key & 0xFFFFFF)) row[x] = pic[x + origin.x() - shown.left()] | 0xFF000000;
    }
  }
}

}  // namespace kinetra
