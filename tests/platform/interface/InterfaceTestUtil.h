// Shared pieces of the windowing tests: a view that logs what reaches it, a window that
// logs its hooks, and helpers that wait for a window to settle.
#ifndef TESTS_PLATFORM_INTERFACE_INTERFACETESTUTIL_H
#define TESTS_PLATFORM_INTERFACE_INTERFACETESTUTIL_H

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/app/AppDefs.h"
#include "platform/app/Message.h"
#include "platform/interface/InterfaceTesting.h"
#include "platform/interface/View.h"
#include "platform/interface/Window.h"
#include "platform/kernel/OS.h"

namespace itest {

// Hook calls on LogView and LogWindow become Event records in an EventLog that the test owns,
// while draws and view resizes are only counted. The log is guarded by its mutex because window
// threads write to it while the test thread reads. A test usually injects input, calls Idle so the
// window has handled it, then takes the log and narrows it with Only. Views and windows keep a raw
// pointer to the log, so it must outlive them.
struct Event {
  std::string view;
  uint32 what = 0;  // B_MOUSE_DOWN ... or the code of a message; 'FOCS' for focus changes
  // View coordinates for the mouse hooks; a window's B_WINDOW_RESIZED event carries the new width
  // and height here instead.
  BPoint where;
  uint32 transit = 0;
  std::string bytes;
  uint32 modifiers = 0;  // modifiers() when it was handled
  int32 buttons = 0;
  int32 clicks = 0;
  bool dragging = false;
  // Focus gained or lost for 'FOCS'; for B_WINDOW_ACTIVATED, whether the window became active.
  bool focus = false;
  // Filled in by LogView only; events logged by LogWindow keep -1.
  thread_id thread = -1;
  BMessage message;
};

// Events of all views of a test, in the order they were handled.
class EventLog {
 public:
  void Add(const Event& e) {
    std::lock_guard<std::mutex> guard(fLock);
    fEvents.push_back(e);
    fChanged.notify_all();
  }
  std::vector<Event> Take() {
    std::lock_guard<std::mutex> guard(fLock);
    std::vector<Event> out;
    // Swapping empties the log under the lock, so no event is lost or returned twice, and the next
    // Take() holds only what came later.
    out.swap(fEvents);
    return out;
  }
  std::vector<Event> Events() {
    std::lock_guard<std::mutex> guard(fLock);
    return fEvents;
  }
  // Waits (for input from another process) until `pred` holds; false after `timeout`.
  bool WaitFor(const std::function<bool(const std::vector<Event>&)>& pred,
               bigtime_t timeout = 10000000) {
    std::unique_lock<std::mutex> guard(fLock);
    // `pred` runs with fLock held, so it must not call back into this log: the mutex is not
    // recursive. It is checked once before waiting, so events that are already logged count.
    return fChanged.wait_for(guard, std::chrono::microseconds(timeout),
                             [&] { return pred(fEvents); });
  }

 private:
  std::mutex fLock;
  std::condition_variable fChanged;
  std::vector<Event> fEvents;
};

class LogView : public BView {
 public:
  LogView(BRect frame, const char* name, EventLog* log, uint32 mode = B_FOLLOW_LEFT | B_FOLLOW_TOP,
          uint32 flags = B_WILL_DRAW)
      : BView(frame, name, mode, flags), fLog(log) {}

  std::function<void(LogView*, BPoint)> onMouseDown;
  std::function<void(LogView*, BMessage*)> onMessage;
  std::function<void(LogView*, BRect)> onDraw;
  // A plain counter without a lock: once the window is running, read it with the window locked.
  int32 draws = 0;
  int32 frameResizes = 0;

