// The display back ends behind one small interface: headless (nothing is shown; surfaces are
// only read back) and X11 (one X window per shown window, input from an event pump thread).
// The back end is chosen once per process (Display::Get).
//
// This layer knows no views or windows of the kit above it: it shows pixel buffers and posts
// the platform's input messages to a looper (by looper id and handler token).
#ifndef PLATFORM_INTERFACE_DISPLAY_DISPLAY_H
#define PLATFORM_INTERFACE_DISPLAY_DISPLAY_H

#include <atomic>
#include <string>

#include "platform/support/SupportDefs.h"

namespace platform {
namespace display {

// What a window asks of its native window.
struct WindowParams {
  std::string title;
  int32 x = 0, y = 0, width = 1, height = 1;  // contents, screen coordinates, pixels
  bool bordered = true;   // false: no decoration, override-redirect (tips, menus)
  bool floating = false;  // keep above normal windows
  bool avoidFocus = false;
  bool resizable = true;
  int32 minWidth = 1, minHeight = 1, maxWidth = 32768, maxHeight = 32768;
  int32 looperId = -1;    // where input goes
  int32 handlerToken = -1;
};

// The native side of one shown window. Calls come from the window's thread with the window
// locked; the back end serialises them with its event pump.
class NativeWindow {
 public:
  virtual ~NativeWindow() {}
  virtual void SetTitle(const char* title) = 0;
  virtual void MoveTo(int32 x, int32 y) = 0;
  virtual void ResizeTo(int32 width, int32 height) = 0;
  virtual void SetSizeLimits(int32 minW, int32 minH, int32 maxW, int32 maxH) = 0;
  virtual void Show() = 0;
  virtual void Hide() = 0;
  virtual void Activate() = 0;
  // Copies the rectangle (inclusive pixel bounds) of a 32-bit BGRX buffer of
  // width x height pixels to the screen.
  virtual void Push(const uint8* data, int32 stride, int32 width, int32 height, int32 left,
                    int32 top, int32 right, int32 bottom) = 0;
  // Waits until the server has handled everything sent so far.
  virtual void Sync() = 0;
  virtual void SetCursor(int32 cursorId) = 0;
  // While grabbed, every pointer and key event of the display comes to this window (pop-up
  // menus), also from outside it.
  virtual void GrabInput(bool grab) = 0;
  virtual unsigned long NativeId() const = 0;
};

class Display {
 public:
  virtual ~Display() {}
  // The process's back end, chosen at the first call: `kind` from SelectKind, else
  // KELVARA_DISPLAY ("headless" or "x11"), else X11 when DISPLAY is set, else headless.
  // An X11 display that cannot be opened falls back to headless (with a line on stderr).
  static Display* Get();
  // Before Get's first call. B_NOT_ALLOWED afterwards when it differs from the choice.
  static status_t SelectKind(const char* kind);

  virtual const char* Kind() const = 0;
  // NULL for the headless back end (nothing to show).
  virtual NativeWindow* CreateWindow(const WindowParams& params) = 0;
  // The screen size, false when the back end has no screen of its own.
  virtual bool ScreenSize(int32* width, int32* height) = 0;
  // Copies the screen (BGRX rows of `stride` bytes) of the given area; false when the back end
  // cannot (headless: the kit composes the windows itself).
  virtual bool CaptureScreen(int32 left, int32 top, int32 width, int32 height, uint8* out,
                             int32 stride) = 0;
};

// The pointer and button state last reported to any window (screen coordinates), and the
// keyboard modifiers. Written by the back ends and the test injection, read by get_mouse and
// modifiers().
struct InputState {
  std::atomic<uint32> modifiers{0};
  std::atomic<uint32> buttons{0};
  std::atomic<int32> screenX{0};
  std::atomic<int32> screenY{0};
  // Every button press counts here with its screen point (stored before the count), so a
  // menu can notice a click elsewhere however short it was.
  std::atomic<uint32> presses{0};
  std::atomic<int32> pressX{0};
  std::atomic<int32> pressY{0};
  // Every focus change a back end reports counts here, and its window message carries the
  // number: each window's looper handles its own messages, so a change for one window can be
  // handled after a later one for another; only the latest one may change which is active.
  std::atomic<uint32> focusChanges{0};
};
InputState& Input();

// The modifiers that came with the input message the calling thread is dispatching. The shared
// state above may already hold newer input (the X pump or a test posts ahead of the window), so
// modifiers() on a window's thread reads these while such a message is being handled.
struct HandledModifiers {
  bool valid = false;
  uint32 modifiers = 0;
};
HandledModifiers& ThreadHandledModifiers();

}  // namespace display
}  // namespace platform

#endif
