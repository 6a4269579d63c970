/*
 * Drives windows with made-up input and reads their pixels back for checking. The Inject calls
 * build messages, record pointer, button or modifier changes in the shared display input state
 * where they apply, and post to the window's looper. Posting does not wait for the handling, so a
 * test calls WaitUntilIdle() before it looks at the result. The readers copy windows and bitmaps
 * into the same four-byte Pixels layout, which At() and the PNG writer take as input.
 */
#include "platform/interface/InterfaceTesting.h"

#include <string.h>

#include <chrono>
#include <thread>

#include "platform/app/AppDefs.h"
#include "platform/app/Looper.h"
#include "platform/interface/Bitmap.h"
#include "platform/interface/InterfaceDefs.h"
#include "platform/interface/Window.h"
#include "platform/interface/WindowPrivate.h"
#include "platform/interface/display/Display.h"
#include "platform/kernel/OS.h"

namespace platform {
namespace testing {

namespace {

// The window's looper id, frame and token from the window list: safe without its lock, and
// for a window that is gone.
bool _Where(BWindow* window, int32* looperId, int32* token, BRect* frame) {
  return window != NULL && WindowRecordOf(window, looperId, token, frame);
}

// `where` is in window coordinates and the frame's corner is added for the screen position: (10,
// 5) in a window at (100, 50) becomes (110, 55). The message is handed over to PostToLooper and
// not touched afterwards. A NULL or unlisted window gives B_BAD_VALUE before any state changes.
status_t _PostMouse(BWindow* window, uint32 what, BPoint where, uint32 buttons, int32 clicks,
                    uint32 mods, bool leftWindow) {
  int32 id, token;
  BRect frame;
  if (!_Where(window, &id, &token, &frame)) return B_BAD_VALUE;
  BMessage* m = new (std::nothrow) BMessage(what);
  if (m == NULL) return B_NO_MEMORY;
  BPoint screen(where.x + frame.left, where.y + frame.top);
  m->AddInt64("when", system_time());
  m->AddPoint("where", where);
  m->AddPoint("screen_where", screen);
  m->AddInt32("modifiers", (int32)mods);
  m->AddInt32("buttons", (int32)buttons);
  if (what == B_MOUSE_DOWN) m->AddInt32("clicks", clicks);
  if (leftWindow) m->AddBool("be:left_window", true);
  // The shared state is stored before the message is posted, so code handling the message already
  // finds the new buttons and position. It stays changed even if posting fails.
  display::InputState& input = display::Input();
  input.modifiers.store(mods);
  input.buttons.store(buttons);
  // A pointer that left the window has no real position in `where`, so the last known screen
  // position is kept.
  if (!leftWindow) {
    input.screenX.store((int32)screen.x);
    input.screenY.store((int32)screen.y);
  }
  // The position is stored before the counter grows, so a reader that sees the new count finds the
  // position of that press.
  if (what == B_MOUSE_DOWN) {
    input.pressX.store((int32)screen.x);
    input.pressY.store((int32)screen.y);
    input.presses.fetch_add(1);
  }
  return PostToLooper(id, token, m);
}

// Empty text is refused because its first byte fills "byte" and "raw_char". The cast through uint8
// keeps "raw_char" positive: a first byte of 0xC3 gives 195 there, but -61 in "byte".
status_t _PostKey(BWindow* window, uint32 what, const char* bytes, uint32 mods, int32 key) {
  int32 id;
  if (bytes == NULL || bytes[0] == '\0' || !_Where(window, &id, NULL, NULL)) return B_BAD_VALUE;
  BMessage* m = new (std::nothrow) BMessage(what);
  if (m == NULL) return B_NO_MEMORY;
  m->AddInt64("when", system_time());
  m->AddInt32("modifiers", (int32)mods);
  m->AddInt32("key", key);
  m->AddInt8("byte", (int8)bytes[0]);
  m->AddString("bytes", bytes);
  m->AddInt32("raw_char", (int32)(uint8)bytes[0]);
  display::Input().modifiers.store(mods);
  // As real keys: to the preferred handler, the focus view.
  return PostToLooper(id, B_PREFERRED_TOKEN, m);
}

// Cairo may pad its rows, so rows are copied one at a time into a tightly packed buffer. The flush
// finishes pending drawing before the memory is read. `opaque` forces alpha to 255 whatever the
// surface holds in that byte.
void _CopySurface(cairo_surface_t* surface, int32 width, int32 height, bool opaque,
                  Pixels* out) {
  cairo_surface_flush(surface);
  const uint8* data = cairo_image_surface_get_data(surface);
  const int32 stride = cairo_image_surface_get_stride(surface);
  out->width = width;
  out->height = height;
  out->stride = width * 4;
  out->data.assign((size_t)out->stride * height, 0);
  for (int32 y = 0; y < height; y++) {
    const uint32* in = (const uint32*)(data + (size_t)y * stride);
    uint32* row = (uint32*)(out->data.data() + (size_t)y * out->stride);
    for (int32 x = 0; x < width; x++) row[x] = opaque ? (in[x] | 0xff000000u) : in[x];
  }
}

}  // namespace

// Positions outside the image give transparent black instead of reading past the data. The bytes
// lie as blue, green, red, alpha, hence the order 2, 1, 0, 3.
rgb_color Pixels::At(int32 x, int32 y) const {
  if (x < 0 || y < 0 || x >= width || y >= height) return make_color(0, 0, 0, 0);
  const uint8* p = data.data() + (size_t)y * stride + (size_t)x * 4;
  return make_color(p[2], p[1], p[0], p[3]);
}

status_t SelectDisplay(const char* kind) { return display::Display::SelectKind(kind); }

const char* DisplayKind() { return display::Display::Get()->Kind(); }

// 0 stands for a NULL window, a failed lock or a window with no native counterpart.
unsigned long NativeWindowId(BWindow* window) {
  if (window == NULL || !window->Lock()) return 0;
  display::NativeWindow* native = window->_Private()->native;
  unsigned long id = native != NULL ? native->NativeId() : 0;
  window->Unlock();
  return id;
}

// The lock is held for the whole copy, so the target cannot be replaced midway by code that also
// takes it. On failure `out` is left as it was.
status_t ReadWindowPixels(BWindow* window, Pixels* out) {
  if (window == NULL || out == NULL || !window->Lock()) return B_BAD_VALUE;
  DrawTarget* t = window->_Target();
  _CopySurface(t->surface, t->width, t->height, true, out);
  window->Unlock();
  return B_OK;
}

// Takes no lock, so the caller must keep the bitmap alive and unchanged meanwhile. Alpha is not
// premultiplied in the result.
status_t ReadBitmapPixels(const BBitmap* bitmap, Pixels* out) {
  if (bitmap == NULL || out == NULL || !bitmap->IsValid()) return B_BAD_VALUE;
  // Bounds are inclusive: a bitmap from 0 to 9 has Width() 9 and holds 10 pixels.
  const int32 w = (int32)bitmap->Bounds().Width() + 1, h = (int32)bitmap->Bounds().Height() + 1;
  out->width = w;
  out->height = h;
  out->stride = w * 4;
  out->data.assign((size_t)out->stride * h, 0);
  const uint8* bits = (const uint8*)bitmap->Bits();
  const color_map* map = system_colors();
  for (int32 y = 0; y < h; y++) {
    const uint8* in = bits + (size_t)y * bitmap->BytesPerRow();
    uint8* row = out->data.data() + (size_t)y * out->stride;
    for (int32 x = 0; x < w; x++) {
      if (bitmap->ColorSpace() == B_CMAP8) {
        rgb_color c = map->color_list[in[x]];
        row[x * 4] = c.blue;
        row[x * 4 + 1] = c.green;
        row[x * 4 + 2] = c.red;
        // The transparent index keeps its palette colour but gets alpha 0.
        row[x * 4 + 3] = in[x] == B_TRANSPARENT_MAGIC_CMAP8 ? 0 : 255;
      } else if (bitmap->ColorSpace() == B_GRAY8) {
        row[x * 4] = row[x * 4 + 1] = row[x * 4 + 2] = in[x];
        row[x * 4 + 3] = 255;
      } else {
        memcpy(row + x * 4, in + x * 4, 4);
        // The fourth byte of B_RGB32 carries no meaning, so it is replaced by full alpha; B_RGBA32
        // keeps its own.
        if (bitmap->ColorSpace() == B_RGB32) row[x * 4 + 3] = 255;
      }
    }
  }
  return B_OK;
}

// Copies the whole window for one pixel; to test many, call ReadWindowPixels() once and use At().
// Window pixels are read as opaque, so alpha 0 means a failed read or a position outside.
rgb_color WindowPixel(BWindow* window, int32 x, int32 y) {
  Pixels p;
  if (ReadWindowPixels(window, &p) != B_OK) return make_color(0, 0, 0, 0);
  return p.At(x, y);
}

status_t SavePixelsPNG(const Pixels& pixels, const char* path) {
  if (path == NULL || pixels.width <= 0 || pixels.height <= 0) return B_BAD_VALUE;
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, pixels.width, pixels.height);
  cairo_surface_flush(s);
  uint8* data = cairo_image_surface_get_data(s);
  const int32 stride = cairo_image_surface_get_stride(s);
  for (int32 y = 0; y < pixels.height; y++) {
    const uint8* in = pixels.data.data() + (size_t)y * pixels.stride;
    uint32* row = (uint32*)(data + (size_t)y * stride);
    for (int32 x = 0; x < pixels.width; x++) {
      // Cairo's ARGB32 wants premultiplied colour, while Pixels holds plain colour: red 200 with
      // alpha 128 is stored as 200 * 128 / 255 = 100.
      uint32 a = in[x * 4 + 3];
      row[x] = (a << 24) | ((uint32)(in[x * 4 + 2] * a / 255) << 16) |
               ((uint32)(in[x * 4 + 1] * a / 255) << 8) | (uint32)(in[x * 4] * a / 255);
    }
  }
  // Cairo must be told that the pixels were written behind its back before it uses the surface
  // again.
  cairo_surface_mark_dirty(s);
  cairo_status_t st = cairo_surface_write_to_png(s, path);
  cairo_surface_destroy(s);
  return st == CAIRO_STATUS_SUCCESS ? B_OK : B_ERROR;
}

status_t SaveWindowPNG(BWindow* window, const char* path) {
  Pixels p;
  status_t err = ReadWindowPixels(window, &p);
  return err != B_OK ? err : SavePixelsPNG(p, path);
}

status_t SaveBitmapPNG(const BBitmap* bitmap, const char* path) {
  Pixels p;
  status_t err = ReadBitmapPixels(bitmap, &p);
  return err != B_OK ? err : SavePixelsPNG(p, path);
}

// The deadline is fixed once, so every round waits only for what remains: of 1000000 microseconds,
// 300000 spent leave 700000. A timeout of zero or less returns B_TIMED_OUT without looking at the
// window.
status_t WaitUntilIdle(BWindow* window, bigtime_t timeout) {
  if (window == NULL) return B_BAD_VALUE;
  const bigtime_t deadline = system_time() + timeout;
  for (;;) {
    bigtime_t left = deadline - system_time();
    if (left <= 0) return B_TIMED_OUT;
    status_t err = WaitUntilLooperIdle(window, left);
    if (err != B_OK) return err;
    // The window may have gone while this waited without the lock, so a failed lock ends the wait.
    if (!window->Lock()) return B_BAD_VALUE;
    WindowPrivate* p = window->_Private();
    // An idle looper is not enough, as an update may be posted or damage still unpainted. While
    // updates are held or the window is hidden, damage can stay pending, so the regions are then
    // not required to be empty.
    bool settled = !p->updatePosted.load() &&
                   (p->updatesHeld > 0 || window->IsHidden() ||
                    (p->damage.CountRects() == 0 && p->pushPending.CountRects() == 0));
    if (settled && p->native != NULL) p->native->Sync();
    window->Unlock();
    if (settled) return B_OK;
  }
}

status_t InjectMouseDown(BWindow* window, BPoint where, uint32 buttons, int32 clicks,
                         uint32 mods) {
  return _PostMouse(window, B_MOUSE_DOWN, where, buttons, clicks, mods, false);
}

// Passes 0 as the buttons still held, so a release lets go of all of them at once.
status_t InjectMouseUp(BWindow* window, BPoint where, uint32 mods) {
  return _PostMouse(window, B_MOUSE_UP, where, 0, 0, mods, false);
}

status_t InjectMouseMoved(BWindow* window, BPoint where, uint32 buttons, uint32 mods) {
  return _PostMouse(window, B_MOUSE_MOVED, where, buttons, 0, mods, false);
}

// Leaves the shared input state alone and takes the modifiers from it, so they are those last set
// by SetModifiers() or other input.
status_t InjectMouseWheel(BWindow* window, BPoint where, float dy, float dx) {
  int32 id, token;
  BRect frame;
  if (!_Where(window, &id, &token, &frame)) return B_BAD_VALUE;
  BMessage* m = new (std::nothrow) BMessage(B_MOUSE_WHEEL_CHANGED);
  if (m == NULL) return B_NO_MEMORY;
  m->AddInt64("when", system_time());
  m->AddPoint("where", where);
  m->AddPoint("screen_where", BPoint(where.x + frame.left, where.y + frame.top));
  m->AddInt32("modifiers", (int32)display::Input().modifiers.load());
  m->AddFloat("be:wheel_delta_x", dx);
  m->AddFloat("be:wheel_delta_y", dy);
  return PostToLooper(id, token, m);
}

// Held buttons and modifiers are carried over unchanged; (-1, -1) lies just outside the window.
status_t InjectMouseExited(BWindow* window) {
  return _PostMouse(window, B_MOUSE_MOVED, BPoint(-1, -1), display::Input().buttons.load(), 0,
                    display::Input().modifiers.load(), true);
}

// `clicks` only labels the single press and does not repeat it; a full double click takes two
// calls, with 1 and then 2. If the press fails, no release is posted.
status_t InjectClick(BWindow* window, BPoint where, uint32 buttons, int32 clicks, uint32 mods) {
  status_t err = InjectMouseDown(window, where, buttons, clicks, mods);
  return err != B_OK ? err : InjectMouseUp(window, where, mods);
}

status_t InjectKeyDown(BWindow* window, const char* bytes, uint32 mods, int32 key) {
  return _PostKey(window, B_KEY_DOWN, bytes, mods, key);
}

status_t InjectKeyUp(BWindow* window, const char* bytes, uint32 mods, int32 key) {
  return _PostKey(window, B_KEY_UP, bytes, mods, key);
}

status_t DropMessage(BWindow* window, BPoint where, const BMessage& message,
                     const BMessenger& replyTo) {
  int32 id;
  BRect frame;
  if (!_Where(window, &id, NULL, &frame)) return B_BAD_VALUE;
  // The drop point is passed in screen coordinates, unlike the `where` of this function.
  return PostDrop(id, BPoint(where.x + frame.left, where.y + frame.top), message,
                  replyTo);
}

status_t InjectCloseRequest(BWindow* window) {
  int32 id, token;
  if (!_Where(window, &id, &token, NULL)) return B_BAD_VALUE;
  return PostToLooper(id, token, new (std::nothrow) BMessage(B_QUIT_REQUESTED));
}

status_t InjectUserResize(BWindow* window, float width, float height) {
  int32 id, token;
  if (!_Where(window, &id, &token, NULL)) return B_BAD_VALUE;
  BMessage* m = new (std::nothrow) BMessage(B_WINDOW_RESIZED);
  if (m == NULL) return B_NO_MEMORY;
  // The arguments are extents as in BRect, but the message carries pixel counts: a width of 299 is
  // sent as 300.
  m->AddInt32("width", (int32)width + 1);
  m->AddInt32("height", (int32)height + 1);
  m->AddBool("be:display", true);
  return PostToLooper(id, token, m);
}

int32 WindowCursor(BWindow* window) {
  if (window == NULL || !window->Lock()) return 0;
  int32 id = window->_Private()->cursorId;
  window->Unlock();
  return id;
}

// Sets the live state only: modifiers() still prefers values recorded for the calling thread, and
// the next injected key or mouse button event overwrites this.
void SetModifiers(uint32 mods) { display::Input().modifiers.store(mods); }

}  // namespace testing
}  // namespace platform
