// CLVEasyItem: a row that holds one text per column and draws it: the list's text colour on
// its background (or selection) colour, 2 pixels in from the cell's edge, aligned right when
// asked and cut with "…" when asked and too wide (else clipped to the cell).
#ifndef PLATFORM_COLUMNLISTVIEW_CLVEASYITEM_H
#define PLATFORM_COLUMNLISTVIEW_CLVEASYITEM_H

#include <string>
#include <vector>

#include "platform/columnlistview/CLVListItem.h"
#include "platform/interface/GraphicsDefs.h"

class CLVEasyItem : public CLVListItem {
 public:
  CLVEasyItem(uint32 level = 0, bool superitem = false, bool expanded = false,
              float minHeight = 0.0f);
  ~CLVEasyItem() override;

  // `column` is a column index (0 or more). NULL text clears the cell.
  void SetColumnContent(int32 column, const char* text, bool truncate = true,
                        bool rightJustify = false);
  // The cell's text, or NULL when none was set.
  const char* GetColumnContentText(int32 column) const;

  void DrawItemColumn(BView* owner, BRect cell, int32 column, bool complete) override;
  void Update(BView* owner, const BFont* font) override;

  // The text as it was last drawn in a cell (after cutting), for checks; "" when none.
  std::string GetDrawnText(int32 column) const;

 protected:
  // Fills `cell` with the row's background (selection) colour when selected or `complete`,
  // and leaves that colour as the low colour; returns it.
  rgb_color DrawBackground(BView* owner, BRect cell, bool complete);
  // Baseline offset of the text from the row's top, set by Update.
  float TextOffset() const { return fTextOffset; }

 private:
  struct Cell {
    bool set = false;
    std::string text;
    bool truncate = false;
    bool right = false;
    // The cut text for the width it was last made for.
    float cutFor = -1;
    std::string shown;
    float shownWidth = 0;
  };
  std::vector<Cell> fCells;
  float fTextOffset;
};

// `text` cut at a character boundary with "…" appended so that it is at most `width` wide
// as `view` measures it; the whole text when it fits, "…" (or "") when nothing else does.
std::string CLVTruncateText(const BView* view, const std::string& text, float width);

#endif
