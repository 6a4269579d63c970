/*
 * Holds the label, value and enabled state that concrete controls draw from, and redraws when a
 * setter changes them. Setters check Window() first because a control may be configured before it
 * is attached.
 */
#include "platform/interface/Control.h"

#include "platform/app/Message.h"
#include "platform/interface/Window.h"

BControl::BControl(BRect frame, const char* name, const char* label, BMessage* message,
                   uint32 resizingMode, uint32 flags)
    : BView(frame, name, resizingMode, flags),
      BInvoker(message, NULL, NULL),
      fLabel(label ? label : ""),
      fHasLabel(label != NULL),
      fValue(0),
      fEnabled(true),
      fTracking(false) {
  SetViewColor(PanelColor());
}

BControl::~BControl() {}

rgb_color BControl::PanelColor() { return ui_color(B_PANEL_BACKGROUND_COLOR); }

rgb_color BControl::TextColor(bool enabled) {
  return enabled ? make_color(0, 0, 0) : make_color(128, 128, 128);
}

void BControl::AttachedToWindow() {
  BView::AttachedToWindow();
  // Takes over the parent's background, replacing the panel colour set in the constructor, so the
  // control blends in.
  if (Parent() != NULL) SetViewColor(Parent()->ViewColor());
}

void BControl::MakeFocus(bool focus) {
  BView::MakeFocus(focus);
  if (Window()) Invalidate();
}

void BControl::SetLabel(const char* label) {
  fLabel = label ? label : "";
  fHasLabel = label != NULL;
  if (Window()) Invalidate();
}

void BControl::SetValue(int32 value) {
  // An unchanged value causes no redraw, so tracking code can set it on every move.
  if (value == fValue) return;
  fValue = value;
  if (Window()) Invalidate();
}

void BControl::SetEnabled(bool enabled) {
  if (enabled == fEnabled) return;
  fEnabled = enabled;
  if (Window()) Invalidate();
}

status_t BControl::Invoke(BMessage* message) {
  // The window is chosen at invocation time, since none exists at construction; a target already
  // set is kept.
  if (!HasTarget() && Window() != NULL) BInvoker::SetTarget(Window());
  return BInvoker::Invoke(message);
}
