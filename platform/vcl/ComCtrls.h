// Common controls, each drawn by the control itself: the track bar, the tree view and the
// page control with its tab sheets. User-interface thread only.
//
// TTrackBar: a slider over an integer range. The thumb follows the left mouse button and
// the arrow, page, Home and End keys; Position changes raise OnChange.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "vcl/Controls.h"

enum TTrackBarOrientation { trHorizontal, trVertical };
KINETRA_ENUM_NAMES(TTrackBarOrientation, "trHorizontal", "trVertical");

class TTrackBar : public TCustomControl {
  KINETRA_CLASS(TTrackBar, TCustomControl)

 public:
  explicit TTrackBar(TComponent* owner);

  static void Published(TPropertyTable<TTrackBar>& t);

  int GetMin() const { return min_; }
  int GetMax() const { return max_; }
  int GetPosition() const { return position_; }
  // Min above Max moves Max up to it, Max below Min moves Min down; Position is kept
  // within the range.
  void SetMin(int value);
  void SetMax(int value);
  void SetPosition(int value);
  int GetFrequency() const { return frequency_; }
  void SetFrequency(int value);
  int GetLineSize() const { return lineSize_; }
  void SetLineSize(int value) { lineSize_ = value; }
  int GetPageSize() const { return pageSize_; }
  void SetPageSize(int value) { pageSize_ = value; }
  TTrackBarOrientation GetOrientation() const { return orientation_; }
  void SetOrientation(TTrackBarOrientation value);

  TNotifyEvent OnChange;

 protected:
  void Paint() override;
  void MouseDown(TMouseButton button, TShiftState shift, int x, int y) override;
  void MouseMove(TShiftState shift, int x, int y) override;
  void MouseUp(TMouseButton button, TShiftState shift, int x, int y) override;
  void KeyDown(WORD& key, TShiftState shift) override;
  virtual void Changed();

 private:
  // The channel's extent along the bar, in client coordinates.
  int TrackStart() const;
  int TrackLength() const;
  int PositionAt(int x, int y) const;
  void Clamp();

  int min_ = 0, max_ = 10, position_ = 0;
  int frequency_ = 1, lineSize_ = 1, pageSize_ = 2;
  TTrackBarOrientation orientation_ = trHorizontal;
  bool dragging_ = false;
};

class TTreeNodes;
class TTreeView;

// One node of a tree view: its text, a pointer-sized value for the program (Data, never
// read by the tree), its children (owned) and whether they show (Expanded).
class TTreeNode : public TPersistent {
  KINETRA_CLASS(TTreeNode, TPersistent)

 public:
  TTreeNode(TTreeNodes* owner, TTreeNode* parent, const std::string& text, void* data);
  ~TTreeNode() override;

  const std::string& GetText() const { return text_; }
  void SetText(const std::string& text);
  void* GetData() const { return data_; }
  void SetData(void* data) { data_ = data; }
  TTreeNode* GetParent() const { return parent_; }
  TTreeNodes* GetOwner() const { return owner_; }
  TTreeView* GetTreeView() const;
  // 0 for a top-level node.
  int GetLevel() const;
  // The position among its siblings.
  int GetIndex() const;
  int GetCount() const { return static_cast<int>(children_.size()); }
  // EListError for an index out of range.
  TTreeNode* GetItem(int index) const;
  bool HasChildren() const { return !children_.empty(); }
  TTreeNode* GetFirstChild() const { return children_.empty() ? nullptr : children_.front().get(); }
  TTreeNode* GetNextSibling() const;
  TTreeNode* GetPrevSibling() const;

  bool GetExpanded() const { return expanded_; }
  void SetExpanded(bool value);
  void Expand(bool recurse);
  void Collapse(bool recurse);
  bool GetSelected() const;
  void SetSelected(bool value);
  // Whether every ancestor is expanded (the node has a row in the view).
  bool IsVisible() const;
  // Sorts the children by text (ASCII case-insensitive), and theirs when recurse is set.
  void AlphaSort(bool recurse);
  // Frees this node and its children.
  void Delete();

 private:
  friend class TTreeNodes;
  friend class TTreeView;

  TTreeNodes* owner_;
  TTreeNode* parent_;
  std::string text_;
  void* data_;
  bool expanded_ = false;
  std::vector<std::unique_ptr<TTreeNode>> children_;
};

// The nodes of a tree view. Between BeginUpdate and EndUpdate the view does not repaint.
class TTreeNodes : public TPersistent {
  KINETRA_CLASS(TTreeNodes, TPersistent)

