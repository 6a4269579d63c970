/*
 * Builds a list with a column header, scroll bars and a border, and keeps layout, sorting and
 * drawing in step. Columns have a fixed index in fColumns; fDisplay maps each display position to
 * such an index, and fLefts holds the left edge for each position. A change to the columns goes
 * through _ColumnChanged, which recomputes the edges and the horizontal range before anything is
 * redrawn. The header turns mouse actions into width changes, moves and sort clicks on the list,
 * while drawing hands each visible cell to its row.
 */
#include "platform/columnlistview/ColumnListView.h"

#include <math.h>
#include <stdlib.h>

#include <algorithm>

#include "platform/app/Message.h"
#include "platform/columnlistview/CLVEasyItem.h"
#include "platform/columnlistview/CLVSort.h"
#include "platform/interface/Region.h"
#include "platform/interface/ScrollBar.h"
#include "platform/interface/Window.h"

namespace {

const float _EDGE_GRAB = 3.0f;   // how near an edge a press starts a resize
const float _DRAG_START = 4.0f;  // how far a press moves before it drags a label
const float _LABEL_INSET = 4.0f;

const rgb_color _HEADER_COLOR = {216, 216, 216, 255};
const rgb_color _HEADER_PRESSED = {192, 192, 192, 255};
const rgb_color _HEADER_LINE = {152, 152, 152, 255};
const rgb_color _HEADER_LIGHT = {255, 255, 255, 255};
const rgb_color _LABEL_COLOR = {0, 0, 0, 255};
const rgb_color _BORDER_DARK = {152, 152, 152, 255};
const rgb_color _BORDER_DARKER = {96, 96, 96, 255};

// Both the row frame and the header view take their size from this, so they must be given the same
// font or the rows would overlap the header or leave a gap.
float _HeaderHeight(const BFont* font) {
  font_height h;
  (font != NULL ? font : be_plain_font)->GetHeight(&h);
  return ceilf(h.ascent) + ceilf(h.descent) + ceilf(h.leading) + 6;
}

float _BorderWidth(border_style border) {
  return border == B_FANCY_BORDER ? 2 : border == B_PLAIN_BORDER ? 1 : 0;
}

// The rows' frame in the container: the caller's frame less the header, moved inside the
// border.
BRect _ListFrame(BRect frame, border_style border, const BFont* labelFont) {
  // For a frame 200 wide and 100 high, a fancy border and a header of 20 this gives (2, 22, 202,
  // 102): the width stays and the header takes its 20 from the height.
  float b = _BorderWidth(border);
  return BRect(b, b + _HeaderHeight(labelFont), b + frame.Width(), b + frame.Height());
}

}  // namespace

namespace platform {

// Holds the header, the rows and the scroll bars, and draws the border around them.
class CLVContainerView : public BView {
 public:
  CLVContainerView(BRect frame, uint32 resizingMode, border_style border)
      : BView(frame, NULL, resizingMode, B_WILL_DRAW | B_FRAME_EVENTS), fBorder(border) {
    SetViewColor(_HEADER_COLOR);
  }
  void Draw(BRect) override {
    BRect r = Bounds();
    if (fBorder == B_PLAIN_BORDER) {
      SetHighColor(_BORDER_DARK);
      StrokeRect(r);
    } else if (fBorder == B_FANCY_BORDER) {
      SetHighColor(_BORDER_DARK);
      StrokeLine(BPoint(r.left, r.bottom), BPoint(r.left, r.top));
      // A StrokeLine with one point goes on from where the previous line ended, so the order of
      // these calls matters.
      StrokeLine(BPoint(r.right, r.top));
      SetHighColor(_HEADER_LIGHT);
      StrokeLine(BPoint(r.right, r.top + 1), BPoint(r.right, r.bottom));
      StrokeLine(BPoint(r.left + 1, r.bottom));
      r.InsetBy(1, 1);
      SetHighColor(_BORDER_DARKER);
      StrokeLine(BPoint(r.left, r.bottom), BPoint(r.left, r.top));
      StrokeLine(BPoint(r.right, r.top));
    }
  }
  // The border follows the bounds, so a new size leaves the old right and bottom lines in the
  // wrong place until everything is redrawn.
  void FrameResized(float, float) override { Invalidate(); }

