/*
 * Shows the document's form at one pixel per unit and turns mouse and key input into edits of it.
 * Controls are drawn from their own bounds; other components appear as icons whose places are kept
 * in icons_, not in the form. A press drops a component, selects one or starts a drag, moves
 * change the bounds directly, and the release reports the change once. The selection and the icons
 * are raw component pointers, so Reload must follow whenever components change elsewhere.
 */
#include "FormSurface.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <memory>
#include <set>
#include <vector>

#include "designer/DesignPackage.h"

namespace {

// The control's top-left corner in the form's client coordinates.
QPoint FormOrigin(TControl* control, TForm* form) {
  // Adds up the offsets of the control and its parents below the form: a control at (10, 20) in a
  // panel at (100, 50) gives (110, 70).
  QPoint origin;
  for (TControl* c = control; c && c != form; c = c->GetParent()) origin += QPoint(c->GetLeft(), c->GetTop());
  return origin;
}

}  // namespace

QImage PaletteImage(TClass componentClass) {
  std::unique_ptr<TBitmap> bitmap = PaletteBitmap(componentClass);
  // A missing bitmap is treated as an unsupported format, so both get 0 bytes a pixel and end in a
  // null image. The bitmap is touched after that only when it exists.
  const TPixelFormat format = bitmap ? bitmap->GetPixelFormat() : pf16bit;
  const int bytes = format == pf24bit ? 3 : format == pf32bit ? 4 : 0;
  if (bytes == 0 || bitmap->Empty()) return {};
  QImage image(bitmap->GetWidth(), bitmap->GetHeight(), QImage::Format_RGB32);
  for (int y = 0; y < bitmap->GetHeight(); ++y) {
    const uint8_t* row = bitmap->ScanLine(y);
    for (int x = 0; x < bitmap->GetWidth(); ++x) {
      const uint8_t* p = row + x * bytes;
      // Pixels are stored blue, green, red, so red is the third byte.
      image.setPixel(x, y, qRgb(p[2], p[1], p[0]));
    }
  }
  return image;
}

TFormSurface::TFormSurface(TFormDocument& document, QWidget* parent) : QWidget(parent), document_(document) {
  setObjectName("FormSurface");
  // A plain widget takes no keyboard focus; without this the Delete key would never arrive here.
  setFocusPolicy(Qt::ClickFocus);
  setMouseTracking(false);
  Reload();
}

// Notifies even when the selection stays the same; null is allowed and means nothing is selected.
void TFormSurface::Select(TComponent* component) {
  selection_ = component;
  update();
  if (OnSelected) OnSelected(component);
}

void TFormSurface::Reload() {
  TForm* form = document_.Root();
  std::set<TComponent*> present;
  for (int i = 0; i < form->GetComponentCount(); ++i) present.insert(form->GetComponent(i));
  std::erase_if(icons_, [&](const auto& icon) { return !present.count(icon.first); });
  // The form is not in its own component list, so it is tested separately. The pointer may be
  // stale and is only compared. OnSelected is not called here.
  if (selection_ != form && !present.count(selection_)) selection_ = nullptr;
  setFixedSize(std::max(form->GetWidth(), 64), std::max(form->GetHeight(), 64));
  PlaceIcons();
  update();
}

// In form coordinates for controls at any depth. The root gives the whole surface, and a component
// without an icon an empty rectangle.
QRect TFormSurface::ComponentRect(TComponent* component) {
  if (component == document_.Root()) return rect();
  if (auto* control = dynamic_cast<TControl*>(component))
    return QRect(FormOrigin(control, document_.Root()), QSize(control->GetWidth(), control->GetHeight()));
  PlaceIcons();
  auto it = icons_.find(component);
  return it == icons_.end() ? QRect() : QRect(it->second, QSize(kIconSize, kIconSize));
}

// Gives places only to components that have none, so it can be called before each use and leaves
// dragged icons alone. Candidates run along the top row in steps of kIconSize + 12; only an
// exactly equal position counts as taken.
void TFormSurface::PlaceIcons() {
  int next = 0;
  TForm* form = document_.Root();
  for (int i = 0; i < form->GetComponentCount(); ++i) {
    TComponent* c = form->GetComponent(i);
    if (dynamic_cast<TControl*>(c) || icons_.count(c)) continue;
    QPoint place;
    do {
      place = QPoint(8 + (kIconSize + 12) * next++, 8);
    } while (std::any_of(icons_.begin(), icons_.end(), [&](const auto& icon) { return icon.second == place; }));
    icons_[c] = place;
  }
}

