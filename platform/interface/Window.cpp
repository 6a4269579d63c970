/*
 * Turns input, display and update messages into calls on a window's tree of views, and keeps the
 * off-screen image they draw on in step with the screen. Drawing collects in pushPending and areas
 * to redraw in damage; DispatchMessage ends with _DoUpdate, which repaints the damage and pushes
 * the result. The native window is made by the first Show, so the geometry calls work on the
 * stored frame and pass changes on once it exists. Messages are dispatched by the looper that Show
 * starts, or by the caller's thread inside RunNestedLoop.
 */
#include "platform/interface/Window.h"

#include <ctype.h>
#include <string.h>

#include <algorithm>

#include "platform/app/AppDefs.h"
#include "platform/app/Messenger.h"
#include "platform/interface/Cursor.h"
#include "platform/interface/Screen.h"
#include "platform/interface/View.h"
#include "platform/interface/WindowPrivate.h"
#include "platform/support/CurrentThread.h"

using platform::WindowPrivate;

namespace {

// The modifiers that tell shortcuts apart. Command is left out because _HandleKey looks at
// shortcuts just when it is down; other bits, such as lock keys, never prevent a match.
const uint32 _kShortcutModifiers = B_SHIFT_KEY | B_CONTROL_KEY | B_OPTION_KEY;

// A new surface starts out white, so areas that no view has painted yet show white. The caller
// owns it until it hands it to the draw target.
cairo_surface_t* _NewSurface(int32 width, int32 height) {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
  cairo_t* cr = cairo_create(s);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  cairo_destroy(cr);
  return s;
}

// Lengths are inclusive, as in BRect: 99 means 100 pixels and 0 means one. A negative length gives
// no pixels.
int32 _Pixels(float length) { return length < 0 ? 0 : (int32)length + 1; }

// Folds just ASCII letters, so 'C' and 'c' are the same key. Larger values are passed through, as
// tolower is not defined for arbitrary ones.
uint32 _LowerKey(uint32 key) { return key < 0x80 ? (uint32)tolower((int)key) : key; }

// Lists the watching views, parents before children. The list is complete before the first event
// goes out, so hooks that change the tree don't disturb the walk.
void _CollectPointerWatchers(BView* view, std::vector<BView*>* out) {
  if (view->EventMask() & B_POINTER_EVENTS) out->push_back(view);
  for (int32 i = 0; i < view->CountChildren(); i++) _CollectPointerWatchers(view->ChildAt(i), out);
}

void _TellActivated(BView* view, bool active) {
  view->WindowActivated(active);
  for (int32 i = 0; i < view->CountChildren(); i++) _TellActivated(view->ChildAt(i), active);
}

}  // namespace

namespace platform {

// Records an area that has to reach the screen; a target without a window has nothing to push.
// While a message is being dispatched no update is posted, since the _DoUpdate at its end pushes
// the area anyway.
void DrawTarget::NoteDrawn(BRect windowRect) {
  if (window == NULL) return;
  WindowPrivate* p = window->_Private();
  p->pushPending.Include(windowRect);
  // Many small pieces are merged into their frame to keep the region cheap. Nothing is lost, as
  // Push sends just the frame.
  if (p->pushPending.CountRects() > 16) p->pushPending.Set(p->pushPending.Frame());
  // Drawn by another thread holding the lock: the window's thread pushes it soon.
  if (!p->inDispatch.load()) p->ScheduleUpdate(window);
}

// Adds an area to be redrawn by the views, unlike pushPending, which holds what is already drawn.
// Past 24 rectangles it becomes their frame, which may redraw more than needed but never less.
void WindowPrivate::Damage(BWindow* window, BRect windowRect) {
  damage.Include(windowRect);
  if (damage.CountRects() > 24) damage.Set(damage.Frame());
  ScheduleUpdate(window);
}

void WindowPrivate::ScheduleUpdate(BWindow* window) {
  // The exchange lets one update message be queued at a time, however many threads ask.
  // DispatchMessage clears the flag before it draws, so damage that arises during the drawing can
  // post the next one.
  if (!updatePosted.exchange(true)) window->PostMessage(kMsgUpdate);
}

// Sends one rectangle around everything pending. The region is emptied even without a native
// window; Show adds the full bounds again, so earlier drawing still appears.
void WindowPrivate::Push() {
  if (pushPending.CountRects() == 0) return;
  BRect r = pushPending.Frame();
  pushPending.MakeEmpty();
  if (native == NULL || target.surface == NULL) return;
  // Completes cairo's pending drawing before the pixels are read directly.
  cairo_surface_flush(target.surface);
  native->Push(cairo_image_surface_get_data(target.surface),
               cairo_image_surface_get_stride(target.surface), target.width, target.height,
               (int32)r.left, (int32)r.top, (int32)r.right, (int32)r.bottom);
}

// The nearest view with a cursor of its own wins, going up from the one under the pointer; without
// one the system default applies. The remembered id avoids a native call for every mouse move.
void WindowPrivate::RefreshCursor(BWindow* window) {
  int32 id = B_CURSOR_ID_SYSTEM_DEFAULT;
  for (BView* v = window->LastMouseMovedView(); v != NULL; v = v->Parent()) {
    if (v->ViewCursor() != NULL) {
      id = v->ViewCursor()->ID();
      break;
    }
  }
  if (id == cursorId) return;
  cursorId = id;
  if (native != NULL) native->SetCursor(id);
}

}  // namespace platform

