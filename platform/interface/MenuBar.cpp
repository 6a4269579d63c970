/*
 * Keeps the bar's items in one row, draws them as titles and turns clicks and shortcuts into
 * invoked items. Whatever changes the row's geometry runs _LayoutRow, whose item frames then serve
 * both Draw and the hit test in _TitleAt. _OpenTitle blocks in TrackMenu while a menu is open, and
 * fOpenTitle holds the lit title for that time, -1 otherwise. A click and a shortcut end alike:
 * _ItemChosen updates the marks first, then Invoke sends the message.
 */
#include "platform/interface/MenuBar.h"

#include <ctype.h>
#include <math.h>
#include <string.h>

#include "platform/app/Message.h"
#include "platform/interface/MenuTracker.h"
#include "platform/interface/TextLayout.h"

namespace {

const float _kTitlePadding = 10;

// The item with this shortcut anywhere below `menu`, or NULL.
BMenuItem* _FindShortcut(BMenu* menu, uint32 byte, uint32 modifiers) {
  // The Command key is left out of the comparison. Shift, Control and Option must match exactly,
  // so an item with 'N' and Shift is found for 'n' with Shift held but not for 'n' alone.
  const uint32 compared = B_SHIFT_KEY | B_CONTROL_KEY | B_OPTION_KEY;
  for (int32 i = 0; i < menu->CountItems(); i++) {
    BMenuItem* item = menu->ItemAt(i);
    if (item->Submenu() != NULL) {
      BMenuItem* found = _FindShortcut(item->Submenu(), byte, modifiers);
      if (found != NULL) return found;
      // An item with a submenu stands only for its children; a shortcut of its own is not looked
      // at.
      continue;
    }
    uint32 itemModifiers = 0;
    char shortcut = item->Shortcut(&itemModifiers);
    if (shortcut == 0) continue;
    if (tolower((unsigned char)shortcut) != tolower((int)byte)) continue;
    if ((itemModifiers & compared) != (modifiers & compared)) continue;
    return item;
  }
  return NULL;
}

}  // namespace

BMenuBar::BMenuBar(BRect frame, const char* name, uint32 resizingMode, menu_layout layout,
                   bool resizeToFit)
    : BMenu(name, layout), fBorder(B_BORDER_FRAME), fResizeToFit(resizeToFit), fOpenTitle(-1) {
  MoveTo(frame.LeftTop());
  ResizeTo(frame.Width(), frame.Height());
  SetResizingMode(resizingMode);
  SetFlags(Flags() | B_FRAME_EVENTS);
}

BMenuBar::~BMenuBar() {}

void BMenuBar::AttachedToWindow() {
  BMenu::AttachedToWindow();
  Window()->AddShortcutTarget(this);
  if (fResizeToFit) {
    font_height fh;
    GetFontHeight(&fh);
    // Rounded up so that no text row is cut: ascent 9.3, descent 2.4 and leading 0.5 make 12.2,
    // then 13, and 21 with the 8 of padding.
    float height = ceilf(fh.ascent + fh.descent + fh.leading) + 8;
    float width = Frame().Width();
    if (Parent() != NULL && (ResizingMode() & 0x0F00) == 0x0200 && (ResizingMode() & 0x000F) == 0x0004)
      width = Parent()->Bounds().Width() - Frame().left;
    ResizeTo(width, height);
  }
  // Has to come after the resize, because item frames take their top and bottom from Bounds().
  _LayoutRow();
}

void BMenuBar::DetachedFromWindow() {
  if (Window() != NULL) Window()->RemoveShortcutTarget(this);
  BMenu::DetachedFromWindow();
}

void BMenuBar::FrameResized(float width, float height) {
  BMenu::FrameResized(width, height);
  Invalidate();
}

// Forwards to the indexed form, so the layout is redone in one place.
bool BMenuBar::AddItem(BMenuItem* item) { return AddItem(item, CountItems()); }

bool BMenuBar::AddItem(BMenuItem* item, int32 index) {
  if (!BMenu::AddItem(item, index)) return false;
  _LayoutRow();
  return true;
}

bool BMenuBar::AddItem(BMenu* submenu) { return AddItem(submenu, CountItems()); }

