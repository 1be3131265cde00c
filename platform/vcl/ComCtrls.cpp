/*
 * Implements a track bar, a tree view and a tabbed page control that paint themselves and turn
 * mouse and keyboard input into changes of position, selection or page. Most setters store the
 * value first, then ask for a repaint and run the event, so a handler reads the new state. The
 * tree's nodes are owned by their parent's child list or the root list, while the view keeps plain
 * pointers to the selected and hot node, which must be cleared before a node is freed. Sheets and
 * page control point at each other, and TTabSheet::SetParent is where the two sides are joined and
 * parted.
 */
#include "vcl/ComCtrls.h"

#include <algorithm>
#include <functional>

#include "vcl/Consts.h"
#include "vcl/StdCtrls.h"

namespace {
constexpr int kThumb = 10;  // thumb thickness along the bar
// Half the thumb plus 2 pixels, 10 / 2 + 2 = 7, so the thumb stays inside the control at both ends
// of its travel.
constexpr int kMargin = kThumb / 2 + 2;
}  // namespace

TTrackBar::TTrackBar(TComponent* owner) : TCustomControl(owner) {
  SetBounds(0, 0, 150, 45);
  SetTabStop(true);
  SetColor(clBtnFace);
}

void TTrackBar::Published(TPropertyTable<TTrackBar>& t) {
  t.Integer("Max", &TTrackBar::GetMax, &TTrackBar::SetMax, 10);
  t.Integer("Min", &TTrackBar::GetMin, &TTrackBar::SetMin, 0);
  t.Enum("Orientation", &TTrackBar::GetOrientation, &TTrackBar::SetOrientation, trHorizontal);
  t.Integer("Frequency", &TTrackBar::GetFrequency, &TTrackBar::SetFrequency, 1);
  t.Integer("LineSize", &TTrackBar::GetLineSize, &TTrackBar::SetLineSize, 1);
  t.Integer("PageSize", &TTrackBar::GetPageSize, &TTrackBar::SetPageSize, 2);
  // Stands after Max and Min because SetPosition clamps to the range in force: 50 applied while
  // Max is still 10 would become 10.
  t.Integer("Position", &TTrackBar::GetPosition, &TTrackBar::SetPosition, 0);
  t.Event("OnChange", &TTrackBar::OnChange);
}

void TTrackBar::Clamp() {
  // Brings the position back into a range that has just changed. With Position 8, SetMax(5) moves
  // it to 5 and runs OnChange once; SetMax(9) leaves it at 8 and only repaints, as the marks have
  // moved.
  int p = std::clamp(position_, min_, max_);
  if (p != position_) {
    position_ = p;
    Changed();
  }
  Invalidate();
}

void TTrackBar::SetMin(int value) {
  min_ = value;
  // Pushes the other limit along so that min_ <= max_ holds, which std::clamp requires. With the
  // range 0 to 10, SetMin(20) gives 20 to 20.
  if (max_ < min_) max_ = min_;
  Clamp();
}

void TTrackBar::SetMax(int value) {
  max_ = value;
  if (min_ > max_) min_ = max_;
  Clamp();
}

void TTrackBar::SetPosition(int value) {
  value = std::clamp(value, min_, max_);
  // Compared after clamping, so dragging or pressing keys beyond an end runs no further OnChange.
  if (value == position_) return;
  position_ = value;
  Invalidate();
  Changed();
}

void TTrackBar::SetFrequency(int value) {
  frequency_ = value;
  Invalidate();
}

void TTrackBar::SetOrientation(TTrackBarOrientation value) {
  orientation_ = value;
  Invalidate();
}

void TTrackBar::Changed() {
  if (OnChange) OnChange(this);
}

int TTrackBar::TrackStart() const { return kMargin; }

int TTrackBar::TrackLength() const {
  int along = orientation_ == trHorizontal ? GetWidth() : GetHeight();
  // At least 1, because PositionAt divides by it, even when the control is smaller than its two
  // margins.
  return std::max(along - 2 * kMargin, 1);
}

// Turns a pixel into the nearest position by adding half the track length before dividing. At
// width 150 the track is 150 - 14 = 136 long. With the range 0 to 10, x = 82 gives 75 along the
// track, and (750 + 68) / 136 = 6. The sums are 64-bit because the range times the length can
// exceed an int.
int TTrackBar::PositionAt(int x, int y) const {
  int along = (orientation_ == trHorizontal ? x : y) - TrackStart();
  int64_t range = static_cast<int64_t>(max_) - min_;
  int64_t p = min_ + (static_cast<int64_t>(std::clamp(along, 0, TrackLength())) * range + TrackLength() / 2) /
                         TrackLength();
  return static_cast<int>(std::clamp<int64_t>(p, min_, max_));
}

