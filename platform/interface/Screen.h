// BScreen: the screen's frame and colour space, and a picture of what it shows. The frame
// is 1024x768 headless and the X root window's size under X11, unless a test sets another
// (InterfaceTesting.h: SetScreenFrame).
#ifndef PLATFORM_INTERFACE_SCREEN_H
#define PLATFORM_INTERFACE_SCREEN_H

#include "platform/interface/GraphicsDefs.h"
#include "platform/interface/Rect.h"
#include "platform/support/SupportDefs.h"

class BBitmap;
class BWindow;

struct screen_id {
  int32 id;
};
extern const screen_id B_MAIN_SCREEN_ID;

class BScreen {
 public:
  explicit BScreen(screen_id id = B_MAIN_SCREEN_ID);
  explicit BScreen(BWindow* window);

  bool IsValid() const { return true; }
  status_t SetToNext() { return B_ERROR; }
  screen_id ID() const { return B_MAIN_SCREEN_ID; }
  BRect Frame() const;
  color_space ColorSpace() const;

  // A new B_RGB32 bitmap (the caller deletes it) of the screen: the shown windows over the
  // desktop colour, front window on top (headless), or the X root window (X11). `frame`
  // (screen coordinates) limits the picture. The cursor is never drawn.
  status_t GetBitmap(BBitmap** bitmap, bool drawCursor = true, BRect* frame = NULL);
  // Into an existing B_RGB32 bitmap of the frame's size.
  status_t ReadBitmap(BBitmap* bitmap, bool drawCursor = true, BRect* frame = NULL);

  const color_map* ColorMap() const { return system_colors(); }
  uint8 IndexForColor(rgb_color color) const { return index_for_color(color); }
  uint8 IndexForColor(uint8 r, uint8 g, uint8 b, uint8 a = 255) const {
    return index_for_color(make_color(r, g, b, a));
  }
  rgb_color ColorForIndex(uint8 index) const { return system_colors()->color_list[index]; }
  rgb_color DesktopColor() const;
  status_t WaitForRetrace() const { return B_OK; }
};

#endif
