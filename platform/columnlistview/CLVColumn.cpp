/*
 * Keeps one column's label and width and tells the list it is in about each change, so that the
 * list redraws or lays itself out again. A column in no list just stores the values.
 */
#include "platform/columnlistview/CLVColumn.h"

#include "platform/columnlistview/ColumnListView.h"

CLVColumn::CLVColumn(const char* label, float width, uint32 flags, float minWidth)
    : fLabel(label != NULL ? label : ""),
      fWidth(width),
      fFlags(flags),
      fMinWidth(minWidth > 0 ? minWidth : 0),
      fParent(NULL) {
  if (!(fWidth >= fMinWidth)) fWidth = fMinWidth;  // also a NaN width
}

CLVColumn::~CLVColumn() {
  if (fParent != NULL) fParent->RemoveColumn(this);
}

void CLVColumn::SetLabel(const char* label) {
  fLabel = label != NULL ? label : "";
  // A label moves no column, so a redraw is enough.
  if (fParent != NULL) fParent->_ColumnChanged(false);
}

void CLVColumn::SetWidth(float width) {
  if (!(width >= fMinWidth)) width = fMinWidth;
  if (width == fWidth) return;
  fWidth = width;
  if (fParent != NULL) fParent->_ColumnChanged(true);
}
