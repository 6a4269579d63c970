/*
 * Draws a label beside a button that shows the menu's current label, and opens that menu on a
 * click in the button, on Space or on Down. fDivider splits the two parts: the button runs from
 * there to the right edge, for drawing and for hit testing. _Open waits for the choice, then
 * invokes the item and repaints, since the shown text is asked from the menu at each draw and is
 * not stored here.
 */
#include "platform/interface/MenuField.h"

#include <math.h>
#include <string.h>

#include "platform/app/Message.h"
#include "platform/interface/MenuTracker.h"
#include "platform/interface/TextLayout.h"
#include "platform/interface/Window.h"

BMenuField::BMenuField(BRect frame, const char* name, const char* label, BMenu* menu,
                       uint32 resizingMode, uint32 flags)
    : BView(frame, name, resizingMode, flags | B_WILL_DRAW),
      fLabel(label ? label : ""),
      fMenu(menu),
      fDivider(0),
      fEnabled(true) {
  // Leaves a small gap after the label: a width of 40.5 gives 46. Without a label the divider
  // stays 0 and the button fills the view.
  if (!fLabel.empty()) fDivider = floorf(StringWidth(fLabel.c_str()) + 6);
  BPopUpMenu* popup = dynamic_cast<BPopUpMenu*>(menu);
  if (popup != NULL) popup->_SetOwner(this);
  SetViewColor(ui_color(B_PANEL_BACKGROUND_COLOR));
}

// Deleting the menu also deletes its items, so pointers to them end with the field.
BMenuField::~BMenuField() { delete fMenu; }

void BMenuField::AttachedToWindow() {
  BView::AttachedToWindow();
  if (Parent() != NULL) SetViewColor(Parent()->ViewColor());
}

void BMenuField::SetLabel(const char* label) {
  // The divider keeps its place; a label of another width needs SetDivider to move the button.
  fLabel = label ? label : "";
  if (Window()) Invalidate();
}

void BMenuField::SetDivider(float x) {
  fDivider = x;
  if (Window()) Invalidate();
}

void BMenuField::SetEnabled(bool enabled) {
  fEnabled = enabled;
  // The menu is switched too, so its items report themselves disabled and refuse Invoke.
  if (fMenu != NULL) fMenu->SetEnabled(enabled);
  if (Window()) Invalidate();
}

std::string BMenuField::ShownText() const { return fMenu ? fMenu->_ShownLabel() : std::string(); }

BRect BMenuField::_ButtonFrame() const {
  BRect b = Bounds();
  b.left = fDivider;
  b.InsetBy(0, 1);
  return b;
}

void BMenuField::Draw(BRect) {
  font_height fh;
  GetFontHeight(&fh);
  BRect b = Bounds();
  float baseline = floorf((b.top + b.bottom + fh.ascent - fh.descent) / 2);
  SetHighColor(fEnabled ? make_color(0, 0, 0) : make_color(128, 128, 128));
  if (!fLabel.empty()) DrawString(fLabel.c_str(), BPoint(b.left + 1, baseline));
  BRect button = _ButtonFrame();
  SetHighColor(240, 240, 240);
  FillRect(button);
  SetHighColor(120, 120, 120);
  StrokeRect(button);
  std::string text = ShownText(), shown;
  platform::TextLayout::AppendDisplayText(&shown, text.data(), (int32)text.size());
  SetHighColor(fEnabled ? make_color(0, 0, 0) : make_color(128, 128, 128));
  DrawString(shown.c_str(), BPoint(button.left + 6, baseline));
  float mid = (button.top + button.bottom) / 2;
  // A downward arrow set off the right edge: with button.right at 100 its base runs from 88 to 96
  // and its tip is at 92.
  FillTriangle(BPoint(button.right - 12, mid - 2), BPoint(button.right - 4, mid - 2),
               BPoint(button.right - 8, mid + 3));
}

void BMenuField::_Open() {
  if (!fEnabled || fMenu == NULL) return;
  BRect button = ConvertToScreen(_ButtonFrame());
  BPoint where(button.left, button.bottom + 1);
  BMenuItem* chosen = NULL;
  BPopUpMenu* popup = dynamic_cast<BPopUpMenu*>(fMenu);
  if (popup != NULL) {
    // Both branches open the menu just below the button and pass the button as the area where a
    // press leaves it open. Only the plain-menu branch calls _ItemChosen here.
    chosen = popup->Go(where, false, true, button);
  } else {
    chosen = platform::TrackMenu(fMenu, where, button);
    if (chosen != NULL) chosen->Menu()->_ItemChosen(chosen);
  }
  if (chosen != NULL) {
    chosen->Invoke();
    // The choice may have moved the mark, and with it the text on the button.
    Invalidate();
  }
}

void BMenuField::MouseDown(BPoint where) {
  if (_ButtonFrame().Contains(where)) _Open();
}

void BMenuField::KeyDown(const char* bytes, int32 numBytes) {
  if (numBytes > 0 && (bytes[0] == B_SPACE || bytes[0] == B_DOWN_ARROW)) {
    _Open();
    return;
  }
  BView::KeyDown(bytes, numBytes);
}