 public:
  explicit TTreeNodes(TTreeView* owner) : owner_(owner) {}
  ~TTreeNodes() override;

  TTreeView* GetOwner() const { return owner_; }
  // A last child of parent (a top-level node for null).
  TTreeNode* AddChild(TTreeNode* parent, const std::string& text) { return AddChildObject(parent, text, nullptr); }
  TTreeNode* AddChildObject(TTreeNode* parent, const std::string& text, void* data);
  // A last sibling of sibling (a top-level node for null).
  TTreeNode* Add(TTreeNode* sibling, const std::string& text) { return AddObject(sibling, text, nullptr); }
  TTreeNode* AddObject(TTreeNode* sibling, const std::string& text, void* data);
  void Delete(TTreeNode* node) { node->Delete(); }
  void Clear();
  // Every node, in tree order.
  int GetCount() const;
  // The node at a tree-order position; EListError out of range.
  TTreeNode* GetItem(int index) const;
  TTreeNode* GetFirstNode() const { return roots_.empty() ? nullptr : roots_.front().get(); }
  int GetRootCount() const { return static_cast<int>(roots_.size()); }
  void AlphaSort(bool recurse = true);
  void BeginUpdate();
  void EndUpdate();

 private:
  friend class TTreeNode;
  friend class TTreeView;
  std::vector<std::unique_ptr<TTreeNode>>& SiblingsOf(TTreeNode* parent) {
    return parent ? parent->children_ : roots_;
  }
  // A node is leaving the tree: the view forgets it.
  void Removing(TTreeNode* node);

  TTreeView* owner_;
  std::vector<std::unique_ptr<TTreeNode>> roots_;
  int updates_ = 0;
};

enum TCustomDrawStateFlag { cdsSelected, cdsGrayed, cdsDisabled, cdsChecked, cdsFocused, cdsDefault, cdsHot };
KINETRA_ENUM_NAMES(TCustomDrawStateFlag, "cdsSelected", "cdsGrayed", "cdsDisabled", "cdsChecked", "cdsFocused",
                   "cdsDefault", "cdsHot");
using TCustomDrawState = TSet<TCustomDrawStateFlag>;

using TTVChangedEvent = std::function<void(TObject* Sender, TTreeNode* Node)>;
using TTVCustomDrawItemEvent =
    std::function<void(TTreeView* Sender, TTreeNode* Node, TCustomDrawState State, bool& DefaultDraw)>;

// TTreeView: a tree of Items, one row for each node whose ancestors are all expanded,
// drawn by the control itself. A left click on a row selects its node, on the node's
// [+]/[-] box toggles Expanded; a double click toggles it too (after OnDblClick). Up and
// Down move the selection over the rows, Right expands the node or goes to its first
// child, Left collapses it or goes to its parent, Home and End go to the first and last
// rows; the view scrolls to keep the selection in view, and three rows for each notch of
// the mouse wheel. With HotTrack the row under the mouse is drawn in the highlight colour.
// Nodes are not edited in place (ReadOnly is kept for forms). Every change of Selected (by the user, the program or the selected node going)
// runs OnChange with the new selection (null for none). Before each row is drawn,
// OnCustomDrawItem may set Canvas->FontColor (and clear DefaultDraw to draw the row
// itself). The nodes are not stored in forms.
class TTreeView : public TCustomControl {
  KINETRA_CLASS(TTreeView, TCustomControl)

 public:
  explicit TTreeView(TComponent* owner);

  static void Published(TPropertyTable<TTreeView>& t);

  TTreeNodes* GetItems() { return &items_; }
  TTreeNode* GetSelected() const { return selected_; }
  void SetSelected(TTreeNode* node);
  bool GetReadOnly() const { return readOnly_; }
  void SetReadOnly(bool value) { readOnly_ = value; }
  bool GetHotTrack() const { return hotTrack_; }
  void SetHotTrack(bool value) { hotTrack_ = value; }
  bool GetHideSelection() const { return hideSelection_; }
  void SetHideSelection(bool value);
  // Pixels of indentation per level.
  int GetIndent() const { return indent_; }
  void SetIndent(int value);
  int GetTopRow() const { return topRow_; }
  void SetTopRow(int row);
  // The node whose row is at a client point, or null.
  TTreeNode* GetNodeAt(int x, int y);
  // The node's row rectangle in client coordinates; empty when it has no row.
  RECT NodeRect(TTreeNode* node);
  void AlphaSort(bool recurse = true) { items_.AlphaSort(recurse); }

