// Pop-up menus: TMenuItem (a command with a caption, or a submenu of further items) and
// TPopupMenu (a menu shown at a screen position, as a Qt menu). Items are components
// owned like any other (normally by the form) and kept in their parent item's list; a
// form file nests them in their menu. User-interface thread only.
#pragma once

#include <vector>

#include "vcl/Classes.h"

class TPopupMenu;

class TMenuItem : public TComponent {
  KINETRA_CLASS(TMenuItem, TComponent)

 public:
  explicit TMenuItem(TComponent* owner);
  // Leaves its parent item; its own items are left without a parent.
  ~TMenuItem() override;

  static void Published(TPropertyTable<TMenuItem>& t);

  const std::string& GetCaption() const { return caption_; }
  void SetCaption(const std::string& v) { caption_ = v; }
  bool GetChecked() const { return checked_; }
  void SetChecked(bool v) { checked_ = v; }
  bool GetEnabled() const { return enabled_; }
  void SetEnabled(bool v) { enabled_ = v; }
  bool GetVisible() const { return visible_; }
  void SetVisible(bool v) { visible_ = v; }

  // Sub-items: Add takes an item from its former parent; EListError for a bad index.
  void Add(TMenuItem* item);
  void Insert(int index, TMenuItem* item);
  void Remove(TMenuItem* item);
  int GetCount() const { return static_cast<int>(items_.size()); }
  TMenuItem* GetItem(int index) const;
  TMenuItem* GetParentItem() const { return parent_; }
  // The menu whose item tree holds this item, or nullptr.
  TPopupMenu* GetMenu() const;

  // Runs OnClick.
  virtual void Click();
  TNotifyEvent OnClick;

  bool HasParent() const override { return parent_ != nullptr; }
  TComponent* GetParentComponent() const override;
  void SetParentComponent(TComponent* parent) override;
  void GetChildren(const std::function<void(TComponent*)>& proc, TComponent* root) override;

 private:
  friend class TPopupMenu;

  std::string caption_;
  bool checked_ = false, enabled_ = true, visible_ = true;
  TMenuItem* parent_ = nullptr;
  TPopupMenu* menu_ = nullptr;  // set on the root item of a menu
  std::vector<TMenuItem*> items_;
};

class TPopupMenu : public TComponent {
  KINETRA_CLASS(TPopupMenu, TComponent)

 public:
  explicit TPopupMenu(TComponent* owner);
  ~TPopupMenu() override;

  static void Published(TPropertyTable<TPopupMenu>& t);

  // The root of the item tree (owned by the menu, not stored).
  TMenuItem* GetItems() const { return items_; }
  bool GetAutoPopup() const { return autoPopup_; }
  void SetAutoPopup(bool v) { autoPopup_ = v; }
  // The component for which the menu was last shown.
  TComponent* PopupComponent = nullptr;

  // Runs OnPopup, then shows the visible items at the screen position and returns; a
  // chosen item's Click runs later from the event loop. A menu still open is closed first.
  virtual void Popup(int x, int y);
  // Closes the menu when it is open.
  void CloseMenu();
  bool IsOpen() const;

  TNotifyEvent OnPopup;

  void GetChildren(const std::function<void(TComponent*)>& proc, TComponent* root) override;
  void Notification(TComponent* component, TOperation operation) override;

 private:
  TMenuItem* items_;
  bool autoPopup_ = true;
  struct Open;
  Open* open_ = nullptr;
};
