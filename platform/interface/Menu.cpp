/*
 * Holds the items of a menu, searches them through nested submenus, and lays them out and paints
 * them as a column. The menu owns its items and deletes them, while removing one hands it back to
 * the caller. A submenu hangs on a wrapper item, and that link is followed upwards for the enabled
 * state and downwards for searches. _LayoutColumn must run before _DrawColumn, because it stores
 * the frames that drawing reads, and both should use a view with the same font.
 */
#include "platform/interface/Menu.h"

#include <math.h>
#include <string.h>

#include <algorithm>

#include "platform/app/Message.h"
#include "platform/interface/TextLayout.h"
#include "platform/interface/Window.h"

namespace {

const float _kGutter = 20;    // room for the check mark
const float _kArrowRoom = 14;  // room for a submenu's arrow
const float _kSeparatorHeight = 8;

float _ItemHeight(BView* view) {
  font_height fh;
  view->GetFontHeight(&fh);
  // Adds 6 to the rounded line height: ascent 9, descent 3 and leading 0 give 18.
  return ceilf(fh.ascent + fh.descent + fh.leading) + 6;
}

std::string _Shown(const char* label) {
  std::string out;
  platform::TextLayout::AppendDisplayText(&out, label, (int32)strlen(label));
  return out;
}

}  // namespace

BMenu::BMenu(const char* name, menu_layout layout)
    : BView(BRect(0, 0, 10, 10), name, B_FOLLOW_LEFT | B_FOLLOW_TOP, B_WILL_DRAW),
      fLayout(layout),
      fRadioMode(false),
      fLabelFromMarked(false),
      fEnabled(true),
      fSuperitem(NULL) {
  SetViewColor(ui_color(B_MENU_BACKGROUND_COLOR));
}

BMenu::~BMenu() {
  for (BMenuItem* item : fItems) {
    // The link back is cleared first, so the item no longer refers to this menu while it is
    // destroyed.
    item->_SetMenu(NULL);
    delete item;
  }
}

bool BMenu::AddItem(BMenuItem* item) { return AddItem(item, CountItems()); }

bool BMenu::AddItem(BMenuItem* item, int32 index) {
  // An item that already has a menu is refused, since two owners would both delete it.
  if (item == NULL || item->Menu() != NULL || index < 0 || index > CountItems()) return false;
  fItems.insert(fItems.begin() + index, item);
  item->_SetMenu(this);
  // An item may arrive already marked. Marking it again after _SetMenu does so with the item
  // belonging to this radio menu.
  if (item->IsMarked() && fRadioMode) item->SetMarked(true);
  if (Window() != NULL) Invalidate();
  return true;
}

bool BMenu::AddItem(BMenu* submenu) { return AddItem(submenu, CountItems()); }

bool BMenu::AddItem(BMenu* submenu, int32 index) {
  // A submenu can hang on one item only, so one that already has a superitem is refused.
  if (submenu == NULL || submenu->Superitem() != NULL) return false;
  BMenuItem* item = new (std::nothrow) BMenuItem(submenu);
  if (item == NULL) return false;
  if (!AddItem(item, index)) {
    delete item;
    return false;
  }
  return true;
}

bool BMenu::AddSeparatorItem() {
  BSeparatorItem* item = new (std::nothrow) BSeparatorItem;
  if (item == NULL) return false;
  return AddItem(item);
}

BMenuItem* BMenu::RemoveItem(int32 index) {
  if (index < 0 || index >= CountItems()) return NULL;
  BMenuItem* item = fItems[index];
  fItems.erase(fItems.begin() + index);
  item->_SetMenu(NULL);
  if (Window() != NULL) Invalidate();
  return item;
}

bool BMenu::RemoveItem(BMenuItem* item) { return RemoveItem(IndexOf(item)) != NULL; }

bool BMenu::RemoveItem(BMenu* submenu) {
  int32 index = IndexOf(submenu);
  if (index < 0) return false;
  BMenuItem* item = RemoveItem(index);
  // The caller gets the submenu back and the wrapper item goes.
  submenu->_SetSuperitem(NULL);
  // Both directions of the link are cut before the wrapper is deleted, which leaves the submenu
  // alive for the caller.
  item->_SetSubmenu(NULL);
  delete item;
  return true;
}