void TTrackBar::Paint() {
  TCanvas* c = GetCanvas();
  const bool horizontal = orientation_ == trHorizontal;
  const int across = horizontal ? GetHeight() : GetWidth();
  const int mid = across / 2;
  // At least 1, so that offset does not divide by zero when Min equals Max; the thumb then sits at
  // the start of the track.
  const int64_t range = std::max<int64_t>(static_cast<int64_t>(max_) - min_, 1);
  auto offset = [&](int64_t value) {
    return TrackStart() + static_cast<int>((value - min_) * TrackLength() / range);
  };
  // Takes coordinates along and across the bar and swaps them for a vertical one, so the drawing
  // below is written once for both orientations.
  auto rect = [&](int a0, int c0, int a1, int c1) {
    return horizontal ? RECT{a0, c0, a1, c1} : RECT{c0, a0, c1, a1};
  };
  // Channel.
  c->BrushColor = clBtnShadow;
  c->FillRect(rect(TrackStart(), mid - 2, TrackStart() + TrackLength(), mid + 2));
  // Tick marks every Frequency steps, and at both ends.
  c->BrushColor = clWindowText;
  // Steps are left out when there would be more of them than pixels, and a Frequency of 0 or less
  // draws none. The 64-bit counter can step past max_ without wrapping.
  if (frequency_ > 0 && (max_ - min_) / frequency_ <= TrackLength())
    for (int64_t v = min_; v <= max_; v += frequency_) {
      int a = offset(v);
      c->FillRect(rect(a, across - 6, a + 1, across - 2));
    }
  // Drawn on its own because the steps may miss the end: 0 to 10 with Frequency 3 marks 0, 3, 6
  // and 9, and this adds 10.
  int end = offset(max_);
  c->FillRect(rect(end, across - 6, end + 1, across - 2));
  // Thumb.
  int t = offset(position_);
  c->BrushColor = GetEnabled() ? clHighlight : clBtnShadow;
  c->PenColor = clWindowText;
  RECT thumb = rect(t - kThumb / 2, mid - 8, t + kThumb / 2, mid + 8);
  c->Rectangle(thumb.left, thumb.top, thumb.right, thumb.bottom);
}

void TTrackBar::MouseDown(TMouseButton button, TShiftState shift, int x, int y) {
  TCustomControl::MouseDown(button, shift, x, y);
  if (button == mbLeft && GetEnabled()) {
    // Stays set until the left button is released. Pressing anywhere on the bar moves the thumb
    // there at once, and the drag goes on from that point.
    dragging_ = true;
    SetPosition(PositionAt(x, y));
  }
}

void TTrackBar::MouseMove(TShiftState shift, int x, int y) {
  TCustomControl::MouseMove(shift, x, y);
  if (dragging_) SetPosition(PositionAt(x, y));
}

void TTrackBar::MouseUp(TMouseButton button, TShiftState shift, int x, int y) {
  if (button == mbLeft && dragging_) {
    // Cleared before the last SetPosition, so an OnChange handler run from it finds the drag
    // already over.
    dragging_ = false;
    SetPosition(PositionAt(x, y));
  }
  TCustomControl::MouseUp(button, shift, x, y);
}

void TTrackBar::KeyDown(WORD& key, TShiftState shift) {
  // The inherited handler comes first and takes key by reference; if it sets key to 0, the switch
  // falls to default and the position stays.
  TCustomControl::KeyDown(key, shift);
  switch (key) {
    case VK_LEFT: case VK_UP: SetPosition(position_ - lineSize_); break;
    case VK_RIGHT: case VK_DOWN: SetPosition(position_ + lineSize_); break;
    case VK_PRIOR: SetPosition(position_ - pageSize_); break;
    case VK_NEXT: SetPosition(position_ + pageSize_); break;
    case VK_HOME: SetPosition(min_); break;
    case VK_END: SetPosition(max_); break;
    default: return;
  }
  // Marks the key as used, also when the position was already at its limit.
  key = 0;
}

// --- TTreeNode --------------------------------------------------------------------

namespace {
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
bool LessText(const std::string& a, const std::string& b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    // Compared as unsigned bytes, so bytes from 0x80 up sort after ASCII whether or not char is
    // signed. Only A to Z are folded, independent of the locale.
    return static_cast<unsigned char>(Lower(x)) < static_cast<unsigned char>(Lower(y));
  });
}
void SortNodes(std::vector<std::unique_ptr<TTreeNode>>& nodes) {
  // Stable, so nodes whose texts differ only in case keep their order. Sorting moves the owning
  // pointers and not the nodes, so the view's selected and hot pointers stay valid.
  std::stable_sort(nodes.begin(), nodes.end(), [](const auto& a, const auto& b) {
    return LessText(a->GetText(), b->GetText());
  });
}
constexpr int kTextHeight = 14;
}  // namespace

TTreeNode::TTreeNode(TTreeNodes* owner, TTreeNode* parent, const std::string& text, void* data)
    : owner_(owner), parent_(parent), text_(text), data_(data) {}

