// Window internals shared by the views, the screen and the test hooks: the surface, the
// damage, the native window, and the process-wide list of windows (stacking order, the
// active window, the drag in progress).
#ifndef PLATFORM_INTERFACE_WINDOWPRIVATE_H
#define PLATFORM_INTERFACE_WINDOWPRIVATE_H

#include <atomic>
#include <string>
#include <vector>

#include "platform/app/Message.h"
#include "platform/app/Messenger.h"
#include "platform/interface/DrawTarget.h"
#include "platform/interface/Rect.h"
#include "platform/interface/Region.h"
#include "platform/interface/Window.h"
#include "platform/interface/display/Display.h"

namespace platform {

// Internal message codes of the window.
enum : uint32 {
  // Damage or drawing from another thread waits for the window's thread.
  kMsgUpdate = KELVARA_FOURCC('_', 'U', 'P', 'D'),
};

struct Shortcut {
  uint32 key;
  uint32 modifiers;
  BMessage* message;
  BMessenger target;
};

struct WindowPrivate {
  DrawTarget target;
  BRect frame;               // contents, screen coordinates
  int32 showLevel = 0;       // Show minus Hide calls; shown when > 0
  bool everShown = false;
  display::NativeWindow* native = NULL;
  BRegion damage;            // window coordinates
  int32 updatesHeld = 0;
  std::atomic<bool> updatePosted{false};
  BRegion pushPending;       // drawn but not yet on the display
  std::atomic<bool> nested{false};
  std::atomic<bool> nestedEnd{false};
  bool notifiedActive = false;
  std::vector<Shortcut> shortcuts;
  std::vector<ShortcutTarget*> shortcutTargets;
  int32 cursorId = 1;
  // The window's thread is inside DispatchMessage: what is drawn is pushed when it ends.
  std::atomic<bool> inDispatch{false};

  void Damage(BWindow* window, BRect windowRect);
  void RefreshCursor(BWindow* window);
  void Push();
  void ScheduleUpdate(BWindow* window);
};

// The drag in progress, started by BView::DragMessage.
void StartDrag(const BMessage& message, BRect screenRect, const BMessenger& replyTo,
               const std::string& sourceView);
// A copy of the dragged message while a drag runs (NULL otherwise). The pointer stays valid
// until the drag ends on this thread's window.
bool DragActive();
// Ends the drag: delivers it at a screen point (to the window there, if any).
void FinishDrag(BPoint screenPoint);
const BMessage* DragMessageForMove();
// Posts a drop of a copy of `message` to the window `looperId` at a screen point.
status_t PostDrop(int32 looperId, BPoint screenPoint, const BMessage& message,
                  const BMessenger& replyTo);

// Every window of the process, with its frame and whether it is shown; shown windows are
// kept in stacking order (floating ones above the others, the latest raised last).
void RegisterWindow(BWindow* window, int32 looperId, int32 token);
void UnregisterWindow(int32 looperId);
void SetWindowShown(int32 looperId, bool shown, bool floating);
void RaiseWindow(int32 looperId);
void SetWindowFrame(int32 looperId, BRect frame);
struct ShownWindow {
  int32 looperId;
  int32 token;
  BWindow* window;  // valid only while the window lives: lock it by looper id first
  BRect frame;
  bool floating;
};
// Back to front.
std::vector<ShownWindow> ShownWindows();
// The frontmost shown window whose frame holds `screenPoint`, or NULL.
BWindow* WindowAtScreenPoint(BPoint screenPoint, int32* looperId);
bool WindowRecord(int32 looperId, int32* token, BRect* frame);
// The same for a window known only by its address, which may be gone (then false).
bool WindowRecordOf(const BWindow* window, int32* looperId, int32* token, BRect* frame);
// Posts a copy of a B_MOUSE_MOVED to another window, "where" made relative to it.
void ForwardMouseMoved(int32 looperId, BPoint screenPoint, const BMessage* message);
// The one active window (looper id, -1: none); makes `looperId` active and tells the old
// and new windows with B_WINDOW_ACTIVATED.
void SetActiveWindow(int32 looperId);
int32 ActiveWindowId();

}  // namespace platform

#endif