// --- Construction ------------------------------------------------------------------------------

BWindow::BWindow(BRect frame, const char* title, window_type type, uint32 flags, uint32)
    : BLooper(title) {
  // The older constructor's type is translated into a look and a feel. Types not listed keep the
  // titled look and normal feel.
  window_look look = B_TITLED_WINDOW_LOOK;
  window_feel feel = B_NORMAL_WINDOW_FEEL;
  switch (type) {
    case B_DOCUMENT_WINDOW: look = B_DOCUMENT_WINDOW_LOOK; break;
    case B_MODAL_WINDOW: look = B_MODAL_WINDOW_LOOK; feel = B_MODAL_APP_WINDOW_FEEL; break;
    case B_FLOATING_WINDOW: look = B_FLOATING_WINDOW_LOOK; feel = B_FLOATING_APP_WINDOW_FEEL; break;
    case B_BORDERED_WINDOW: look = B_BORDERED_WINDOW_LOOK; break;
    default: break;
  }
  _Init(frame, title, look, feel, flags);
}

BWindow::BWindow(BRect frame, const char* title, window_look look, window_feel feel,
                 uint32 flags, uint32)
    : BLooper(title) {
  _Init(frame, title, look, feel, flags);
}

// Shared by both constructors. The draw target needs its surface before the top view is attached
// to it, and the window is registered last, when its members are set.
void BWindow::_Init(BRect frame, const char* title, window_look look, window_feel feel,
                    uint32 flags) {
  fPrivate = new WindowPrivate;
  fFocus = NULL;
  fLastMouseView = NULL;
  fCaptureView = NULL;
  fTitle = title != NULL ? title : "";
  fLook = look;
  fFeel = feel;
  fFlags = flags;
  fWorkspaces = B_CURRENT_WORKSPACE;
  fPulseRate = 500000;
  fMinWidth = 0;
  fMaxWidth = 32768;
  fMinHeight = 0;
  fMaxHeight = 32768;
  // An invalid frame shrinks to its left top corner, which is still one pixel in size, so the
  // surface below is never empty.
  if (!frame.IsValid()) frame = BRect(frame.left, frame.top, frame.left, frame.top);
  fPrivate->frame = frame;
  fPrivate->target.window = this;
  fPrivate->target.SetSurface(_NewSurface(_Pixels(frame.Width()), _Pixels(frame.Height())),
                              _Pixels(frame.Width()), _Pixels(frame.Height()));
  // This view always fills the window and holds the views added by callers. The child methods of
  // BWindow pass through to it.
  fTopView = new BView(Bounds(), NULL, B_FOLLOW_ALL_SIDES, B_WILL_DRAW);
  fTopView->_Attach(&fPrivate->target, this);
  SetQuitsWithApplication(true);
  platform::RegisterWindow(this, LooperId(), Token());
  platform::SetWindowFrame(LooperId(), frame);
}

// The window is unregistered before anything is taken apart. The views go before fPrivate, because
// that holds the draw target they are attached to. The shortcut messages are owned here and
// deleted with the window.
BWindow::~BWindow() {
  platform::UnregisterWindow(LooperId());
  if (fTopView != NULL) {
    fTopView->_Detach();
    delete fTopView;
    fTopView = NULL;
  }
  delete fPrivate->native;
  fPrivate->native = NULL;
  for (platform::Shortcut& s : fPrivate->shortcuts) delete s.message;
  delete fPrivate;
}

// --- Life cycle --------------------------------------------------------------------------------

void BWindow::Quit() {
  if (!IsLocked() || LockingThread() != platform::CurrentThreadId()) Lock();
  // Show calls may have been nested, so the level is set to 1 to make a single Hide really hide
  // the window.
  if (fPrivate->showLevel > 0) {
    fPrivate->showLevel = 1;
    Hide();
  }
  if (fPrivate->nested.load()) {
    // The nested loop ends; its caller deletes the window.
    fPrivate->nestedEnd.store(true);
    return;
  }
  BLooper::Quit();
}

bool BWindow::QuitRequested() { return true; }