TTreeNode::~TTreeNode() = default;

TTreeView* TTreeNode::GetTreeView() const { return owner_->GetOwner(); }

void TTreeNode::SetText(const std::string& text) {
  text_ = text;
  // A repaint is enough here: the text changes neither the set of rows nor their order, and the
  // siblings are not sorted again.
  GetTreeView()->Invalidate();
}

int TTreeNode::GetLevel() const {
  int level = 0;
  for (TTreeNode* p = parent_; p; p = p->parent_) ++level;
  return level;
}

int TTreeNode::GetIndex() const {
  const auto& siblings = owner_->SiblingsOf(parent_);
  for (size_t i = 0; i < siblings.size(); ++i)
    if (siblings[i].get() == this) return static_cast<int>(i);
  return -1;
}

TTreeNode* TTreeNode::GetItem(int index) const {
  if (index < 0 || index >= GetCount()) throw EListError(Format(SListIndexError, index));
  return children_[static_cast<size_t>(index)].get();
}

TTreeNode* TTreeNode::GetNextSibling() const {
  const auto& siblings = owner_->SiblingsOf(parent_);
  int i = GetIndex();
  return i + 1 < static_cast<int>(siblings.size()) ? siblings[static_cast<size_t>(i) + 1].get() : nullptr;
}

TTreeNode* TTreeNode::GetPrevSibling() const {
  int i = GetIndex();
  return i > 0 ? owner_->SiblingsOf(parent_)[static_cast<size_t>(i) - 1].get() : nullptr;
}

void TTreeNode::SetExpanded(bool value) {
  if (value == expanded_) return;
  TTreeView* view = GetTreeView();
  // Done before the node closes. A selected node under a closed one would be missing from Rows,
  // where KeyDown looks for it. The search starts at the selection's parent, so collapsing the
  // selected node itself leaves the selection alone.
  if (!value) {
    // A selection inside the collapsed part moves up to this node.
    for (TTreeNode* p = view->selected_ ? view->selected_->parent_ : nullptr; p; p = p->parent_)
      if (p == this) {
        view->SetSelected(this);
        break;
      }
  }
  expanded_ = value;
  view->NodesChanged();
  const TTVChangedEvent& event = value ? view->OnExpanded : view->OnCollapsed;
  if (event) event(view, this);
}

void TTreeNode::Expand(bool recurse) {
  // This node opens before its children, so OnExpanded runs from the top down; Collapse goes the
  // other way, children first.
  SetExpanded(true);
  if (recurse)
    for (auto& c : children_) c->Expand(true);
}

void TTreeNode::Collapse(bool recurse) {
  if (recurse)
    for (auto& c : children_) c->Collapse(true);
  SetExpanded(false);
}

bool TTreeNode::GetSelected() const { return GetTreeView()->selected_ == this; }

void TTreeNode::SetSelected(bool value) {
  TTreeView* view = GetTreeView();
  if (value)
    view->SetSelected(this);
  else if (view->selected_ == this)
    view->SetSelected(nullptr);
}

// Tells whether all the ancestors are open; the node may still be scrolled out of view.
bool TTreeNode::IsVisible() const {
  for (TTreeNode* p = parent_; p; p = p->parent_)
    if (!p->expanded_) return false;
  return true;
}

void TTreeNode::AlphaSort(bool recurse) {
  SortNodes(children_);
  if (recurse)
    for (auto& c : children_) c->AlphaSort(true);
  // A recursive sort comes here once for each node it visits; between BeginUpdate and EndUpdate
  // these calls do nothing.
  GetTreeView()->NodesChanged();
}

void TTreeNode::Delete() {
  // Kept in a local because this node is destroyed below, after which none of its members may be
  // read.
  TTreeNodes* owner = owner_;
  owner->Removing(this);
  auto& siblings = owner->SiblingsOf(parent_);
  auto it = std::find_if(siblings.begin(), siblings.end(), [this](const auto& n) { return n.get() == this; });
  // Holds the node while its emptied slot is erased, so that it and its whole subtree are
  // destroyed after the sibling list is in order again.
  std::unique_ptr<TTreeNode> self = std::move(*it);
  siblings.erase(it);
  self.reset();
  owner->GetOwner()->NodesChanged();
}

// --- TTreeNodes -------------------------------------------------------------------

TTreeNodes::~TTreeNodes() = default;

TTreeNode* TTreeNodes::AddChildObject(TTreeNode* parent, const std::string& text, void* data) {
  auto& siblings = SiblingsOf(parent);
  siblings.push_back(std::make_unique<TTreeNode>(this, parent, text, data));
  // The list holds unique_ptrs, so this address stays good while the list grows, until the node is
  // deleted.
  TTreeNode* node = siblings.back().get();
  owner_->NodesChanged();
  return node;
}

