/*
 * Stores a text per column and draws it into the cell the list hands over. SetColumnContent fills
 * a cell, and DrawItemColumn paints the background, then makes the text to show and keeps it
 * together with its width, so that later draws of the same room need no measuring. Update works
 * out the baseline from the row height and the font, and has to run before the text can sit at the
 * right height. CLVTruncateText does the cutting and is also usable on its own.
 */
#include "platform/columnlistview/CLVEasyItem.h"

#include <math.h>

#include "platform/columnlistview/ColumnListView.h"
#include "platform/interface/Font.h"
#include "platform/interface/Region.h"
#include "platform/interface/View.h"
#include "platform/interface/Window.h"

namespace {

const char* const _ELLIPSIS = "\xE2\x80\xA6";  // "…"
const float _INSET = 2.0f;

}  // namespace

std::string CLVTruncateText(const BView* view, const std::string& text, float width) {
  if (view->StringWidth(text.c_str(), (int32)text.size()) <= width) return text;
  const float ellipsis = view->StringWidth(_ELLIPSIS);
  if (ellipsis > width) return "";
  // Character boundaries of the UTF-8 text; the longest prefix that fits is found by halving.
  std::vector<size_t> ends;
  // A character ends where the next byte is not a UTF-8 continuation byte (10xxxxxx). For "aé",
  // bytes 61 C3 A9, ends becomes {1, 3}.
  for (size_t i = 1; i <= text.size(); i++)
    if (i == text.size() || ((uint8)text[i] & 0xC0) != 0x80) ends.push_back(i);
  size_t lo = 0, hi = ends.size();  // prefixes of ends[0 .. lo) characters fit
  while (lo < hi) {
    // Rounded up so that lo = mid always makes progress: with lo 0 and hi 1, mid is 1, where
    // rounding down would loop for ever.
    size_t mid = (lo + hi + 1) / 2;
    if (view->StringWidth(text.c_str(), (int32)ends[mid - 1]) + ellipsis <= width)
      lo = mid;
    else
      hi = mid - 1;
  }
  return (lo == 0 ? std::string() : text.substr(0, ends[lo - 1])) + _ELLIPSIS;
}

CLVEasyItem::CLVEasyItem(uint32 level, bool superitem, bool expanded, float minHeight)
    : CLVListItem(level, superitem, expanded, minHeight), fTextOffset(0) {}

CLVEasyItem::~CLVEasyItem() {}

void CLVEasyItem::SetColumnContent(int32 column, const char* text, bool truncate,
                                   bool rightJustify) {
  if (column < 0) return;
  if ((size_t)column >= fCells.size()) {
    // Clearing a cell beyond the stored ones leaves nothing to do, so the vector does not grow for
    // it.
    if (text == NULL) return;
    fCells.resize((size_t)column + 1);
  }
  Cell& cell = fCells[(size_t)column];
  cell.set = text != NULL;
  cell.text = text != NULL ? text : "";
  cell.truncate = truncate;
  cell.right = rightJustify;
  cell.cutFor = -1;
  cell.shown.clear();
}

const char* CLVEasyItem::GetColumnContentText(int32 column) const {
  if (column < 0 || (size_t)column >= fCells.size() || !fCells[(size_t)column].set) return NULL;
  return fCells[(size_t)column].text.c_str();
}

std::string CLVEasyItem::GetDrawnText(int32 column) const {
  if (column < 0 || (size_t)column >= fCells.size()) return "";
  return fCells[(size_t)column].shown;
}

void CLVEasyItem::Update(BView* owner, const BFont* font) {
  CLVListItem::Update(owner, font);
  if (font == NULL) return;
  font_height h;
  font->GetHeight(&h);
  // Centres the text in the row on whole pixels. Height 20, ascent 11.2 and descent 2.5 give
  // floor((20 - 15) / 2) + 12 = 14.
  fTextOffset = floorf((Height() - (ceilf(h.ascent) + ceilf(h.descent))) * 0.5f) + ceilf(h.ascent);
}

rgb_color CLVEasyItem::DrawBackground(BView* owner, BRect cell, bool complete) {
  ColumnListView* list = dynamic_cast<ColumnListView*>(owner);
  rgb_color background = owner->ViewColor();
  if (list != NULL) {
    bool active = owner->Window() != NULL && owner->Window()->IsActive();
    background = IsSelected() ? list->SelectedItemColor(active) : list->BackgroundColor();
  }
  owner->SetLowColor(background);
  if (IsSelected() || complete) {
    owner->SetHighColor(background);
    owner->FillRect(cell);
  }
  return background;
}

void CLVEasyItem::DrawItemColumn(BView* owner, BRect cell, int32 column, bool complete) {
  DrawBackground(owner, cell, complete);
  // The background is already painted here, so unset cells and the area for column -1 still get
  // their colour.
  if (column < 0 || (size_t)column >= fCells.size() || !fCells[(size_t)column].set) return;
  Cell& content = fCells[(size_t)column];
  // Width() is right minus left, one less than the pixels covered: a cell from 0 to 99 leaves 99 +
  // 1 - 4 = 96 for text.
  const float room = cell.Width() + 1 - 2 * _INSET;
  if (content.cutFor != room) {
    content.shown = content.truncate ? CLVTruncateText(owner, content.text, room) : content.text;
    content.shownWidth = owner->StringWidth(content.shown.c_str(), (int32)content.shown.size());
    content.cutFor = room;
  }
  if (content.shown.empty()) return;
  ColumnListView* list = dynamic_cast<ColumnListView*>(owner);
  owner->SetHighColor(list != NULL ? list->TextColor() : make_color(0, 0, 0));
  float x = cell.left + _INSET;
  // In a cell ending at 99, a text 30 wide starts at 99 + 1 - 2 - 30 = 68.
  if (content.right) x = cell.right + 1 - _INSET - content.shownWidth;
  const bool clip = content.shownWidth > room;
  if (clip) {
    owner->PushState();
    BRegion region(cell);
    owner->ConstrainClippingRegion(&region);
  }
  owner->DrawString(content.shown.c_str(), (int32)content.shown.size(),
                    BPoint(x, cell.top + fTextOffset));
  if (clip) owner->PopState();
}