 private:
  border_style fBorder;
};

// The column labels. Scrolls sideways with the rows, so its x coordinates are the rows'.
class CLVHeaderView : public BView {
 public:
  CLVHeaderView(BRect frame, ColumnListView* list)
      : BView(frame, "column header", B_FOLLOW_LEFT_RIGHT | B_FOLLOW_TOP, B_WILL_DRAW),
        fList(list) {
    SetViewColor(_HEADER_COLOR);
    SetFont(&list->LabelFont());
  }

  void Draw(BRect updateRect) override;
  void MouseDown(BPoint where) override;
  void MouseMoved(BPoint where, uint32 transit, const BMessage* dragMessage) override;
  void MouseUp(BPoint where) override;

 private:
  // MouseDown picks RESIZE or PRESS. PRESS becomes MOVE once the pointer has travelled far enough,
  // or NONE when the column is fixed; a release still in PRESS counts as a click.
  enum { NONE, RESIZE, PRESS, MOVE } fMode = NONE;
  // Display position of the column under x, or -1.
  int32 _PositionAt(float x) const;

  ColumnListView* fList;
  int32 fColumn = -1;   // index of the column being resized, pressed or moved
  float fAnchor = 0;    // its left edge (resize)
  BPoint fStart;
};

int32 CLVHeaderView::_PositionAt(float x) const {
  const std::vector<int32>& display = fList->fDisplay;
  for (size_t p = 0; p < display.size(); p++) {
    float left = fList->fLefts[p];
    // The right edge belongs to the next column, so neighbours never both match and a column of
    // width 0 is never hit.
    if (x >= left && x < left + fList->fColumns[(size_t)display[p]]->Width()) return (int32)p;
  }
  return -1;
}

void CLVHeaderView::Draw(BRect updateRect) {
  BRect bounds = Bounds();
  font_height fh;
  GetFontHeight(&fh);
  const float baseline =
      floorf((bounds.Height() + 1 - (ceilf(fh.ascent) + ceilf(fh.descent))) / 2) + ceilf(fh.ascent);
  const std::vector<int32>& display = fList->fDisplay;
  // Only the first sort key gets a mark in the header; further keys are not shown.
  const int32 leading = fList->fSortKeys.empty() ? -1 : fList->fSortKeys[0].column;
  for (size_t p = 0; p < display.size(); p++) {
    const int32 index = display[p];
    CLVColumn* column = fList->fColumns[(size_t)index];
    // Rect edges are inclusive, hence the - 1: a column at 50 that is 80 wide covers 50 to 129. At
    // width 0 right falls below left, and the check below skips it.
    BRect cell(fList->fLefts[p], bounds.top, fList->fLefts[p] + column->Width() - 1, bounds.bottom);
    if (cell.right < updateRect.left || cell.left > updateRect.right || cell.right < cell.left)
      continue;
    SetHighColor(fMode == MOVE && index == fColumn ? _HEADER_PRESSED : _HEADER_COLOR);
    FillRect(cell);
    SetHighColor(_HEADER_LIGHT);
    StrokeLine(BPoint(cell.left, cell.bottom - 1), BPoint(cell.left, cell.top));
    StrokeLine(BPoint(cell.right - 1, cell.top));
    SetHighColor(_HEADER_LINE);
    StrokeLine(BPoint(cell.right, cell.top), BPoint(cell.right, cell.bottom));
    StrokeLine(BPoint(cell.left, cell.bottom), BPoint(cell.right, cell.bottom));

    float room = cell.Width() + 1 - 2 * _LABEL_INSET;
    const bool sorted = index == leading;
    if (sorted) room -= 10;  // the sort mark
    std::string label = column->GetLabel();
    if ((column->Flags() & CLV_HEADER_TRUNCATE) != 0) label = CLVTruncateText(this, label, room);
    PushState();
    // Leaves out the cell's edge lines, so a long label cannot paint over them.
    BRegion clip(BRect(cell.left + 1, cell.top, cell.right - 1, cell.bottom - 1));
    ConstrainClippingRegion(&clip);
    SetHighColor(_LABEL_COLOR);
    DrawString(label.c_str(), BPoint(cell.left + _LABEL_INSET, baseline));
    if (sorted) {
      // A small triangle: pointing up for ascending, down for descending.
      float x = cell.right - _LABEL_INSET - 7, y = floorf((bounds.Height() + 1) / 2);
      if (fList->fSortKeys[0].mode == CLV_SORT_DESCENDING)
        FillTriangle(BPoint(x, y - 2), BPoint(x + 6, y - 2), BPoint(x + 3, y + 2));
      else
        FillTriangle(BPoint(x, y + 2), BPoint(x + 6, y + 2), BPoint(x + 3, y - 2));
    }
    PopState();
  }
  float rest = fList->fDataWidth;
  // The stretch right of the last column belongs to no cell, so it is filled here and the bottom
  // line carried on to the view's edge.
  if (rest <= bounds.right) {
    SetHighColor(_HEADER_COLOR);
    FillRect(BRect(rest, bounds.top, bounds.right, bounds.bottom));
    SetHighColor(_HEADER_LINE);
    StrokeLine(BPoint(rest, bounds.bottom), BPoint(bounds.right, bounds.bottom));
  }
}

void CLVHeaderView::MouseDown(BPoint where) {
  fMode = NONE;
  fColumn = -1;
  const std::vector<int32>& display = fList->fDisplay;
  // An edge first: the one right of a resizable column, nearest wins.
  float best = _EDGE_GRAB + 1;
  for (size_t p = 0; p < display.size(); p++) {
    CLVColumn* column = fList->fColumns[(size_t)display[p]];
    float edge = fList->fLefts[p] + column->Width();
    float distance = fabsf(where.x - edge);
    // The strict comparison gives a tie to the column displayed first. With edges at 100 and 104,
    // a press at 101 has distances 1 and 3 and resizes the column ending at 100.
    if ((column->Flags() & CLV_NOT_RESIZABLE) == 0 && distance <= _EDGE_GRAB && distance < best) {
      best = distance;
      fMode = RESIZE;
      fColumn = display[p];
      fAnchor = fList->fLefts[p];
    }
  }
  if (fMode == NONE) {
    int32 p = _PositionAt(where.x);
    // A press beside the columns leaves the mode at NONE, so the moves and the release that follow
    // do nothing.
    if (p < 0) return;
    fMode = PRESS;
    fColumn = display[(size_t)p];
  }
  fStart = where;
  // Keeps pointer events coming when the pointer leaves the header, so a drag still sees its moves
  // and its release.
  SetMouseEventMask(B_POINTER_EVENTS, B_LOCK_WINDOW_FOCUS);
}

void CLVHeaderView::MouseMoved(BPoint where, uint32, const BMessage*) {
  // Checked on each move, since the program may remove columns while the button is down and the
  // index could then be past the end.
  if (fMode == NONE || fColumn < 0 || fColumn >= fList->CountColumns()) return;
  CLVColumn* column = fList->fColumns[(size_t)fColumn];
  if (fMode == RESIZE) {
    // Measured from the left edge saved at the press: left 50 and pointer at 130 give a width of
    // 80. SetWidth applies the minimum.
    column->SetWidth(where.x - fAnchor);
    return;
  }
  if (fMode == PRESS) {
    const uint32 fixed = CLV_NOT_MOVABLE | CLV_LOCK_AT_BEGINNING;
    if (fabsf(where.x - fStart.x) <= _DRAG_START && fabsf(where.y - fStart.y) <= _DRAG_START)
      return;
    if ((column->Flags() & fixed) != 0) {
      fMode = NONE;  // a drag that cannot move the column is no click either
      return;
    }
    fMode = MOVE;
    Invalidate();
  }
  int32 target = _PositionAt(where.x);
  const int32 last = (int32)fList->fDisplay.size() - 1;
  // Left of the first column means the first place; anywhere else outside the columns means the
  // last.
  if (target < 0) target = where.x < 0 ? 0 : last;
  // Runs on each pointer move, so the column shifts during the drag and not at the release;
  // _MoveColumn returns early while the place stays the same.
  fList->_MoveColumn(fColumn, target);
}

void CLVHeaderView::MouseUp(BPoint) {
  // Copied out because the state is reset before the list acts: the sort runs the caller's
  // comparator, and by then the header is already idle.
  int32 column = fColumn;
  bool click = fMode == PRESS;
  bool moved = fMode == MOVE;
  fMode = NONE;
  fColumn = -1;
  if (moved) Invalidate();
  if (click && column >= 0 && column < fList->CountColumns()) fList->_ClickedColumn(column);
}

}  // namespace platform