TTreeNode* TTreeNodes::AddObject(TTreeNode* sibling, const std::string& text, void* data) {
  return AddChildObject(sibling ? sibling->GetParent() : nullptr, text, data);
}

void TTreeNodes::Removing(TTreeNode* node) {
  // Climbs from the hot node to its root, so it is also dropped when it lies anywhere below the
  // node being removed. The selection is handled the same way, but after this, because clearing it
  // runs OnChange.
  for (TTreeNode* h = owner_->hot_; h; h = h->GetParent())
    if (h == node) owner_->hot_ = nullptr;
  for (TTreeNode* s = owner_->selected_; s; s = s->GetParent())
    if (s == node) {
      owner_->SetSelected(nullptr);
      return;
    }
}

void TTreeNodes::Clear() {
  if (roots_.empty()) return;
  // Both pointers are dropped before the nodes are freed. An empty tree returned above, so
  // clearing it twice runs no second OnChange or repaint.
  owner_->SetSelected(nullptr);
  owner_->hot_ = nullptr;
  roots_.clear();
  owner_->NodesChanged();
}

int TTreeNodes::GetCount() const {
  int count = 0;
  std::function<void(const std::vector<std::unique_ptr<TTreeNode>>&)> walk = [&](const auto& nodes) {
    for (const auto& n : nodes) {
      ++count;
      walk(n->children_);
    }
  };
  walk(roots_);
  return count;
}

// The index counts nodes depth first, each parent before its children, whether open or closed. For
// roots A and B where A has children A1 and A2, index 3 is B. Each call walks from the start, so
// fetching all nodes by index takes time that grows with the square of their number.
TTreeNode* TTreeNodes::GetItem(int index) const {
  int at = 0;
  TTreeNode* found = nullptr;
  std::function<void(const std::vector<std::unique_ptr<TTreeNode>>&)> walk = [&](const auto& nodes) {
    for (const auto& n : nodes) {
      // Lets the outer levels of the walk stop too once an inner one has found the node.
      if (found) return;
      if (at++ == index) {
        found = n.get();
        return;
      }
      walk(n->children_);
    }
  };
  if (index >= 0) walk(roots_);
  if (!found) throw EListError(Format(SListIndexError, index));
  return found;
}

void TTreeNodes::AlphaSort(bool recurse) {
  SortNodes(roots_);
  if (recurse)
    for (auto& n : roots_) n->AlphaSort(true);
  owner_->NodesChanged();
}

void TTreeNodes::BeginUpdate() { ++updates_; }

void TTreeNodes::EndUpdate() {
  // Calls may nest: only the outermost one refreshes the view, and an EndUpdate without its
  // BeginUpdate is ignored.
  if (updates_ > 0 && --updates_ == 0) owner_->NodesChanged();
}

// --- TTreeView --------------------------------------------------------------------

TTreeView::TTreeView(TComponent* owner) : TCustomControl(owner), items_(this) {
  SetBounds(0, 0, 121, 97);
  SetTabStop(true);
  SetColor(clWindow);
}

void TTreeView::Published(TPropertyTable<TTreeView>& t) {
  t.Bool("TabStop", &TTreeView::GetTabStop, &TTreeView::SetTabStop, true);
  t.Bool("HideSelection", &TTreeView::GetHideSelection, &TTreeView::SetHideSelection, true);
  t.Bool("HotTrack", &TTreeView::GetHotTrack, &TTreeView::SetHotTrack, false);
  t.Integer("Indent", &TTreeView::GetIndent, &TTreeView::SetIndent, 19);
  t.Bool("ReadOnly", &TTreeView::GetReadOnly, &TTreeView::SetReadOnly, false);
  t.Event("OnChange", &TTreeView::OnChange);
  t.Event("OnCollapsed", &TTreeView::OnCollapsed);
  t.Event("OnCustomDrawItem", &TTreeView::OnCustomDrawItem);
  t.Event("OnExpanded", &TTreeView::OnExpanded);
}

void TTreeView::SetHideSelection(bool value) {
  hideSelection_ = value;
  Invalidate();
}

void TTreeView::SetIndent(int value) {
  // Kept at 1 or more, since the band of this width in front of a node's text is where a click
  // opens or closes it.
  if (value < 1) return;
  indent_ = value;
  Invalidate();
}

// Lists the nodes under open parents from top to bottom. A place in this list is the row number
// that topRow_, painting and hit testing count in. It is built anew on each call, so callers take
// it once and keep it while they work.
std::vector<TTreeNode*> TTreeView::Rows() const {
  std::vector<TTreeNode*> rows;
  std::function<void(const std::vector<std::unique_ptr<TTreeNode>>&)> walk = [&](const auto& nodes) {
    for (const auto& n : nodes) {
      rows.push_back(n.get());
      if (n->expanded_) walk(n->children_);
    }
  };
  walk(items_.roots_);
  return rows;
}

