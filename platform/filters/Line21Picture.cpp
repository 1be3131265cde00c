/*
 * Paints a caption memory into a 32-bit pixel buffer that the caller owns. CaptionLayout turns the
 * picture size into cell geometry; DrawCaptions clears the buffer, wraps it in a QImage that
 * shares its memory, and then goes row by row, box first and glyphs on top. Nothing is kept
 * between calls, so each call repaints the whole picture.
 */
#include "Line21Picture.h"

#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <algorithm>

namespace kinetra {
namespace {

QColor CaptionColor(TCaptionColor c) {
  switch (c) {
    case TCaptionColor::Green: return QColor(0, 255, 0);
    case TCaptionColor::Blue: return QColor(0, 0, 255);
    case TCaptionColor::Cyan: return QColor(0, 255, 255);
    case TCaptionColor::Red: return QColor(255, 0, 0);
    case TCaptionColor::Yellow: return QColor(255, 255, 0);
    case TCaptionColor::Magenta: return QColor(255, 0, 255);
    default: return QColor(255, 255, 255);
  }
}

}  // namespace

TCaptionLayout CaptionLayout(LONG width, LONG height) {
  TCaptionLayout l{};
  // At 720 x 480 a cell is 720 / 34 = 21 wide and a row 480 / 16 = 30 high, so left is (720 - 672)
  // / 2 = 24 and top is 15. The floor of 1 keeps cells from vanishing in tiny pictures, where left
  // and top can then be negative.
  l.cellWidth = std::max<LONG>(width / (kCaptionColumns + 2), 1);
  l.rowHeight = std::max<LONG>(height / (kCaptionRows + 1), 1);
  l.left = (width - kCaptionColumns * l.cellWidth) / 2;
  l.top = (height - kCaptionRows * l.rowHeight) / 2;
  return l;
}

void DrawCaptions(const TCaptionMemory& shown, bool opaqueBoxes, COLORREF background, LONG width, LONG height,
                  uint32_t* pixels) {
  // COLORREF keeps red in its low byte, so red and blue change places: 0x00102030 becomes
  // 0x00302010, with alpha 0.
  const uint32_t clear = (background & 0x0000FF00) | ((background & 0xFF) << 16) | ((background >> 16) & 0xFF);
  std::fill(pixels, pixels + static_cast<size_t>(width) * static_cast<size_t>(height), clear);
  const TCaptionLayout l = CaptionLayout(width, height);
  QImage image(reinterpret_cast<uchar*>(pixels), width, height, width * 4, QImage::Format_ARGB32);
  QPainter painter(&image);
  const bool haveFonts = qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr;
  QFont font(QStringLiteral("Monospace"));
  if (haveFonts) {
    font.setStyleHint(QFont::TypeWriter);
    font.setPixelSize(std::max<int>(static_cast<int>(l.rowHeight * 4 / 5), 4));
  }
  for (int r = 0; r < kCaptionRows; ++r) {
    const TCaptionRow& row = shown[static_cast<size_t>(r)];
    int first = kCaptionColumns, last = -1;
    // A space is a nonzero character, so it widens the box although no glyph is drawn for it. A
    // row of empty cells leaves last at -1.
    for (int c = 0; c < kCaptionColumns; ++c)
      if (row[static_cast<size_t>(c)].ch) first = std::min(first, c), last = c;
    if (last < 0) continue;
    const QRect band(0, static_cast<int>(l.top + r * l.rowHeight), static_cast<int>(width),
                     static_cast<int>(l.rowHeight));
    painter.setClipRect(band);
    if (opaqueBoxes) {
      const int x0 = static_cast<int>(l.left + (first - 1) * l.cellWidth);
      // The right edge is exclusive: text in columns 4 to 6 gives a box over columns 3 to 7.
      const int x1 = static_cast<int>(l.left + (last + 2) * l.cellWidth);
      painter.fillRect(QRect(x0, band.top(), x1 - x0, band.height()), QColor(0, 0, 0));
    }
    if (!haveFonts) continue;
    for (int c = first; c <= last; ++c) {
      const TCaptionCell& cell = row[static_cast<size_t>(c)];
      if (!cell.ch || cell.ch == u' ') continue;
      font.setItalic(cell.italic);
      font.setUnderline(cell.underline);
      painter.setFont(font);
      painter.setPen(CaptionColor(cell.color));
      const QRect box(static_cast<int>(l.left + c * l.cellWidth), band.top(), static_cast<int>(l.cellWidth),
                      band.height());
      painter.drawText(box, Qt::AlignCenter, QString(QChar(cell.ch)));
    }
  }
}

}  // namespace kinetra
