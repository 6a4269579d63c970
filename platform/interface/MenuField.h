// BMenuField: a label and a button showing a pop-up menu's label (the marked item's with
// labelFromMarked). Clicking opens the menu; a chosen item is marked (radio mode) and invoked,
// to the field's window unless the item has a target of its own.
#ifndef PLATFORM_INTERFACE_MENUFIELD_H
#define PLATFORM_INTERFACE_MENUFIELD_H

#include <string>

#include "platform/interface/PopUpMenu.h"
#include "platform/interface/View.h"

class BMenuField : public BView {
 public:
  // The field owns `menu`.
  BMenuField(BRect frame, const char* name, const char* label, BMenu* menu,
             uint32 resizingMode = B_FOLLOW_LEFT | B_FOLLOW_TOP,
             uint32 flags = B_WILL_DRAW | B_NAVIGABLE);
  ~BMenuField() override;

  void Draw(BRect updateRect) override;
  void MouseDown(BPoint where) override;
  void KeyDown(const char* bytes, int32 numBytes) override;
  void AttachedToWindow() override;

  BMenu* Menu() const { return fMenu; }
  void SetLabel(const char* label);
  const char* Label() const { return fLabel.c_str(); }
  void SetDivider(float x);
  float Divider() const { return fDivider; }
  void SetEnabled(bool enabled);
  bool IsEnabled() const { return fEnabled; }

  // The text the button shows now.
  std::string ShownText() const;
  // Opens the menu as a click would.
  void _Open();

 private:
  BRect _ButtonFrame() const;

  std::string fLabel;
  BMenu* fMenu;
  float fDivider;
  bool fEnabled;
};

#endif
