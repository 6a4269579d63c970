// Test hooks of the windowing layer (platform::testing). Everything here is safe to call from
// a test's main thread while the windows run on their own threads.
#ifndef PLATFORM_INTERFACE_INTERFACETESTING_H
#define PLATFORM_INTERFACE_INTERFACETESTING_H

#include <string>
#include <vector>

#include "platform/app/Message.h"
#include "platform/app/Messenger.h"
#include "platform/interface/GraphicsDefs.h"
#include "platform/interface/InterfaceDefs.h"
#include "platform/interface/Rect.h"

class BBitmap;
class BWindow;

namespace platform {
namespace testing {

// --- Display ----------------------------------------------------------------------------------
// "headless" or "x11". The back end is chosen once, when the first window is made or shown
// (KELVARA_DISPLAY, else X11 when DISPLAY is set, else headless); SelectDisplay before that
// overrides the choice. B_NOT_ALLOWED once chosen differently; B_ERROR when X11 cannot open
// its display.
status_t SelectDisplay(const char* kind);
const char* DisplayKind();
// The X window id of a shown window under X11, else 0.
unsigned long NativeWindowId(BWindow* window);

// --- Pixels -------------------------------------------------------------------------------------
// A copy of a surface: BGRA bytes (blue first; alpha 255 for window surfaces), `stride`
// bytes a row.
struct Pixels {
  int32 width = 0;
  int32 height = 0;
  int32 stride = 0;
  std::vector<uint8> data;
  rgb_color At(int32 x, int32 y) const;  // (0,0,0,0) outside
};
// Locks the window while it copies. B_BAD_VALUE for a window that is gone.
status_t ReadWindowPixels(BWindow* window, Pixels* out);
status_t ReadBitmapPixels(const BBitmap* bitmap, Pixels* out);
// One pixel at window coordinates.
rgb_color WindowPixel(BWindow* window, int32 x, int32 y);
// Writes the window's surface (or a bitmap) as a PNG file.
status_t SaveWindowPNG(BWindow* window, const char* path);
status_t SaveBitmapPNG(const BBitmap* bitmap, const char* path);
status_t SavePixelsPNG(const Pixels& pixels, const char* path);
// Returns once the window's queue is empty, no message is being handled and its damage is
// drawn and pushed (under X11 also received by the server). B_TIMED_OUT or an error.
status_t WaitUntilIdle(BWindow* window, bigtime_t timeout = 5000000);

// --- Input injection ----------------------------------------------------------------------------
// Posted to the window's looper with the fields the X back end gives ("where" in window
// coordinates, "screen_where", "buttons", "modifiers", "clicks", "when"; keys: "byte",
// "bytes", "key", "modifiers", "raw_char", "when"). Targets resolve as for real input, and
// modifiers() takes the given state. Each returns B_OK or an error for a window that is gone.
status_t InjectMouseDown(BWindow* window, BPoint where, uint32 buttons = B_PRIMARY_MOUSE_BUTTON,
                         int32 clicks = 1, uint32 modifiers = 0);
status_t InjectMouseUp(BWindow* window, BPoint where, uint32 modifiers = 0);
// `buttons` held while moving.
status_t InjectMouseMoved(BWindow* window, BPoint where, uint32 buttons = 0,
                          uint32 modifiers = 0);
// A turn of the wheel: positive `dy` scrolls down (B_MOUSE_WHEEL_CHANGED with
// "be:wheel_delta_x" and "be:wheel_delta_y"), to the view under `where`.
status_t InjectMouseWheel(BWindow* window, BPoint where, float dy, float dx = 0);
// The pointer left the window.
status_t InjectMouseExited(BWindow* window);
// `bytes` is the key's UTF-8 (or one of the key bytes of InterfaceDefs.h); "byte" is its first
// byte, also with Command or Control held.
status_t InjectKeyDown(BWindow* window, const char* bytes, uint32 modifiers = 0, int32 key = 0);
status_t InjectKeyUp(BWindow* window, const char* bytes, uint32 modifiers = 0, int32 key = 0);
// A click: down then up at the same point.
status_t InjectClick(BWindow* window, BPoint where, uint32 buttons = B_PRIMARY_MOUSE_BUTTON,
                     int32 clicks = 1, uint32 modifiers = 0);
// Delivers a copy of `message` as dropped at a window point (to the view under it), with
// replies going to `replyTo`.
status_t DropMessage(BWindow* window, BPoint where, const BMessage& message,
                     const BMessenger& replyTo = BMessenger());
// A close-box click (B_QUIT_REQUESTED from the display).
status_t InjectCloseRequest(BWindow* window);
// A resize by the user, as the display reports it.
status_t InjectUserResize(BWindow* window, float width, float height);

// --- Drags -----------------------------------------------------------------------------------
struct DragRecord {
  BMessage message;   // a copy of what was dragged
  BRect rect;         // the drag rectangle, screen coordinates
  BMessenger replyTo; // where replies to the drop go
  std::string sourceView;
};
std::vector<DragRecord> DragRecords();
void ClearDragRecords();
// True while a drag started by DragMessage waits for the button to be released.
bool IsDragging();

// --- Cursor, modifiers, activation ---------------------------------------------------------
// The cursor id (Cursor.h) the window shows: that of the view under the pointer.
int32 WindowCursor(BWindow* window);
void SetModifiers(uint32 modifiers);
// The active window, or NULL.
BWindow* ActiveWindow();

// --- Fonts ---------------------------------------------------------------------------------------
// Every advance 7, ascent 9, descent 3, leading 0, whatever fonts are installed.
void SetFixedFontMetrics(bool fixed);
bool FixedFontMetrics();

// --- Screen ----------------------------------------------------------------------------------------
// An invalid frame goes back to the default.
void SetScreenFrame(BRect frame);
void SetScreenColorSpace(color_space space);

}  // namespace testing
}  // namespace platform

#endif
