/*
 * Builds a frame that encloses a target view and, on request, adds scroll bars aimed at it. The
 * constructor sizes the view from the target's frame through _Frame, moves the target inside the
 * border and fits the bars into the strips left at its right and bottom edges. From then on the
 * bars work on the target directly, and this view's own part is drawing the border.
 */
#include "platform/interface/ScrollView.h"

BScrollView::BScrollView(const char* name, BView* target, uint32 resizingMode, uint32 flags,
                         bool horizontal, bool vertical, border_style border)
    : BView(_Frame(target, horizontal, vertical, border), name, resizingMode,
            flags | B_WILL_DRAW | B_FRAME_EVENTS),
      fTarget(target),
      fHorizontal(NULL),
      fVertical(NULL),
      fBorder(border) {
  float inset = _BorderSize(border);
  BRect bounds = Bounds();
  if (target != NULL) {
    target->MoveTo(inset, inset);
    AddChild(target);
  }
  BRect targetFrame = target ? target->Frame() : BRect(inset, inset, inset, inset);
  if (vertical) {
    // With a target 99 wide and the fancy border, the target spans 2 to 101 and the bounds end at
    // 117, so the bar runs from 102 to 115.
    BRect r(targetFrame.right + 1, inset, bounds.right - inset,
            targetFrame.bottom);
    fVertical = new BScrollBar(r, "_VSB_", target, 0, 0, B_VERTICAL);
    AddChild(fVertical);
  }
  if (horizontal) {
    BRect r(inset, targetFrame.bottom + 1, targetFrame.right, bounds.bottom - inset);
    fHorizontal = new BScrollBar(r, "_HSB_", target, 0, 0, B_HORIZONTAL);
    AddChild(fHorizontal);
  }
  // Comes last so that both bars already exist if the target asks ScrollBar() for them here.
  if (target != NULL) target->TargetedByScrollView(this);
}

BScrollView::~BScrollView() {}

float BScrollView::_BorderSize(border_style border) {
  switch (border) {
    case B_FANCY_BORDER:
      return 2;
    case B_PLAIN_BORDER:
      return 1;
    default:
      return 0;
  }
}

BRect BScrollView::_Frame(BView* target, bool horizontal, bool vertical, border_style border) {
  BRect frame = target ? target->Frame() : BRect(0, 0, 10, 10);
  float inset = _BorderSize(border);
  frame.InsetBy(-inset, -inset);
  if (vertical) frame.right += B_V_SCROLL_BAR_WIDTH;
  if (horizontal) frame.bottom += B_H_SCROLL_BAR_HEIGHT;
  return frame;
}

BScrollBar* BScrollView::ScrollBar(orientation direction) const {
  return direction == B_VERTICAL ? fVertical : fHorizontal;
}

void BScrollView::SetBorder(border_style border) {
  fBorder = border;
  if (Window()) Invalidate();
}

void BScrollView::AttachedToWindow() { BView::AttachedToWindow(); }

void BScrollView::Draw(BRect) {
  BRect b = Bounds();
  if (fBorder == B_NO_BORDER) return;
  SetHighColor(152, 152, 152);
  StrokeRect(b);
  if (fBorder == B_FANCY_BORDER) {
    b.InsetBy(1, 1);
    SetHighColor(255, 255, 255);
    StrokeLine(b.LeftBottom(), b.RightBottom());
    StrokeLine(b.RightTop(), b.RightBottom());
    // Drawn after the white lines, so the dark colour wins at the two corners they share.
    SetHighColor(96, 96, 96);
    StrokeLine(b.LeftTop(), b.RightTop());
    StrokeLine(b.LeftTop(), b.LeftBottom());
  }
}