// Calls are counted and just the step from 0 to 1 shows the window. The first time, it also starts
// the looper, after the lock is released; in a nested loop the caller's thread dispatches instead.
void BWindow::Show() {
  Lock();
  bool first = false;
  if (++fPrivate->showLevel == 1) {
    platform::display::Display* display = platform::display::Display::Get();
    if (fPrivate->native == NULL) {
      platform::display::WindowParams params;
      // Title, limits, look, feel and flags are read at this moment, so values set before the
      // first Show are in place from the start.
      params.title = fTitle;
      BRect f = fPrivate->frame;
      params.x = (int32)f.left;
      params.y = (int32)f.top;
      params.width = _Pixels(f.Width());
      params.height = _Pixels(f.Height());
      params.bordered = fLook != B_NO_BORDER_WINDOW_LOOK;
      params.floating = fFeel == B_FLOATING_ALL_WINDOW_FEEL || fFeel == B_FLOATING_APP_WINDOW_FEEL ||
                      fFeel == B_FLOATING_SUBSET_WINDOW_FEEL;
      params.avoidFocus = (fFlags & B_AVOID_FOCUS) != 0;
      params.resizable = (fFlags & B_NOT_RESIZABLE) == 0;
      params.minWidth = _Pixels(fMinWidth);
      params.minHeight = _Pixels(fMinHeight);
      params.maxWidth = _Pixels(fMaxWidth);
      params.maxHeight = _Pixels(fMaxHeight);
      params.looperId = LooperId();
      params.handlerToken = Token();
      fPrivate->native = display->CreateWindow(params);
    }
    if (fPrivate->native != NULL) fPrivate->native->Show();
    bool floating = fFeel == B_FLOATING_ALL_WINDOW_FEEL || fFeel == B_FLOATING_APP_WINDOW_FEEL;
    platform::SetWindowShown(LooperId(), true, floating);
    // Makes views work out their clip anew, as the setup cached in the draw target may date from
    // before the window was shown.
    platform::NextClipSerial();
    fTopView->Invalidate();
    fPrivate->pushPending.Include(Bounds());
    // Has to come after the level was raised, since Activate does nothing for a hidden window.
    if (!(fFlags & B_AVOID_FOCUS)) Activate();
    first = !fPrivate->everShown;
    fPrivate->everShown = true;
  }
  Unlock();
  if (first && !fPrivate->nested.load()) Run();
}

void BWindow::Hide() {
  Lock();
  // The level may drop below zero: Hide before the first Show gives -1, and the next Show just
  // brings it to 0, still hidden.
  if (--fPrivate->showLevel == 0) {
    if (fPrivate->native != NULL) fPrivate->native->Hide();
    platform::SetWindowShown(LooperId(), false, false);
    if (IsActive()) platform::SetActiveWindow(-1);
    // The button's release may never reach a hidden window, so the capture ends here rather than
    // swallowing later mouse events.
    if (fCaptureView != NULL) fCaptureView = NULL;
    if (fPrivate->nested.load()) fPrivate->nestedEnd.store(true);
  }
  Unlock();
}

bool BWindow::IsHidden() const { return fPrivate->showLevel <= 0; }

// Deactivating leaves no window active, but just when this one was. The WindowActivated hooks are
// not called here; DispatchMessage does that when B_WINDOW_ACTIVATED arrives.
void BWindow::Activate(bool active) {
  if (!active) {
    if (IsActive()) platform::SetActiveWindow(-1);
    return;
  }
  if ((fFlags & B_AVOID_FOCUS) || IsHidden()) return;
  platform::SetActiveWindow(LooperId());
  platform::RaiseWindow(LooperId());
  if (fPrivate->native != NULL) fPrivate->native->Activate();
}

bool BWindow::IsActive() const { return platform::ActiveWindowId() == LooperId(); }

bool BWindow::IsFront() const {
  std::vector<platform::ShownWindow> shown = platform::ShownWindows();
  // The list of shown windows ends with the frontmost one.
  return !shown.empty() && shown.back().looperId == LooperId();
}

// Runs the window in the caller's thread until `done` says so, which gives B_OK; if the window is
// hidden or quit first, or dispatching fails, the result is B_ERROR. A window that is running or
// was ever shown is refused, so each window can do this once.
status_t BWindow::RunNestedLoop(const std::function<bool()>& done, bigtime_t pollInterval) {
  if (IsRunning() || fPrivate->nested.load() || fPrivate->everShown ||
      BLooper::LooperForThread(platform::CurrentThreadId()) == this)
    return B_BAD_VALUE;
  // Set before Show, which would otherwise start the window's own looper thread.
  fPrivate->nested.store(true);
  fPrivate->nestedEnd.store(false);
  Show();
  // A borderless pop-up hears every click, so that one outside it can end the loop.
  const bool grab = fLook == B_NO_BORDER_WINDOW_LOOK;
  if (grab) {
    Lock();
    if (fPrivate->native != NULL) fPrivate->native->GrabInput(true);
    Unlock();
  }
  status_t result = B_ERROR;
  for (;;) {
    if (done && done()) {
      result = B_OK;
      break;
    }
    if (fPrivate->nestedEnd.load()) break;
    // The timeout limits how long a change in `done` can go unnoticed when no messages arrive.
    // Timing out is therefore normal and the loop goes on.
    status_t err = _DispatchNextMessage(pollInterval > 0 ? pollInterval : 20000);
    if (err != B_OK && err != B_TIMED_OUT) break;
  }
  Lock();
  if (grab && fPrivate->native != NULL) fPrivate->native->GrabInput(false);
  // As in Quit, the level is set to 1 so that one Hide is enough, even if hooks called Show again.
  if (fPrivate->showLevel > 0) {
    fPrivate->showLevel = 1;
    Hide();
  }
  fPrivate->nested.store(false);
  Unlock();
  return result;
}

bool BWindow::IsInNestedLoop() const { return fPrivate->nested.load(); }

// --- Hooks --------------------------------------------------------------------------------------

void BWindow::FrameResized(float, float) {}
void BWindow::FrameMoved(BPoint) {}
void BWindow::WindowActivated(bool) {}
void BWindow::MenusBeginning() {}
void BWindow::MenusEnded() {}
void BWindow::Minimize(bool) {}
void BWindow::Zoom() {}

