// BCheckBox: a box with a label whose value flips between B_CONTROL_OFF and B_CONTROL_ON on
// each click (then it invokes). SetValue changes it without invoking.
#ifndef PLATFORM_INTERFACE_CHECKBOX_H
#define PLATFORM_INTERFACE_CHECKBOX_H

#include "platform/interface/Control.h"

class BCheckBox : public BControl {
 public:
  BCheckBox(BRect frame, const char* name, const char* label, BMessage* message,
            uint32 resizingMode = B_FOLLOW_LEFT | B_FOLLOW_TOP,
            uint32 flags = B_WILL_DRAW | B_NAVIGABLE);
  ~BCheckBox() override;

  void Draw(BRect updateRect) override;
  void MouseDown(BPoint where) override;
  void MouseUp(BPoint where) override;
  void KeyDown(const char* bytes, int32 numBytes) override;
  void GetPreferredSize(float* width, float* height) override;

 private:
  void _Toggle();
};

#endif
