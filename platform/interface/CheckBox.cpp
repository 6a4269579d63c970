/*
 * Draws a check box beside its label and flips its value on a completed click or on space. The
 * mouse path only tracks until the release, so unlike a push button the value stays put during the
 * press; both input paths end in _Toggle.
 */
#include "platform/interface/CheckBox.h"

#include <math.h>

#include <algorithm>

BCheckBox::BCheckBox(BRect frame, const char* name, const char* label, BMessage* message,
                     uint32 resizingMode, uint32 flags)
    : BControl(frame, name, label, message, resizingMode, flags | B_WILL_DRAW) {}

BCheckBox::~BCheckBox() {}

void BCheckBox::GetPreferredSize(float* width, float* height) {
  font_height fh;
  GetFontHeight(&fh);
  if (width) *width = StringWidth(Label() ? Label() : "") + 20;
  // The floor of 14 leaves room for the box, which Draw makes 12 high whatever the font.
  if (height) *height = std::max(14.0f, ceilf(fh.ascent + fh.descent) + 2);
}

void BCheckBox::Draw(BRect) {
  BRect b = Bounds();
  font_height fh;
  GetFontHeight(&fh);
  float mid = (b.top + b.bottom) / 2;
  BRect box(b.left + 1, mid - 6, b.left + 13, mid + 6);
  SetHighColor(255, 255, 255);
  FillRect(box);
  SetHighColor(IsEnabled() ? make_color(80, 80, 80) : make_color(160, 160, 160));
  StrokeRect(box);
  if (Value() == B_CONTROL_ON) {
    SetPenSize(2);
    // The tick is two strokes meeting near the bottom of the box; the pen size returns to 1 for
    // the outlines drawn later.
    StrokeLine(BPoint(box.left + 3, mid), BPoint(box.left + 5, box.bottom - 3));
    StrokeLine(BPoint(box.left + 5, box.bottom - 3), BPoint(box.right - 3, box.top + 3));
    SetPenSize(1);
  }
  if (IsFocus()) {
    SetHighColor(ui_color(B_KEYBOARD_NAVIGATION_COLOR));
    StrokeRect(box.InsetByCopy(-2, -2));
  }
  SetHighColor(TextColor(IsEnabled()));
  if (Label()) DrawString(Label(), BPoint(box.right + 6, mid + (fh.ascent - fh.descent) / 2));
}

// The value changes before Invoke, so a receiver that reads it gets the new state.
void BCheckBox::_Toggle() {
  SetValue(Value() == B_CONTROL_ON ? B_CONTROL_OFF : B_CONTROL_ON);
  Invoke();
}

void BCheckBox::MouseDown(BPoint) {
  if (!IsEnabled()) return;
  SetTracking(true);
  SetMouseEventMask(B_POINTER_EVENTS, B_LOCK_WINDOW_FOCUS);
}

void BCheckBox::MouseUp(BPoint where) {
  if (!IsTracking()) return;
  SetTracking(false);
  if (Bounds().Contains(where)) _Toggle();
}

void BCheckBox::KeyDown(const char* bytes, int32 numBytes) {
  if (numBytes > 0 && bytes[0] == B_SPACE && IsEnabled()) {
    _Toggle();
    return;
  }
  BControl::KeyDown(bytes, numBytes);
}
