/*
 * Holds an item's state and sends its message. State changes repaint the menu only while it is in
 * a window, and marking keeps a radio menu to one mark. Invoke refuses disabled items and, where
 * no target is set, climbs from menu to supermenu until the root names the owner window.
 */
#include "platform/interface/MenuItem.h"

#include <ctype.h>

#include "platform/app/Message.h"
#include "platform/interface/InterfaceDefs.h"
#include "platform/interface/Menu.h"
#include "platform/interface/Window.h"

BMenuItem::BMenuItem(const char* label, BMessage* message, char shortcut, uint32 modifiers)
    : BInvoker(message, NULL, NULL),
      fLabel(label ? label : ""),
      fSubmenu(NULL),
      fMenu(NULL),
      fShortcut(shortcut),
      fModifiers(modifiers),
      fEnabled(true),
      fMarked(false) {}

BMenuItem::BMenuItem(BMenu* submenu, BMessage* message)
    : BInvoker(message, NULL, NULL),
      fLabel(submenu && submenu->Name() ? submenu->Name() : ""),
      fSubmenu(submenu),
      fMenu(NULL),
      fShortcut(0),
      fModifiers(0),
      fEnabled(true),
      fMarked(false) {
  // The link back to this item is what lets Supermenu climb from the submenu, as Invoke does.
  if (submenu != NULL) submenu->_SetSuperitem(this);
}

BMenuItem::~BMenuItem() { delete fSubmenu; }

void BMenuItem::SetLabel(const char* label) {
  fLabel = label ? label : "";
  if (fMenu != NULL && fMenu->Window() != NULL) fMenu->Invalidate();
}

void BMenuItem::SetEnabled(bool enabled) {
  fEnabled = enabled;
  // The submenu takes the same state, so enabling this item enables the submenu again as well.
  if (fSubmenu != NULL) fSubmenu->SetEnabled(enabled);
  if (fMenu != NULL && fMenu->Window() != NULL) fMenu->Invalidate();
}

bool BMenuItem::IsEnabled() const {
  if (!fEnabled) return false;
  return fMenu == NULL || fMenu->IsEnabled();
}

void BMenuItem::SetMarked(bool marked) {
  if (marked && fMenu != NULL && fMenu->IsRadioMode()) {
    for (int32 i = 0; i < fMenu->CountItems(); i++) {
      BMenuItem* other = fMenu->ItemAt(i);
      // Clears the field directly instead of calling SetMarked, so _MarkChanged runs once per
      // change, after all marks are settled.
      if (other != this) other->fMarked = false;
    }
  }
  fMarked = marked;
  if (fMenu != NULL) {
    fMenu->_MarkChanged();
    if (fMenu->Window() != NULL) fMenu->Invalidate();
  }
}

void BMenuItem::SetShortcut(char shortcut, uint32 modifiers) {
  fShortcut = shortcut;
  fModifiers = modifiers;
}

char BMenuItem::Shortcut(uint32* modifiers) const {
  if (modifiers) *modifiers = fModifiers;
  return fShortcut;
}

std::string BMenuItem::_ShortcutText() const {
  if (fShortcut == 0) return std::string();
  std::string text;
  if (fModifiers & B_CONTROL_KEY) text += "Ctrl+";
  if (fModifiers & B_SHIFT_KEY) text += "Shift+";
  // Always present, since each shortcut implies the Command key. 'n' with B_SHIFT_KEY gives
  // "Shift+Alt+N".
  text += "Alt+";
  text += (char)toupper((unsigned char)fShortcut);
  return text;
}

void BMenuItem::AddInvokeFields(BMessage* copy) {
  BInvoker::AddInvokeFields(copy);
  // The position is looked up at each send, so it follows insertions and removals; an item in no
  // menu sends -1.
  copy->AddInt32("index", fMenu != NULL ? fMenu->IndexOf(this) : -1);
}

status_t BMenuItem::Invoke(BMessage* message) {
  if (!IsEnabled()) return B_NOT_ALLOWED;
  if (!HasTarget()) {
    BMenu* root = fMenu;
    while (root != NULL && root->Supermenu() != NULL) root = root->Supermenu();
    BWindow* window = root != NULL ? root->_OwnerWindow() : NULL;
    // The window found is set as the item's target, not just used for this one send.
    if (window != NULL) SetTarget(window);
  }
  return BInvoker::Invoke(message);
}

// The qualified call is needed: a plain SetEnabled here would reach this class's empty override
// and leave the separator enabled.
BSeparatorItem::BSeparatorItem() : BMenuItem("", NULL) { BMenuItem::SetEnabled(false); }

BSeparatorItem::~BSeparatorItem() {}

// Ignores the request, so a separator stays disabled, even when code enables all items of a menu.
void BSeparatorItem::SetEnabled(bool) {}