bool BMenu::RemoveItems(int32 index, int32 count, bool deleteItems) {
  if (index < 0 || count < 0 || index + count > CountItems()) return false;
  for (int32 i = 0; i < count; i++) {
    BMenuItem* item = RemoveItem(index);
    // Without `deleteItems` the items are only detached, and the caller needs its own pointers to
    // them.
    if (deleteItems) delete item;
  }
  return true;
}

BMenuItem* BMenu::ItemAt(int32 index) const {
  if (index < 0 || index >= CountItems()) return NULL;
  return fItems[index];
}

BMenu* BMenu::SubmenuAt(int32 index) const {
  BMenuItem* item = ItemAt(index);
  return item ? item->Submenu() : NULL;
}

int32 BMenu::IndexOf(const BMenuItem* item) const {
  for (size_t i = 0; i < fItems.size(); i++)
    if (fItems[i] == item) return (int32)i;
  return -1;
}

int32 BMenu::IndexOf(const BMenu* submenu) const {
  for (size_t i = 0; i < fItems.size(); i++)
    if (submenu != NULL && fItems[i]->Submenu() == submenu) return (int32)i;
  return -1;
}

BMenuItem* BMenu::FindItem(const char* label) const {
  if (label == NULL) return NULL;
  for (BMenuItem* item : fItems) {
    // The search goes depth first: an item is tested, then its whole submenu, then the next item.
    // A match inside an early submenu therefore wins over a later item at this level.
    if (strcmp(item->Label(), label) == 0 && !item->IsSeparator()) return item;
    if (item->Submenu() != NULL) {
      BMenuItem* found = item->Submenu()->FindItem(label);
      if (found != NULL) return found;
    }
  }
  return NULL;
}

BMenuItem* BMenu::FindItem(uint32 command) const {
  for (BMenuItem* item : fItems) {
    // Items without a message are passed over, but their submenus are still searched.
    if (item->Message() != NULL && item->Message()->what == command) return item;
    if (item->Submenu() != NULL) {
      BMenuItem* found = item->Submenu()->FindItem(command);
      if (found != NULL) return found;
    }
  }
  return NULL;
}

BMenuItem* BMenu::FindMarked() const {
  for (BMenuItem* item : fItems)
    if (item->IsMarked()) return item;
  return NULL;
}

// With nothing marked this looks up NULL, which AddItem never stores, so the result is -1.
int32 BMenu::FindMarkedIndex() const { return IndexOf(FindMarked()); }

void BMenu::SetRadioMode(bool on) {
  fRadioMode = on;
  // Showing the marked label depends on radio mode, so it goes off too. The reverse does not hold:
  // SetLabelFromMarked(false) leaves radio mode on.
  if (!on) fLabelFromMarked = false;
}

void BMenu::SetLabelFromMarked(bool on) {
  fLabelFromMarked = on;
  if (on) fRadioMode = true;
}

status_t BMenu::SetTargetForItems(BHandler* target) {
  status_t result = B_OK;
  // A failure does not stop the loop; the remaining items still get the target and the result is
  // B_ERROR.
  for (BMenuItem* item : fItems)
    if (item->SetTarget(target) != B_OK) result = B_ERROR;
  return result;
}

status_t BMenu::SetTargetForItems(BMessenger messenger) {
  for (BMenuItem* item : fItems) item->SetTarget(messenger);
  return B_OK;
}

void BMenu::SetEnabled(bool enabled) {
  fEnabled = enabled;
  if (Window() != NULL) Invalidate();
}

bool BMenu::IsEnabled() const {
  if (!fEnabled) return false;
  BMenu* super = Supermenu();
  // Asks each menu up the chain, so disabling an outer menu disables the ones nested in it.
  if (fSuperitem != NULL && super != NULL) return super->IsEnabled();
  return true;
}

BMenu* BMenu::Supermenu() const { return fSuperitem ? fSuperitem->Menu() : NULL; }

BWindow* BMenu::_OwnerWindow() const { return Window(); }

void BMenu::_ItemChosen(BMenuItem* item) {
  if (item == NULL || item->Menu() != this) return;
  if (fRadioMode) item->SetMarked(true);
}

std::string BMenu::_ShownLabel() const {
  if (fLabelFromMarked) {
    BMenuItem* marked = FindMarked();
    // With no item marked, the label falls back to the menu's name.
    if (marked != NULL) return marked->Label();
  }
  return Name() ? Name() : "";
}

