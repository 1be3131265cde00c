// The overlay surface of each screen: one picture per screen, placed at a destination
// rectangle given in the client coordinates of a window (so it sits where that window is
// shown and follows it; a window that is hidden leaves it where it was last shown), that
// the compositor (QtBridge.cpp) shows wherever a window or the desktop background
// (win32/DesktopBackground.h) inside that rectangle is painted in the overlay's key
// colour. Everywhere else, and where no overlay is shown, the key colour shows as itself.
// Being composed into the windows' pixels as they are put on screen, the overlay shows in
// screen grabs exactly as on a display.
//
// An overlay has one owner at a time (the object that showed it first); another owner is
// refused until the first hides it. Show and Hide may be called from any thread; they
// ask the UI thread to recompose the windows under the old and the new rectangle.
// Lock: a leaf mutex inside Overlay.cpp guards the overlays (taken by the compositor
// while it holds a window surface's lock, never the other way round).
#pragma once

#include "win32/WinGdi.h"

class QImage;
class QPoint;

namespace kinetra {

// Shows a picture of 32-bit BGRX pixels (top-down rows of stride bytes) on the overlay of
// the screen holding the centre of dest (client coordinates of window), scaled from src
// (picture coordinates, clipped to the picture) to dest. False (and nothing shown) when
// another owner holds that overlay, the picture is empty or dest is empty.
bool ShowOverlay(const void* owner, HWND window, const BYTE* bits, LONG width, LONG height, LONG stride,
                 const RECT& src, const RECT& dest, COLORREF key);
// Takes the owner's overlay off its screen (nothing when it holds none).
void HideOverlay(const void* owner);

// Compositor, UI thread. Areas and origins are where Qt shows them (global coordinates).
// Whether an overlay meets the area.
bool OverlayMeets(const RECT& shownArea);
// Replaces the key-coloured pixels of image (RGB32, its top-left shown at origin) that
// lie inside an overlay's rectangle with the overlay's pixels.
void ComposeOverlay(QImage& image, const QPoint& origin);

}  // namespace kinetra