void BWindow::MessageReceived(BMessage* message) { BLooper::MessageReceived(message); }

// --- Dispatching --------------------------------------------------------------------------------

void BWindow::DispatchMessage(BMessage* message, BHandler* target) {
  // Works in three steps: note the modifiers, handle the message, then repaint and push.
  // inDispatch tells NoteDrawn that the last step is still to come.
  WindowPrivate* p = fPrivate;
  p->inDispatch.store(true);
  // modifiers() tells the state of the input being handled, also when newer input has been
  // posted meanwhile; a nested dispatch puts back the outer message's state.
  platform::display::HandledModifiers& handled = platform::display::ThreadHandledModifiers();
  const platform::display::HandledModifiers outerHandled = handled;
  switch (message->what) {
    case B_KEY_DOWN:
    case B_KEY_UP:
    case B_MOUSE_DOWN:
    case B_MOUSE_UP:
    case B_MOUSE_MOVED:
    case B_MOUSE_WHEEL_CHANGED: {
      int32 mods;
      if (message->FindInt32("modifiers", &mods) == B_OK) {
        platform::display::Input().modifiers.store((uint32)mods);
        handled.valid = true;
        handled.modifiers = (uint32)mods;
      }
      break;
    }
    default:
      handled.valid = false;
      break;
  }
  switch (message->what) {
    case platform::kMsgUpdate:
      // Nothing more is needed here, because _DoUpdate runs after every message; this one merely
      // wakes the window.
      p->updatePosted.store(false);
      break;
    case B_KEY_DOWN:
    case B_KEY_UP:
      _HandleKey(message, target);
      break;
    case B_MOUSE_DOWN:
    case B_MOUSE_UP:
    case B_MOUSE_MOVED:
      // Mouse messages sent to the window are routed by position. One addressed to a view goes
      // straight to it, with its point taken as being in that view's coordinates.
      if (target == this) {
        _HandleMouse(message);
      } else if (BView* view = dynamic_cast<BView*>(target)) {
        BPoint where;
        message->FindPoint("where", &where);
        if (message->what == B_MOUSE_DOWN) view->MouseDown(where);
        else if (message->what == B_MOUSE_UP) view->MouseUp(where);
        else view->MouseMoved(where, B_INSIDE_VIEW, platform::DragMessageForMove());
      }
      break;
    case B_MOUSE_WHEEL_CHANGED:
      if (target == this) {
        BPoint where;
        message->FindPoint("where", &where);
        // The wheel acts on the view under the pointer, not on the focus view.
        BView* view = FindView(where);
        if (view != NULL) view->MessageReceived(message);
      } else {
        BLooper::DispatchMessage(message, target);
      }
      break;
    // A focus change from the display first updates which window is active. The hooks then follow
    // the actual state, whatever the message said.
    case B_WINDOW_ACTIVATED: {
      bool fromDisplay = false, active = false;
      message->FindBool("be:display", &fromDisplay);
      message->FindBool("active", &active);
      // A focus change that a later one has overtaken is not applied (the later one decides).
      int32 change;
      if (fromDisplay && message->FindInt32("be:focus_change", &change) == B_OK &&
          (uint32)change != platform::display::Input().focusChanges.load())
        fromDisplay = false;
      if (fromDisplay) {
        if (active && !IsActive() && !(fFlags & B_AVOID_FOCUS) && !IsHidden())
          platform::SetActiveWindow(LooperId());
        else if (!active && IsActive())
          platform::SetActiveWindow(-1);
      }
      bool now = IsActive();
      // Compares with the state last told to the hooks, so two activation messages in a row give a
      // single WindowActivated call.
      if (now != p->notifiedActive) {
        p->notifiedActive = now;
        WindowActivated(now);
        _TellActivated(fTopView, now);
      }
      break;
    }
    // The display counts pixels while BRect sizes are inclusive: 100 pixels become a width of 99.
    case B_WINDOW_RESIZED: {
      int32 width, height;
      if (target == this && message->FindInt32("width", &width) == B_OK &&
          message->FindInt32("height", &height) == B_OK)
        _Resized((float)(width - 1), (float)(height - 1), true);
      else
        BLooper::DispatchMessage(message, target);
      break;
    }
    case B_WINDOW_MOVED: {
      BPoint where;
      if (target == this && message->FindPoint("where", &where) == B_OK) {
        // MoveTo stores the new frame before it moves the native window, so a report of that same
        // position changes nothing and FrameMoved is not called twice.
        if (where != p->frame.LeftTop()) {
          p->frame.OffsetTo(where);
          platform::SetWindowFrame(LooperId(), p->frame);
          FrameMoved(where);
        }
      } else {
        BLooper::DispatchMessage(message, target);
      }
      break;
    }
    default:
      if (message->WasDropped() && target == this)
        _HandleDrop(message);
      else
        BLooper::DispatchMessage(message, target);
      break;
  }
  // Runs before inDispatch is cleared, so drawing done during the update is pushed right here
  // instead of posting another message.
  _DoUpdate();
  handled = outerHandled;
  p->inDispatch.store(false);
}