  TTVChangedEvent OnChange;
  TTVChangedEvent OnExpanded;
  TTVChangedEvent OnCollapsed;
  TTVCustomDrawItemEvent OnCustomDrawItem;

  static constexpr int RowHeight = 18;

  void WndProc(TMessage& message) override;

 protected:
  void Paint() override;
  void MouseDown(TMouseButton button, TShiftState shift, int x, int y) override;
  void MouseMove(TShiftState shift, int x, int y) override;
  void DblClick() override;
  void KeyDown(WORD& key, TShiftState shift) override;
  virtual void Change(TTreeNode* node);

 private:
  friend class TTreeNodes;
  friend class TTreeNode;
  // The nodes that have rows, top to bottom.
  std::vector<TTreeNode*> Rows() const;
  void MakeVisible(TTreeNode* node);
  void NodesChanged();

  TTreeNodes items_;
  TTreeNode* selected_ = nullptr;
  TTreeNode* hot_ = nullptr;  // the node under the mouse, with HotTrack
  bool readOnly_ = false, hotTrack_ = false, hideSelection_ = true;
  int indent_ = 19;
  int topRow_ = 0;
};

class TPageControl;

// One page of a page control: a panel shown while it is the active page, whose Caption is
// its tab's text. A tab sheet joins a page control by becoming its child (SetParent or
// SetPageControl). TabVisible false hides the tab, but the program may still activate the
// sheet.
class TTabSheet : public TCustomControl {
  KINETRA_CLASS(TTabSheet, TCustomControl)

 public:
  explicit TTabSheet(TComponent* owner);
  ~TTabSheet() override;

  static void Published(TPropertyTable<TTabSheet>& t);

  const std::string& GetCaption() const { return caption_; }
  void SetCaption(const std::string& caption);
  TPageControl* GetPageControl() const { return pageControl_; }
  void SetPageControl(TPageControl* control);
  // The position among the page control's pages, or -1.
  int GetPageIndex() const;
  bool GetTabVisible() const { return tabVisible_; }
  void SetTabVisible(bool value);

  void SetParent(TWinControl* parent) override;

  TNotifyEvent OnShow;
  TNotifyEvent OnHide;

 private:
  friend class TPageControl;

  std::string caption_;
  TPageControl* pageControl_ = nullptr;
  bool tabVisible_ = true;
};

// TPageControl: a row of tabs over the active page; only the active sheet is visible and
// it fills the area below the tabs. A left click on a tab, or Left and Right while the
// control has the focus, activates another sheet: OnChanging may refuse (AllowChange
// false), then the sheet shows (its OnShow runs, the previous one's OnHide) and OnChange
// runs. Setting ActivePage from the program changes the sheet without OnChanging or
// OnChange.
class TPageControl : public TCustomControl {
  KINETRA_CLASS(TPageControl, TCustomControl)

 public:
  explicit TPageControl(TComponent* owner);
  ~TPageControl() override;

  static void Published(TPropertyTable<TPageControl>& t);

  int GetPageCount() const { return static_cast<int>(pages_.size()); }
  // EListError for an index out of range.
  TTabSheet* GetPage(int index) const;
  TTabSheet* GetActivePage() const { return activePage_; }
  // Null shows no page; a sheet of another page control is ignored.
  void SetActivePage(TTabSheet* page);
  int GetActivePageIndex() const { return activePage_ ? activePage_->GetPageIndex() : -1; }
  void SetActivePageIndex(int index);
  // The tab's rectangle in client coordinates; empty for a hidden tab.
  RECT TabRect(int index) const;
  // The area a sheet fills.
  RECT DisplayRect() const;

  TNotifyEvent OnChange;
  std::function<void(TObject* Sender, bool& AllowChange)> OnChanging;

  static constexpr int TabHeight = 22;

 protected:
  void Paint() override;
  void MouseDown(TMouseButton button, TShiftState shift, int x, int y) override;
  void KeyDown(WORD& key, TShiftState shift) override;
  void Resize() override;

 private:
  friend class TTabSheet;
  void InsertPage(TTabSheet* page);
  void RemovePage(TTabSheet* page);
  // The user picked a page.
  void SelectPage(TTabSheet* page);
  void ShowPage(TTabSheet* page);
  int TabWidth(int index) const;

  std::vector<TTabSheet*> pages_;
  TTabSheet* activePage_ = nullptr;
};
