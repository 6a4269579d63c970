// BWindow: a looper with its own thread, a tree of views under its top view, and a surface
// (a cairo image) the views draw into. A display back end (display/Display.h) shows the
// surface: headless, or one X window per shown BWindow.
//
// Input arrives as messages posted to the window's looper (from the X event pump or from the
// test injection of InterfaceTesting.h) and DispatchMessage resolves their target:
// - B_KEY_DOWN / B_KEY_UP go to the focus view (the window itself when none). A key with
//   B_COMMAND_KEY held is first offered to the shortcut targets (menu bars: see
//   AddShortcutTarget), then to the shortcuts of AddShortcut; without a taker, Command + X,
//   C, V or A is posted as B_CUT, B_COPY, B_PASTE or B_SELECT_ALL to the focus view through
//   the looper, so that its filters run.
// - Mouse messages go to the view under the pointer, or, while a view captures the pointer
//   (SetMouseEventMask), to that view only; views with B_POINTER_EVENTS in their event mask
//   get them too. "where" is rewritten into the receiving view's coordinates. B_MOUSE_MOVED
//   gives each view its transit, and the view under the pointer gets B_EXITED_VIEW when the
//   pointer leaves the window. A click over no view (outside the window, as a grab reports
//   it) goes to the window's own MessageReceived.
// - A dropped message (WasDropped) goes to the view under its drop point.
// - Everything else goes to its handler, as BLooper does.
// After each message, damaged views are drawn (View.h: update cycle) and the surface is
// pushed to the display.
#ifndef PLATFORM_INTERFACE_WINDOW_H
#define PLATFORM_INTERFACE_WINDOW_H

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "platform/app/Looper.h"
#include "platform/app/Message.h"
#include "platform/interface/InterfaceDefs.h"
#include "platform/interface/Rect.h"
#include "platform/interface/Region.h"

class BView;
class BButton;

namespace platform {
struct DrawTarget;
struct WindowPrivate;
}  // namespace platform

enum window_type {
  B_UNTYPED_WINDOW = 0,
  B_TITLED_WINDOW = 1,
  B_MODAL_WINDOW = 3,
  B_DOCUMENT_WINDOW = 11,
  B_BORDERED_WINDOW = 20,
  B_FLOATING_WINDOW = 21,
};

enum window_look {
  // A border only.
  B_BORDERED_WINDOW_LOOK = 20,
  // Nothing around the contents (tips, menus): under X11 an override-redirect window.
  B_NO_BORDER_WINDOW_LOOK = 19,
  B_TITLED_WINDOW_LOOK = 1,
  B_DOCUMENT_WINDOW_LOOK = 11,
  B_MODAL_WINDOW_LOOK = 3,
  B_FLOATING_WINDOW_LOOK = 7,
};

enum window_feel {
  B_NORMAL_WINDOW_FEEL = 0,
  B_MODAL_SUBSET_WINDOW_FEEL = 2,
  B_MODAL_APP_WINDOW_FEEL = 1,
  B_MODAL_ALL_WINDOW_FEEL = 3,
  B_FLOATING_SUBSET_WINDOW_FEEL = 5,
  B_FLOATING_APP_WINDOW_FEEL = 4,
  // Above every other window (tips, menus).
  B_FLOATING_ALL_WINDOW_FEEL = 6,
};

// Window flags.
enum : uint32 {
  B_NOT_MOVABLE = 0x00000001,
  B_NOT_CLOSABLE = 0x00000020,
  B_NOT_ZOOMABLE = 0x00000040,
  B_NOT_MINIMIZABLE = 0x00004000,
  B_NOT_RESIZABLE = 0x00000002,
  B_NOT_H_RESIZABLE = 0x00000004,
  B_NOT_V_RESIZABLE = 0x00000008,
  B_AVOID_FRONT = 0x00000080,
  // Never becomes the active window (tips).
  B_AVOID_FOCUS = 0x00002000,
  B_WILL_ACCEPT_FIRST_CLICK = 0x00000010,
  B_OUTLINE_RESIZE = 0x00001000,
  B_NO_WORKSPACE_ACTIVATION = 0x00000100,
  B_NOT_ANCHORED_ON_ACTIVATE = 0x00020000,
  B_ASYNCHRONOUS_CONTROLS = 0x00080000,
  B_QUIT_ON_WINDOW_CLOSE = 0x00100000,
};

