// CLVColumn: one column of a ColumnListView: a label, a width, flags and a minimum width.
// A column is shown while it is in a list; removing it from the list hides it and never
// deletes it (the program owns its columns and may show them again, widths kept).
#ifndef PLATFORM_COLUMNLISTVIEW_CLVCOLUMN_H
#define PLATFORM_COLUMNLISTVIEW_CLVCOLUMN_H

#include <string>

#include "platform/support/SupportDefs.h"

class ColumnListView;

// Column flags.
enum : uint32 {
  // A click on the header sorts by this column; it may be a sort key.
  CLV_SORT_KEYABLE = 0x00000001,
  // The user may not drag the column to another place.
  CLV_NOT_MOVABLE = 0x00000002,
  // The user may not drag its edge.
  CLV_NOT_RESIZABLE = 0x00000004,
  // Stays before every column without this flag, whatever the user drags.
  CLV_LOCK_AT_BEGINNING = 0x00000008,
  // A header label wider than the column is cut with an ellipsis ("…") instead of clipped.
  CLV_HEADER_TRUNCATE = 0x00000400,
  // Cell texts of easy items in this column are aligned to the right.
  CLV_RIGHT_JUSTIFIED = 0x00001000,
};

class CLVColumn {
 public:
  // `width` is raised to `minWidth` when below it; a negative minimum counts as 0.
  CLVColumn(const char* label, float width = 20.0f, uint32 flags = 0, float minWidth = 0.0f);
  // A column still in a list leaves it first.
  virtual ~CLVColumn();

  CLVColumn(const CLVColumn&) = delete;
  CLVColumn& operator=(const CLVColumn&) = delete;

  const char* GetLabel() const { return fLabel.c_str(); }
  void SetLabel(const char* label);
  float Width() const { return fWidth; }
  // Never below the minimum width. The list lays itself out again.
  void SetWidth(float width);
  float MinWidth() const { return fMinWidth; }
  uint32 Flags() const { return fFlags; }
  bool IsSortable() const { return (fFlags & CLV_SORT_KEYABLE) != 0; }
  bool IsShown() const { return fParent != NULL; }
  // The list the column is in, or NULL.
  ColumnListView* Parent() const { return fParent; }

 private:
  friend class ColumnListView;

  std::string fLabel;
  float fWidth;
  uint32 fFlags;
  float fMinWidth;
  ColumnListView* fParent;
};

#endif