// With Command down, a key is offered to the shortcut targets, then the window's shortcuts, then
// the standard editing keys; the first taker ends the search. A key nobody takes reaches the view
// as normal typing, and key-up events skip the search.
void BWindow::_HandleKey(BMessage* message, BHandler* target) {
  if (message->what == B_KEY_DOWN) {
    int32 mods = 0;
    if (message->FindInt32("modifiers", &mods) != B_OK) mods = (int32)modifiers();
    if (mods & B_COMMAND_KEY) {
      int8 byte = 0;
      const char* bytes = NULL;
      uint32 key = 0;
      // The cast to uint8 keeps bytes above 127 positive; as a signed char, 0xE9 would become a
      // huge key number.
      if (message->FindInt8("byte", &byte) == B_OK)
        key = (uint8)byte;
      else if (message->FindString("bytes", &bytes) == B_OK && bytes != NULL)
        key = (uint8)bytes[0];
      key = _LowerKey(key);
      // A handler may add or remove targets, which would upset a walk over the live list, so a
      // copy is used.
      std::vector<platform::ShortcutTarget*> targets = fPrivate->shortcutTargets;
      for (platform::ShortcutTarget* t : targets) {
        // A target removed by an earlier handler is still in the copy and may be gone, so it is
        // called just if the live list still has it.
        if (std::find(fPrivate->shortcutTargets.begin(), fPrivate->shortcutTargets.end(), t) ==
            fPrivate->shortcutTargets.end())
          continue;
        if (t->HandleShortcut(key, (uint32)mods, message)) return;
      }
      for (platform::Shortcut& s : fPrivate->shortcuts) {
        // The modifiers must match exactly within the mask: Command+Shift+C does not set off a
        // shortcut for Command+C.
        if (_LowerKey(s.key) == key &&
            (s.modifiers & _kShortcutModifiers) == ((uint32)mods & _kShortcutModifiers)) {
          // A copy is sent, because the stored message belongs to the list and serves for every
          // later press.
          BMessage copy(*s.message);
          s.target.SendMessage(&copy);
          return;
        }
      }
      uint32 command = 0;
      // These defaults look at the key alone, so Shift or Option makes no difference, and a
      // shortcut registered for the same keys has already won.
      switch (key) {
        case 'x': command = B_CUT; break;
        case 'c': command = B_COPY; break;
        case 'v': command = B_PASTE; break;
        case 'a': command = B_SELECT_ALL; break;
        default: break;
      }
      if (command != 0) {
        // Through the looper, so the focus view's filters see it.
        PostMessage(command, fFocus);
        return;
      }
    }
  }
  BView* view = dynamic_cast<BView*>(target);
  if (view == NULL || view->Window() != this) return;
  const char* bytes = NULL;
  // The hooks get an empty string of length 0 rather than NULL when the message has no bytes.
  if (message->FindString("bytes", &bytes) != B_OK || bytes == NULL) bytes = "";
  if (message->what == B_KEY_DOWN)
    view->KeyDown(bytes, (int32)strlen(bytes));
  else
    view->KeyUp(bytes, (int32)strlen(bytes));
}

// One message may go to several views in turn, so the view's point is worked out each time from
// the untouched window point and written over "where".
void BWindow::_DeliverMouse(BView* view, BMessage* message, uint32 transit, bool isMove) {
  BPoint windowWhere;
  message->FindPoint("be:window_where", &windowWhere);
  BPoint where = view->ConvertFromWindow(windowWhere);
  message->ReplacePoint("where", where);
  // Remembered for the next move, where it tells entering and leaving from staying inside or
  // outside.
  view->fPointerInside = view->Bounds().Contains(where);
  if (isMove)
    view->MouseMoved(where, transit, platform::DragMessageForMove());
  else if (message->what == B_MOUSE_DOWN)
    view->MouseDown(where);
  else
    view->MouseUp(where);
}