// Null images are cached too, so a class without a usable bitmap is looked up once and not at
// every repaint.
const QImage& TFormSurface::Bitmap(TClass componentClass) {
  auto it = bitmaps_.find(componentClass);
  if (it == bitmaps_.end()) {
    it = bitmaps_.emplace(componentClass, PaletteImage(componentClass)).first;
  }
  return it->second;
}

// QRect::right() is the last pixel inside, hence the + 1: for bounds from 0 to 99, a handle of 6
// pixels would cover 94 to 99.
QRect TFormSurface::HandleRect(const QRect& bounds) const {
  return QRect(bounds.right() - kHandleSize + 1, bounds.bottom() - kHandleSize + 1, kHandleSize, kHandleSize);
}

// Draws a control before its children, so they appear on top. The origin passed down is the
// parent's corner in form coordinates.
void TFormSurface::PaintControls(QPainter& painter, TWinControl* parent, QPoint origin) {
  for (int i = 0; i < parent->GetControlCount(); ++i) {
    TControl* control = parent->GetControl(i);
    const QRect r(origin + QPoint(control->GetLeft(), control->GetTop()), QSize(control->GetWidth(), control->GetHeight()));
    painter.fillRect(r, QColor(250, 250, 250));
    painter.setPen(QPen(QColor(90, 90, 90), 1, Qt::DashLine));
    // drawRect with a one-pixel pen covers one pixel more than the rectangle's size, so it is
    // shrunk to keep the outline inside.
    painter.drawRect(r.adjusted(0, 0, -1, -1));
    painter.setPen(Qt::black);
    const QImage& image = Bitmap(control->ClassType());
    if (!image.isNull()) painter.drawImage(r.topLeft() + QPoint(4, 4), image);
    painter.drawText(r.adjusted(4, 32, -4, -4), Qt::AlignLeft | Qt::AlignTop,
                     QString::fromStdString(control->GetName() + ": " + control->ClassName()));
    if (auto* container = dynamic_cast<TWinControl*>(control)) PaintControls(painter, container, r.topLeft());
  }
}

void TFormSurface::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), QColor(212, 208, 200));
  painter.setPen(QColor(120, 120, 120));
  for (int y = 0; y < height(); y += 8)
    for (int x = 0; x < width(); x += 8) painter.drawPoint(x, y);
  PaintControls(painter, document_.Root(), QPoint());
  PlaceIcons();
  for (const auto& [component, place] : icons_) {
    const QRect r(place, QSize(kIconSize, kIconSize));
    painter.fillRect(r, QColor(240, 240, 240));
    painter.setPen(Qt::darkGray);
    painter.drawRect(r.adjusted(0, 0, -1, -1));
    const QImage& image = Bitmap(component->ClassType());
    if (!image.isNull()) painter.drawImage(r.topLeft() + QPoint(2, 2), image);
    painter.setPen(Qt::black);
    painter.drawText(QRect(r.left() - 24, r.bottom() + 2, kIconSize + 48, 16), Qt::AlignHCenter | Qt::AlignTop,
                     QString::fromStdString(component->GetName()));
  }
  // Drawn last, to lie above controls and icons. Only controls get the handle, as an icon has no
  // size to change.
  if (selection_ && selection_ != document_.Root()) {
    const QRect r = ComponentRect(selection_);
    painter.setPen(QPen(Qt::blue, 2));
    painter.drawRect(r.adjusted(1, 1, -1, -1));
    if (dynamic_cast<TControl*>(selection_)) painter.fillRect(HandleRect(r), Qt::blue);
  }
}

