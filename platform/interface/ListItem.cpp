/*
 * Measures and paints list rows. Update turns font metrics into a row height and, for string rows,
 * a baseline that DrawItem reads back, so a row must be updated before it is drawn and again when
 * the font changes.
 */
#include "platform/interface/ListItem.h"

#include <math.h>

#include "platform/interface/TextLayout.h"
#include "platform/interface/View.h"

BListItem::BListItem(uint32 outlineLevel, bool expanded)
    : fHeight(0), fWidth(0), fLevel(outlineLevel), fSelected(false), fEnabled(true),
      fExpanded(expanded) {}

BListItem::~BListItem() {}

void BListItem::Update(BView* owner, const BFont* font) {
  font_height fh = {0, 0, 0};
  if (font != NULL) font->GetHeight(&fh);
  fHeight = ceilf(fh.ascent + fh.descent + fh.leading);
  if (owner != NULL) fWidth = owner->Bounds().Width();
}

BStringItem::BStringItem(const char* text, uint32 outlineLevel, bool expanded)
    : BListItem(outlineLevel, expanded), fText(text ? text : ""), fBaseline(0) {}

BStringItem::~BStringItem() {}

void BStringItem::SetText(const char* text) { fText = text ? text : ""; }

void BStringItem::Update(BView* owner, const BFont* font) {
  BListItem::Update(owner, font);
  font_height fh = {0, 0, 0};
  if (font != NULL) font->GetHeight(&fh);
  // One spare pixel above the text and one below: ascent 9, descent 3 and leading 0 give height 14
  // and baseline 10.
  SetHeight(Height() + 2);
  fBaseline = 1 + ceilf(fh.ascent);
}

void BStringItem::DrawItem(BView* owner, BRect frame, bool complete) {
  // A selected row fills its background even without `complete`.
  if (IsSelected() || complete) {
    owner->SetHighColor(IsSelected() ? make_color(178, 178, 178) : owner->ViewColor());
    owner->FillRect(frame);
  }
  std::string shown;
  platform::TextLayout::AppendDisplayText(&shown, fText.data(), (int32)fText.size());
  owner->SetHighColor(IsEnabled() ? make_color(0, 0, 0) : make_color(128, 128, 128));
  // Each outline level indents by 10, so level 2 starts 24 right of the frame.
  owner->DrawString(shown.c_str(), BPoint(frame.left + 4 + OutlineLevel() * 10, frame.top + fBaseline));
}