// --- ColumnListView ----------------------------------------------------------------------

ColumnListView::ColumnListView(BRect frame, BView** containerView, const char* name,
                               uint32 resizingMode, uint32 flags, list_view_type type,
                               bool /*hierarchical*/, bool horizontal, bool vertical,
                               border_style border, const BFont* labelFont)
    : BListView(_ListFrame(frame, border, labelFont), name, type, B_FOLLOW_ALL_SIDES,
                flags | B_FRAME_EVENTS),
      fDataWidth(0),
      fCompare(NULL),
      fTextColor(make_color(0, 0, 0)),
      fBackgroundColor(make_color(255, 255, 255)),
      fSelectedActive(make_color(180, 200, 240)),
      fSelectedInactive(make_color(208, 208, 208)),
      fLabelFont(labelFont != NULL ? *labelFont : *be_plain_font),
      fContainer(NULL),
      fHeader(NULL),
      fHorizontal(NULL),
      fVertical(NULL) {
  const float b = _BorderWidth(border);
  const float headerHeight = _HeaderHeight(&fLabelFont);
  const float w = frame.Width(), h = frame.Height();
  // The container grows outwards from the caller's frame: (10, 10, 210, 110) with a fancy border
  // becomes (8, 8, 212, 112), and scroll bars add their size on the right and at the bottom.
  BRect outer(frame.left - b, frame.top - b, frame.right + b, frame.bottom + b);
  if (vertical) outer.right += B_V_SCROLL_BAR_WIDTH;
  if (horizontal) outer.bottom += B_H_SCROLL_BAR_HEIGHT;
  fContainer = new platform::CLVContainerView(outer, resizingMode, border);
  // The header's constructor reads the list's label font, which the initialiser list has already
  // set.
  fHeader = new platform::CLVHeaderView(BRect(b, b, b + w, b + headerHeight - 1), this);
  fContainer->AddChild(fHeader);
  // The list becomes a child of its own container, so it is the container that a caller puts into
  // a window.
  fContainer->AddChild(this);
  if (vertical) {
    fVertical = new BScrollBar(BRect(b + w + 1, b + headerHeight, b + w + B_V_SCROLL_BAR_WIDTH, b + h),
                               "vertical scroll bar", this, 0, 0, B_VERTICAL);
    fVertical->SetResizingMode(B_FOLLOW_RIGHT | B_FOLLOW_TOP_BOTTOM);
    fContainer->AddChild(fVertical);
  }
  if (horizontal) {
    fHorizontal = new BScrollBar(BRect(b, b + h + 1, b + w, b + h + B_H_SCROLL_BAR_HEIGHT),
                                 "horizontal scroll bar", this, 0, 0, B_HORIZONTAL);
    fHorizontal->SetResizingMode(B_FOLLOW_LEFT_RIGHT | B_FOLLOW_BOTTOM);
    fContainer->AddChild(fHorizontal);
  }
  SetViewColor(fBackgroundColor);
  if (containerView != NULL) *containerView = fContainer;
}