void BWindow::_HandleMouse(BMessage* message) {
  BPoint where;
  if (message->FindPoint("where", &where) != B_OK) return;
  // Keeps the window coordinates, as "where" is about to be overwritten for each view.
  if (!message->HasName("be:window_where")) message->AddPoint("be:window_where", where);
  const uint32 what = message->what;
  bool left = false;
  message->FindBool("be:left_window", &left);
  // A click activates the window first, so the view that receives it already finds the window
  // active.
  if (what == B_MOUSE_DOWN && !IsActive() && !(fFlags & B_AVOID_FOCUS)) Activate();

  const bool dragging = platform::DragActive();
  if (dragging && what == B_MOUSE_MOVED && !left) {
    // Show the drag to the window under the pointer; for this window the pointer has left.
    int32 otherId = -1;
    BWindow* other = platform::WindowAtScreenPoint(ConvertToScreen(where), &otherId);
    if (other != NULL && otherId != LooperId()) {
      platform::ForwardMouseMoved(otherId, ConvertToScreen(where), message);
      left = true;
    }
  }

  const bool isMove = what == B_MOUSE_MOVED;
  BView* under = left ? NULL : FindView(where);
  // A capturing view gets all the window's mouse events, wherever the pointer is. On the move that
  // leaves it the transit is B_EXITED_VIEW, since fPointerInside is still true; on the next one it
  // is B_OUTSIDE_VIEW.
  if (fCaptureView != NULL) {
    BView* capture = fCaptureView;
    uint32 transit = B_INSIDE_VIEW;
    if (isMove) {
      bool inside = capture->Bounds().Contains(capture->ConvertFromWindow(where)) && !left;
      if (inside != capture->fPointerInside)
        transit = inside ? B_ENTERED_VIEW : B_EXITED_VIEW;
      else
        transit = inside ? B_INSIDE_VIEW : B_OUTSIDE_VIEW;
    }
    _DeliverMouse(capture, message, transit, isMove);
    // The hook may have ended the capture or removed the view, so the pointer is compared again
    // before use. Releasing the button ends the capture.
    if (what == B_MOUSE_UP && fCaptureView == capture) {
      capture->fMouseEventMask = 0;
      fCaptureView = NULL;
      fLastMouseView = under;
    }
  } else {
    if (isMove) {
      if (under != fLastMouseView) {
        BView* last = fLastMouseView;
        // Stored before the hooks run, so that _ViewRemoved can clear it if the exit hook removes
        // the new view. The check two lines below then skips the enter event.
        fLastMouseView = under;
        if (last != NULL) _DeliverMouse(last, message, B_EXITED_VIEW, true);
        if (under != NULL && fLastMouseView == under) _DeliverMouse(under, message, B_ENTERED_VIEW, true);
      } else if (under != NULL) {
        _DeliverMouse(under, message, B_INSIDE_VIEW, true);
      }
    } else if (under != NULL) {
      fLastMouseView = under;
      _DeliverMouse(under, message, B_INSIDE_VIEW, false);
    } else {
      // A click outside the window (a pop-up's grab) goes to the window itself.
      MessageReceived(message);
    }
    // Views that asked for pointer events also hear those outside their bounds. This happens just
    // without a capture, and the view under the pointer is left out, having had the message
    // already.
    std::vector<BView*> watchers;
    if (fTopView != NULL) _CollectPointerWatchers(fTopView, &watchers);
    for (BView* v : watchers) {
      if (v == under || v->Window() != this) continue;
      uint32 transit = B_INSIDE_VIEW;
      if (isMove) {
        bool inside = !left && v->Bounds().Contains(v->ConvertFromWindow(where));
        if (inside != v->fPointerInside)
          transit = inside ? B_ENTERED_VIEW : B_EXITED_VIEW;
        else
          transit = inside ? B_INSIDE_VIEW : B_OUTSIDE_VIEW;
      }
      _DeliverMouse(v, message, transit, isMove);
    }
  }
  // Each delivery left its own view's coordinates in the message, so the window point is put back.
  message->ReplacePoint("where", where);
  // The drag ends after the views have seen the button go up, so their hooks still run with it
  // active.
  if (dragging && what == B_MOUSE_UP) platform::FinishDrag(ConvertToScreen(where));
  // Comes last because the hooks may have changed the cursor or the view under the pointer.
  fPrivate->RefreshCursor(this);
}

void BWindow::_HandleDrop(BMessage* message) {
  // The drop point is in screen coordinates. The message goes to the view found there, or to the
  // window if there is none.
  BPoint where = ConvertFromScreen(message->DropPoint());
  BView* view = FindView(where);
  if (view != NULL)
    view->MessageReceived(message);
  else
    MessageReceived(message);
}

void BWindow::_DoUpdate() {
  WindowPrivate* p = fPrivate;
  // While updates are held, neither redrawing nor pushing happens; both regions keep growing until
  // EnableUpdates.
  if (p->updatesHeld > 0) return;
  if (p->damage.CountRects() > 0 && !IsHidden()) {
    BRegion damage = p->damage;
    // Cleared before the views draw, so an area invalidated by a hook during drawing is kept for
    // the next update instead of being wiped. A hidden window keeps its damage.
    p->damage.MakeEmpty();
    fTopView->_UpdateTree(damage);
  }
  if (!IsHidden()) p->Push();
}

// --- Geometry --------------------------------------------------------------------------------

BRect BWindow::Frame() const { return fPrivate->frame; }

BRect BWindow::Bounds() const {
  return BRect(0, 0, fPrivate->frame.Width(), fPrivate->frame.Height());
}

void BWindow::MoveTo(BPoint where) {
  if (where == fPrivate->frame.LeftTop()) return;
  // The frame changes first and the hook is called directly, so this works the same before the
  // native window exists.
  fPrivate->frame.OffsetTo(where);
  platform::SetWindowFrame(LooperId(), fPrivate->frame);
  if (fPrivate->native != NULL) fPrivate->native->MoveTo((int32)where.x, (int32)where.y);
  FrameMoved(where);
}

void BWindow::MoveBy(float dx, float dy) {
  MoveTo(BPoint(fPrivate->frame.left + dx, fPrivate->frame.top + dy));
}

void BWindow::ResizeTo(float width, float height) { _Resized(width, height, false); }

void BWindow::ResizeBy(float dx, float dy) {
  ResizeTo(fPrivate->frame.Width() + dx, fPrivate->frame.Height() + dy);
}