void TTreeView::NodesChanged() {
  if (items_.updates_ > 0) return;
  const int rows = static_cast<int>(Rows().size());
  // Keeps the top row on an existing row after nodes go away: with topRow_ 10 and 3 rows left it
  // becomes 2, and with none it is 0.
  topRow_ = std::clamp(topRow_, 0, std::max(rows - 1, 0));
  Invalidate();
}

void TTreeView::Change(TTreeNode* node) {
  if (OnChange) OnChange(this, node);
}

void TTreeView::SetSelected(TTreeNode* node) {
  if (node == selected_) return;
  // Stored before the event so that a handler reads the new selection. Code that selects a node
  // runs OnChange just as a click does.
  selected_ = node;
  if (node) MakeVisible(node);
  Invalidate();
  Change(node);
}

void TTreeView::MakeVisible(TTreeNode* node) {
  // Sets the flags directly instead of through SetExpanded, so opening the way to a node runs no
  // OnExpanded.
  for (TTreeNode* p = node->GetParent(); p; p = p->GetParent()) p->expanded_ = true;
  const std::vector<TTreeNode*> rows = Rows();
  const int row = static_cast<int>(std::find(rows.begin(), rows.end(), node) - rows.begin());
  // Counts the rows that fit whole. With 5 shown and the top row at 0, row 7 moves the top to 7 -
  // 5 + 1 = 3, which makes it the last whole row. A row already in view does not scroll the list.
  const int shown = std::max(GetHeight() / RowHeight, 1);
  if (row < topRow_) topRow_ = row;
  if (row >= topRow_ + shown) topRow_ = row - shown + 1;
}

void TTreeView::SetTopRow(int row) {
  row = std::clamp(row, 0, std::max(static_cast<int>(Rows().size()) - 1, 0));
  if (row == topRow_) return;
  topRow_ = row;
  Invalidate();
}

void TTreeView::WndProc(TMessage& m) {
  if (m.Msg != WM_MOUSEWHEEL) {
    TCustomControl::WndProc(m);
    return;
  }
  // One wheel notch is WHEEL_DELTA and moves three rows. Turning the wheel away from the user
  // gives a positive delta, which lowers the top row and so scrolls up.
  SetTopRow(topRow_ - GET_WHEEL_DELTA_WPARAM(m.WParam) * 3 / WHEEL_DELTA);
  m.Result = 0;
}

void TTreeView::MouseMove(TShiftState shift, int x, int y) {
  TCustomControl::MouseMove(shift, x, y);
  if (!hotTrack_) return;
  TTreeNode* node = GetNodeAt(x, y);
  // Repaints only when the pointer crosses to another node, not at each move within a row.
  if (node == hot_) return;
  hot_ = node;
  Invalidate();
}

RECT TTreeView::NodeRect(TTreeNode* node) {
  const std::vector<TTreeNode*> rows = Rows();
  auto it = std::find(rows.begin(), rows.end(), node);
  // A node under a closed parent has no row and gets an empty rectangle. One scrolled off the top
  // gets a negative y: row 1 with the top row at 3 starts two row heights above the control.
  if (it == rows.end()) return RECT{};
  const int y = static_cast<int>(it - rows.begin() - topRow_) * RowHeight;
  return RECT{0, y, GetWidth(), y + RowHeight};
}

TTreeNode* TTreeView::GetNodeAt(int x, int y) {
  if (x < 0 || y < 0 || x >= GetWidth() || y >= GetHeight()) return nullptr;
  const std::vector<TTreeNode*> rows = Rows();
  const size_t row = static_cast<size_t>(topRow_ + y / RowHeight);
  // The space below the last row belongs to no node.
  return row < rows.size() ? rows[row] : nullptr;
}

