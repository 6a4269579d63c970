/*
 * Draws a border around its children with an optional label set into the top edge, and repaints
 * fully when its size, border or label changes.
 */
#include "platform/interface/Box.h"

BBox::BBox(BRect frame, const char* name, uint32 resizingMode, uint32 flags,
           border_style border)
    : BView(frame, name, resizingMode, flags | B_WILL_DRAW | B_FRAME_EVENTS),
      fHasLabel(false),
      fBorder(border) {
  SetViewColor(ui_color(B_PANEL_BACKGROUND_COLOR));
}

BBox::~BBox() {}

void BBox::AttachedToWindow() {
  BView::AttachedToWindow();
  // The parent's colour replaces the panel colour set at construction.
  if (Parent() != NULL) SetViewColor(Parent()->ViewColor());
}

void BBox::FrameResized(float width, float height) {
  BView::FrameResized(width, height);
  Invalidate();  // the frame is drawn along the edges, which have moved
}

void BBox::SetBorder(border_style border) {
  fBorder = border;
  if (Window()) Invalidate();
}

void BBox::SetLabel(const char* label) {
  fLabel = label ? label : "";
  fHasLabel = label != NULL;
  if (Window()) Invalidate();
}

void BBox::Draw(BRect) {
  BRect b = Bounds();
  font_height fh;
  GetFontHeight(&fh);
  // The top edge drops to half the text height, so the line runs through the label: ascent 9 and
  // descent 3 lower it by 6.
  if (fHasLabel) b.top += ceilf((fh.ascent + fh.descent) / 2);
  if (fBorder == B_FANCY_BORDER) {
    SetHighColor(152, 152, 152);
    // Grey and white rectangles one pixel apart look like an engraved groove.
    StrokeRect(BRect(b.left, b.top, b.right - 1, b.bottom - 1));
    SetHighColor(255, 255, 255);
    StrokeRect(BRect(b.left + 1, b.top + 1, b.right, b.bottom));
  } else if (fBorder == B_PLAIN_BORDER) {
    SetHighColor(152, 152, 152);
    StrokeRect(b);
  }
  if (fHasLabel) {
    float width = StringWidth(fLabel.c_str());
    SetHighColor(ViewColor());
    // Clears both border lines from 2 pixels before the text to 2 after it.
    FillRect(BRect(b.left + 8, Bounds().top, b.left + 12 + width, b.top + 2));
    SetHighColor(0, 0, 0);
    DrawString(fLabel.c_str(), BPoint(b.left + 10, Bounds().top + ceilf(fh.ascent)));
  }
}
