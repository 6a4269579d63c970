/*
 * Gives a row its height from the font and routes whole-row drawing to the cells. Inside a
 * ColumnListView the list splits the row into columns; in another view the entire frame is drawn
 * as column -1.
 */
#include "platform/columnlistview/CLVListItem.h"

#include <math.h>

#include "platform/columnlistview/ColumnListView.h"
#include "platform/interface/Font.h"

CLVListItem::CLVListItem(uint32 level, bool superitem, bool expanded, float minHeight)
    : BListItem(level, expanded), fSuperItem(superitem), fMinHeight(minHeight > 0 ? minHeight : 0),
      fSortRank(0) {}

CLVListItem::~CLVListItem() {}

void CLVListItem::Update(BView* /*owner*/, const BFont* font) {
  float line = 0;
  if (font != NULL) {
    font_height h;
    font->GetHeight(&h);
    line = ceilf(h.ascent) + ceilf(h.descent) + ceilf(h.leading);
  }
  // Without a font line stays 0, so the minimum height decides.
  SetHeight(line > fMinHeight ? line : fMinHeight);
}

void CLVListItem::DrawItem(BView* owner, BRect frame, bool complete) {
  ColumnListView* list = dynamic_cast<ColumnListView*>(owner);
  if (list != NULL) {
    list->_DrawRow(this, frame, complete);
    return;
  }
  DrawItemColumn(owner, frame, -1, complete);
}
