/*
 * Draws a model as boxes, pin handles and lines, and turns mouse gestures into callbacks that
 * carry model indexes. Show deletes the old items and builds new ones; only the positions outlive
 * a rebuild, kept in places_ under the filter names. Items hold indexes into model_ rather than
 * copies of its data, so items and model must be replaced together. A drag runs from the pressed
 * pin through Linked to OnLink, whose handler may call Show and so delete the very item that
 * reported the drag.
 */
#include "GraphScene.h"

#include <QBrush>
#include <QCursor>
#include <QFontMetrics>
#include <QGraphicsSceneContextMenuEvent>
#include <QGraphicsSceneMouseEvent>
#include <QGraphicsSimpleTextItem>
#include <QPen>

#include <algorithm>

namespace kinetra::graphedit {

namespace {

constexpr qreal kPinHeight = 18, kPinWidth = 12, kTitleHeight = 24, kMinWidth = 150;
constexpr qreal kColumnWidth = 260, kRowHeight = 40;

// A connection line; its tooltip is the connection's media type.
class ConnectionItem : public QGraphicsLineItem {
 public:
  ConnectionItem(GraphScene* scene, const PinItem* from, const PinItem* to, const std::string& mediaType)
      : QGraphicsLineItem(QLineF(from->Anchor(), to->Anchor())), scene_(scene), from_(from) {
    setPen(QPen(Qt::darkBlue, 2));
    setToolTip(QString::fromStdString(mediaType));
    // Below the default level of 0, so boxes and their pins cover the line and get the mouse
    // first.
    setZValue(-1);
  }

 protected:
  void contextMenuEvent(QGraphicsSceneContextMenuEvent* event) override {
    if (scene_->OnConnectionMenu) scene_->OnConnectionMenu(from_->Owner()->Index(), from_->Index(), event->screenPos());
  }