  void MouseDown(BPoint where) override {
    Log(B_MOUSE_DOWN, where, 0);
    if (onMouseDown) onMouseDown(this, where);
  }
  void MouseUp(BPoint where) override { Log(B_MOUSE_UP, where, 0); }
  void MouseMoved(BPoint where, uint32 transit, const BMessage* drag) override {
    Event e = Make(B_MOUSE_MOVED, where);
    e.transit = transit;
    e.dragging = drag != NULL;
    fLog->Add(e);
  }
  void KeyDown(const char* bytes, int32 numBytes) override {
    Event e = Make(B_KEY_DOWN, BPoint());
    e.bytes.assign(bytes, (size_t)numBytes);
    fLog->Add(e);
  }
  void MakeFocus(bool focus = true) override {
    // The base call comes first. The old focus view logs its loss during it, so moving focus from
    // a to b reads a-, then b+.
    BView::MakeFocus(focus);
    Event e = Make('FOCS', BPoint());
    e.focus = focus;
    fLog->Add(e);
  }
  void MessageReceived(BMessage* message) override {
    Event e = Make(message->what, BPoint());
    e.message = *message;
    e.dragging = message->WasDropped();
    if (e.dragging) e.where = message->DropPoint();  // delivery state is not copied
    fLog->Add(e);
    if (onMessage) onMessage(this, message);
  }
  void Draw(BRect update) override {
    draws++;
    if (onDraw) onDraw(this, update);
  }
  void FrameResized(float, float) override { frameResizes++; }

 private:
  Event Make(uint32 what, BPoint where) {
    Event e;
    e.view = Name() ? Name() : "";
    e.what = what;
    e.where = where;
    e.modifiers = modifiers();
    e.thread = find_thread(NULL);
    // Outside message dispatch there is no current message, and buttons and clicks stay 0.
    BMessage* current = Window() != NULL ? Window()->CurrentMessage() : NULL;
    if (current != NULL) {
      current->FindInt32("buttons", &e.buttons);
      current->FindInt32("clicks", &e.clicks);
      if (what == B_MOUSE_DOWN || what == B_KEY_DOWN) e.message = *current;
    }
    return e;
  }
  void Log(uint32 what, BPoint where, uint32 transit) {
    Event e = Make(what, where);
    e.transit = transit;
    fLog->Add(e);
  }
  EventLog* fLog;
};

// A window that logs its hooks and can refuse to close.
class LogWindow : public BWindow {
 public:
  LogWindow(BRect frame, const char* title, EventLog* log, uint32 flags = 0,
            window_look look = B_TITLED_WINDOW_LOOK, window_feel feel = B_NORMAL_WINDOW_FEEL)
      : BWindow(frame, title, look, feel, flags), fLog(log) {}
  bool allowQuit = true;
  std::function<void(LogWindow*, BMessage*)> onMessage;

  bool QuitRequested() override {
    Event e;
    e.view = Title();
    e.what = B_QUIT_REQUESTED;
    fLog->Add(e);
    return allowQuit;
  }
  void FrameResized(float w, float h) override {
    Event e;
    e.view = Title();
    e.what = B_WINDOW_RESIZED;
    e.where = BPoint(w, h);
    fLog->Add(e);
  }
  void WindowActivated(bool active) override {
    Event e;
    e.view = Title();
    e.what = B_WINDOW_ACTIVATED;
    e.focus = active;
    fLog->Add(e);
  }
  void MessageReceived(BMessage* message) override {
    Event e;
    e.view = Title();
    e.what = message->what;
    e.message = *message;
    fLog->Add(e);
    if (onMessage) onMessage(this, message);
  }

 private:
  EventLog* fLog;
};

// Runs `fn` with the window locked.
inline void Locked(BWindow* w, const std::function<void()>& fn) {
  // If the lock fails, `fn` is skipped and the caller still continues. An ASSERT inside `fn`
  // leaves only `fn`, so the window is unlocked all the same.
  ASSERT_TRUE(w->Lock());
  fn();
  w->Unlock();
}

inline void Idle(BWindow* w) { ASSERT_EQ(B_OK, platform::testing::WaitUntilIdle(w)); }

inline void Close(BWindow* w) {
  // Quit() needs the lock and ends the window, so no Unlock() follows. A window that can't be
  // locked is left alone.
  if (w->Lock()) w->Quit();
}

inline std::vector<Event> Only(const std::vector<Event>& events, uint32 what) {
  std::vector<Event> out;
  for (const Event& e : events)
    if (e.what == what) out.push_back(e);
  return out;
}

}  // namespace itest

#endif
