// The editor's canvas: a box per filter with its name, input pins on the left edge and
// output pins on the right, and a line per connection whose tooltip is the connection's
// media type. Dragging from one pin to another asks for a connection (intelligent with
// Ctrl held); right clicks on filters, pins and lines ask for their menus. The scene only
// shows a model (GraphModel.h) and reports the user's wishes through its callbacks; the
// editor changes the graph and shows the new model. UI thread.
#pragma once

#include <QGraphicsRectItem>
#include <QGraphicsScene>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "GraphModel.h"

namespace kinetra::graphedit {

class FilterItem;
class PinItem;

class GraphScene : public QGraphicsScene {
 public:
  explicit GraphScene(QObject* parent);

  // Shows model in place of what was shown. Filters keep the place they had under their
  // name; new ones go to the column after the filters upstream of them.
  void Show(std::vector<FilterView> model);
  const std::vector<FilterView>& Model() const { return model_; }

  // The box of a filter and a pin's handle by name; null when not shown.
  FilterItem* FilterNamed(const std::string& name) const;
  PinItem* PinNamed(const std::string& filter, const std::string& pin) const;
  // The filters selected on the canvas, by model index.
  std::vector<int> SelectedFilters() const;

  // Pins are indexes into the model: (filter, pin).
  std::function<void(int filter, int pin, int otherFilter, int otherPin, bool intelligent)> OnLink;
  std::function<void(int filter, QPoint screen)> OnFilterMenu;
  std::function<void(int filter, int pin, QPoint screen)> OnPinMenu;
  // A connection is named by its output pin.
  std::function<void(int filter, int pin, QPoint screen)> OnConnectionMenu;

 private:
  friend class PinItem;
  void Linked(const PinItem* from, const PinItem* to, bool intelligent) const;

  std::vector<FilterView> model_;
  std::vector<FilterItem*> filters_;
  std::map<std::string, QPointF> places_;
};

class FilterItem : public QGraphicsRectItem {
 public:
  FilterItem(GraphScene* scene, int index, const FilterView& view);
  int Index() const { return index_; }
  const std::vector<PinItem*>& Pins() const { return pins_; }

 protected:
  void contextMenuEvent(QGraphicsSceneContextMenuEvent* event) override;

 private:
  GraphScene* scene_;
  int index_;
  std::vector<PinItem*> pins_;
};

class PinItem : public QGraphicsRectItem {
 public:
  PinItem(GraphScene* scene, FilterItem* owner, int index, const PinView& view);
  FilterItem* Owner() const { return owner_; }
  int Index() const { return index_; }
  bool Output() const { return output_; }
  // Where connection lines meet the pin, in scene coordinates.
  QPointF Anchor() const;

 protected:
  void mousePressEvent(QGraphicsSceneMouseEvent* event) override;
  void mouseMoveEvent(QGraphicsSceneMouseEvent* event) override;
  void mouseReleaseEvent(QGraphicsSceneMouseEvent* event) override;
  void contextMenuEvent(QGraphicsSceneContextMenuEvent* event) override;

 private:
  GraphScene* scene_;
  FilterItem* owner_;
  int index_;
  bool output_;
  QGraphicsLineItem* drag_ = nullptr;  // the line drawn while dragging
};

}  // namespace kinetra::graphedit
