// Shows a menu tree in a window of its own and runs that window on the calling thread until
// the user chooses an item or closes the menu. Menu bars, menu fields and pop-up menus share
// it. Internal to the kit.
#ifndef PLATFORM_INTERFACE_MENUTRACKER_H
#define PLATFORM_INTERFACE_MENUTRACKER_H

#include "platform/interface/Rect.h"

class BMenu;
class BMenuItem;

namespace platform {

// `where` is the screen point of the menu's left top. A press outside the menu (and outside
// `keepOpen`, screen coordinates, e.g. the title that opened it) closes it. Returns the
// chosen item (enabled, without a submenu) or NULL.
BMenuItem* TrackMenu(BMenu* menu, BPoint where, BRect keepOpen = BRect());

}  // namespace platform

#endif
