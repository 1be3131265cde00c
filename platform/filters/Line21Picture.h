// The caption screen drawn into a 32-bit picture with alpha (0xAARRGGBB per pixel,
// top-down, rows without padding).
//
// Layout: the 32 x 15 character grid sits centred with a margin of one column on each
// side and half a row above and below: a cell is width / 34 by height / 16 pixels.
// Everything outside the boxes and glyphs is the background colour with alpha 0. A row
// with text gets an opaque black box from one cell before its first character to one
// cell after its last (opaque mode); the glyphs are drawn by Qt's font engine in their
// colours (a fixed-pitch font, italics and underline as the cells say), clipped to
// their row. Without a QGuiApplication in the process there is no font engine: only
// the boxes are drawn.
//
// Threads: any; no state.
#pragma once

#include <cstdint>

#include "Line21Caption.h"

namespace kinetra {

struct TCaptionLayout {
  LONG cellWidth;
  LONG rowHeight;
  LONG left;  // of column 0
  LONG top;   // of row 1
};

TCaptionLayout CaptionLayout(LONG width, LONG height);

void DrawCaptions(const TCaptionMemory& shown, bool opaqueBoxes, COLORREF background, LONG width, LONG height,
                  uint32_t* pixels);

}  // namespace kinetra