namespace platform {
// Something in a window that takes Command-key shortcuts before the focus view: a menu bar
// registers itself (AddShortcutTarget) when attached and removes itself when detached.
class ShortcutTarget {
 public:
  virtual ~ShortcutTarget() {}
  // Called on the window's thread with the window locked, for a B_KEY_DOWN with
  // B_COMMAND_KEY held. `byte` is the key's own character (lower case for letters) and
  // `modifiers` the message's. Returns true when it took the key (the message stops here).
  virtual bool HandleShortcut(uint32 byte, uint32 modifiers, BMessage* keyMessage) = 0;
};
}  // namespace platform

class BWindow : public BLooper {
 public:
  BWindow(BRect frame, const char* title, window_type type, uint32 flags,
          uint32 workspace = B_CURRENT_WORKSPACE);
  BWindow(BRect frame, const char* title, window_look look, window_feel feel, uint32 flags,
          uint32 workspace = B_CURRENT_WORKSPACE);
  // Deletes the views. Runs on the window's thread once it ran (see BLooper).
  ~BWindow() override;

  // Hides the window, then quits the looper (BLooper::Quit).
  void Quit() override;
  bool QuitRequested() override;
  void DispatchMessage(BMessage* message, BHandler* target) override;
  void MessageReceived(BMessage* message) override;

  // --- Hooks ----------------------------------------------------------------------------------
  // After every size change (ResizeTo, ResizeBy, a resize by the user or the window manager).
  virtual void FrameResized(float newWidth, float newHeight);
  virtual void FrameMoved(BPoint newPosition);
  // The window became (or stopped being) the active window; the views hear it too.
  virtual void WindowActivated(bool active);
  virtual void MenusBeginning();
  virtual void MenusEnded();
  virtual void Minimize(bool minimize);
  virtual void Zoom();

  // --- Showing ------------------------------------------------------------------------------
  // Show/Hide nest: a window shows when Show has been called once more than Hide. The first
  // Show starts the looper's thread. Showing activates the window, unless B_AVOID_FOCUS.
  virtual void Show();
  virtual void Hide();
  bool IsHidden() const;
  bool IsMinimized() const { return false; }
  // One window of the process is active at a time; activation follows the window manager
  // under X11 and Activate/clicks everywhere.
  void Activate(bool active = true);
  bool IsActive() const;
  bool IsFront() const;

  // --- Nested loop --------------------------------------------------------------------------
  // Runs this window on the calling thread instead of a thread of its own, until `done`
  // returns true (asked after each message and at least every `pollInterval`), or until the
  // window is hidden or told to quit. Pop-up menus use it to be synchronous on the thread of
  // the window that opened them: that window stays locked and handles nothing meanwhile.
  // A window of B_NO_BORDER_WINDOW_LOOK grabs the pointer and keyboard meanwhile (under X11),
  // and a click outside its views reaches its MessageReceived as a B_MOUSE_DOWN / B_MOUSE_UP
  // with "where" outside Bounds(), so the pop-up can close on it.
  // Rules: call it on a thread that is not this window's, with this window never shown with
  // Show() (the loop shows it and hides it again at the end) and not locked by the caller.
  // The window is not deleted when the loop ends: the caller deletes it afterwards with
  // Lock() and Quit() (which then deletes it at once, since it never ran a thread). Returns
  // B_OK when `done` ended it, B_ERROR when the window was hidden or asked to quit,
  // B_BAD_VALUE when the rules are broken.
  status_t RunNestedLoop(const std::function<bool()>& done,
                         bigtime_t pollInterval = 20000);
  // True while RunNestedLoop runs this window.
  bool IsInNestedLoop() const;

  // --- Geometry --------------------------------------------------------------------------------
  // The contents area in screen coordinates.
  BRect Frame() const;
  // (0, 0, width, height).
  BRect Bounds() const;
  void MoveTo(BPoint where);
  void MoveTo(float x, float y) { MoveTo(BPoint(x, y)); }
  void MoveBy(float dx, float dy);
  // Sizes are clamped to the size limits; FrameResized follows when the size changes.
  void ResizeTo(float width, float height);
  void ResizeBy(float dx, float dy);
  void CenterOnScreen();
  void SetSizeLimits(float minWidth, float maxWidth, float minHeight, float maxHeight);
  void GetSizeLimits(float* minWidth, float* maxWidth, float* minHeight,
                     float* maxHeight) const;
  void SetZoomLimits(float /*maxWidth*/, float /*maxHeight*/) {}
  BPoint ConvertToScreen(BPoint windowPoint) const;
  BPoint ConvertFromScreen(BPoint screenPoint) const;
  BRect ConvertToScreen(BRect windowRect) const;
  BRect ConvertFromScreen(BRect screenRect) const;