void TTreeView::Paint() {
  TCanvas* c = GetCanvas();
  const std::vector<TTreeNode*> rows = Rows();
  const bool focused = Focused();
  // Starts at the top row and goes on while a row begins inside the control, so one cut off at the
  // bottom is painted too.
  for (size_t row = static_cast<size_t>(topRow_), y = 0; row < rows.size() && static_cast<int>(y) < GetHeight();
       ++row, y += RowHeight) {
    TTreeNode* node = rows[row];
    const int top = static_cast<int>(y);
    const int x = node->GetLevel() * indent_;
    if (node->HasChildren()) {  // the [+]/[-] box
      // Centres a box of 9 pixels in the indent: with an indent of 19 it starts (19 - 9) / 2 = 5
      // pixels in. The flat bar alone makes a minus; the upright one added for a closed node turns
      // it into a plus.
      const int bx = x + (indent_ - 9) / 2, by = top + (RowHeight - 9) / 2;
      c->BrushColor = clWindow;
      c->PenColor = clGray;
      c->Rectangle(bx, by, bx + 9, by + 9);
      c->BrushColor = clWindowText;
      c->FillRect(RECT{bx + 2, by + 4, bx + 7, by + 5});
      if (!node->GetExpanded()) c->FillRect(RECT{bx + 4, by + 2, bx + 5, by + 7});
    }
    TCustomDrawState state;
    // The highlight disappears without focus when HideSelection is set, but the state passed to
    // the handler still has cdsSelected, so custom drawing can tell the selected node.
    const bool selected = node == selected_ && (focused || !hideSelection_);
    if (node == selected_) state.Include(cdsSelected);
    if (focused) state.Include(cdsFocused);
    if (!GetEnabled()) state.Include(cdsDisabled);
    const bool hot = hotTrack_ && node == hot_;
    if (hot) state.Include(cdsHot);
    RECT text{x + indent_, top, GetWidth(), top + RowHeight};
    // Colours are set before the event, so a handler can change the font colour and leave the rest
    // to the default drawing.
    c->BrushColor = selected ? clHighlight : GetColor();
    c->FontColor = selected ? clWhite : !GetEnabled() ? clGray : hot ? clHighlight : clWindowText;
    bool defaultDraw = true;
    if (OnCustomDrawItem) OnCustomDrawItem(this, node, state, defaultDraw);
    if (!defaultDraw) continue;
    if (selected) {
      // The handler may have left another brush, so the highlight is set again, while its font
      // colour is kept for the text.
      TColor font = c->FontColor;
      c->BrushColor = clHighlight;
      c->FillRect(text);
      c->FontColor = font;
    }
    c->TextOut(text.left + 2, top + (RowHeight - kTextHeight) / 2, node->GetText());
  }
  c->BrushColor = clBtnShadow;
  c->FrameRect(GetClientRect());
}

void TTreeView::MouseDown(TMouseButton button, TShiftState shift, int x, int y) {
  if (button == mbLeft) {
    if (TTreeNode* node = GetNodeAt(x, y)) {
      const int level = node->GetLevel() * indent_;
      // The whole indent band of the node's level opens or closes it, not just the drawn box: at
      // level 2 with an indent of 19 that is x from 38 to 56. A click elsewhere in the row selects
      // the node.
      if (node->HasChildren() && x >= level && x < level + indent_)
        node->SetExpanded(!node->GetExpanded());
      else
        SetSelected(node);
    }
  }
  TCustomControl::MouseDown(button, shift, x, y);
}

void TTreeView::DblClick() {
  TCustomControl::DblClick();
  if (selected_ && selected_->HasChildren()) selected_->SetExpanded(!selected_->GetExpanded());
}

void TTreeView::KeyDown(WORD& key, TShiftState shift) {
  TCustomControl::KeyDown(key, shift);
  // Taken after the inherited handler, which may have changed the tree.
  const std::vector<TTreeNode*> rows = Rows();
  if (rows.empty()) return;
  // With nothing selected the row is -1, so both Up and Down select the first row: max(-2, 0) and
  // min(0, last) are 0.
  const int row = selected_ ? static_cast<int>(std::find(rows.begin(), rows.end(), selected_) - rows.begin()) : -1;
  const int last = static_cast<int>(rows.size()) - 1;
  switch (key) {
    case VK_UP: SetSelected(rows[static_cast<size_t>(std::max(row - 1, 0))]); break;
    case VK_DOWN: SetSelected(rows[static_cast<size_t>(std::min(row + 1, last))]); break;
    case VK_HOME: SetSelected(rows.front()); break;
    case VK_END: SetSelected(rows.back()); break;
    // Right first opens a closed node and, pressed again, goes to its first child. Left does the
    // reverse: it closes an open node, then goes to the parent.
    case VK_RIGHT:
      if (!selected_) SetSelected(rows.front());
      else if (selected_->HasChildren() && !selected_->GetExpanded()) selected_->SetExpanded(true);
      else if (selected_->HasChildren()) SetSelected(selected_->GetFirstChild());
      break;
    case VK_LEFT:
      if (!selected_) SetSelected(rows.front());
      else if (selected_->GetExpanded()) selected_->SetExpanded(false);
      else if (selected_->GetParent()) SetSelected(selected_->GetParent());
      break;
    default: return;
  }
  key = 0;
}

// --- TTabSheet --------------------------------------------------------------------

TTabSheet::TTabSheet(TComponent* owner) : TCustomControl(owner) {
  SetColor(clBtnFace);
  SetBounds(0, 0, 100, 100);
}

// Must happen here, while this is still a TTabSheet: once this destructor has ended, a virtual
// SetParent no longer reaches the override that takes the sheet out of its page control.
TTabSheet::~TTabSheet() { SetParent(nullptr); }

void TTabSheet::Published(TPropertyTable<TTabSheet>& t) {
  t.Integer("Color", &TTabSheet::GetColor, &TTabSheet::SetColor, clBtnFace);
  t.String("Caption", &TTabSheet::GetCaption, &TTabSheet::SetCaption);
  t.Bool("TabVisible", &TTabSheet::GetTabVisible, &TTabSheet::SetTabVisible, true);
  t.Event("OnShow", &TTabSheet::OnShow);
  t.Event("OnHide", &TTabSheet::OnHide);
}

