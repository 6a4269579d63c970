// BButton: a push button that invokes when clicked (pressed and released over it) or, when it
// has the focus, on Enter or space.
#ifndef PLATFORM_INTERFACE_BUTTON_H
#define PLATFORM_INTERFACE_BUTTON_H

#include "platform/interface/Control.h"

class BButton : public BControl {
 public:
  BButton(BRect frame, const char* name, const char* label, BMessage* message,
          uint32 resizingMode = B_FOLLOW_LEFT | B_FOLLOW_TOP,
          uint32 flags = B_WILL_DRAW | B_NAVIGABLE);
  ~BButton() override;

  void Draw(BRect updateRect) override;
  void MouseDown(BPoint where) override;
  void MouseUp(BPoint where) override;
  void MouseMoved(BPoint where, uint32 transit, const BMessage* dragMessage) override;
  void KeyDown(const char* bytes, int32 numBytes) override;
  void GetPreferredSize(float* width, float* height) override;

  // The default button is drawn with a heavier frame; dialogs send Enter to it.
  virtual void MakeDefault(bool isDefault);
  bool IsDefault() const { return fDefault; }

 private:
  bool fDefault;
};

#endif
