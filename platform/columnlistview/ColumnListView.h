// ColumnListView: a list view whose rows are split into columns under a header. It is a
// BListView (selection, invocation, dragging and the item calls work as there) that builds
// itself a container: the header over the rows, the scroll bars and the border. The caller
// adds the container (returned through `containerView`) to a parent view.
//
// Geometry: `frame` (in the parent's coordinates) is the header plus the rows; the border
// lies around it, and the vertical scroll bar right of it and the horizontal one below it,
// all inside the container. Columns are laid out from x = 0 in display order, each as wide as
// its width; the horizontal bar scrolls rows and header together.
//
// Columns: shown means in the list. The list never deletes a column; it refers to columns by
// index (the order they were added in), and shows them in its display order.
//
// Sorting: an ordered list of keys (column index and mode), most significant first, and the
// program's compare function, asked for one column at a time. The sort is stable and never
// trusts the compare function to be consistent. Nothing sorts by itself when rows are added:
// SortItems does, and so do SetSorting and a click on a header label.
//
// Header gestures: dragging the edge right of a resizable column resizes it (not below its
// minimum width); dragging the label of a movable column that is not locked at the
// beginning moves it; a click on the label of a sortable column makes it the only sort key,
// ascending, and a click on the column that already leads the sort reverses its mode.
//
// Drawing: only rows that meet the damaged area are drawn; each row's cells in display order,
// then the area right of the last column (column -1).
#ifndef PLATFORM_COLUMNLISTVIEW_COLUMNLISTVIEW_H
#define PLATFORM_COLUMNLISTVIEW_COLUMNLISTVIEW_H

#include <vector>

#include "platform/columnlistview/CLVColumn.h"
#include "platform/columnlistview/CLVListItem.h"
#include "platform/interface/Font.h"
#include "platform/interface/GraphicsDefs.h"
#include "platform/interface/ListView.h"

class BScrollBar;

// Sort modes.
enum : int32 {
  CLV_SORT_NONE = 0,
  CLV_SORT_DESCENDING = 1,
  CLV_SORT_ASCENDING = 2,
};

// Negative: item1 first. `column` is the column index of the key being compared.
typedef int (*CLVCompareFuncPtr)(const CLVListItem* item1, const CLVListItem* item2, int32 column);

namespace platform {
class CLVHeaderView;
class CLVContainerView;
}  // namespace platform

class ColumnListView : public BListView {
 public:
  ColumnListView(BRect frame, BView** containerView, const char* name = NULL,
                 uint32 resizingMode = B_FOLLOW_LEFT | B_FOLLOW_TOP,
                 uint32 flags = B_WILL_DRAW | B_FRAME_EVENTS | B_NAVIGABLE,
                 list_view_type type = B_SINGLE_SELECTION_LIST, bool hierarchical = false,
                 bool horizontal = true, bool vertical = true, border_style border = B_NO_BORDER,
                 const BFont* labelFont = be_plain_font);
  // The container owns this view; delete the container (or the window holding it). Columns
  // still in the list leave it and live on.
  ~ColumnListView() override;

  // --- Columns --------------------------------------------------------------------------------
  // Appends the column (last index, last display position). False for NULL or a column that
  // is in a list already.
  bool AddColumn(CLVColumn* column);
  // Takes the column out (it is not deleted). Sort keys on it go; keys and display entries
  // of later columns move down one index. False when it is not in this list.
  bool RemoveColumn(CLVColumn* column);
  CLVColumn* ColumnAt(int32 index) const;
  int32 CountColumns() const { return (int32)fColumns.size(); }
  int32 IndexOfColumn(const CLVColumn* column) const;

  // --- Display order -----------------------------------------------------------------------
  // `order` receives CountColumns() entries: the column index shown at each position.
  void GetDisplayOrder(int32* order) const;
  // `order` holds CountColumns() entries; B_BAD_VALUE (nothing changes) unless it is a
  // permutation of the column indexes.
  status_t SetDisplayOrder(const int32* order);
  // The column's left edge in the rows' coordinates (-1 when not in the list), and the total
  // width of the columns.
  float ColumnLeft(const CLVColumn* column) const;
  float DataWidth() const;

  // --- Sorting --------------------------------------------------------------------------------
  void SetSortFunction(CLVCompareFuncPtr compare);
  CLVCompareFuncPtr SortFunction() const { return fCompare; }
  // Fills up to CountColumns() keys and modes; returns the number of keys.
  int32 GetSorting(int32* keys, int32* modes) const;
  // Keys of columns not in the list, repeated keys and keys of mode CLV_SORT_NONE are left
  // out; a mode other than CLV_SORT_DESCENDING sorts ascending. Then sorts.
  void SetSorting(int32 count, const int32* keys, const int32* modes);
  // Sorts the rows by the keys (nothing without keys or a compare function). Selected rows
  // stay selected.
  void SortItems();
  using BListView::SortItems;

  // --- Colours -------------------------------------------------------------------------------
  void SetTextColor(rgb_color color);
  rgb_color TextColor() const { return fTextColor; }
  // Also the view colour of the rows.
  void SetBackgroundColor(rgb_color color);
  rgb_color BackgroundColor() const { return fBackgroundColor; }
  void SetSelectedItemColor(rgb_color color, bool activeWindow);
  rgb_color SelectedItemColor(bool activeWindow) const {
    return activeWindow ? fSelectedActive : fSelectedInactive;
  }

  // --- Parts ---------------------------------------------------------------------------------
  BView* ColumnHeaderView() const;
  BView* ContainerView() const;
  BScrollBar* ScrollBar(orientation direction) const;
  const BFont& LabelFont() const { return fLabelFont; }

  // --- BListView ---------------------------------------------------------------------------
  void Draw(BRect updateRect) override;
  void ScrollTo(BPoint where) override;
  using BView::ScrollTo;
  void FrameResized(float width, float height) override;
  void AttachedToWindow() override;

 private:
  friend class CLVColumn;
  friend class CLVListItem;
  friend class platform::CLVHeaderView;

  void _ColumnChanged(bool geometry);
  void _UpdateLayout();
  void _UpdateHorizontalRange();
  void _DrawRow(CLVListItem* item, BRect frame, bool complete);
  // Header gestures.
  void _MoveColumn(int32 column, int32 position);
  void _ClickedColumn(int32 column);
  int32 _LockedCount() const;

  std::vector<CLVColumn*> fColumns;
  std::vector<int32> fDisplay;  // column index at each position
  std::vector<float> fLefts;    // left edge of each display position
  float fDataWidth;
  struct SortKey {
    int32 column;
    int32 mode;
  };
  std::vector<SortKey> fSortKeys;
  CLVCompareFuncPtr fCompare;

  rgb_color fTextColor;
  rgb_color fBackgroundColor;
  rgb_color fSelectedActive;
  rgb_color fSelectedInactive;
  BFont fLabelFont;

  platform::CLVContainerView* fContainer;
  platform::CLVHeaderView* fHeader;
  BScrollBar* fHorizontal;
  BScrollBar* fVertical;
};

#endif