  // --- Attributes ------------------------------------------------------------------------------
  void SetTitle(const char* title);
  const char* Title() const;
  window_look Look() const { return fLook; }
  window_feel Feel() const { return fFeel; }
  uint32 Flags() const { return fFlags; }
  status_t SetLook(window_look look);
  status_t SetFeel(window_feel feel);
  status_t SetFlags(uint32 flags);
  // One workspace: accepted and ignored.
  void SetWorkspaces(uint32 workspaces) { fWorkspaces = workspaces; }
  uint32 Workspaces() const { return fWorkspaces; }
  void SetPulseRate(bigtime_t rate) { fPulseRate = rate; }
  bigtime_t PulseRate() const { return fPulseRate; }

  // --- Views -----------------------------------------------------------------------------------
  void AddChild(BView* child, BView* before = NULL);
  bool RemoveChild(BView* child);
  int32 CountChildren() const;
  BView* ChildAt(int32 index) const;
  // By name anywhere in the tree, or the deepest shown view under a window point.
  BView* FindView(const char* name) const;
  BView* FindView(BPoint windowPoint) const;
  BView* CurrentFocus() const { return fFocus; }
  // The view that got the latest B_MOUSE_MOVED, or NULL.
  BView* LastMouseMovedView() const { return fLastMouseView; }
  // The view all others hang under; its frame is Bounds().
  BView* TopView() const { return fTopView; }

  // --- Updates -----------------------------------------------------------------------------------
  // Held updates nest; damage collects meanwhile and is drawn by the last EnableUpdates.
  void DisableUpdates();
  void EnableUpdates();
  // Draws the pending damage now (with the window locked).
  void UpdateIfNeeded();
  bool NeedsUpdate() const;
  // Push the surface to the display (Sync also waits until the X server has it).
  void Flush() const;
  void Sync() const;

  // --- Keyboard shortcuts ----------------------------------------------------------------------
  // Command + `key` (a character; letters match in either case) with `modifiers` (only
  // B_SHIFT_KEY, B_CONTROL_KEY and B_OPTION_KEY are compared; B_COMMAND_KEY is implied)
  // posts a copy of `message` to `target` (the window when NULL). The window owns `message`.
  void AddShortcut(uint32 key, uint32 modifiers, BMessage* message);
  void AddShortcut(uint32 key, uint32 modifiers, BMessage* message, BHandler* target);
  void RemoveShortcut(uint32 key, uint32 modifiers);
  bool HasShortcut(uint32 key, uint32 modifiers);
  // Targets asked in the order they were added; a target is removed before it is deleted.
  void AddShortcutTarget(platform::ShortcutTarget* target);
  void RemoveShortcutTarget(platform::ShortcutTarget* target);

  // Internal.
  platform::WindowPrivate* _Private() const { return fPrivate; }
  platform::DrawTarget* _Target() const;
  void _SetFocus(BView* view);
  void _ViewRemoved(BView* view);

 private:
  friend class BView;
  friend struct platform::WindowPrivate;

  void _Init(BRect frame, const char* title, window_look look, window_feel feel, uint32 flags);
  void _HandleMouse(BMessage* message);
  void _HandleKey(BMessage* message, BHandler* target);
  void _HandleDrop(BMessage* message);
  void _DeliverMouse(BView* view, BMessage* message, uint32 transit, bool isMove);
  void _Resized(float width, float height, bool fromDisplay);
  void _DoUpdate();
  bool _NestedStep(bigtime_t timeout);

  platform::WindowPrivate* fPrivate;
  BView* fTopView;
  BView* fFocus;
  BView* fLastMouseView;
  BView* fCaptureView;
  std::string fTitle;
  window_look fLook;
  window_feel fFeel;
  uint32 fFlags;
  uint32 fWorkspaces;
  bigtime_t fPulseRate;
  float fMinWidth, fMaxWidth, fMinHeight, fMaxHeight;
};

#endif