ColumnListView::~ColumnListView() {
  // The columns outlive the list. Clearing the pointer keeps a column's destructor or SetWidth
  // from calling into a list that is gone.
  for (CLVColumn* column : fColumns) column->fParent = NULL;
}

bool ColumnListView::AddColumn(CLVColumn* column) {
  // A column has one parent pointer, so it can be in one list at a time and must be removed before
  // it is added elsewhere.
  if (column == NULL || column->fParent != NULL) return false;
  column->fParent = this;
  // Taken before the push, the size is the index the new column is about to get; the column is
  // shown last.
  fDisplay.push_back((int32)fColumns.size());
  fColumns.push_back(column);
  _ColumnChanged(true);
  return true;
}

bool ColumnListView::RemoveColumn(CLVColumn* column) {
  int32 index = IndexOfColumn(column);
  if (index < 0) return false;
  fColumns.erase(fColumns.begin() + index);
  column->fParent = NULL;
  // Indices above the removed one drop by one. With display order {2, 0, 1}, removing index 1
  // leaves {1, 0}.
  std::vector<int32> display;
  for (int32 i : fDisplay)
    if (i != index) display.push_back(i > index ? i - 1 : i);
  fDisplay.swap(display);
  // Sort keys hold column indices too, so they are renumbered the same way and a key on the
  // removed column is dropped. The rows are not sorted again.
  std::vector<SortKey> keys;
  for (SortKey key : fSortKeys) {
    if (key.column == index) continue;
    if (key.column > index) key.column--;
    keys.push_back(key);
  }
  fSortKeys.swap(keys);
  _ColumnChanged(true);
  return true;
}

