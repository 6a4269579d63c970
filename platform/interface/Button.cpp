/*
 * Draws a push button and turns mouse and keyboard input into an invocation. A press starts
 * tracking and sets the value on, moves while tracking switch it as the pointer leaves and
 * re-enters the bounds, and the release ends both before deciding whether to invoke. Draw reads
 * that value back as the pressed look.
 */
#include "platform/interface/Button.h"

#include "platform/app/Message.h"
#include "platform/interface/Window.h"

BButton::BButton(BRect frame, const char* name, const char* label, BMessage* message,
                 uint32 resizingMode, uint32 flags)
    : BControl(frame, name, label, message, resizingMode, flags | B_WILL_DRAW), fDefault(false) {}

BButton::~BButton() {}

void BButton::MakeDefault(bool isDefault) {
  fDefault = isDefault;
  if (Window()) Invalidate();
}

void BButton::GetPreferredSize(float* width, float* height) {
  font_height fh;
  GetFontHeight(&fh);
  if (width) *width = StringWidth(Label() ? Label() : "") + 20;
  if (height) *height = ceilf(fh.ascent + fh.descent) + 10;
}

void BButton::Draw(BRect) {
  BRect b = Bounds();
  bool pressed = Value() == B_CONTROL_ON;
  SetHighColor(pressed ? make_color(150, 150, 150) : make_color(236, 236, 236));
  FillRect(b.InsetByCopy(1, 1));
  SetHighColor(IsEnabled() ? make_color(80, 80, 80) : make_color(160, 160, 160));
  StrokeRect(b);
  if (fDefault) StrokeRect(b.InsetByCopy(1, 1));
  if (IsFocus()) {
    SetHighColor(ui_color(B_KEYBOARD_NAVIGATION_COLOR));
    StrokeRect(b.InsetByCopy(3, 3));
  }
  const char* label = Label() ? Label() : "";
  font_height fh;
  GetFontHeight(&fh);
  float x = (b.left + b.right - StringWidth(label)) / 2;
  // Centres the ascent-plus-descent box, not the baseline: for bounds 0 to 22, ascent 9 and
  // descent 3, the baseline is 14 and the text spans 5 to 17.
  float y = (b.top + b.bottom + fh.ascent - fh.descent) / 2;
  SetHighColor(TextColor(IsEnabled()));
  DrawString(label, BPoint(x, y));
}

void BButton::MouseDown(BPoint) {
  if (!IsEnabled()) return;
  SetTracking(true);
  SetValue(B_CONTROL_ON);
  // Asks for pointer events outside the view too; without them a release elsewhere would leave
  // tracking on.
  SetMouseEventMask(B_POINTER_EVENTS, B_LOCK_WINDOW_FOCUS);
}

void BButton::MouseMoved(BPoint where, uint32 transit, const BMessage* dragMessage) {
  BControl::MouseMoved(where, transit, dragMessage);
  if (IsTracking()) SetValue(Bounds().Contains(where) ? B_CONTROL_ON : B_CONTROL_OFF);
}

void BButton::MouseUp(BPoint where) {
  if (!IsTracking()) return;
  SetTracking(false);
  // The value goes off before Invoke, so whatever the message triggers finds the button released.
  SetValue(B_CONTROL_OFF);
  if (Bounds().Contains(where)) Invoke();
}

void BButton::KeyDown(const char* bytes, int32 numBytes) {
  if (numBytes > 0 && (bytes[0] == B_ENTER || bytes[0] == B_SPACE) && IsEnabled()) {
    Invoke();
    return;
  }
  BControl::KeyDown(bytes, numBytes);
}
