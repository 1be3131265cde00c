// The desktop background: what a screen shows where no window covers it. Each screen
// shows the wallpaper picture (the path set through SPI_SETDESKWALLPAPER, a BMP, PNG or
// JPEG file), placed as the registry values HKCU\Control Panel\Desktop "WallpaperStyle"
// and "TileWallpaper" say ("2" stretched, "6" fitted, "10" filled, "0" with tiling on
// tiled, otherwise centred), on the system colour COLOR_BACKGROUND; without a wallpaper (or
// one that cannot be read), the colour alone. The screen's overlay (win32/Overlay.h) shows
// through the background's key-coloured pixels as it does through a window's. The
// compositor paints the background into screen grabs (QtBridge.cpp, GrabScreen), reading the
// colour at every paint, so a SetSysColors shows at once.
//
// Lock: a leaf mutex inside DesktopBackground.cpp guards the loaded wallpaper picture.
#pragma once

class QImage;
class QPoint;
class QRegion;

namespace kinetra {

// Any thread: the wallpaper setting was set again (SPI_SETDESKWALLPAPER); the next paint
// reloads the picture and its placement.
void WallpaperChanged();

// UI thread: paints the desktop background, with the overlay composed into it, over the
// pixels of image (RGB32, its top-left shown at origin) inside bare (global coordinates).
void PaintDesktop(QImage& image, const QPoint& origin, const QRegion& bare);

}  // namespace kinetra