CLVColumn* ColumnListView::ColumnAt(int32 index) const {
  if (index < 0 || index >= (int32)fColumns.size()) return NULL;
  return fColumns[(size_t)index];
}

int32 ColumnListView::IndexOfColumn(const CLVColumn* column) const {
  for (size_t i = 0; i < fColumns.size(); i++)
    if (fColumns[i] == column) return (int32)i;
  return -1;
}

// The caller's array needs room for one entry per column.
void ColumnListView::GetDisplayOrder(int32* order) const {
  if (order == NULL) return;
  for (size_t p = 0; p < fDisplay.size(); p++) order[p] = fDisplay[p];
}

status_t ColumnListView::SetDisplayOrder(const int32* order) {
  if (order == NULL) return B_BAD_VALUE;
  const size_t n = fColumns.size();
  // The order must name each column exactly once. It is checked in full before fDisplay changes,
  // so a bad order leaves the display as it was. The caller must supply as many entries as there
  // are columns.
  std::vector<bool> seen(n, false);
  for (size_t p = 0; p < n; p++) {
    if (order[p] < 0 || (size_t)order[p] >= n || seen[(size_t)order[p]]) return B_BAD_VALUE;
    seen[(size_t)order[p]] = true;
  }
  fDisplay.assign(order, order + n);
  _ColumnChanged(true);
  return B_OK;
}

float ColumnListView::ColumnLeft(const CLVColumn* column) const {
  int32 index = IndexOfColumn(column);
  // A column not in this list has index -1, which matches no entry, so the result is -1.
  for (size_t p = 0; p < fDisplay.size(); p++)
    if (fDisplay[p] == index) return fLefts[p];
  return -1;
}

float ColumnListView::DataWidth() const { return fDataWidth; }

// Only stores the function; the rows keep their order until SortItems or SetSorting is called.
void ColumnListView::SetSortFunction(CLVCompareFuncPtr compare) { fCompare = compare; }

// Either array may be NULL. Passing NULL for both just gives the number of keys, which tells a
// caller how much room it needs.
int32 ColumnListView::GetSorting(int32* keys, int32* modes) const {
  for (size_t i = 0; i < fSortKeys.size(); i++) {
    if (keys != NULL) keys[i] = fSortKeys[i].column;
    if (modes != NULL) modes[i] = fSortKeys[i].mode;
  }
  return (int32)fSortKeys.size();
}

// Replaces all sort keys, the first being the strongest. Unknown columns, CLV_SORT_NONE and
// repeats are skipped, so keys {2, 0, 2} keep 2 and 0. NULL keys or a count of 0 clear the sorting
// and leave the rows where they are.
void ColumnListView::SetSorting(int32 count, const int32* keys, const int32* modes) {
  fSortKeys.clear();
  for (int32 i = 0; keys != NULL && i < count; i++) {
    int32 column = keys[i];
    int32 mode = modes != NULL ? modes[i] : CLV_SORT_ASCENDING;
    if (column < 0 || column >= CountColumns() || mode == CLV_SORT_NONE) continue;
    bool repeated = false;
    for (const SortKey& key : fSortKeys) repeated = repeated || key.column == column;
    if (repeated) continue;
    fSortKeys.push_back({column, mode == CLV_SORT_DESCENDING ? CLV_SORT_DESCENDING : CLV_SORT_ASCENDING});
  }
  if (fHeader != NULL) fHeader->Invalidate();
  SortItems();
}

