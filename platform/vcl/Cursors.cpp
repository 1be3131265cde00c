// The cursor of a window control, shown by its window's Qt widget.
#include <QWidget>

#include "vcl/Controls.h"
#include "win32/QtBridge.h"

void TWinControl::SetCursor(TCursor cursor) {
  TControl::SetCursor(cursor);
  if (HandleAllocated()) ApplyCursor();
}

void TWinControl::ApplyCursor() {
  QWidget* widget = kinetra::EnsureWidget(handle_);
  if (!widget) return;
  switch (GetCursor()) {
    case crNone:
      widget->setCursor(Qt::BlankCursor);
      break;
    case crArrow:
      widget->setCursor(Qt::ArrowCursor);
      break;
    default:
      widget->unsetCursor();
      break;
  }
}
