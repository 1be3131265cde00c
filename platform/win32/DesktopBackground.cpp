/*
 * Paints the wallpaper, or the plain background colour, into an image wherever no window covers
 * the screen. The picture and its placement are cached and loaded by the first paint that needs
 * them; WallpaperChanged drops the cache so that the next paint loads again. PaintDesktop builds a
 * complete desktop image, composes the overlay into it and only then copies the bare region to the
 * caller's image. The picture lock is held while loading, which in turn takes the lock of the
 * wallpaper setting, so the two must keep that order.
 */
#include "win32/DesktopBackground.h"

#include <QImage>
#include <QPainter>
#include <QPoint>
#include <QRegion>
#include <QString>

#include <mutex>
#include <string>

#include "win32/Overlay.h"
#include "win32/QtBridge.h"
#include "win32/Registry.h"
#include "win32/WinUser.h"

namespace kinetra {

namespace {

enum class Placement { Centre, Tile, Stretch, Fit, Fill };

// The cached picture with its placement; the mutex guards the other members.
struct WallpaperPicture {
  std::mutex mutex;
  bool loaded = false;
  QImage picture;  // null without a readable wallpaper
  Placement placement = Placement::Centre;
};

WallpaperPicture& Picture() {
  static WallpaperPicture* p = new WallpaperPicture;
  return *p;
}

// A REG_SZ value of HKCU\Control Panel\Desktop; empty when missing or of another type.
std::u16string DesktopValue(const char16_t* name) {
  HKEY key = nullptr;
  if (RegOpenKeyEx(HKEY_CURRENT_USER, u"Control Panel\\Desktop", 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return {};
  WCHAR data[32] = {};
  // One character is held back from the size offered, so the zeroed last element ends the string
  // even when the value was stored without a terminator.
  DWORD type = 0, size = sizeof(data) - sizeof(WCHAR);
  const bool read = RegQueryValueEx(key, name, nullptr, &type, reinterpret_cast<BYTE*>(data), &size) == ERROR_SUCCESS &&
                    type == REG_SZ;
  RegCloseKey(key);
  return read ? std::u16string(data) : std::u16string();
}

// Tiling counts only when the style is "0" or missing; with "2", "6" or "10" the tile value is not
// read.
Placement ReadPlacement() {
  const std::u16string style = DesktopValue(u"WallpaperStyle");
  if (style == u"2") return Placement::Stretch;
  if (style == u"6") return Placement::Fit;
  if (style == u"10") return Placement::Fill;
  if ((style.empty() || style == u"0") && DesktopValue(u"TileWallpaper") == u"1") return Placement::Tile;
  return Placement::Centre;
}

// The caller holds w.mutex.
void Load(WallpaperPicture& w) {
  WCHAR path[4096] = {};
  SystemParametersInfo(SPI_GETDESKWALLPAPER, static_cast<UINT>(std::size(path)), path, 0);
  w.picture = path[0] ? QImage(QString::fromUtf16(path)).convertToFormat(QImage::Format_RGB32) : QImage();
  w.placement = ReadPlacement();
  // Set even when no picture could be read, so a bad path is not tried again at each paint.
  w.loaded = true;
}

// Draws the picture on the screen rectangle (painter coordinates) as placement says.
void DrawWallpaper(QPainter& p, const QImage& picture, Placement placement, const QRect& screen) {
  const QSize size = picture.size();
  switch (placement) {
    case Placement::Stretch: p.drawImage(screen, picture); return;
    case Placement::Tile:
      p.save();
      p.setClipRect(screen, Qt::IntersectClip);
      // Tiles start at each screen's own top-left corner. The picture must not be null, as a zero
      // width or height would never end these loops.
      for (int y = screen.top(); y < screen.top() + screen.height(); y += size.height())
        for (int x = screen.left(); x < screen.left() + screen.width(); x += size.width()) p.drawImage(x, y, picture);
      p.restore();
      return;
    case Placement::Fit:
    case Placement::Fill: {
      // A 1000x500 picture on a 1920x1080 screen becomes 1920x960 with Fit, leaving bands, and
      // 2160x1080 with Fill, where the clip cuts the sides.
      const QSize scaled = size.scaled(screen.size(), placement == Placement::Fit ? Qt::KeepAspectRatio
                                                                                  : Qt::KeepAspectRatioByExpanding);
      QRect target(QPoint(0, 0), scaled);
      target.moveCenter(screen.center());
      p.save();
      p.setClipRect(screen, Qt::IntersectClip);
      p.drawImage(target, picture);
      p.restore();
      return;
    }
    case Placement::Centre: {
      QRect target(QPoint(0, 0), size);
      target.moveCenter(screen.center());
      p.save();
      p.setClipRect(screen, Qt::IntersectClip);
      p.drawImage(target.topLeft(), picture);
      p.restore();
      return;
    }
  }
}

}  // namespace

void WallpaperChanged() {
  WallpaperPicture& w = Picture();
  std::lock_guard lock(w.mutex);
  w.loaded = false;
  w.picture = QImage();
}

void PaintDesktop(QImage& image, const QPoint& origin, const QRegion& bare) {
  const QRect shown(origin, image.size());
  // Only this part is written at the end; an empty one returns before any picture is loaded.
  const QRegion area = bare.intersected(shown);
  if (area.isEmpty()) return;
  const DWORD colour = GetSysColor(COLOR_BACKGROUND);
  QImage desktop(image.size(), QImage::Format_RGB32);
  desktop.fill(QColor(GetRValue(colour), GetGValue(colour), GetBValue(colour)));
  {
    WallpaperPicture& w = Picture();
    std::lock_guard lock(w.mutex);
    if (!w.loaded) Load(w);
    if (!w.picture.isNull()) {
      QPainter p(&desktop);
      p.setRenderHint(QPainter::SmoothPixmapTransform);
      // Screens are in global coordinates: with origin (100,50), the screen at (0,0) is drawn from
      // (-100,-50).
      p.translate(-origin);
      for (const RECT& r : ScreenRects()) {
        const QRect screen(r.left, r.top, r.right - r.left, r.bottom - r.top);
        if (screen.intersects(shown)) DrawWallpaper(p, w.picture, w.placement, screen);
      }
    }
  }
  // Composed before the final copy, because it works on the key-coloured pixels of the finished
  // background.
  ComposeOverlay(desktop, origin);
  QPainter p(&image);
  // Replaces the old pixels instead of blending with them.
  p.setCompositionMode(QPainter::CompositionMode_Source);
  p.setClipRegion(area.translated(-origin));
  p.drawImage(0, 0, desktop);
}

}  // namespace kinetra