// Serves both the program's resizes and those reported by the display. A size outside the limits
// is brought back within them, for either source.
void BWindow::_Resized(float width, float height, bool fromDisplay) {
  float w = std::min(std::max(width, fMinWidth), fMaxWidth);
  float h = std::min(std::max(height, fMinHeight), fMaxHeight);
  WindowPrivate* p = fPrivate;
  // The user may drag past the limits, and the native window then has to be set back. This comes
  // before the early return: with a minimum of 100 and a frame already at 100, dragging to 50
  // leaves the frame as it is but still needs the correction.
  if (fromDisplay && (w != width || h != height) && p->native != NULL)
    p->native->ResizeTo(_Pixels(w), _Pixels(h));
  if (w == p->frame.Width() && h == p->frame.Height()) return;
  p->frame.right = p->frame.left + w;
  p->frame.bottom = p->frame.top + h;
  cairo_surface_t* old = p->target.surface;
  cairo_surface_t* fresh = _NewSurface(_Pixels(w), _Pixels(h));
  cairo_t* cr = cairo_create(fresh);
  // The old image is carried over, so the window keeps its contents until the views redraw; added
  // area stays white. It has to be copied before SetSurface replaces the old surface.
  cairo_set_source_surface(cr, old, 0, 0);
  cairo_paint(cr);
  cairo_destroy(cr);
  p->target.SetSurface(fresh, _Pixels(w), _Pixels(h));
  // Cached clips were worked out for the old size and must not be used on the new surface.
  platform::NextClipSerial();
  platform::SetWindowFrame(LooperId(), p->frame);
  // Just for resizes made by the program; the display already knows the size it reported.
  if (!fromDisplay && p->native != NULL) p->native->ResizeTo(_Pixels(w), _Pixels(h));
  fTopView->ResizeTo(w, h);
  // Replaces whatever was pending, as the whole window now covers it.
  p->damage.Set(Bounds());
  p->pushPending.Set(Bounds());
  p->ScheduleUpdate(this);
  FrameResized(w, h);
}

void BWindow::CenterOnScreen() {
  BRect screen = BScreen(this).Frame();
  BRect f = fPrivate->frame;
  // Rounded down to a whole pixel. On a screen of Width() 1023, a window of Width() 99 starts 462
  // from the left.
  MoveTo(BPoint(floorf(screen.left + (screen.Width() - f.Width()) / 2),
                floorf(screen.top + (screen.Height() - f.Height()) / 2)));
}

void BWindow::SetSizeLimits(float minWidth, float maxWidth, float minHeight, float maxHeight) {
  // Negative minimums become 0 and a maximum is never below its minimum: limits of 200 and 100
  // give 200 for both.
  fMinWidth = std::max(0.0f, minWidth);
  fMaxWidth = std::max(fMinWidth, maxWidth);
  fMinHeight = std::max(0.0f, minHeight);
  fMaxHeight = std::max(fMinHeight, maxHeight);
  if (fPrivate->native != NULL)
    fPrivate->native->SetSizeLimits(_Pixels(fMinWidth), _Pixels(fMinHeight),
                                    _Pixels(std::min(fMaxWidth, 32767.0f)),
                                    _Pixels(std::min(fMaxHeight, 32767.0f)));
  // Applies the new limits to the current size; _Resized does nothing if it already fits.
  ResizeTo(fPrivate->frame.Width(), fPrivate->frame.Height());
}

void BWindow::GetSizeLimits(float* minWidth, float* maxWidth, float* minHeight,
                            float* maxHeight) const {
  // Each pointer may be NULL when the caller does not need that value.
  if (minWidth) *minWidth = fMinWidth;
  if (maxWidth) *maxWidth = fMaxWidth;
  if (minHeight) *minHeight = fMinHeight;
  if (maxHeight) *maxHeight = fMaxHeight;
}

// The views' area starts at the frame's left top corner, so converting is a plain shift by it.
BPoint BWindow::ConvertToScreen(BPoint p) const { return p + fPrivate->frame.LeftTop(); }
BPoint BWindow::ConvertFromScreen(BPoint p) const { return p - fPrivate->frame.LeftTop(); }
BRect BWindow::ConvertToScreen(BRect r) const { return r.OffsetByCopy(fPrivate->frame.LeftTop()); }
BRect BWindow::ConvertFromScreen(BRect r) const {
  return r.OffsetByCopy(-fPrivate->frame.left, -fPrivate->frame.top);
}

// --- Attributes ------------------------------------------------------------------------------

void BWindow::SetTitle(const char* title) {
  // A NULL title becomes an empty one. The looper's name follows the title, and the native window
  // is told just if it exists already.
  fTitle = title != NULL ? title : "";
  SetName(fTitle.c_str());
  if (fPrivate->native != NULL) fPrivate->native->SetTitle(fTitle.c_str());
}

const char* BWindow::Title() const { return fTitle.c_str(); }

status_t BWindow::SetLook(window_look look) {
  // Stored here and read by Show when it creates the native window, so set it before the first
  // Show.
  fLook = look;
  return B_OK;
}

status_t BWindow::SetFeel(window_feel feel) {
  fFeel = feel;
  return B_OK;
}

status_t BWindow::SetFlags(uint32 flags) {
  // Takes effect at once where the flags are tested on each use, such as B_AVOID_FOCUS in
  // Activate. B_NOT_RESIZABLE is read when the native window is created.
  fFlags = flags;
  return B_OK;
}

