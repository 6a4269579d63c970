// BPopUpMenu: a menu shown at a point by Go, which returns on the calling thread once the
// user has chosen an item (returned) or closed the menu (NULL). The caller's window is not
// dispatched meanwhile. Go invokes nothing unless asked to deliver the message.
//
// With a scripted answer queued (MenuTesting.h), Go takes it instead of showing anything and
// records the tree it offered; headless without a script, Go records and returns NULL.
#ifndef PLATFORM_INTERFACE_POPUPMENU_H
#define PLATFORM_INTERFACE_POPUPMENU_H

#include "platform/interface/Menu.h"

class BPopUpMenu : public BMenu {
 public:
  BPopUpMenu(const char* title, bool radioMode = true, bool labelFromMarked = true,
             menu_layout layout = B_ITEMS_IN_COLUMN);
  ~BPopUpMenu() override;

  BMenuItem* Go(BPoint screenPoint, bool deliversMessage = false, bool openAnyway = false,
                bool async = false);
  BMenuItem* Go(BPoint screenPoint, bool deliversMessage, bool openAnyway, BRect clickToOpen,
                bool async = false);

  BWindow* _OwnerWindow() const override;
  // Set by a menu field that shows this menu.
  void _SetOwner(BView* owner) { fOwner = owner; }
  void _MarkChanged() override;

 private:
  BView* fOwner;
};

#endif
