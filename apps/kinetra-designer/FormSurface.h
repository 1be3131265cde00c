// The design surface: the client area of the form being designed, drawn by the designer.
// Controls show as framed rectangles at their bounds; components without a window show as
// icons with their palette bitmap and name. A click with a palette class chosen drops a
// component of that class there; a click selects; dragging a selection moves it, dragging
// the handle at a control's bottom-right corner sizes it; Delete removes the selection.
// Icon places are the designer's own and are not stored in form files (a form read shows
// its icons in a row). User-interface thread.
#pragma once

#include <QImage>
#include <QPoint>
#include <QRect>
#include <QWidget>

#include <functional>
#include <map>

#include "FormDocument.h"

// The palette bitmap of the class as a Qt image; a null image when it has none.
QImage PaletteImage(TClass componentClass);

class TFormSurface : public QWidget {
 public:
  static constexpr int kIconSize = 28;
  static constexpr int kHandleSize = 7;

  TFormSurface(TFormDocument& document, QWidget* parent);

  // The class the next click on the surface drops (null: clicks select).
  void SetPendingClass(TClass componentClass) { pending_ = componentClass; }
  TClass PendingClass() const { return pending_; }

  TComponent* Selection() const { return selection_; }
  void Select(TComponent* component);
  // The document's form was replaced or changed outside the surface: size and draw again.
  void Reload();

  // Where a component shows on the surface: a control's bounds in surface coordinates, or
  // an icon's square.
  QRect ComponentRect(TComponent* component);

  // Called after a component was dropped (with it), after the selection changed, and after
  // a move, a resize or a removal changed the form.
  std::function<void(TComponent*)> OnDropped;
  std::function<void(TComponent*)> OnSelected;
  std::function<void()> OnModified;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  enum class Drag { None, Move, Size };

  // The topmost component at the point (icons above controls), or null.
  TComponent* ComponentAt(QPoint point);
  QRect HandleRect(const QRect& bounds) const;
  // The icon places of the components without a window, placing those that have none.
  void PlaceIcons();
  const QImage& Bitmap(TClass componentClass);
  void PaintControls(class QPainter& painter, TWinControl* parent, QPoint origin);

  TFormDocument& document_;
  TClass pending_ = nullptr;
  TComponent* selection_ = nullptr;
  std::map<TComponent*, QPoint> icons_;
  std::map<TClass, QImage> bitmaps_;
  Drag drag_ = Drag::None;
  QPoint dragStart_;
  QRect startBounds_;
};
