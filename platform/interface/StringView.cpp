/*
 * Shows a string on one line, placed left, centred or right and centred vertically. The setters
 * store the state and ask for a redraw once there is a window; Draw turns the stored bytes into
 * displayable text, measures that and places it.
 */
#include "platform/interface/StringView.h"

#include <math.h>

#include "platform/interface/TextLayout.h"

BStringView::BStringView(BRect frame, const char* name, const char* text, uint32 resizingMode,
                         uint32 flags)
    : BView(frame, name, resizingMode, flags | B_WILL_DRAW),
      fText(text ? text : ""),
      fAlignment(B_ALIGN_LEFT) {}

BStringView::~BStringView() {}

void BStringView::AttachedToWindow() {
  BView::AttachedToWindow();
  if (Parent() != NULL) SetViewColor(Parent()->ViewColor());
}

void BStringView::SetText(const char* text) {
  std::string value = text ? text : "";
  if (value == fText) return;
  fText = value;
  if (Window()) Invalidate();
}

void BStringView::SetAlignment(alignment flag) {
  fAlignment = flag;
  if (Window()) Invalidate();
}

void BStringView::GetPreferredSize(float* width, float* height) {
  font_height fh;
  GetFontHeight(&fh);
  if (width) *width = StringWidth(fText.c_str()) + 2;
  if (height) *height = ceilf(fh.ascent + fh.descent + fh.leading);
}

void BStringView::Draw(BRect) {
  std::string shown;
  platform::TextLayout::AppendDisplayText(&shown, fText.data(), (int32)fText.size());
  BRect b = Bounds();
  font_height fh;
  GetFontHeight(&fh);
  float width = StringWidth(shown.c_str());
  float x = b.left;
  if (fAlignment == B_ALIGN_RIGHT) x = b.right - width;
  else if (fAlignment == B_ALIGN_CENTER) x = (b.left + b.right - width) / 2;
  // Centres the text height in the bounds: with bounds 0 to 20, ascent 9 and descent 3 the
  // baseline is 13, so the text covers 4 to 16.
  float y = (b.top + b.bottom + fh.ascent - fh.descent) / 2;
  DrawString(shown.c_str(), BPoint(x, ceilf(y)));
}
