// BColorControl: picks a colour from ramps of cells. The B_CELLS_32x8 layout is 32 cells
// across and 8 down: two rows each of grey, red, green and blue ramps. A click or drag in a
// ramp sets that component (grey sets all three) and invokes, on every change the user
// makes; SetValue moves the control without invoking.
#ifndef PLATFORM_INTERFACE_COLORCONTROL_H
#define PLATFORM_INTERFACE_COLORCONTROL_H

#include "platform/interface/Control.h"

enum color_control_layout {
  B_CELLS_4x64 = 4,
  B_CELLS_8x32 = 8,
  B_CELLS_16x16 = 16,
  B_CELLS_32x8 = 32,
  B_CELLS_64x4 = 64,
};

class BColorControl : public BControl {
 public:
  BColorControl(BPoint leftTop, color_control_layout layout, float cellSize, const char* name,
                BMessage* message = NULL, bool useOffscreen = false);
  ~BColorControl() override;

  void Draw(BRect updateRect) override;
  void MouseDown(BPoint where) override;
  void MouseMoved(BPoint where, uint32 transit, const BMessage* dragMessage) override;
  void MouseUp(BPoint where) override;
  void GetPreferredSize(float* width, float* height) override;

  // The colour packed as red << 24 | green << 16 | blue << 8 | alpha.
  void SetValue(int32 value) override;
  void SetValue(rgb_color color);
  rgb_color ValueAsColor() const;
  float CellSize() const { return fCellSize; }
  color_control_layout Layout() const { return fLayout; }

 private:
  // Which ramp (0 grey, 1 red, 2 green, 3 blue) and level (0-255) a point picks; false when
  // the point is outside the cells.
  bool _Pick(BPoint where, int32* ramp, uint8* level) const;
  void _Apply(BPoint where);

  color_control_layout fLayout;
  float fCellSize;
  int32 fColumns;
  int32 fRows;
  int32 fTrackRamp;
};

#endif