// --- Views -----------------------------------------------------------------------------------

void BWindow::AddChild(BView* child, BView* before) { fTopView->AddChild(child, before); }
bool BWindow::RemoveChild(BView* child) { return fTopView->RemoveChild(child); }
int32 BWindow::CountChildren() const { return fTopView->CountChildren(); }
BView* BWindow::ChildAt(int32 index) const { return fTopView->ChildAt(index); }

BView* BWindow::FindView(const char* name) const {
  // Starts with the top view's children, so the internal top view itself is never returned.
  for (int32 i = 0; i < fTopView->CountChildren(); i++) {
    BView* found = fTopView->ChildAt(i)->FindView(name);
    if (found != NULL) return found;
  }
  return NULL;
}

BView* BWindow::FindView(BPoint windowPoint) const { return fTopView->_ViewAt(windowPoint); }

void BWindow::_SetFocus(BView* view) {
  BView* old = fFocus;
  if (old == view) return;
  // The new focus is in place before the old view is told, so that view already finds itself
  // without the focus. Passing NULL leaves the window with no focus view.
  fFocus = view;
  SetPreferredHandler(view);
  if (old != NULL) old->MakeFocus(false);
}

// Drops every plain pointer the window keeps to the view, since it may be deleted next. The draw
// target counts too: a new view at the same address would be taken as already set up and draw with
// the wrong clip.
void BWindow::_ViewRemoved(BView* view) {
  if (fFocus == view) {
    fFocus = NULL;
    SetPreferredHandler(NULL);
  }
  if (fLastMouseView == view) fLastMouseView = NULL;
  if (fCaptureView == view) fCaptureView = NULL;
  if (fPrivate->target.configuredView == view) fPrivate->target.configuredView = NULL;
}

platform::DrawTarget* BWindow::_Target() const { return &fPrivate->target; }

// --- Updates ---------------------------------------------------------------------------------

void BWindow::DisableUpdates() { fPrivate->updatesHeld++; }

// Pairs with DisableUpdates by counting; the call that brings the count to 0 updates at once, and
// surplus calls are ignored.
void BWindow::EnableUpdates() {
  if (fPrivate->updatesHeld > 0 && --fPrivate->updatesHeld == 0) _DoUpdate();
}

void BWindow::UpdateIfNeeded() { _DoUpdate(); }

bool BWindow::NeedsUpdate() const { return fPrivate->damage.CountRects() > 0; }

// Sends what is already drawn but does not make the views repaint damaged areas; UpdateIfNeeded
// does both.
void BWindow::Flush() const { fPrivate->Push(); }

void BWindow::Sync() const {
  fPrivate->Push();
  if (fPrivate->native != NULL) fPrivate->native->Sync();
}

// --- Shortcuts --------------------------------------------------------------------------------

void BWindow::AddShortcut(uint32 key, uint32 modifiers, BMessage* message) {
  AddShortcut(key, modifiers, message, this);
}

// The window takes over the message and deletes it when the shortcut is removed or the window
// goes. A shortcut with the same key and modifiers is replaced, and a NULL target means the
// window.
void BWindow::AddShortcut(uint32 key, uint32 modifiers, BMessage* message, BHandler* target) {
  if (message == NULL) return;
  RemoveShortcut(key, modifiers);
  fPrivate->shortcuts.push_back(
      platform::Shortcut{key, modifiers, message, BMessenger(target != NULL ? target : this)});
}

// AddShortcut keeps at most one entry for a key and its modifiers, so the search can stop at the
// first match.
void BWindow::RemoveShortcut(uint32 key, uint32 modifiers) {
  auto& list = fPrivate->shortcuts;
  for (auto it = list.begin(); it != list.end(); ++it) {
    if (_LowerKey(it->key) == _LowerKey(key) &&
        (it->modifiers & _kShortcutModifiers) == (modifiers & _kShortcutModifiers)) {
      delete it->message;
      list.erase(it);
      return;
    }
  }
}

// Uses the same comparison as _HandleKey, so the letter's case and modifiers outside the mask are
// ignored.
bool BWindow::HasShortcut(uint32 key, uint32 modifiers) {
  for (platform::Shortcut& s : fPrivate->shortcuts)
    if (_LowerKey(s.key) == _LowerKey(key) &&
        (s.modifiers & _kShortcutModifiers) == (modifiers & _kShortcutModifiers))
      return true;
  return false;
}

// The target stays the caller's and has to be removed before it is destroyed. Adding it twice has
// no effect, so it is asked once per key, in the order of adding.
void BWindow::AddShortcutTarget(platform::ShortcutTarget* target) {
  if (target == NULL) return;
  auto& list = fPrivate->shortcutTargets;
  if (std::find(list.begin(), list.end(), target) == list.end()) list.push_back(target);
}

// Does nothing for a target that is not listed. It may be called from within HandleShortcut, as
// _HandleKey walks a copy.
void BWindow::RemoveShortcutTarget(platform::ShortcutTarget* target) {
  auto& list = fPrivate->shortcutTargets;
  list.erase(std::remove(list.begin(), list.end(), target), list.end());
}
