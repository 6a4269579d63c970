/*
 * Reports the screen's geometry and colours and takes pictures of it. Frame and ColorSpace read
 * file-wide overrides that the testing functions set under one lock; without a frame override the
 * display is asked. GetBitmap works out the area, allocates a bitmap and leaves the pixels to
 * ReadBitmap, which lets the display capture them or else paints the shown windows itself.
 */
#include "platform/interface/Screen.h"

#include <string.h>

#include <mutex>

#include "platform/app/Looper.h"
#include "platform/interface/Bitmap.h"
#include "platform/interface/InterfaceDefs.h"
#include "platform/interface/InterfaceTesting.h"
#include "platform/interface/WindowPrivate.h"
#include "platform/interface/display/Display.h"

const screen_id B_MAIN_SCREEN_ID = {0};

namespace {

// Guards both overrides below.
std::mutex _screenLock;
BRect _frameOverride;  // invalid: none
color_space _spaceOverride = B_RGB32;

}  // namespace

// Neither constructor keeps its argument, so all BScreen objects describe the same screen.
BScreen::BScreen(screen_id) {}
BScreen::BScreen(BWindow*) {}

BRect BScreen::Frame() const {
  {
    // The inner block releases the lock before the display is queried.
    std::lock_guard<std::mutex> guard(_screenLock);
    if (_frameOverride.IsValid()) return _frameOverride;
  }
  int32 w, h;
  // Edges are inclusive, so a width of 1024 gives a right edge of 1023.
  if (platform::display::Display::Get()->ScreenSize(&w, &h))
    return BRect(0, 0, (float)(w - 1), (float)(h - 1));
  return BRect(0, 0, 1023, 767);
}

color_space BScreen::ColorSpace() const {
  std::lock_guard<std::mutex> guard(_screenLock);
  return _spaceOverride;
}

rgb_color BScreen::DesktopColor() const { return ui_color(B_DESKTOP_COLOR); }

// The caller owns the bitmap only on B_OK; on a later failure it is deleted here and `*bitmap`
// stays NULL.
status_t BScreen::GetBitmap(BBitmap** bitmap, bool drawCursor, BRect* frame) {
  if (bitmap == NULL) return B_BAD_VALUE;
  *bitmap = NULL;
  // Clipped to the screen, so the picture can be smaller than asked: 100..2000 on a screen of
  // 0..1023 becomes 100..1023.
  BRect area = frame != NULL ? (*frame & Frame()) : Frame();
  if (!area.IsValid()) return B_BAD_VALUE;
  // The bitmap's bounds start at 0, 0, while `area` keeps its screen position for ReadBitmap.
  BBitmap* out = new (std::nothrow) BBitmap(area.OffsetToCopy(0, 0), B_RGB32);
  if (out == NULL || !out->IsValid()) {
    delete out;
    return B_NO_MEMORY;
  }
  status_t err = ReadBitmap(out, drawCursor, &area);
  if (err != B_OK) {
    delete out;
    return err;
  }
  *bitmap = out;
  return B_OK;
}

status_t BScreen::ReadBitmap(BBitmap* bitmap, bool, BRect* frame) {
  if (bitmap == NULL || !bitmap->IsValid() || bitmap->ColorSpace() != B_RGB32) return B_BAD_VALUE;
  // Only the left top of `area` is used from here on; the width and height come from the bitmap.
  BRect area = frame != NULL ? *frame : Frame();
  const int32 w = (int32)bitmap->Bounds().Width() + 1, h = (int32)bitmap->Bounds().Height() + 1;
  uint8* bits = (uint8*)bitmap->Bits();
  const int32 bpr = bitmap->BytesPerRow();
  if (platform::display::Display::Get()->CaptureScreen((int32)area.left, (int32)area.top, w, h,
                                                         bits, bpr))
    return B_OK;
  // Headless: the desktop, then each shown window from back to front.
  rgb_color desk = DesktopColor();
  // Packed as alpha, red, green, blue from the top byte down: red 51, green 102, blue 152 gives
  // 0xff336698.
  const uint32 deskPixel = 0xff000000u | ((uint32)desk.red << 16) | ((uint32)desk.green << 8) | desk.blue;
  for (int32 y = 0; y < h; y++) {
    uint32* row = (uint32*)(bits + (size_t)y * bpr);
    for (int32 x = 0; x < w; x++) row[x] = deskPixel;
  }
  // Later windows overwrite earlier ones, so the order of the list decides what ends up on top. A
  // window whose looper can't be locked is left out of the picture.
  for (const platform::ShownWindow& s : platform::ShownWindows()) {
    if (platform::LockLooperById(s.looperId, 1000000) != B_OK) continue;
    platform::DrawTarget* t = s.window->_Target();
    if (t->surface != NULL) {
      // Cairo may still hold pending drawing, which must be finished before the pixels are read
      // directly.
      cairo_surface_flush(t->surface);
      const uint8* src = cairo_image_surface_get_data(t->surface);
      const int32 stride = cairo_image_surface_get_stride(t->surface);
      BRect f = s.window->Frame();
      for (int32 y = 0; y < t->height; y++) {
        // Converts a window row to a bitmap row: with the window's top at 100 and the area's at
        // 40, row 0 lands on 60. Rows and columns outside the bitmap are skipped.
        int32 dy = (int32)(f.top - area.top) + y;
        if (dy < 0 || dy >= h) continue;
        // Alpha is forced to 0xff below, so a window replaces what lies behind it instead of
        // blending.
        for (int32 x = 0; x < t->width; x++) {
          int32 dx = (int32)(f.left - area.left) + x;
          if (dx < 0 || dx >= w) continue;
          ((uint32*)(bits + (size_t)dy * bpr))[dx] =
              ((const uint32*)(src + (size_t)y * stride))[x] | 0xff000000u;
        }
      }
    }
    s.window->Unlock();
  }
  return B_OK;
}

namespace platform {
namespace testing {

void SetScreenFrame(BRect frame) {
  std::lock_guard<std::mutex> guard(_screenLock);
  // An invalid rect removes the override.
  _frameOverride = frame;
}

void SetScreenColorSpace(color_space space) {
  std::lock_guard<std::mutex> guard(_screenLock);
  // B_NO_COLOR_SPACE restores the default, B_RGB32.
  _spaceOverride = space == B_NO_COLOR_SPACE ? B_RGB32 : space;
}

}  // namespace testing
}  // namespace platform