 private:
  GraphScene* scene_;
  const PinItem* from_;
};

}  // namespace

GraphScene::GraphScene(QObject* parent) : QGraphicsScene(parent) { setBackgroundBrush(QColor(0xF4, 0xF4, 0xF0)); }

void GraphScene::Show(std::vector<FilterView> model) {
  // Positions must be saved before clear() deletes the boxes and before model_ is replaced, since
  // the indexes refer to the old model. Entries are not removed, so a filter that vanishes and
  // later returns under the same name gets its old place back.
  for (const FilterItem* item : filters_) places_[model_[item->Index()].name] = item->pos();
  clear();
  // The pointers dangle after clear(), which deletes the items the scene owns.
  filters_.clear();
  model_ = std::move(model);
  // Columns: a filter goes one column right of the filters that feed it.
  std::map<std::string, int> column;
  // Repeated passes push each peer at least one column past its feeder, whatever order the filters
  // come in: a chain A, B, C ends in columns 0, 1, 2. A loop in the graph cannot run on, because
  // the passes are limited to the number of filters and a column stays below that number. Names
  // not seen before start at column 0.
  for (size_t pass = 0; pass < model_.size(); ++pass)
    for (const FilterView& f : model_)
      for (const PinView& p : f.pins)
        if (p.output && !p.peerFilter.empty() && column[p.peerFilter] < column[f.name] + 1 &&
            column[f.name] + 1 < int(model_.size()))
          column[p.peerFilter] = column[f.name] + 1;
  std::vector<FilterItem*> unplaced;
  for (size_t i = 0; i < model_.size(); ++i) {
    auto* item = new FilterItem(this, int(i), model_[i]);
    addItem(item);
    filters_.push_back(item);
    if (auto place = places_.find(model_[i].name); place != places_.end())
      item->setPos(place->second);
    else
      unplaced.push_back(item);
  }
  // A new filter goes in its column below every box that would overlap it.
  for (size_t n = 0; n < unplaced.size(); ++n) {
    FilterItem* item = unplaced[n];
    const qreal x = column[model_[item->Index()].name] * kColumnWidth;
    qreal y = 0;
    for (const FilterItem* other : filters_) {
      // Boxes from position n of unplaced onwards have no real position yet, so they must not push
      // this one down; those placed in earlier rounds do count.
      if (other == item || std::find(unplaced.begin() + n, unplaced.end(), other) != unplaced.end()) continue;
      const QRectF box = other->sceneBoundingRect();
      // Only boxes that share some of the new box's width matter. With a box of one pin row (48
      // high) at the top of the column, the next one lands a little over 88 down.
      if (box.right() > x && box.left() < x + item->rect().width()) y = std::max(y, box.bottom() + kRowHeight);
    }
    item->setPos(x, y);
  }
  // Lines come after all boxes are placed, because a ConnectionItem reads the two anchors once, in
  // its constructor.
  for (const FilterItem* item : filters_)
    for (const PinItem* pin : item->Pins()) {
      const PinView& view = model_[item->Index()].pins[pin->Index()];
      // A connection appears in the model at both of its pins; starting from outputs only draws it
      // once.
      if (!view.output || view.peerFilter.empty()) continue;
      // A peer that the model does not contain, such as one whose filter is named "?", gets no
      // line.
      if (const PinItem* peer = PinNamed(view.peerFilter, view.peerPin))
        addItem(new ConnectionItem(this, pin, peer, view.mediaType));
    }
  setSceneRect(itemsBoundingRect().adjusted(-40, -40, 40, 40));
}

// With duplicate names the first box in model order wins.
FilterItem* GraphScene::FilterNamed(const std::string& name) const {
  for (FilterItem* item : filters_)
    if (model_[item->Index()].name == name) return item;
  return nullptr;
}

PinItem* GraphScene::PinNamed(const std::string& filter, const std::string& pin) const {
  const FilterItem* item = FilterNamed(filter);
  if (!item) return nullptr;
  for (PinItem* p : item->Pins())
    if (model_[item->Index()].pins[p->Index()].name == pin) return p;
  return nullptr;
}

std::vector<int> GraphScene::SelectedFilters() const {
  std::vector<int> selected;
  for (const FilterItem* item : filters_)
    if (item->isSelected()) selected.push_back(item->Index());
  return selected;
}

// Expects the output pin as from and the input pin as to; mouseReleaseEvent puts them in that
// order.
void GraphScene::Linked(const PinItem* from, const PinItem* to, bool intelligent) const {
  if (OnLink) OnLink(from->Owner()->Index(), from->Index(), to->Owner()->Index(), to->Index(), intelligent);
}

FilterItem::FilterItem(GraphScene* scene, int index, const FilterView& view) : scene_(scene), index_(index) {
  setFlags(ItemIsMovable | ItemIsSelectable);
  setBrush(QColor(0xDD, 0xE6, 0xF4));
  setPen(QPen(Qt::black, 1));
  auto* title = new QGraphicsSimpleTextItem(QString::fromStdString(view.name), this);
  QFont bold = title->font();
  bold.setBold(true);
  title->setFont(bold);
  title->setPos(8, 4);
  setToolTip(QString::fromStdString(view.clsid));
  int inputs = 0, outputs = 0;
  for (const PinView& pin : view.pins) (pin.output ? outputs : inputs)++;
  // Wide enough for the title and an input and an output name side by side.
  const QFontMetrics metrics(title->font());
  qreal widest = 0;
  for (const PinView& pin : view.pins) widest = std::max<qreal>(widest, metrics.horizontalAdvance(QString::fromStdString(pin.name)));
  // The 40 leaves room for the handles and a gap between the names. With a widest pin name of 60
  // and a title of 100, the candidates are 150, 116 and 160, so the box is 160 wide.
  const qreal width = std::max({kMinWidth, qreal(metrics.horizontalAdvance(title->text())) + 16, 2 * widest + 40});
  // Inputs and outputs share rows, so the larger count sets the height: two inputs and one output
  // give 24 + 36 + 6 = 66. A filter without pins still gets one row.
  setRect(0, 0, width, kTitleHeight + std::max(1, std::max(inputs, outputs)) * kPinHeight + 6);
  int in = 0, out = 0;
  for (size_t i = 0; i < view.pins.size(); ++i) {
    auto* pin = new PinItem(scene, this, int(i), view.pins[i]);
    // Rows are counted separately for each side, while the pin keeps i, its index in the model,
    // which the callbacks report.
    const int row = view.pins[i].output ? out++ : in++;
    const qreal y = kTitleHeight + row * kPinHeight;
    // Half the handle sticks out of the box, so its centre, where lines meet it, lies on the edge
    // horizontally.
    pin->setPos(view.pins[i].output ? width - kPinWidth / 2 : -kPinWidth / 2, y);
    auto* label = new QGraphicsSimpleTextItem(QString::fromStdString(view.pins[i].name), this);
    const qreal labelWidth = label->boundingRect().width();
    label->setPos(view.pins[i].output ? width - kPinWidth / 2 - 4 - labelWidth : kPinWidth / 2 + 4, y);
    pins_.push_back(pin);
  }
}

void FilterItem::contextMenuEvent(QGraphicsSceneContextMenuEvent* event) {
  if (scene_->OnFilterMenu) scene_->OnFilterMenu(index_, event->screenPos());
}

// The handle is 4 shorter than its row, which keeps neighbours apart. The fill shows the state at
// construction: white for unconnected, blue for connected.
PinItem::PinItem(GraphScene* scene, FilterItem* owner, int index, const PinView& view)
    : QGraphicsRectItem(0, 0, kPinWidth, kPinHeight - 4, owner),
      scene_(scene),
      owner_(owner),
      index_(index),
      output_(view.output) {
  setBrush(view.peerFilter.empty() ? QColor(Qt::white) : QColor(0x30, 0x60, 0xC0));
  setToolTip(QString::fromStdString(view.name + (view.output ? " (output)" : " (input)")));
  setCursor(QCursor(Qt::CrossCursor));
}

QPointF PinItem::Anchor() const { return mapToScene(rect().center()); }

void PinItem::mousePressEvent(QGraphicsSceneMouseEvent* event) {
  // Other buttons are left to the items beneath.
  if (event->button() != Qt::LeftButton) {
    event->ignore();
    return;
  }
  drag_ = new QGraphicsLineItem(QLineF(Anchor(), event->scenePos()));
  drag_->setPen(QPen(Qt::darkGray, 1, Qt::DashLine));
  scene_->addItem(drag_);
  // Accepting makes this pin the mouse grabber, so the moves and the release arrive here and the
  // movable box stays put.
  event->accept();
}

void PinItem::mouseMoveEvent(QGraphicsSceneMouseEvent* event) {
  if (drag_) drag_->setLine(QLineF(Anchor(), event->scenePos()));
}

void PinItem::mouseReleaseEvent(QGraphicsSceneMouseEvent* event) {
  if (!drag_) return;
  // Deleting the line also takes it out of the scene; the null pointer marks that no drag is
  // running.
  delete drag_;
  drag_ = nullptr;
  const PinItem* target = nullptr;
  // items() lists the topmost first, so the first other pin under the cursor is the target; boxes,
  // labels and lines fail the cast. The drag may start at either end, as the output pin is passed
  // first, but two pins of the same direction make no link.
  for (QGraphicsItem* item : scene_->items(event->scenePos()))
    if (auto* pin = dynamic_cast<PinItem*>(item); pin && pin != this) {
      target = pin;
      break;
    }
  // The scene may be rebuilt by the callback: this item must not be touched after it.
  if (target && target->output_ != output_)
    scene_->Linked(output_ ? this : target, output_ ? target : this, event->modifiers() & Qt::ControlModifier);
}

void PinItem::contextMenuEvent(QGraphicsSceneContextMenuEvent* event) {
  if (scene_->OnPinMenu) scene_->OnPinMenu(owner_->Index(), index_, event->screenPos());
}

}  // namespace kinetra::graphedit
