#include "win32/Overlay.h"

#include <QImage>
#include <QPoint>

#include <algorithm>
#include <mutex>
#include <vector>

#include "win32/QtBridge.h"

namespace kinetra {

namespace {

struct ScreenOverlay {
  const void* owner = nullptr;
  QImage picture;  // scaled to dest, Format_RGB32
  RECT dest{};
  QRgb key = 0;
};

struct Overlays {
  std::mutex mutex;
  std::vector<ScreenOverlay> screens;  // index of ScreenRects()
};

Overlays& State() {
  static Overlays* overlays = new Overlays;
  return *overlays;
}

bool Meets(const RECT& a, const RECT& b) {
  return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

size_t ScreenOf(const RECT& dest) {
  const std::vector<RECT> screens = ScreenRects();
  const LONG cx = dest.left + (dest.right - dest.left) / 2, cy = dest.top + (dest.bottom - dest.top) / 2;
  for (size_t i = 0; i < screens.size(); ++i)
    if (cx >= screens[i].left && cx < screens[i].right && cy >= screens[i].top && cy < screens[i].bottom) return i;
  return 0;
}

}  // namespace

bool ShowOverlay(const void* owner, const BYTE* bits, LONG width, LONG height, LONG stride, const RECT& src,
                 const RECT& dest, COLORREF key) {
  if (!owner || !bits || width <= 0 || height <= 0 || stride < width * 4 || dest.right <= dest.left ||
      dest.bottom <= dest.top)
    return false;
  const RECT clip{std::clamp<LONG>(src.left, 0, width), std::clamp<LONG>(src.top, 0, height),
                  std::clamp<LONG>(src.right, 0, width), std::clamp<LONG>(src.bottom, 0, height)};
  if (clip.right <= clip.left || clip.bottom <= clip.top) return false;
  const size_t screen = ScreenOf(dest);
  Overlays& s = State();
  {
    std::lock_guard lock(s.mutex);
    if (s.screens.size() <= screen) s.screens.resize(screen + 1);
    const ScreenOverlay& current = s.screens[screen];
    if (current.owner && current.owner != owner) return false;
  }
  // Scaled outside the lock; the compositor keeps showing the previous picture meanwhile.
  const QImage whole(bits, width, height, stride, QImage::Format_RGB32);
  const QImage part = whole.copy(clip.left, clip.top, clip.right - clip.left, clip.bottom - clip.top);
  const QSize size(dest.right - dest.left, dest.bottom - dest.top);
  QImage picture = part.size() == size ? part : part.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  RECT old{};
  {
    std::lock_guard lock(s.mutex);
    ScreenOverlay& o = s.screens[screen];
    if (o.owner && o.owner != owner) return false;
    old = o.dest;
    o.owner = owner;
    o.picture = std::move(picture);
    o.dest = dest;
    o.key = qRgb(GetRValue(key), GetGValue(key), GetBValue(key));
  }
  if (old.right > old.left && (old.left != dest.left || old.top != dest.top || old.right != dest.right ||
                               old.bottom != dest.bottom))
    Recompose(old);
  Recompose(dest);
  return true;
}

void HideOverlay(const void* owner) {
  std::vector<RECT> areas;
  {
    Overlays& s = State();
    std::lock_guard lock(s.mutex);
    for (ScreenOverlay& o : s.screens)
      if (o.owner == owner) {
        areas.push_back(o.dest);
        o = ScreenOverlay{};
      }
  }
  for (const RECT& r : areas) Recompose(r);
}

bool OverlayMeets(const RECT& screenArea) {
  Overlays& s = State();
  std::lock_guard lock(s.mutex);
  return std::any_of(s.screens.begin(), s.screens.end(),
                     [&](const ScreenOverlay& o) { return o.owner && Meets(o.dest, screenArea); });
}

void ComposeOverlay(QImage& image, const QPoint& origin) {
  if (image.format() != QImage::Format_RGB32 && image.format() != QImage::Format_ARGB32) return;
  Overlays& s = State();
  std::lock_guard lock(s.mutex);
  for (const ScreenOverlay& o : s.screens) {
    if (!o.owner) continue;
    const LONG left = std::max<LONG>(o.dest.left - origin.x(), 0);
    const LONG top = std::max<LONG>(o.dest.top - origin.y(), 0);
    const LONG right = std::min<LONG>(o.dest.right - origin.x(), image.width());
    const LONG bottom = std::min<LONG>(o.dest.bottom - origin.y(), image.height());
    for (LONG y = top; y < bottom; ++y) {
      QRgb* row = reinterpret_cast<QRgb*>(image.scanLine(static_cast<int>(y)));
      const QRgb* pic = reinterpret_cast<const QRgb*>(o.picture.constScanLine(static_cast<int>(y + origin.y() - o.dest.top)));
      for (LONG x = left; x < right; ++x)
        if ((row[x] & 0xFFFFFF) == (o.key & 0xFFFFFF)) row[x] = pic[x + origin.x() - o.dest.left] | 0xFF000000;
    }
  }
}

}  // namespace kinetra
