// BMenuItem: one entry of a BMenu: a label with an optional message, keyboard shortcut
// (Command + a character, plus the modifiers given), check mark and submenu. Invoking adds
// "when", "source" (the item) and int32 "index" (its position in its menu) to the copy sent.
// Without a target of its own an item sends to the window of the menu bar or field it is in.
// BSeparatorItem draws a line and is never chosen.
#ifndef PLATFORM_INTERFACE_MENUITEM_H
#define PLATFORM_INTERFACE_MENUITEM_H

#include <string>

#include "platform/app/Invoker.h"
#include "platform/interface/Rect.h"

class BMenu;
class BWindow;

class BMenuItem : public BInvoker {
 public:
  BMenuItem(const char* label, BMessage* message, char shortcut = 0, uint32 modifiers = 0);
  // The item opens `submenu`, which it owns; its label is the submenu's name.
  explicit BMenuItem(BMenu* submenu, BMessage* message = NULL);
  ~BMenuItem() override;

  virtual void SetLabel(const char* label);
  const char* Label() const { return fLabel.c_str(); }
  // An item is enabled when it and every menu above it are.
  virtual void SetEnabled(bool enabled);
  bool IsEnabled() const;
  // In a radio-mode menu marking one item unmarks the others.
  virtual void SetMarked(bool marked);
  bool IsMarked() const { return fMarked; }
  virtual void SetShortcut(char shortcut, uint32 modifiers);
  char Shortcut(uint32* modifiers = NULL) const;
  BMenu* Submenu() const { return fSubmenu; }
  BMenu* Menu() const { return fMenu; }
  // The item's rectangle in its menu's coordinates, as last laid out.
  BRect Frame() const { return fFrame; }
  virtual bool IsSeparator() const { return false; }

  status_t Invoke(BMessage* message = NULL) override;

  // Internal.
  void _SetMenu(BMenu* menu) { fMenu = menu; }
  void _SetSubmenu(BMenu* submenu) { fSubmenu = submenu; }
  void _SetFrame(BRect frame) { fFrame = frame; }
  // The shortcut as shown ("Alt+Shift+N"; Alt is the Command key here), or "".
  std::string _ShortcutText() const;

 protected:
  void AddInvokeFields(BMessage* copy) override;
  const void* InvokeSource() const override { return this; }

 private:
  std::string fLabel;
  BMenu* fSubmenu;
  BMenu* fMenu;
  char fShortcut;
  uint32 fModifiers;
  bool fEnabled;
  bool fMarked;
  BRect fFrame;
};

class BSeparatorItem : public BMenuItem {
 public:
  BSeparatorItem();
  ~BSeparatorItem() override;
  void SetEnabled(bool enabled) override;
  bool IsSeparator() const override { return true; }
};

#endif