bool BMenuBar::AddItem(BMenu* submenu, int32 index) {
  if (!BMenu::AddItem(submenu, index)) return false;
  _LayoutRow();
  return true;
}

void BMenuBar::_LayoutRow() {
  float x = 2;
  BRect b = Bounds();
  for (int32 i = 0; i < CountItems(); i++) {
    BMenuItem* item = ItemAt(i);
    float w = ceilf(StringWidth(item->Label())) + 2 * _kTitlePadding;
    // Edges are inclusive, hence the - 1. A first label 30.2 wide gives w = 31 + 20 = 51, a frame
    // from 2 to 52, and the next title starts at 53.
    item->_SetFrame(BRect(x, b.top, x + w - 1, b.bottom));
    x += w;
  }
  if (Window() != NULL) Invalidate();
}

int32 BMenuBar::_TitleAt(BPoint where) const {
  for (int32 i = 0; i < CountItems(); i++)
    if (ItemAt(i)->Frame().Contains(where)) return i;
  return -1;
}

void BMenuBar::Draw(BRect) {
  BRect b = Bounds();
  SetHighColor(ui_color(B_MENU_BACKGROUND_COLOR));
  FillRect(b);
  SetHighColor(150, 150, 150);
  StrokeLine(b.LeftBottom(), b.RightBottom());
  font_height fh;
  GetFontHeight(&fh);
  for (int32 i = 0; i < CountItems(); i++) {
    BMenuItem* item = ItemAt(i);
    BRect frame = item->Frame();
    if (i == fOpenTitle) {
      SetHighColor(ui_color(B_MENU_SELECTION_BACKGROUND_COLOR));
      // The inset of one row at top and bottom keeps the bar's bottom line visible under the lit
      // title.
      FillRect(frame.InsetByCopy(0, 1));
    }
    SetHighColor(item->IsEnabled() ? ui_color(B_MENU_ITEM_TEXT_COLOR) : make_color(140, 140, 140));
    std::string shown;
    platform::TextLayout::AppendDisplayText(&shown, item->Label(), (int32)strlen(item->Label()));
    // Centres the text by its ascent and descent: with top 0, bottom 20, ascent 10 and descent 3
    // the baseline is 13.5, floored to 13.
    DrawString(shown.c_str(), BPoint(frame.left + _kTitlePadding,
                                     floorf((frame.top + frame.bottom + fh.ascent - fh.descent) / 2)));
  }
}

void BMenuBar::MouseDown(BPoint where) {
  int32 index = _TitleAt(where);
  if (index >= 0) _OpenTitle(index);
}

void BMenuBar::_OpenTitle(int32 index) {
  BMenuItem* title = ItemAt(index);
  if (title == NULL || !title->IsEnabled()) return;
  // A title without a submenu acts as a plain command and opens nothing.
  if (title->Submenu() == NULL) {
    _ItemChosen(title);
    title->Invoke();
    return;
  }
  fOpenTitle = index;
  Invalidate();
  // Paints the lit title now, before TrackMenu takes over until the menu closes.
  Window()->UpdateIfNeeded();
  BRect frame = ConvertToScreen(title->Frame());
  if (Window() != NULL) Window()->MenusBeginning();
  // The title's own screen frame is passed as the keep-open area, so another press on the title
  // does not count as a click outside.
  BMenuItem* chosen = platform::TrackMenu(title->Submenu(), BPoint(frame.left, frame.bottom + 1), frame);
  if (Window() != NULL) Window()->MenusEnded();
  fOpenTitle = -1;
  Invalidate();
  if (chosen != NULL) {
    // The item may come from a nested submenu, so its own menu is told, not the title's.
    chosen->Menu()->_ItemChosen(chosen);
    chosen->Invoke();
  }
}

bool BMenuBar::HandleShortcut(uint32 byte, uint32 modifiers, BMessage*) {
  // The first match in tree order decides. If it is disabled the result is false, and later items
  // with the same shortcut are not tried.
  BMenuItem* item = _FindShortcut(this, byte, modifiers);
  if (item == NULL || !item->IsEnabled()) return false;
  item->Menu()->_ItemChosen(item);
  item->Invoke();
  return true;
}
