/*
 * Keeps a tree of menu items and turns it into a Qt menu each time the menu is shown. A TPopupMenu
 * owns a hidden root item, and that root alone points back to the menu, so an item finds its menu
 * by climbing its parents. Popup closes what is open, runs OnPopup, builds a new QMenu and
 * returns; a chosen action later calls the item's Click. The Qt actions hold plain item pointers,
 * so a menu has to be closed before its items go.
 */
#include "vcl/Menus.h"
#include "vcl/Consts.h"

#include <QAction>
#include <QMenu>
#include <QPointer>

#include <algorithm>

#include "vcl/Forms.h"

// --- TMenuItem --------------------------------------------------------------------

TMenuItem::TMenuItem(TComponent* owner) : TComponent(owner) {}

// The menu is looked up and closed while the item is still linked to its parents, since GetMenu
// climbs them. The root is passed over because ~TPopupMenu has closed the menu before deleting it.
TMenuItem::~TMenuItem() {
  // An open menu showing this item must not fire its action any more.
  if (TPopupMenu* menu = GetMenu(); menu && menu->GetItems() != this) menu->CloseMenu();
  for (TMenuItem* item : items_) item->parent_ = nullptr;
  items_.clear();
  if (parent_) parent_->Remove(this);
}

void TMenuItem::Published(TPropertyTable<TMenuItem>& t) {
  t.String("Caption", &TMenuItem::GetCaption, &TMenuItem::SetCaption);
  t.Bool("Checked", &TMenuItem::GetChecked, &TMenuItem::SetChecked, false);
  t.Bool("Enabled", &TMenuItem::GetEnabled, &TMenuItem::SetEnabled, true);
  t.Bool("Visible", &TMenuItem::GetVisible, &TMenuItem::SetVisible, true);
  t.Event("OnClick", &TMenuItem::OnClick);
}

void TMenuItem::Insert(int index, TMenuItem* item) {
  if (index < 0 || index > GetCount()) throw EListError(Format(SListIndexError, index));
  // Climbing from here to the root finds the item if it is this one or an ancestor, which would
  // make a cycle and leave GetMenu looping for ever.
  for (TMenuItem* p = this; p; p = p->parent_)
    if (p == item) throw EComponentError("A menu item cannot hold itself");
  if (item->parent_) item->parent_->Remove(item);
  items_.insert(items_.begin() + index, item);
  item->parent_ = this;
}

void TMenuItem::Add(TMenuItem* item) { Insert(GetCount(), item); }

// Unlinks without deleting; an item that is not in this list is ignored.
void TMenuItem::Remove(TMenuItem* item) {
  auto it = std::find(items_.begin(), items_.end(), item);
  if (it == items_.end()) return;
  items_.erase(it);
  item->parent_ = nullptr;
}

TMenuItem* TMenuItem::GetItem(int index) const {
  if (index < 0 || index >= GetCount()) throw EListError(Format(SListIndexError, index));
  return items_[static_cast<size_t>(index)];
}

TPopupMenu* TMenuItem::GetMenu() const {
  const TMenuItem* root = this;
  while (root->parent_) root = root->parent_;
  return root->menu_;
}

void TMenuItem::Click() {
  if (OnClick) OnClick(this);
}

TComponent* TMenuItem::GetParentComponent() const {
  // The hidden root is never reported: a top-level item names the menu itself as its parent, and
  // SetParentComponent accepts the menu in the same way.
  if (parent_ && parent_->menu_) return parent_->menu_;
  return parent_;
}

void TMenuItem::SetParentComponent(TComponent* parent) {
  if (auto* item = dynamic_cast<TMenuItem*>(parent))
    item->Add(this);
  else if (auto* menu = dynamic_cast<TPopupMenu*>(parent))
    menu->GetItems()->Add(this);
}

void TMenuItem::GetChildren(const std::function<void(TComponent*)>& proc, TComponent* root) {
  // Works on a copy, so proc may add or remove items during the walk.
  for (TMenuItem* item : std::vector<TMenuItem*>(items_))
    if (item->GetOwner() == root) proc(item);
}

// --- TPopupMenu -------------------------------------------------------------------

struct TPopupMenu::Open {
  // Becomes null by itself when Qt deletes the menu, which WA_DeleteOnClose makes it do on
  // closing.
  QPointer<QMenu> menu;
};

// The root has no owner component, so the destructor deletes it.
TPopupMenu::TPopupMenu(TComponent* owner) : TComponent(owner), items_(new TMenuItem(nullptr)) {
  items_->menu_ = this;
}

TPopupMenu::~TPopupMenu() {
  CloseMenu();
  delete items_;
}

void TPopupMenu::Published(TPropertyTable<TPopupMenu>& t) {
  t.Bool("AutoPopup", &TPopupMenu::GetAutoPopup, &TPopupMenu::SetAutoPopup, true);
  t.Event("OnPopup", &TPopupMenu::OnPopup);
}

bool TPopupMenu::IsOpen() const { return open_ && open_->menu && open_->menu->isVisible(); }

void TPopupMenu::CloseMenu() {
  if (!open_) return;
  // Deleted from the event loop: this may run inside the menu's own signal.
  if (open_->menu) {
    open_->menu->hide();
    open_->menu->deleteLater();
  }
  delete open_;
  open_ = nullptr;
}

namespace {

// Copies the items as they are now; later changes show at the next Popup. Hidden items are left
// out with their whole submenu.
void Fill(QMenu* menu, TMenuItem* items) {
  for (int i = 0; i < items->GetCount(); ++i) {
    TMenuItem* item = items->GetItem(i);
    if (!item->GetVisible()) continue;
    const QString caption = QString::fromStdString(item->GetCaption());
    // An item with sub-items becomes a submenu, and its own OnClick is not connected.
    if (item->GetCount() > 0) {
      QMenu* sub = menu->addMenu(caption);
      sub->setEnabled(item->GetEnabled());
      Fill(sub, item);
      continue;
    }
    if (item->GetCaption() == "-") {
      menu->addSeparator();
      continue;
    }
    QAction* action = menu->addAction(caption);
    action->setEnabled(item->GetEnabled());
    // Just the checked items are checkable. Choosing one does not write back to the item's
    // Checked.
    action->setCheckable(item->GetChecked());
    action->setChecked(item->GetChecked());
    // An item that goes closes the menu first (~TMenuItem), so the pointer stays good.
    QObject::connect(action, &QAction::triggered, menu, [item] {
      // Exceptions must not travel through Qt's event loop, so they end here.
      try {
        item->Click();
      } catch (...) {
        Application->HandleException(item);
      }
    });
  }
}

}  // namespace

void TPopupMenu::Popup(int x, int y) {
  CloseMenu();
  // Runs before Fill, so a handler can still add, hide or disable items for this showing.
  if (OnPopup) OnPopup(this);
  open_ = new Open;
  open_->menu = new QMenu();
  open_->menu->setAttribute(Qt::WA_DeleteOnClose);
  Fill(open_->menu, items_);
  open_->menu->popup(QPoint(x, y));
}

void TPopupMenu::GetChildren(const std::function<void(TComponent*)>& proc, TComponent* root) {
  items_->GetChildren(proc, root);
}

void TPopupMenu::Notification(TComponent* component, TOperation operation) {
  TComponent::Notification(component, operation);
  if (operation == opRemove && component == PopupComponent) PopupComponent = nullptr;
}