void ColumnListView::SortItems() {
  if (fCompare == NULL || fSortKeys.empty()) return;
  const int32 count = CountItems();
  if (count < 2) return;
  std::vector<CLVListItem*> rows;
  rows.reserve((size_t)count);
  for (int32 i = 0; i < count; i++) {
    CLVListItem* row = dynamic_cast<CLVListItem*>(ItemAt(i));
    // One foreign row stops the whole sort, before anything has moved.
    if (row == NULL) return;  // only rows of this kit can be compared
    rows.push_back(row);
  }
  // Copies, so the keys and the function stay the same through the whole sort even if the caller's
  // comparator changes the list's settings.
  const std::vector<SortKey> keys = fSortKeys;
  const CLVCompareFuncPtr compare = fCompare;
  auto order = [&keys, compare](const CLVListItem* a, const CLVListItem* b) {
    for (const SortKey& key : keys) {
      int result = compare(a, b, key.column);
      // Descending order maps the result to 1 or -1 and does not negate it, because negating the
      // smallest int would overflow.
      if (result != 0) return key.mode == CLV_SORT_DESCENDING ? (result < 0 ? 1 : -1) : result;
    }
    return 0;
  };
  // The sort works on the local vector, so when it fails the list itself still has its old order.
  if (!platform::StableMergeSort(rows.data(), rows.size(), order)) return;
  // The list takes the new order through its own sort, which keeps the selection with the
  // rows; the ranks make that comparison consistent and cheap.
  for (size_t i = 0; i < rows.size(); i++) rows[i]->fSortRank = (int32)i;
  BListView::SortItems([](const void* a, const void* b) {
    // The base sort passes pointers to the item slots, hence the double step. The static casts
    // rely on the loop above having found each row to be a CLVListItem.
    const CLVListItem* x = static_cast<const CLVListItem*>(*static_cast<const BListItem* const*>(a));
    const CLVListItem* y = static_cast<const CLVListItem*>(*static_cast<const BListItem* const*>(b));
    return x->fSortRank < y->fSortRank ? -1 : x->fSortRank > y->fSortRank ? 1 : 0;
  });
  Invalidate();
}

void ColumnListView::SetTextColor(rgb_color color) {
  if (color == fTextColor) return;
  fTextColor = color;
  Invalidate();
}

void ColumnListView::SetBackgroundColor(rgb_color color) {
  // The view colour is compared as well, since it can be set separately and would otherwise stay
  // different from the stored colour.
  if (color == fBackgroundColor && color == ViewColor()) return;
  fBackgroundColor = color;
  SetViewColor(color);
  Invalidate();
}

void ColumnListView::SetSelectedItemColor(rgb_color color, bool activeWindow) {
  rgb_color& slot = activeWindow ? fSelectedActive : fSelectedInactive;
  if (slot == color) return;
  slot = color;
  Invalidate();
}

BView* ColumnListView::ColumnHeaderView() const { return fHeader; }

BView* ColumnListView::ContainerView() const { return fContainer; }

BScrollBar* ColumnListView::ScrollBar(orientation direction) const {
  return direction == B_HORIZONTAL ? fHorizontal : fVertical;
}

void ColumnListView::Draw(BRect updateRect) {
  const int32 count = CountItems();
  if (count == 0) return;
  int32 first = IndexOf(BPoint(updateRect.left, updateRect.top));
  // No row lies under the top left corner of the update area. Below the last row there is nothing
  // to draw; otherwise drawing starts from the first row, which covers more than needed but misses
  // none.
  if (first < 0) {
    if (updateRect.top > ItemFrame(count - 1).bottom) return;
    first = 0;
  }
  for (int32 i = first; i < count; i++) {
    BRect frame = ItemFrame(i);
    if (frame.top > updateRect.bottom) break;
    BListItem* item = ItemAt(i);
    CLVListItem* row = dynamic_cast<CLVListItem*>(item);
    // Rows of other kinds know no columns and draw themselves across the full frame.
    if (row != NULL)
      _DrawRow(row, frame, true);
    else if (item != NULL)
      item->DrawItem(this, frame, true);
  }
}

void ColumnListView::_DrawRow(CLVListItem* item, BRect frame, bool complete) {
  const BRect bounds = Bounds();
  for (size_t p = 0; p < fDisplay.size(); p++) {
    const float left = fLefts[p];
    const float right = left + fColumns[(size_t)fDisplay[p]]->Width() - 1;
    // Cells scrolled out of sight sideways and columns of width 0 are not drawn.
    if (right < bounds.left || left > bounds.right || right < left) continue;
    // The row gets the column's index, not its display position, so its cell contents stay with
    // the column when the user moves it.
    item->DrawItemColumn(this, BRect(left, frame.top, right, frame.bottom), fDisplay[p], complete);
  }
  // What remains right of the columns goes to the row as column -1. With columns 160 wide and the
  // view's right edge at 199, it covers 160 to 199.
  float rest = std::max(fDataWidth, frame.left);
  float end = std::max(frame.right, bounds.right);
  if (rest <= end) item->DrawItemColumn(this, BRect(rest, frame.top, end, frame.bottom), -1, complete);
}

