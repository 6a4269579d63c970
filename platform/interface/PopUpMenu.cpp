/*
 * Turns one Go call into a chosen item. The menu tree is first copied into plain records and
 * reported; the item then comes from a queued answer, searched by label or by index path, or from
 * the on-screen tracker. Whichever source gave it, the item passes through the same last step in
 * Go. A menu with an owner view takes its window from that view and passes redraws on to it.
 */
#include "platform/interface/PopUpMenu.h"

#include <string.h>

#include "platform/interface/MenuScript.h"
#include "platform/interface/MenuTracker.h"
#include "platform/interface/Window.h"
#include "platform/interface/display/Display.h"

namespace platform {

bool HasRealDisplay() {
  display::Display* d = display::Display::Get();
  return d != NULL && strcmp(d->Kind(), "headless") != 0;
}

}  // namespace platform

namespace {

// Copies the tree depth first. Separators are kept too, so an entry's position equals the index
// that ItemAt and _FindPath take.
void _Describe(const BMenu* menu, std::vector<platform::testing::OfferedItem>* out) {
  for (int32 i = 0; i < menu->CountItems(); i++) {
    BMenuItem* item = menu->ItemAt(i);
    platform::testing::OfferedItem offered;
    offered.label = item->Label();
    offered.marked = item->IsMarked();
    offered.enabled = item->IsEnabled();
    offered.separator = item->IsSeparator();
    if (item->Submenu() != NULL) _Describe(item->Submenu(), &offered.submenu);
    out->push_back(offered);
  }
}

// Depth first, and the first match wins. A disabled item hides its whole submenu from the search,
// and the label of an item that opens a submenu is never compared.
BMenuItem* _FindLabel(const BMenu* menu, const std::string& label) {
  for (int32 i = 0; i < menu->CountItems(); i++) {
    BMenuItem* item = menu->ItemAt(i);
    if (item->IsSeparator() || !item->IsEnabled()) continue;
    if (item->Submenu() != NULL) {
      BMenuItem* found = _FindLabel(item->Submenu(), label);
      if (found != NULL) return found;
    } else if (label == item->Label()) {
      return item;
    }
  }
  return NULL;
}

// Each index selects within the submenu of the item before it: {2, 0} is the first entry under the
// third item. An empty path gives NULL.
BMenuItem* _FindPath(const BMenu* menu, const std::vector<int32>& path) {
  BMenuItem* item = NULL;
  for (size_t i = 0; i < path.size(); i++) {
    if (menu == NULL) return NULL;
    item = menu->ItemAt(path[i]);
    if (item == NULL) return NULL;
    // Becomes NULL at an item without a submenu, so a path that goes on from there ends at the
    // check above.
    menu = item->Submenu();
  }
  // Only what a user could choose: an enabled item that opens no submenu.
  if (item == NULL || item->IsSeparator() || !item->IsEnabled() || item->Submenu() != NULL)
    return NULL;
  return item;
}

}  // namespace

BPopUpMenu::BPopUpMenu(const char* title, bool radioMode, bool labelFromMarked,
                       menu_layout layout)
    : BMenu(title, layout), fOwner(NULL) {
  SetRadioMode(radioMode);
  if (labelFromMarked) SetLabelFromMarked(true);
}

BPopUpMenu::~BPopUpMenu() {}

BWindow* BPopUpMenu::_OwnerWindow() const {
  if (fOwner != NULL) return fOwner->Window();
  return Window();
}

void BPopUpMenu::_MarkChanged() {
  if (fOwner != NULL && fOwner->Window() != NULL) fOwner->Invalidate();
}

BMenuItem* BPopUpMenu::Go(BPoint where, bool deliversMessage, bool openAnyway, bool async) {
  return Go(where, deliversMessage, openAnyway, BRect(), async);
}

BMenuItem* BPopUpMenu::Go(BPoint where, bool deliversMessage, bool, BRect clickToOpen, bool) {
  platform::testing::OfferedMenu offered;
  offered.title = Name() ? Name() : "";
  offered.where = where;
  // Recorded before an answer is looked for, so the record exists even when nothing gets chosen.
  _Describe(this, &offered.items);
  platform::RecordPopUp(offered);

  BMenuItem* chosen = NULL;
  platform::PopUpAnswer answer;
  // A queued answer takes precedence over a real display. If it matches no item, `chosen` stays
  // NULL and the tracker is not tried.
  if (platform::NextPopUpAnswer(&answer)) {
    if (answer.kind == platform::PopUpAnswer::LABEL) chosen = _FindLabel(this, answer.label);
    else if (answer.kind == platform::PopUpAnswer::PATH) chosen = _FindPath(this, answer.path);
  } else if (platform::HasRealDisplay()) {
    chosen = platform::TrackMenu(this, where, clickToOpen);
  }
  if (chosen != NULL) {
    // The item may sit in a submenu, so its own Menu() is told rather than this one, and before
    // the message is sent.
    chosen->Menu()->_ItemChosen(chosen);
    if (deliversMessage) chosen->Invoke();
  }
  return chosen;
}
