// BMenuBar: a row of menu titles at the top of a window. A click on a title opens its menu
// (the window's thread waits until the menu closes, then the chosen item is invoked), and the
// bar takes the Command-key shortcuts of every item in its tree before the focus view does.
#ifndef PLATFORM_INTERFACE_MENUBAR_H
#define PLATFORM_INTERFACE_MENUBAR_H

#include "platform/interface/Menu.h"
#include "platform/interface/Window.h"

enum menu_bar_border { B_BORDER_FRAME, B_BORDER_CONTENTS, B_BORDER_EACH_ITEM };

class BMenuBar : public BMenu, public platform::ShortcutTarget {
 public:
  BMenuBar(BRect frame, const char* name,
           uint32 resizingMode = B_FOLLOW_LEFT_RIGHT | B_FOLLOW_TOP,
           menu_layout layout = B_ITEMS_IN_ROW, bool resizeToFit = true);
  ~BMenuBar() override;

  void AttachedToWindow() override;
  void DetachedFromWindow() override;
  void Draw(BRect updateRect) override;
  void MouseDown(BPoint where) override;
  void FrameResized(float width, float height) override;
  bool AddItem(BMenuItem* item) override;
  bool AddItem(BMenuItem* item, int32 index) override;
  bool AddItem(BMenu* submenu) override;
  bool AddItem(BMenu* submenu, int32 index) override;
  using BMenu::RemoveItem;

  void SetBorder(menu_bar_border border) { fBorder = border; }
  menu_bar_border Border() const { return fBorder; }

  bool HandleShortcut(uint32 byte, uint32 modifiers, BMessage* keyMessage) override;
  BWindow* _OwnerWindow() const override { return Window(); }

  // Opens the menu of title `index` as if clicked (keyboard users and tests).
  void _OpenTitle(int32 index);

 private:
  void _LayoutRow();
  int32 _TitleAt(BPoint where) const;

  menu_bar_border fBorder;
  bool fResizeToFit;
  int32 fOpenTitle;
};

#endif
