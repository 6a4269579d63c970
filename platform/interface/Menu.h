// BMenu: an ordered list of BMenuItems (the menu owns them and deletes them with itself), in
// radio mode or not. A menu is shown by a BMenuBar, a BMenuField or BPopUpMenu::Go: a window
// of its own that follows the mouse and the keys (arrows move, Right and Enter open a
// submenu, Enter chooses, Left and Escape close a level, a click outside closes all).
#ifndef PLATFORM_INTERFACE_MENU_H
#define PLATFORM_INTERFACE_MENU_H

#include <string>
#include <vector>

#include "platform/app/Messenger.h"
#include "platform/interface/MenuItem.h"
#include "platform/interface/View.h"

enum menu_layout { B_ITEMS_IN_ROW = 0, B_ITEMS_IN_COLUMN, B_ITEMS_IN_MATRIX };

class BMenu : public BView {
 public:
  explicit BMenu(const char* name, menu_layout layout = B_ITEMS_IN_COLUMN);
  ~BMenu() override;

  // The menu takes the item; false for NULL, an item in another menu or a bad index.
  virtual bool AddItem(BMenuItem* item);
  virtual bool AddItem(BMenuItem* item, int32 index);
  // Wraps the submenu in a new item.
  virtual bool AddItem(BMenu* submenu);
  virtual bool AddItem(BMenu* submenu, int32 index);
  bool AddSeparatorItem();
  // These hand the items back; the caller deletes them.
  virtual bool RemoveItem(BMenuItem* item);
  virtual BMenuItem* RemoveItem(int32 index);
  virtual bool RemoveItem(BMenu* submenu);
  // Removes (and with deleteItems deletes) `count` items from `index`.
  virtual bool RemoveItems(int32 index, int32 count, bool deleteItems = false);

  BMenuItem* ItemAt(int32 index) const;
  BMenu* SubmenuAt(int32 index) const;
  int32 CountItems() const { return (int32)fItems.size(); }
  int32 IndexOf(const BMenuItem* item) const;
  int32 IndexOf(const BMenu* submenu) const;
  // Anywhere in the tree below this menu.
  BMenuItem* FindItem(const char* label) const;
  BMenuItem* FindItem(uint32 command) const;
  BMenuItem* FindMarked() const;
  int32 FindMarkedIndex() const;

  virtual void SetRadioMode(bool on);
  bool IsRadioMode() const { return fRadioMode; }
  virtual void SetLabelFromMarked(bool on);
  bool IsLabelFromMarked() const { return fLabelFromMarked; }
  virtual status_t SetTargetForItems(BHandler* target);
  virtual status_t SetTargetForItems(BMessenger messenger);
  virtual void SetEnabled(bool enabled);
  bool IsEnabled() const;
  menu_layout Layout() const { return fLayout; }

  // The item that opens this menu, and its menu.
  BMenuItem* Superitem() const { return fSuperitem; }
  BMenu* Supermenu() const;

  // Internal.
  void _SetSuperitem(BMenuItem* item) { fSuperitem = item; }
  // Called after an item was chosen from this menu: moves the radio mark, updates the label
  // of a labelFromMarked menu's owner.
  void _ItemChosen(BMenuItem* item);
  // The window the items of this tree send to by default (that of the bar or field).
  virtual BWindow* _OwnerWindow() const;
  // The label the menu's owner shows: the marked item's with labelFromMarked, else the name.
  std::string _ShownLabel() const;
  virtual void _MarkChanged() {}

  // Draws the items of a column menu into `view` inside `bounds`, with `highlight` lit.
  void _DrawColumn(BView* view, BRect bounds, int32 highlight);
  // Lays out the items in a column from (0, 0); returns the size.
  BRect _LayoutColumn(BView* view);

 private:
  std::vector<BMenuItem*> fItems;
  menu_layout fLayout;
  bool fRadioMode;
  bool fLabelFromMarked;
  bool fEnabled;
  BMenuItem* fSuperitem;
};

#endif