void TTabSheet::SetCaption(const std::string& caption) {
  caption_ = caption;
  // A tab's width follows its caption, so a new caption also shifts the tabs to its right; the
  // whole control is repainted.
  if (pageControl_) pageControl_->Invalidate();
}

void TTabSheet::SetTabVisible(bool value) {
  // Affects the tab alone: the active page stays in view when its tab is hidden.
  tabVisible_ = value;
  if (pageControl_) pageControl_->Invalidate();
}

void TTabSheet::SetPageControl(TPageControl* control) { SetParent(control); }

int TTabSheet::GetPageIndex() const {
  // The index counts all pages, those with hidden tabs included; -1 means the sheet is in no page
  // control.
  if (!pageControl_) return -1;
  const auto& pages = pageControl_->pages_;
  return static_cast<int>(std::find(pages.begin(), pages.end(), this) - pages.begin());
}

void TTabSheet::SetParent(TWinControl* parent) {
  // The old page control lets go first, which clears pageControl_, and the new one takes the sheet
  // only after the inherited call has set the parent. Setting the same page control again changes
  // neither the page order nor the active page. A parent of another kind leaves the sheet without
  // a page control.
  if (pageControl_ && pageControl_ != parent) pageControl_->RemovePage(this);
  TCustomControl::SetParent(parent);
  if (auto* pc = dynamic_cast<TPageControl*>(parent); pc && pageControl_ != pc) pc->InsertPage(this);
}

// --- TPageControl -----------------------------------------------------------------

TPageControl::TPageControl(TComponent* owner) : TCustomControl(owner) {
  SetBounds(0, 0, 289, 193);
  SetTabStop(true);
  SetColor(clBtnFace);
}

TPageControl::~TPageControl() {
  // Sheets may be destroyed after this control; with the pointer cleared, their SetParent does not
  // call RemovePage on it.
  for (TTabSheet* p : pages_) p->pageControl_ = nullptr;
}

void TPageControl::Published(TPropertyTable<TPageControl>& t) {
  t.Integer("Color", &TPageControl::GetColor, &TPageControl::SetColor, clBtnFace);
  t.Bool("TabStop", &TPageControl::GetTabStop, &TPageControl::SetTabStop, true);
  t.Component("ActivePage", &TPageControl::GetActivePage, &TPageControl::SetActivePage);
  t.Event("OnChange", &TPageControl::OnChange);
  t.Event("OnChanging", &TPageControl::OnChanging);
}

TTabSheet* TPageControl::GetPage(int index) const {
  if (index < 0 || index >= GetPageCount()) throw EListError(Format(SListIndexError, index));
  return pages_[static_cast<size_t>(index)];
}

RECT TPageControl::DisplayRect() const {
  // The area below the tabs, 2 pixels in from each edge: at width 289 it runs from 2 to 287. The
  // limits keep right and bottom from falling below left and top, so a tiny control gives an empty
  // area and not a negative size.
  return RECT{2, TabHeight + 2, std::max(GetWidth() - 2, 2), std::max(GetHeight() - 2, TabHeight + 2)};
}

int TPageControl::TabWidth(int index) const {
  // About the width of the caption in the canvas font, with a margin.
  const std::string caption = StripAccelerator(pages_[static_cast<size_t>(index)]->caption_);
  int chars = 0;
  // Counts UTF-8 characters by skipping continuation bytes, whose top two bits are 10. A caption
  // of four letters, one of them accented and stored in two bytes, counts 4 and gives 4 * 7 + 16 =
  // 44 pixels.
  for (unsigned char ch : caption) chars += (ch & 0xC0) != 0x80;
  return chars * 7 + 16;
}

RECT TPageControl::TabRect(int index) const {
  // A hidden tab gets an empty rectangle and takes no room, so painting and clicks pass it by.
  if (index < 0 || index >= GetPageCount() || !pages_[static_cast<size_t>(index)]->tabVisible_) return RECT{};
  int x = 2;
  for (int i = 0; i < index; ++i)
    if (pages_[static_cast<size_t>(i)]->tabVisible_) x += TabWidth(i);
  return RECT{x, 0, x + TabWidth(index), TabHeight};
}

void TPageControl::InsertPage(TTabSheet* page) {
  pages_.push_back(page);
  page->pageControl_ = this;
  RECT r = DisplayRect();
  page->SetBounds(r.left, r.top, r.right - r.left, r.bottom - r.top);
  // The first page becomes the active one, which also runs its OnShow; later pages start hidden.
  if (!activePage_)
    ShowPage(page);
  else
    page->SetVisible(false);
  Invalidate();
}