void ColumnListView::ScrollTo(BPoint where) {
  BListView::ScrollTo(where);
  // The header takes over just the sideways offset, after the list has scrolled, so labels stay
  // above their cells and never move up or down.
  if (fHeader != NULL) fHeader->ScrollTo(BPoint(Bounds().left, 0));
}

void ColumnListView::FrameResized(float width, float height) {
  BListView::FrameResized(width, height);
  _UpdateHorizontalRange();
}

void ColumnListView::AttachedToWindow() {
  BListView::AttachedToWindow();
  _UpdateHorizontalRange();
}

void ColumnListView::_ColumnChanged(bool geometry) {
  // The layout has to come first: drawing looks up fLefts by display position and needs an entry
  // for each column. Callers pass true when the columns, their order or a width changed.
  if (geometry) _UpdateLayout();
  if (fHeader != NULL) fHeader->Invalidate();
  Invalidate();
}

void ColumnListView::_UpdateLayout() {
  fLefts.resize(fDisplay.size());
  float x = 0;
  // Widths 50, 80 and 30 in display order give left edges 0, 50 and 130 and a data width of 160.
  for (size_t p = 0; p < fDisplay.size(); p++) {
    fLefts[p] = x;
    x += fColumns[(size_t)fDisplay[p]]->Width();
  }
  fDataWidth = x;
  _UpdateHorizontalRange();
}

void ColumnListView::_UpdateHorizontalRange() {
  if (fHorizontal == NULL) return;
  float visible = Bounds().Width() + 1;
  // With 500 of data and 200 visible the range is 300 and the proportion 0.4; a page step is 190,
  // so 10 pixels stay in view. When everything fits the range is 0.
  float range = std::max(0.0f, fDataWidth - visible);
  fHorizontal->SetRange(0, range);
  fHorizontal->SetProportion(fDataWidth > 0 ? std::min(1.0f, visible / fDataWidth) : 1.0f);
  fHorizontal->SetSteps(10, std::max(10.0f, visible - 10));
  // When columns shrink or go away, the view may be scrolled past the new end, so it is pulled
  // back.
  if (Bounds().left > range) ScrollTo(BPoint(range, Bounds().top));
}

// Counts the unbroken run of locked columns at the front, which is also the first position a moved
// column may take.
int32 ColumnListView::_LockedCount() const {
  int32 n = 0;
  for (int32 index : fDisplay) {
    if ((fColumns[(size_t)index]->Flags() & CLV_LOCK_AT_BEGINNING) == 0) break;
    n++;
  }
  return n;
}

void ColumnListView::_MoveColumn(int32 column, int32 position) {
  auto at = std::find(fDisplay.begin(), fDisplay.end(), column);
  if (at == fDisplay.end()) return;
  position = std::max(position, _LockedCount());
  // Applied after the lower bound, because with every column locked that bound equals the column
  // count: three locked columns give 3, brought down to 2.
  position = std::min(position, (int32)fDisplay.size() - 1);
  if (at - fDisplay.begin() == position) return;
  fDisplay.erase(at);
  // The position counts after the erase, so it is where the column ends up: moving column 0 to
  // position 2 turns {0, 1, 2, 3} into {1, 2, 0, 3}.
  fDisplay.insert(fDisplay.begin() + position, column);
  _ColumnChanged(true);
}

void ColumnListView::_ClickedColumn(int32 column) {
  CLVColumn* clicked = ColumnAt(column);
  if (clicked == NULL || !clicked->IsSortable()) return;
  int32 mode = CLV_SORT_ASCENDING;
  // A click on the column that already leads the sort flips its direction; another column starts
  // ascending. Either way the clicked column becomes the only key.
  if (!fSortKeys.empty() && fSortKeys[0].column == column)
    mode = fSortKeys[0].mode == CLV_SORT_ASCENDING ? CLV_SORT_DESCENDING : CLV_SORT_ASCENDING;
  SetSorting(1, &column, &mode);
}
