// BBox: a frame around a group of views, with an optional label in its top edge.
#ifndef PLATFORM_INTERFACE_BOX_H
#define PLATFORM_INTERFACE_BOX_H

#include <string>

#include "platform/interface/View.h"

class BBox : public BView {
 public:
  BBox(BRect frame, const char* name = NULL, uint32 resizingMode = B_FOLLOW_LEFT | B_FOLLOW_TOP,
       uint32 flags = B_WILL_DRAW | B_FRAME_EVENTS, border_style border = B_FANCY_BORDER);
  ~BBox() override;

  void Draw(BRect updateRect) override;
  void AttachedToWindow() override;
  void FrameResized(float width, float height) override;

  void SetBorder(border_style border);
  border_style Border() const { return fBorder; }
  void SetLabel(const char* label);
  const char* Label() const { return fHasLabel ? fLabel.c_str() : NULL; }

 private:
  std::string fLabel;
  bool fHasLabel;
  border_style fBorder;
};

#endif