void TPageControl::RemovePage(TTabSheet* page) {
  auto it = std::find(pages_.begin(), pages_.end(), page);
  if (it == pages_.end()) return;
  const size_t index = static_cast<size_t>(it - pages_.begin());
  pages_.erase(it);
  page->pageControl_ = nullptr;
  if (activePage_ == page) {
    // Cleared first so that ShowPage does not treat the page that is leaving as the old one,
    // hiding it and running its OnHide.
    activePage_ = nullptr;
    // After the erase the same index names the next page. Removing B from A, B, C shows C;
    // removing C gives min(2, 1) = 1 and shows B.
    if (!pages_.empty()) ShowPage(pages_[std::min(index, pages_.size() - 1)]);
  }
  Invalidate();
}

void TPageControl::ShowPage(TTabSheet* page) {
  if (page == activePage_) return;
  TTabSheet* old = activePage_;
  // Set before the events, so OnShow and OnHide handlers both see the new page as active. The new
  // page is shown before the old one is hidden, and a null page just hides the old one.
  activePage_ = page;
  if (page) {
    RECT r = DisplayRect();
    page->SetBounds(r.left, r.top, r.right - r.left, r.bottom - r.top);
    page->SetVisible(true);
    if (page->OnShow) page->OnShow(page);
  }
  if (old) {
    old->SetVisible(false);
    if (old->OnHide) old->OnHide(old);
  }
  Invalidate();
}

void TPageControl::SetActivePage(TTabSheet* page) {
  // A sheet of another page control is ignored; null is accepted and leaves no page showing. This
  // way in runs neither OnChanging nor OnChange, which belong to SelectPage, the path of clicks
  // and keys.
  if (page && page->pageControl_ != this) return;
  ShowPage(page);
}

void TPageControl::SetActivePageIndex(int index) {
  // An index out of range counts as null and hides the active page instead of raising as GetPage
  // does.
  SetActivePage(index >= 0 && index < GetPageCount() ? pages_[static_cast<size_t>(index)] : nullptr);
}

void TPageControl::SelectPage(TTabSheet* page) {
  if (page == activePage_) return;
  bool allow = true;
  // Asked before anything changes, so a refusal leaves the old page fully in place.
  if (OnChanging) OnChanging(this, allow);
  if (!allow) return;
  ShowPage(page);
  if (OnChange) OnChange(this);
}

void TPageControl::Resize() {
  RECT r = DisplayRect();
  // Hidden pages are resized too, so their layout is up to date before they are shown.
  for (TTabSheet* p : pages_) p->SetBounds(r.left, r.top, r.right - r.left, r.bottom - r.top);
  TCustomControl::Resize();
}

void TPageControl::MouseDown(TMouseButton button, TShiftState shift, int x, int y) {
  if (button == mbLeft)
    for (int i = 0; i < GetPageCount(); ++i) {
      RECT r = TabRect(i);
      if (x >= r.left && x < r.right && y >= r.top && y < r.bottom) {
        SelectPage(pages_[static_cast<size_t>(i)]);
        // Stops here because the handlers run by SelectPage may have added or removed pages.
        break;
      }
    }
  TCustomControl::MouseDown(button, shift, x, y);
}

void TPageControl::KeyDown(WORD& key, TShiftState shift) {
  TCustomControl::KeyDown(key, shift);
  if (key != VK_LEFT && key != VK_RIGHT) return;
  const int step = key == VK_RIGHT ? 1 : -1;
  // Used up even when there is no further tab that way; the search does not wrap round at the
  // ends.
  key = 0;
  for (int i = GetActivePageIndex() + step; i >= 0 && i < GetPageCount(); i += step)
    if (pages_[static_cast<size_t>(i)]->tabVisible_) {
      SelectPage(pages_[static_cast<size_t>(i)]);
      return;
    }
}

void TPageControl::Paint() {
  TCanvas* c = GetCanvas();
  RECT body{0, TabHeight, GetWidth(), GetHeight()};
  c->BrushColor = clWhite;
  c->FrameRect(body);
  for (int i = 0; i < GetPageCount(); ++i) {
    RECT r = TabRect(i);
    if (r.right == r.left) continue;
    const bool active = pages_[static_cast<size_t>(i)] == activePage_;
    if (!active) r.top += 2;
    c->BrushColor = clBtnFace;
    c->PenColor = clBtnShadow;
    // The active tab stands 2 pixels taller than the others and reaches one pixel lower, over the
    // top line of the body's frame drawn before it, which makes tab and page look joined.
    c->Rectangle(r.left, r.top, r.right, r.bottom + (active ? 1 : 0));
    c->FontColor = GetEnabled() ? clWindowText : clGray;
    c->TextOut(r.left + 8, r.top + (r.bottom - r.top - kTextHeight) / 2,
               StripAccelerator(pages_[static_cast<size_t>(i)]->caption_));
  }
}
