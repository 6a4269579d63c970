/*
 * Shows four ramps of colour cells and edits one packed colour through them. Mouse events go
 * through _Apply, which asks _Pick for a ramp and level, changes the matching components and
 * invokes if the colour changed. fTrackRamp ties a drag to the ramp it began in, with -1 meaning
 * no drag; Draw derives the cells and markers from the same column and row counts.
 */
#include "platform/interface/ColorControl.h"

#include <math.h>

#include <algorithm>

namespace {

// Shifts are done unsigned because a red of 128 or more reaches the sign bit; opaque red becomes
// 0xFF0000FF, a negative int32.
int32 _Pack(rgb_color c) {
  return (int32)(((uint32)c.red << 24) | ((uint32)c.green << 16) | ((uint32)c.blue << 8) |
                 c.alpha);
}

rgb_color _Unpack(int32 v) {
  uint32 u = (uint32)v;
  return make_color((u >> 24) & 0xFF, (u >> 16) & 0xFF, (u >> 8) & 0xFF, u & 0xFF);
}

}  // namespace

BColorControl::BColorControl(BPoint leftTop, color_control_layout layout, float cellSize,
                             const char* name, BMessage* message, bool)
    : BControl(BRect(leftTop.x, leftTop.y, leftTop.x, leftTop.y), name, NULL, message,
               B_FOLLOW_LEFT | B_FOLLOW_TOP, B_WILL_DRAW | B_NAVIGABLE),
      fLayout(layout),
      fCellSize(cellSize < 1 ? 1 : cellSize),
      fColumns((int32)layout),
      // Each layout holds 256 cells; four ramps need at least four rows (32x8: two a ramp).
      fRows(std::max<int32>(4, 256 / std::max<int32>(1, (int32)layout))),
      fTrackRamp(-1) {
  // The base class got an empty frame, since the size follows from the cells: 32 columns by 8 rows
  // at cell size 4 give 128 by 32.
  float width, height;
  GetPreferredSize(&width, &height);
  ResizeTo(width, height);
  SetValueNoUpdate(_Pack(make_color(0, 0, 0)));
}

BColorControl::~BColorControl() {}

void BColorControl::GetPreferredSize(float* width, float* height) {
  if (width) *width = fColumns * fCellSize;
  if (height) *height = fRows * fCellSize;
}

void BColorControl::SetValue(int32 value) {
  rgb_color c = _Unpack(value);
  // Alpha is forced opaque so that two values differing only in alpha count as the same colour in
  // the base class's equality test.
  c.alpha = 255;
  BControl::SetValue(_Pack(c));
}

void BColorControl::SetValue(rgb_color color) {
  color.alpha = 255;
  SetValue(_Pack(color));
}

rgb_color BColorControl::ValueAsColor() const { return _Unpack(Value()); }

bool BColorControl::_Pick(BPoint where, int32* ramp, uint8* level) const {
  BRect b = Bounds();
  float col = floorf((where.x - b.left) / fCellSize);
  float row = floorf((where.y - b.top) / fCellSize);
  if (row < 0 || row >= fRows) return false;
  // A column outside the control is clamped to the nearest edge, while a row outside was rejected
  // above. In the 32x8 layout, column 16 gives level 132 (16 * 255 / 31, rounded) and row 5 gives
  // ramp 2.
  col = std::max(0.0f, std::min(col, (float)fColumns - 1));
  *ramp = std::min<int32>(3, (int32)row * 4 / fRows);
  *level = (uint8)lroundf(col * 255.0f / (fColumns - 1));
  return true;
}

void BColorControl::_Apply(BPoint where) {
  int32 ramp;
  uint8 level;
  if (!_Pick(where, &ramp, &level)) return;
  // During a drag the starting ramp wins over the one under the pointer.
  if (fTrackRamp >= 0) ramp = fTrackRamp;
  rgb_color c = ValueAsColor();
  switch (ramp) {
    case 0:
      c.red = c.green = c.blue = level;
      break;
    case 1:
      c.red = level;
      break;
    case 2:
      c.green = level;
      break;
    default:
      c.blue = level;
      break;
  }
  int32 packed = _Pack(c);
  // Moves within one cell yield the same colour, so they send no further messages.
  if (packed == Value()) return;
  BControl::SetValue(packed);
  Invoke();
}

void BColorControl::MouseDown(BPoint where) {
  if (!IsEnabled()) return;
  int32 ramp;
  uint8 level;
  if (!_Pick(where, &ramp, &level)) return;
  // Clearing the ramp first lets _Apply use the one under the pointer; the drag is tied to it
  // afterwards.
  fTrackRamp = -1;
  _Apply(where);
  fTrackRamp = ramp;
  SetMouseEventMask(B_POINTER_EVENTS, B_LOCK_WINDOW_FOCUS);
}

void BColorControl::MouseMoved(BPoint where, uint32 transit, const BMessage* dragMessage) {
  BControl::MouseMoved(where, transit, dragMessage);
  if (fTrackRamp < 0) return;
  BPoint inRamp = where;
  // While dragging, the pointer may leave the ramp vertically; the level follows x only.
  inRamp.y = Bounds().top + (fTrackRamp * fRows / 4) * fCellSize;
  _Apply(inRamp);
}

void BColorControl::MouseUp(BPoint where) {
  fTrackRamp = -1;
  BControl::MouseUp(where);
}

void BColorControl::Draw(BRect) {
  BRect b = Bounds();
  rgb_color current = ValueAsColor();
  // The grey ramp's marker shows the average of the components. The sum is computed as int, so 255
  // + 255 + 255 does not wrap.
  uint8 levels[4] = {(uint8)((current.red + current.green + current.blue) / 3), current.red,
                     current.green, current.blue};
  int32 rowsPerRamp = std::max<int32>(1, fRows / 4);
  for (int32 ramp = 0; ramp < 4; ramp++) {
    for (int32 col = 0; col < fColumns; col++) {
      uint8 v = (uint8)lroundf(col * 255.0f / (fColumns - 1));
      rgb_color c = make_color(ramp == 0 || ramp == 1 ? v : 0, ramp == 0 || ramp == 2 ? v : 0,
                               ramp == 0 || ramp == 3 ? v : 0);
      // Disabled cells are mixed half and half with light grey: 0 becomes 108 and 255 becomes 235.
      if (!IsEnabled()) c = make_color((c.red + 216) / 2, (c.green + 216) / 2, (c.blue + 216) / 2);
      SetHighColor(c);
      // BRect edges are inclusive, so the right and bottom stop one unit short of the next cell.
      BRect cell(b.left + col * fCellSize, b.top + ramp * rowsPerRamp * fCellSize,
                 b.left + (col + 1) * fCellSize - 1,
                 b.top + (ramp + 1) * rowsPerRamp * fCellSize - 1);
      FillRect(cell);
    }
    // A marker under the component's current level.
    float x = b.left + (levels[ramp] * (fColumns - 1) / 255.0f + 0.5f) * fCellSize;
    // The marker's base lies on the ramp's bottom edge and its tip points up into the cells.
    float y = b.top + (ramp + 1) * rowsPerRamp * fCellSize - 1;
    SetHighColor(255, 255, 255);
    FillTriangle(BPoint(x, y - 4), BPoint(x - 3, y), BPoint(x + 3, y));
  }
}
