// BScrollView: a frame around a target view with optional scroll bars aimed at it. The target
// moves inside the scroll view; the scroll view takes the target's old frame plus the border
// and the bars.
#ifndef PLATFORM_INTERFACE_SCROLLVIEW_H
#define PLATFORM_INTERFACE_SCROLLVIEW_H

#include "platform/interface/ScrollBar.h"
#include "platform/interface/View.h"

class BScrollView : public BView {
 public:
  BScrollView(const char* name, BView* target, uint32 resizingMode = B_FOLLOW_LEFT | B_FOLLOW_TOP,
              uint32 flags = 0, bool horizontal = false, bool vertical = false,
              border_style border = B_FANCY_BORDER);
  ~BScrollView() override;

  void Draw(BRect updateRect) override;
  void AttachedToWindow() override;

  // NULL for a bar the view does not have.
  BScrollBar* ScrollBar(orientation direction) const;
  BView* Target() const { return fTarget; }
  void SetBorder(border_style border);
  border_style Border() const { return fBorder; }

 private:
  static BRect _Frame(BView* target, bool horizontal, bool vertical, border_style border);
  static float _BorderSize(border_style border);

  BView* fTarget;
  BScrollBar* fHorizontal;
  BScrollBar* fVertical;
  border_style fBorder;
};

#endif