BRect BMenu::_LayoutColumn(BView* view) {
  float itemHeight = _ItemHeight(view);
  float width = 60;
  for (BMenuItem* item : fItems) {
    if (item->IsSeparator()) continue;
    // A label 70 wide needs 20 + 70 + 12 = 102; a shortcut 21 wide adds 41, and a submenu arrow 14
    // more. The widest row sets the column, with 60 as the minimum.
    float w = _kGutter + view->StringWidth(_Shown(item->Label()).c_str()) + 12;
    std::string shortcut = item->_ShortcutText();
    if (!shortcut.empty()) w += view->StringWidth(shortcut.c_str()) + 20;
    if (item->Submenu() != NULL) w += _kArrowRoom;
    width = std::max(width, ceilf(w));
  }
  // Frames need the final width, hence the second pass. With rows of 18 around a separator of 8,
  // they cover 2 to 19, 20 to 27 and 28 to 45, and the column ends at 47. The spare pixels at the
  // edges leave room for the border.
  float y = 2;
  for (BMenuItem* item : fItems) {
    float h = item->IsSeparator() ? _kSeparatorHeight : itemHeight;
    item->_SetFrame(BRect(1, y, width, y + h - 1));
    y += h;
  }
  return BRect(0, 0, width + 1, y + 1);
}

void BMenu::_DrawColumn(BView* view, BRect bounds, int32 highlight) {
  font_height fh;
  view->GetFontHeight(&fh);
  view->SetHighColor(ui_color(B_MENU_BACKGROUND_COLOR));
  view->FillRect(bounds);
  view->SetHighColor(120, 120, 120);
  view->StrokeRect(bounds);
  BPoint origin = bounds.LeftTop();
  for (int32 i = 0; i < CountItems(); i++) {
    BMenuItem* item = fItems[i];
    // Stored frames are relative to the column's own corner, so the column can be drawn anywhere
    // in `view`.
    BRect frame = item->Frame().OffsetByCopy(origin);
    if (item->IsSeparator()) {
      float mid = floorf((frame.top + frame.bottom) / 2);
      view->SetHighColor(150, 150, 150);
      view->StrokeLine(BPoint(frame.left + 4, mid), BPoint(frame.right - 4, mid));
      continue;
    }
    bool enabled = item->IsEnabled();
    // A disabled item is not highlighted, even when `highlight` names it.
    if (i == highlight && enabled) {
      view->SetHighColor(ui_color(B_MENU_SELECTION_BACKGROUND_COLOR));
      view->FillRect(frame);
    }
    rgb_color text = enabled ? ui_color(B_MENU_ITEM_TEXT_COLOR) : make_color(140, 140, 140);
    view->SetHighColor(text);
    // Centres the text between ascent and descent: a frame from 2 to 19 with ascent 9 and descent
    // 3 gives floor(13.5) + 1 = 14.
    float baseline = floorf((frame.top + frame.bottom + fh.ascent - fh.descent) / 2) + 1;
    if (item->IsMarked()) {
      view->SetPenSize(2);
      view->StrokeLine(BPoint(frame.left + 5, baseline - 4), BPoint(frame.left + 8, baseline - 1));
      view->StrokeLine(BPoint(frame.left + 8, baseline - 1), BPoint(frame.left + 14, baseline - 9));
      // The pen goes back to 1, or later separator lines would be drawn thick.
      view->SetPenSize(1);
    }
    view->DrawString(_Shown(item->Label()).c_str(), BPoint(frame.left + _kGutter, baseline));
    std::string shortcut = item->_ShortcutText();
    // Shortcuts are aligned to this right edge, which moves in by 14 when the row also has an
    // arrow.
    float right = frame.right - 6 - (item->Submenu() ? _kArrowRoom : 0);
    if (!shortcut.empty())
      view->DrawString(shortcut.c_str(), BPoint(right - view->StringWidth(shortcut.c_str()), baseline));
    if (item->Submenu() != NULL) {
      float mid = (frame.top + frame.bottom) / 2;
      view->FillTriangle(BPoint(frame.right - 10, mid - 4), BPoint(frame.right - 10, mid + 4),
                         BPoint(frame.right - 5, mid));
    }
  }
}