TComponent* TFormSurface::ComponentAt(QPoint point) {
  // Icons are tried first because they are painted over the controls.
  PlaceIcons();
  for (const auto& [component, place] : icons_)
    if (QRect(place, QSize(kIconSize, kIconSize)).contains(point)) return component;
  // Controls drawn later lie above those drawn before; children above their parent.
  std::vector<TControl*> order;
  std::vector<TWinControl*> pending{document_.Root()};
  while (!pending.empty()) {
    TWinControl* parent = pending.back();
    pending.pop_back();
    for (int i = 0; i < parent->GetControlCount(); ++i) {
      order.push_back(parent->GetControl(i));
      if (auto* container = dynamic_cast<TWinControl*>(parent->GetControl(i))) pending.push_back(container);
    }
  }
  TComponent* found = nullptr;
  int depth = -1;
  for (TControl* control : order) {
    if (!ComponentRect(control).contains(point)) continue;
    int d = 0;
    for (TControl* c = control; c != document_.Root(); c = c->GetParent()) ++d;
    // The deeper control wins, and among siblings the later one, which >= provides: a button
    // (depth 2) beats its panel (depth 1), and of two overlapping panels the second is found.
    if (d >= depth) {
      found = control;
      depth = d;
    }
  }
  return found;
}

void TFormSurface::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  const QPoint point = event->position().toPoint();
  if (pending_) {
    // Cleared before the callbacks run, so one palette choice drops one component and the next
    // press selects again.
    TClass dropping = std::exchange(pending_, nullptr);
    TComponent* component = document_.Add(dropping, point.x(), point.y());
    // Sets the icon's place to the click, so PlaceIcons does not put it in the top row.
    if (!dynamic_cast<TControl*>(component)) icons_[component] = point;
    if (OnDropped) OnDropped(component);
    Select(component);
    if (OnModified) OnModified();
    return;
  }
  // The handle is tested before the hit test, so the selected control can be resized even where
  // another component covers its corner.
  if (selection_ && dynamic_cast<TControl*>(selection_) && HandleRect(ComponentRect(selection_)).contains(point)) {
    drag_ = Drag::Size;
  } else {
    TComponent* hit = ComponentAt(point);
    // Empty space selects the form itself, which cannot be dragged.
    Select(hit ? hit : document_.Root());
    drag_ = hit ? Drag::Move : Drag::None;
  }
  dragStart_ = point;
  startBounds_ = ComponentRect(selection_);
}

void TFormSurface::mouseMoveEvent(QMouseEvent* event) {
  if (drag_ == Drag::None || !selection_) return;
  // Measured from the press, not from the previous move, so the minimum size of 8 loses nothing: a
  // width of 30 dragged by -40 stops at 8 and grows again when the mouse returns.
  const QPoint delta = event->position().toPoint() - dragStart_;
  if (auto* control = dynamic_cast<TControl*>(selection_)) {
    // The parent's corner in form coordinates, needed because startBounds_ is relative to the form
    // but SetBounds to the parent. With the parent at x = 100 and the control starting at 110, a
    // move by 5 sets 110 + 5 - 100 = 15.
    const QPoint local = FormOrigin(control, document_.Root()) - QPoint(control->GetLeft(), control->GetTop());
    if (drag_ == Drag::Move)
      control->SetBounds(startBounds_.left() + delta.x() - local.x(), startBounds_.top() + delta.y() - local.y(),
                         control->GetWidth(), control->GetHeight());
    else
      control->SetBounds(control->GetLeft(), control->GetTop(), std::max(8, startBounds_.width() + delta.x()),
                         std::max(8, startBounds_.height() + delta.y()));
  } else {
    icons_[selection_] = startBounds_.topLeft() + delta;
  }
  update();
}

void TFormSurface::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || drag_ == Drag::None) return;
  // A press and release at the same point is a mere selection and reports no change.
  const bool moved = event->position().toPoint() != dragStart_;
  drag_ = Drag::None;
  if (moved && OnModified) OnModified();
}

void TFormSurface::keyPressEvent(QKeyEvent* event) {
  // Other keys, and Delete on the form or on nothing, go to the base class.
  if (event->key() != Qt::Key_Delete || !selection_ || selection_ == document_.Root()) {
    QWidget::keyPressEvent(event);
    return;
  }
  // The selection and the icon entry are dropped before Remove frees the component, so neither is
  // left pointing at it.
  TComponent* removed = std::exchange(selection_, nullptr);
  icons_.erase(removed);
  document_.Remove(removed);
  Select(document_.Root());
  update();
  if (OnModified) OnModified();
}
