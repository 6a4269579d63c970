// CLVListItem: a row of a ColumnListView that draws each of its cells itself. The list calls
// DrawItemColumn for each cell of a visible row in display order, then once with column -1
// for the area right of the last column (when there is such an area).
#ifndef PLATFORM_COLUMNLISTVIEW_CLVLISTITEM_H
#define PLATFORM_COLUMNLISTVIEW_CLVLISTITEM_H

#include "platform/interface/ListItem.h"
#include "platform/interface/Rect.h"

class BFont;
class BView;
class ColumnListView;

class CLVListItem : public BListItem {
 public:
  // `superitem`: a row that holds sub-rows (the list shows no outline; kept for callers).
  CLVListItem(uint32 level = 0, bool superitem = false, bool expanded = false,
              float minHeight = 0.0f);
  ~CLVListItem() override;

  // `column` is the column's index in the list (ColumnAt), or -1; `cell` is in the owner's
  // coordinates. `complete` asks for the background too.
  virtual void DrawItemColumn(BView* owner, BRect cell, int32 column, bool complete) = 0;
  // Height := max(minimum height, the font's line height). Subclasses call it first.
  void Update(BView* owner, const BFont* font) override;
  // Draws the row's cells (what the list does for a visible row).
  void DrawItem(BView* owner, BRect frame, bool complete = false) override;

  bool IsSuperItem() const { return fSuperItem; }
  float MinHeight() const { return fMinHeight; }

 private:
  friend class ColumnListView;

  bool fSuperItem;
  float fMinHeight;
  int32 fSortRank;  // the place a sort gave the row, while the list takes that order
};

#endif
