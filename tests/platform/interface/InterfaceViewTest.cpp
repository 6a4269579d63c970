// Views and windows without a display: resizing modes, transits, focus and key routing,
// shortcuts, pointer capture, drag and drop, activation, size limits, closing, nested loops.
#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <set>

#include "platform/app/MessageFilter.h"
#include "platform/app/Messenger.h"
#include "platform/interface/Cursor.h"
#include "platform/interface/InterfaceTesting.h"
#include "platform/interface/View.h"
#include "platform/interface/Window.h"
#include "tests/platform/interface/InterfaceTestUtil.h"

using namespace itest;
namespace pt = platform::testing;

namespace {

// Windows run on a headless display, and the tests feed them synthetic input through pt, wait with
// Idle and compare the logged events with an exact list. Injected input is handled later on the
// window's own thread, so a log read before Idle could miss it. Direct calls on windows and views
// are made inside Locked, and several checks there rely on the effect being complete when the call
// returns. Many tests share the TwoViews fixture; those that need other frames, flags or several
// windows build and close their own.
class HeadlessEnvironment : public ::testing::Environment {
 public:
  // Global environments are set up before the first test runs, so the display is chosen before any
  // window exists.
  void SetUp() override { ASSERT_EQ(B_OK, pt::SelectDisplay("headless")); }
};
::testing::Environment* const _env = ::testing::AddGlobalTestEnvironment(new HeadlessEnvironment);

// A shown window with two views side by side: "a" (10..49) and "b" (60..99), rows 10..49.
class TwoViews : public ::testing::Test {
 protected:
  void SetUp() override {
    window = new LogWindow(BRect(100, 100, 299, 199), "w", &log);
    a = new LogView(BRect(10, 10, 49, 49), "a", &log);
    b = new LogView(BRect(60, 10, 99, 49), "b", &log);
    window->AddChild(a);
    window->AddChild(b);
    window->Show();
    Idle(window);
    // Showing the window logs events of its own, such as its activation; dropping them lets each
    // test start from an empty log.
    log.Take();
  }
  void TearDown() override { Close(window); }

  // Destroyed with the fixture, after TearDown() has closed the window that writes to it.
  EventLog log;
  LogWindow* window = NULL;
  LogView* a = NULL;
  LogView* b = NULL;
};

}  // namespace

// --- Resizing modes ------------------------------------------------------------------------------

TEST(ResizingModeTest, ConstantsSpellTheEdgeNibbles) {
  // From high to low, the nibbles name the parent edge that the view's top, left, bottom and right
  // edges follow: 1 is top, 2 left, 3 bottom, 4 right. In 0x1232 the right edge follows the
  // parent's left, so the width stays fixed, while the bottom edge follows the parent's bottom and
  // the height stretches.
  EXPECT_EQ(0x1234u, (uint32)B_FOLLOW_ALL_SIDES);
  EXPECT_EQ(0x1232u, (uint32)(B_FOLLOW_LEFT | B_FOLLOW_TOP_BOTTOM));
  EXPECT_EQ(0x1434u, (uint32)(B_FOLLOW_RIGHT | B_FOLLOW_TOP_BOTTOM));
  EXPECT_EQ(0x1214u, (uint32)(B_FOLLOW_LEFT_RIGHT | B_FOLLOW_TOP));
  EXPECT_EQ(0x3234u, (uint32)(B_FOLLOW_LEFT_RIGHT | B_FOLLOW_BOTTOM));
}

TEST(ResizingModeTest, ChildrenFollowTheirParentThroughSeveralResizes) {
  // A child at (10, 10, 40, 40) of a 100x100 parent; the parent grows by (50, 30), then
  // shrinks by (30, 20).
  struct Case {
    uint32 mode;
    BRect afterGrow;
    BRect afterShrink;
  };
  // An edge tied to the parent's right or bottom moves by the full change; the others stay. With
  // B_FOLLOW_RIGHT the left edge goes 10 + 50 = 60, then 60 - 30 = 30. With B_FOLLOW_BOTTOM the
  // top goes 10 + 30 = 40, then 40 - 20 = 20. B_FOLLOW_NONE gives the same frames as left and top.
  const Case cases[] = {
      {B_FOLLOW_ALL_SIDES, BRect(10, 10, 90, 70), BRect(10, 10, 60, 50)},
      {B_FOLLOW_LEFT | B_FOLLOW_TOP_BOTTOM, BRect(10, 10, 40, 70), BRect(10, 10, 40, 50)},
      {B_FOLLOW_RIGHT | B_FOLLOW_TOP_BOTTOM, BRect(60, 10, 90, 70), BRect(30, 10, 60, 50)},
      {B_FOLLOW_LEFT_RIGHT | B_FOLLOW_TOP, BRect(10, 10, 90, 40), BRect(10, 10, 60, 40)},
      {B_FOLLOW_LEFT_RIGHT | B_FOLLOW_BOTTOM, BRect(10, 40, 90, 70), BRect(10, 20, 60, 50)},
      {B_FOLLOW_RIGHT | B_FOLLOW_BOTTOM, BRect(60, 40, 90, 70), BRect(30, 20, 60, 50)},
      {B_FOLLOW_LEFT | B_FOLLOW_TOP, BRect(10, 10, 40, 40), BRect(10, 10, 40, 40)},
      {B_FOLLOW_NONE, BRect(10, 10, 40, 40), BRect(10, 10, 40, 40)},
  };
  EventLog log;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.mode);
    BWindow* window = new BWindow(BRect(0, 0, 199, 199), "r", B_TITLED_WINDOW, 0);
    // The parent follows nothing, so only the ResizeBy() calls below change its size.
    BView* parent = new BView(BRect(0, 0, 100, 100), "p", B_FOLLOW_NONE, 0);
    LogView* child = new LogView(BRect(10, 10, 40, 40), "c", &log, c.mode, B_FRAME_EVENTS);
    parent->AddChild(child);
    window->AddChild(parent);
    Locked(window, [&] {
      parent->ResizeBy(50, 30);
      EXPECT_EQ(c.afterGrow, child->Frame());
      parent->ResizeBy(-30, -20);
      EXPECT_EQ(c.afterShrink, child->Frame());
      // FrameResized only for views whose size changed (they have B_FRAME_EVENTS).
      bool sizeChanged = c.afterGrow.Width() != 30 || c.afterGrow.Height() != 30;
      // Width() is right minus left, so the starting size is 30 by 30. In each stretching case
      // both resizes change the size, which gives two calls; a child that only moves gets none.
      // The count is read while the window is still locked, so the hook must run within
      // ResizeBy().
      EXPECT_EQ(sizeChanged ? 2 : 0, child->frameResizes);
    });
    Close(window);
  }
}

TEST(ResizingModeTest, WindowResizeReachesGrandchildrenAndHonoursSizeLimits) {
  EventLog log;
  LogWindow* window = new LogWindow(BRect(0, 0, 199, 99), "w", &log);
  BView* outer = new BView(BRect(0, 0, 199, 99), "outer", B_FOLLOW_ALL_SIDES, 0);
  BView* inner = new BView(BRect(150, 80, 190, 90), "inner", B_FOLLOW_RIGHT | B_FOLLOW_BOTTOM, 0);
  outer->AddChild(inner);
  window->AddChild(outer);
  Locked(window, [&] {
    // Minimum and maximum width, then minimum and maximum height. The current 199 by 99 already
    // fits, so setting the limits causes no resize event.
    window->SetSizeLimits(100, 300, 50, 150);
    window->ResizeTo(400, 120);  // width clamped to 300
    EXPECT_EQ(BRect(0, 0, 300, 120), window->Bounds());
    // The width grew by 300 - 199 = 101 and the height by 120 - 99 = 21. The outer view stretches
    // by that much, and the inner one moves with its right and bottom edges: 150 + 101 = 251, 80 +
    // 21 = 101.
    EXPECT_EQ(BRect(251, 101, 291, 111), inner->Frame());
    window->ResizeTo(10, 10);  // clamped to the minimum
    EXPECT_EQ(BRect(0, 0, 100, 50), window->Bounds());
  });
  // No Idle is needed: ResizeTo() calls the hook before it returns. The log holds the clamped
  // sizes, not the requested ones.
  auto resizes = Only(log.Take(), B_WINDOW_RESIZED);
  ASSERT_EQ(2u, resizes.size());
  EXPECT_EQ(BPoint(300, 120), resizes[0].where);
  EXPECT_EQ(BPoint(100, 50), resizes[1].where);

  // A resize by the user is clamped as well.
  window->Show();
  // Unlike ResizeTo(), this goes through the window's thread, so the window must be shown and then
  // waited for. The width 500 is cut to 300, while 60 lies within the height limits.
  ASSERT_EQ(B_OK, pt::InjectUserResize(window, 500, 60));
  Idle(window);
  resizes = Only(log.Take(), B_WINDOW_RESIZED);
  ASSERT_EQ(1u, resizes.size());
  EXPECT_EQ(BPoint(300, 60), resizes[0].where);
  Close(window);
}

// --- Geometry ----------------------------------------------------------------------------------

TEST(WindowTest, FrameIsInScreenCoordinatesAndViewsConvert) {
  BWindow* window = new BWindow(BRect(100, 50, 299, 149), "g", B_TITLED_WINDOW, 0);
  BView* v = new BView(BRect(10, 20, 59, 69), "v", B_FOLLOW_NONE, 0);
  window->AddChild(v);
  Locked(window, [&] {
    EXPECT_EQ(BRect(0, 0, 199, 99), window->Bounds());
    window->MoveTo(300, 200);
    EXPECT_EQ(BRect(300, 200, 499, 299), window->Frame());
    // Window origin plus view origin plus point: 300 + 10 + 5 = 315 and 200 + 20 + 5 = 225.
    EXPECT_EQ(BPoint(315, 225), v->ConvertToScreen(BPoint(5, 5)));
    v->ScrollTo(BPoint(0, 100));
    // Scrolling moves the bounds origin, so the same screen point is 100 further down.
    EXPECT_EQ(BRect(0, 100, 49, 149), v->Bounds());
    EXPECT_EQ(BPoint(5, 105), v->ConvertFromScreen(BPoint(315, 225)));
    // A view added straight to the window reports no parent, though it does know its window.
    EXPECT_EQ(NULL, v->Parent());
    EXPECT_EQ(window, v->Window());
    EXPECT_EQ(v, window->FindView("v"));
  });
  Close(window);
}

// --- Transits ------------------------------------------------------------------------------------

TEST_F(TwoViews, TransitsFollowThePointerAcrossViewsAndOutOfTheWindow) {
  // In order: into a, within a, from a to b, within b. The step from a to b produces two events,
  // a's exit before b's entry, so four moves and the exit from the window make six events. Each
  // position is in the receiving view's coordinates: (70, 20) is (60, 10) for a and (10, 10) for
  // b.
  const BPoint path[] = {BPoint(20, 20), BPoint(30, 20), BPoint(70, 20), BPoint(75, 25)};
  for (BPoint p : path) ASSERT_EQ(B_OK, pt::InjectMouseMoved(window, p));
  ASSERT_EQ(B_OK, pt::InjectMouseExited(window));
  Idle(window);
  struct Expected {
    const char* view;
    uint32 transit;
    BPoint where;
  };
  const Expected expected[] = {
      {"a", B_ENTERED_VIEW, BPoint(10, 10)}, {"a", B_INSIDE_VIEW, BPoint(20, 10)},
      {"a", B_EXITED_VIEW, BPoint(60, 10)},  {"b", B_ENTERED_VIEW, BPoint(10, 10)},
      {"b", B_INSIDE_VIEW, BPoint(15, 15)},  {"b", B_EXITED_VIEW, BPoint(-61, -11)},
  };
  auto moves = Only(log.Take(), B_MOUSE_MOVED);
  ASSERT_EQ(sizeof(expected) / sizeof(expected[0]), moves.size());
  for (size_t i = 0; i < moves.size(); i++) {
    SCOPED_TRACE(i);
    EXPECT_EQ(expected[i].view, moves[i].view);
    EXPECT_EQ(expected[i].transit, moves[i].transit);
    // For the exit from the window only the view and the transit are checked, not the position.
    if (i != 5) {
      EXPECT_EQ(expected[i].where, moves[i].where);
    }
  }
}

TEST_F(TwoViews, ViewsWithPointerEventsInTheirMaskSeeEveryMove) {
  // The mask makes a see moves that happen over b, without taking them away from b.
  Locked(window, [&] { a->SetEventMask(B_POINTER_EVENTS); });
  ASSERT_EQ(B_OK, pt::InjectMouseMoved(window, BPoint(70, 20)));
  ASSERT_EQ(B_OK, pt::InjectMouseMoved(window, BPoint(20, 20)));
  Idle(window);
  auto moves = Only(log.Take(), B_MOUSE_MOVED);
  // The first move enters b and is then reported to a as outside. The second leaves b and enters
  // a, and a gets that move once, not a second time because of its mask.
  ASSERT_EQ(4u, moves.size());
  EXPECT_EQ("b", moves[0].view);
  EXPECT_EQ("a", moves[1].view);
  EXPECT_EQ((uint32)B_OUTSIDE_VIEW, moves[1].transit);
  EXPECT_EQ(BPoint(60, 10), moves[1].where);
  EXPECT_EQ("b", moves[2].view);
  EXPECT_EQ((uint32)B_EXITED_VIEW, moves[2].transit);
  EXPECT_EQ("a", moves[3].view);
  EXPECT_EQ((uint32)B_ENTERED_VIEW, moves[3].transit);
}

// --- Mouse -----------------------------------------------------------------------------------

TEST_F(TwoViews, MouseDownGoesToTheViewUnderThePointerInItsCoordinates) {
  ASSERT_EQ(B_OK, pt::InjectMouseDown(window, BPoint(65, 12), B_SECONDARY_MOUSE_BUTTON, 2,
                                      B_SHIFT_KEY));
  ASSERT_EQ(B_OK, pt::InjectMouseUp(window, BPoint(65, 12)));
  Idle(window);
  auto events = log.Take();
  auto downs = Only(events, B_MOUSE_DOWN);
  ASSERT_EQ(1u, downs.size());
  EXPECT_EQ("b", downs[0].view);
  // b starts at (60, 10), so the window point (65, 12) is (5, 2) in it.
  EXPECT_EQ(BPoint(5, 2), downs[0].where);
  EXPECT_EQ(B_SECONDARY_MOUSE_BUTTON, downs[0].buttons);
  EXPECT_EQ(2, downs[0].clicks);
  // Masked, so further modifier bits that may be set along with Shift don't matter.
  EXPECT_EQ((uint32)B_SHIFT_KEY, downs[0].modifiers & B_SHIFT_KEY);
  ASSERT_EQ(1u, Only(events, B_MOUSE_UP).size());
  EXPECT_TRUE(window->IsActive());
}

TEST_F(TwoViews, PointerCaptureKeepsEventsOutsideTheViewAndTheWindow) {
  // Called from within MouseDown(), the mask lasts until the button is released.
  a->onMouseDown = [](LogView* v, BPoint) { v->SetMouseEventMask(B_POINTER_EVENTS); };
  ASSERT_EQ(B_OK, pt::InjectMouseDown(window, BPoint(20, 20)));
  ASSERT_EQ(B_OK, pt::InjectMouseMoved(window, BPoint(70, 20), B_PRIMARY_MOUSE_BUTTON));
  ASSERT_EQ(B_OK, pt::InjectMouseMoved(window, BPoint(-40, 300), B_PRIMARY_MOUSE_BUTTON));
  ASSERT_EQ(B_OK, pt::InjectMouseUp(window, BPoint(-40, 300)));
  ASSERT_EQ(B_OK, pt::InjectMouseMoved(window, BPoint(75, 20)));
  Idle(window);
  auto events = log.Take();
  std::vector<Event> mouse;
  for (const Event& e : events)
    if (e.what == B_MOUSE_MOVED || e.what == B_MOUSE_UP || e.what == B_MOUSE_DOWN) mouse.push_back(e);
  // Down, two captured moves, up, and the move after the release. The first captured move lies
  // over b, yet b gets no entry event; a is told that the pointer left it.
  ASSERT_EQ(5u, mouse.size());
  EXPECT_EQ("a", mouse[1].view);
  EXPECT_EQ((uint32)B_EXITED_VIEW, mouse[1].transit);
  EXPECT_EQ("a", mouse[2].view);
  EXPECT_EQ((uint32)B_OUTSIDE_VIEW, mouse[2].transit);
  // Relative to a's origin: -40 - 10 = -50 and 300 - 10 = 290. Positions are not clipped to the
  // view or the window.
  EXPECT_EQ(BPoint(-50, 290), mouse[2].where);
  EXPECT_EQ("a", mouse[3].view);
  EXPECT_EQ((uint32)B_MOUSE_UP, mouse[3].what);
  // Released: the next move goes to the view under the pointer again.
  EXPECT_EQ("b", mouse[4].view);
}

TEST_F(TwoViews, GetMouseReadsQueuedButtonsWithoutWaiting) {
  // 99 matches neither expected result, so a call that leaves its output unwritten fails the test.
  uint32 current = 99, queued = 99;
  a->onMouseDown = [&](LogView* v, BPoint) {
    BPoint where;
    // With false the queue is ignored and the button still counts as pressed; with true the
    // waiting mouse up is taken into account and the result is 0.
    v->GetMouse(&where, &current, false);
    v->GetMouse(&where, &queued, true);
  };
  // Both messages are queued before the window handles the first.
  Locked(window, [&] {
    // The window thread can't dispatch while this thread holds the lock, so the mouse up is
    // certain to be waiting when the mouse down is handled.
    ASSERT_EQ(B_OK, pt::InjectMouseDown(window, BPoint(20, 20)));
    ASSERT_EQ(B_OK, pt::InjectMouseUp(window, BPoint(20, 20)));
  });
  Idle(window);
  EXPECT_EQ((uint32)B_PRIMARY_MOUSE_BUTTON, current);
  EXPECT_EQ(0u, queued);
}

TEST_F(TwoViews, WheelTurnsGoUpToTheFirstViewThatHandlesThem) {
  // A plain BView that covers 10..19 of the window in both directions, so the wheel turn at (12,
  // 12) hits it first. It doesn't handle the message, which then goes up to a.
  BView* inner = new BView(BRect(0, 0, 9, 9), "inner", B_FOLLOW_NONE, 0);
  Locked(window, [&] { a->AddChild(inner); });
  ASSERT_EQ(B_OK, pt::InjectMouseWheel(window, BPoint(12, 12), 3));
  Idle(window);
  auto wheels = Only(log.Take(), B_MOUSE_WHEEL_CHANGED);
  // LogView doesn't pass messages on to its base class, so the climb ends at a and the window logs
  // nothing.
  ASSERT_EQ(1u, wheels.size());
  EXPECT_EQ("a", wheels[0].view);
  EXPECT_EQ(3.0f, wheels[0].message.GetFloat("be:wheel_delta_y", 0));
}

TEST_F(TwoViews, CursorIsThatOfTheViewUnderThePointer) {
  BCursor link(B_CURSOR_ID_FOLLOW_LINK);
  Locked(window, [&] { b->SetViewCursor(&link); });
  ASSERT_EQ(B_OK, pt::InjectMouseMoved(window, BPoint(70, 20)));
  Idle(window);
  EXPECT_EQ(B_CURSOR_ID_FOLLOW_LINK, pt::WindowCursor(window));
  ASSERT_EQ(B_OK, pt::InjectMouseMoved(window, BPoint(20, 20)));
  Idle(window);
  // a has no cursor of its own, so the default returns; b's cursor doesn't stick to the window.
  EXPECT_EQ(B_CURSOR_ID_SYSTEM_DEFAULT, pt::WindowCursor(window));
}

// --- Keys ------------------------------------------------------------------------------------

namespace {
// Counts the messages of one kind and lets them through unchanged. The count is atomic because the
// filter runs on the window's thread while the test reads it on another.
class CountingFilter : public BMessageFilter {
 public:
  explicit CountingFilter(uint32 what, std::atomic<int>* count)
      : BMessageFilter(what), fCount(count) {}
  filter_result Filter(BMessage*, BHandler**) override {
    (*fCount)++;
    return B_DISPATCH_MESSAGE;
  }

 private:
  std::atomic<int>* fCount;
};
}  // namespace

TEST_F(TwoViews, KeysGoToTheFocusViewThroughItsFilters) {
  std::atomic<int> filtered{0};
  Locked(window, [&] {
    a->MakeFocus();
    // Only b has the filter, so the first key, which goes to a, must leave the count at 0.
    b->AddFilter(new CountingFilter(B_KEY_DOWN, &filtered));
  });
  ASSERT_EQ(B_OK, pt::InjectKeyDown(window, "x"));
  Idle(window);
  Locked(window, [&] {
    b->MakeFocus();
    EXPECT_EQ(b, window->CurrentFocus());
    EXPECT_FALSE(a->IsFocus());
  });
  ASSERT_EQ(B_OK, pt::InjectKeyDown(window, "\xC3\xA9", B_SHIFT_KEY));
  Idle(window);
  auto events = log.Take();
  std::vector<std::string> seen;
  for (const Event& e : events) {
    if (e.what == B_KEY_DOWN) seen.push_back(e.view + ":" + e.bytes);
    if (e.what == 'FOCS') seen.push_back(e.view + (e.focus ? "+" : "-"));
  }
  // The two bytes of the UTF-8 character arrive in one KeyDown() call, not as two keys.
  std::vector<std::string> expected = {"a+", "a:x", "a-", "b+", "b:\xC3\xA9"};
  EXPECT_EQ(expected, seen);
  EXPECT_EQ(1, filtered.load());
  EXPECT_EQ((uint32)B_SHIFT_KEY, Only(events, B_KEY_DOWN).back().modifiers);
}

namespace {
class MenuBarStandIn : public platform::ShortcutTarget {
 public:
  // Returning true takes the key; false lets the search go on to the window's shortcuts and the
  // standard commands. The byte comes in lower case even with Shift, so "X" matches 'x' here and
  // only `mods` tells the two apart.
  bool HandleShortcut(uint32 byte, uint32 mods, BMessage*) override {
    taken.push_back(byte);
    return byte == 'q' || (byte == 'x' && (mods & B_SHIFT_KEY));
  }
  std::vector<uint32> taken;
};
}  // namespace

TEST_F(TwoViews, CommandKeysReachShortcutsBeforeTheFocusView) {
  MenuBarStandIn menus;
  std::atomic<int> pasteFiltered{0};
  Locked(window, [&] {
    a->MakeFocus();
    a->AddFilter(new CountingFilter(B_PASTE, &pasteFiltered));
    window->AddShortcutTarget(&menus);
    // Command is implied, so 0 means Command alone. The same key with Shift is a separate
    // shortcut.
    window->AddShortcut('w', 0, new BMessage('clos'));
    window->AddShortcut('w', B_SHIFT_KEY, new BMessage('CLOS'));
  });
  struct Case {
    const char* bytes;
    uint32 mods;
    const char* receiver;  // "" : nobody
    uint32 what;
  };
  // The menu refuses "x" without Shift, so it falls through to B_CUT and the focus view. "w" is
  // refused as well and then found among the window's own shortcuts.
  const Case cases[] = {
      {"q", B_COMMAND_KEY, "", 0},                   // the menu took it
      {"X", B_COMMAND_KEY | B_SHIFT_KEY, "", 0},     // the menu, with Shift
      {"w", B_COMMAND_KEY, "w", 'clos'},             // AddShortcut, to the window
      {"W", B_COMMAND_KEY | B_SHIFT_KEY, "w", 'CLOS'},
      {"x", B_COMMAND_KEY, "a", B_CUT},
      {"c", B_COMMAND_KEY, "a", B_COPY},
      {"v", B_COMMAND_KEY, "a", B_PASTE},
      {"a", B_COMMAND_KEY, "a", B_SELECT_ALL},
      {"v", B_CONTROL_KEY, "a", B_KEY_DOWN},          // Control alone is an ordinary key
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    ASSERT_EQ(B_OK, pt::InjectKeyDown(window, c.bytes, c.mods));
    // Waiting after each key ties the logged events to that case alone.
    Idle(window);
    auto events = log.Take();
    std::vector<Event> relevant;
    for (const Event& e : events)
      if (e.what != 'FOCS') relevant.push_back(e);
    if (c.receiver[0] == '\0') {
      EXPECT_TRUE(relevant.empty());
      continue;
    }
    ASSERT_EQ(1u, relevant.size());
    EXPECT_EQ(c.receiver, relevant[0].view);
    EXPECT_EQ(c.what, relevant[0].what);
  }
  // Command-V becomes B_PASTE and passes through a's filters like any other message. Control-V
  // stays a B_KEY_DOWN, so the count is 1.
  EXPECT_EQ(1, pasteFiltered.load());
  // The window lives until TearDown() but `menus` ends with this function, so its pointer must be
  // taken out first.
  Locked(window, [&] { window->RemoveShortcutTarget(&menus); });
}

// --- Drag and drop ---------------------------------------------------------------------------

TEST(DragTest, DropReachesTheViewOfAnotherWindowAndItsReplyTheReplyTarget) {
  EventLog log;
  // Drag records are kept outside any window, so earlier drags would upset the count of one below.
  pt::ClearDragRecords();
  LogWindow* w1 = new LogWindow(BRect(100, 100, 299, 299), "w1", &log);
  LogWindow* w2 = new LogWindow(BRect(400, 100, 599, 299), "w2", &log);
  LogView* source = new LogView(BRect(0, 0, 99, 99), "source", &log);
  LogView* target = new LogView(BRect(50, 50, 149, 149), "target", &log);
  w1->AddChild(source);
  w2->AddChild(target);
  source->onMouseDown = [](LogView* v, BPoint where) {
    BMessage drag(B_SIMPLE_DATA);
    drag.AddString("be:url", "kelvara://x");
    // The rectangle is given in view coordinates: a press at (20, 20) makes it 15..25. The
    // window's origin (100, 100) turns that into 115..125 on the screen, which is what the drag
    // record must hold.
    v->DragMessage(&drag, BRect(where.x - 5, where.y - 5, where.x + 5, where.y + 5));
  };
  target->onMessage = [](LogView*, BMessage* m) {
    if (m->WasDropped()) {
      BMessage reply(B_MOVE_TARGET);
      reply.AddString("name", "done");
      m->SendReply(&reply);
    }
  };
  w1->Show();
  w2->Show();
  ASSERT_EQ(B_OK, pt::InjectMouseDown(w1, BPoint(20, 20)));
  Idle(w1);
  EXPECT_TRUE(pt::IsDragging());
  ASSERT_EQ(B_OK, pt::InjectMouseMoved(w2, BPoint(60, 60), B_PRIMARY_MOUSE_BUTTON));
  Idle(w2);
  // Released over the other window while the first one holds the pointer, as X reports it.
  ASSERT_EQ(B_OK, pt::InjectMouseUp(w1, BPoint(370, 70)));
  // The order follows the messages: w1 handles the release, w2 then gets the drop and replies, and
  // w1 has to run once more to receive that reply.
  Idle(w1);
  Idle(w2);
  Idle(w1);
  EXPECT_FALSE(pt::IsDragging());

  auto events = log.Take();
  bool sawDragMove = false;
  // Both pointers refer to elements of `events`, which must stay unchanged while they are in use.
  const Event* drop = NULL;
  const Event* reply = NULL;
  for (const Event& e : events) {
    if (e.view == "target" && e.what == B_MOUSE_MOVED && e.dragging) sawDragMove = true;
    if (e.view == "target" && e.what == B_SIMPLE_DATA) drop = &e;
    if (e.view == "source" && e.what == B_MOVE_TARGET) reply = &e;
  }
  EXPECT_TRUE(sawDragMove);
  ASSERT_NE(nullptr, drop);
  EXPECT_TRUE(drop->dragging);
  const char* url = NULL;
  EXPECT_EQ(B_OK, drop->message.FindString("be:url", &url));
  EXPECT_STREQ("kelvara://x", url);
  ASSERT_NE(nullptr, reply);
  EXPECT_STREQ("done", reply->message.GetString("name", ""));

  auto records = pt::DragRecords();
  ASSERT_EQ(1u, records.size());
  EXPECT_EQ(BRect(115, 115, 125, 125), records[0].rect);
  // The reply goes to the view that started the drag, not to its window.
  EXPECT_EQ(BMessenger(source), records[0].replyTo);
  EXPECT_EQ((uint32)B_SIMPLE_DATA, records[0].message.what);
  Close(w1);
  Close(w2);
}

TEST(DragTest, InjectedDropGoesToTheViewUnderThePoint) {
  EventLog log;
  LogWindow* w = new LogWindow(BRect(0, 0, 199, 199), "w", &log);
  LogView* left = new LogView(BRect(0, 0, 99, 199), "left", &log);
  LogView* right = new LogView(BRect(100, 0, 199, 199), "right", &log);
  w->AddChild(left);
  w->AddChild(right);
  w->Show();
  BMessage data(B_SIMPLE_DATA);
  ASSERT_EQ(B_OK, pt::DropMessage(w, BPoint(150, 10), data));
  Idle(w);
  auto drops = Only(log.Take(), B_SIMPLE_DATA);
  ASSERT_EQ(1u, drops.size());
  EXPECT_EQ("right", drops[0].view);
  // Not in the view's coordinates, where it would be (50, 10). The window sits at (0, 0), so
  // window and screen coordinates are the same here.
  EXPECT_EQ(BPoint(150, 10), drops[0].where);
  Close(w);
}

// --- Activation, closing, updates -------------------------------------------------------------

TEST(WindowTest, OneWindowIsActiveAndAvoidFocusWindowsNeverAre) {
  EventLog log;
  LogWindow* w1 = new LogWindow(BRect(0, 0, 99, 99), "w1", &log);
  LogWindow* w2 = new LogWindow(BRect(200, 0, 299, 99), "w2", &log);
  // Shown last, so it would become the active window if B_AVOID_FOCUS didn't prevent it.
  LogWindow* tip = new LogWindow(BRect(0, 200, 99, 219), "tip", &log, B_AVOID_FOCUS,
                                 B_NO_BORDER_WINDOW_LOOK, B_FLOATING_ALL_WINDOW_FEEL);
  w1->Show();
  w2->Show();
  tip->Show();
  Idle(w1);
  Idle(w2);
  EXPECT_TRUE(w2->IsActive());
  EXPECT_FALSE(w1->IsActive());
  EXPECT_FALSE(tip->IsActive());
  EXPECT_EQ(w2, pt::ActiveWindow());
  Locked(w1, [&] { w1->Activate(); });
  Idle(w1);
  Idle(w2);
  EXPECT_TRUE(w1->IsActive());
  EXPECT_FALSE(w2->IsActive());
  std::vector<std::string> hooks;
  for (const Event& e : Only(log.Take(), B_WINDOW_ACTIVATED))
    hooks.push_back(e.view + (e.focus ? "+" : "-"));
  // w1 was active only briefly before w2 was shown, so its first activation may coalesce;
  // the last two hooks are those of the switch, from two threads in either order.
  ASSERT_GE(hooks.size(), 3u);
  // A set, because the order of these two depends on which window's thread logs first.
  std::set<std::string> last = {hooks[hooks.size() - 1], hooks[hooks.size() - 2]};
  EXPECT_EQ((std::set<std::string>{"w1+", "w2-"}), last);
  EXPECT_EQ(0, std::count(hooks.begin(), hooks.end(), "tip+"));
  Close(tip);
  Close(w1);
  Close(w2);
}

TEST(WindowTest, CloseBoxAsksQuitRequestedAndAClosedWindowCannotBeLocked) {
  EventLog log;
  LogWindow* w = new LogWindow(BRect(0, 0, 99, 99), "w", &log);
  w->allowQuit = false;
  w->Show();
  ASSERT_EQ(B_OK, pt::InjectCloseRequest(w));
  Idle(w);
  // The refused request leaves the window open, so the same window can be asked again below.
  EXPECT_EQ(1u, Only(log.Take(), B_QUIT_REQUESTED).size());
  // The window's thread reads this flag, so it is changed under the lock now that the window is
  // running.
  Locked(w, [&] { w->allowQuit = true; });
  ASSERT_EQ(B_OK, pt::InjectCloseRequest(w));
  // The window quits on its own thread; wait until it is gone.
  while (pt::WaitUntilIdle(w, 100000) == B_OK) {
  }
  EXPECT_FALSE(w->Lock());
  EXPECT_NE(B_OK, pt::InjectMouseDown(w, BPoint(1, 1)));
}

TEST(WindowTest, DisabledUpdatesHoldDrawingUntilEnabled) {
  EventLog log;
  BWindow* w = new BWindow(BRect(0, 0, 99, 99), "w", B_TITLED_WINDOW, 0);
  LogView* v = new LogView(BRect(0, 0, 99, 99), "v", &log);
  w->AddChild(v);
  w->Show();
  Idle(w);
  int32 before = 0;
  Locked(w, [&] {
    // Showing the window may draw any number of times, so later counts are compared with this one.
    before = v->draws;
    w->DisableUpdates();
    v->Invalidate();
  });
  // Gives the window's thread its chance to draw; the count must not move in spite of the invalid
  // view.
  Idle(w);
  Locked(w, [&] {
    EXPECT_EQ(before, v->draws);
    w->EnableUpdates();
    // Still under the same lock, so EnableUpdates() itself must carry out the held drawing, once,
    // before it returns.
    EXPECT_EQ(before + 1, v->draws);
  });
  Close(w);
}

// --- Nested loops ------------------------------------------------------------------------------

TEST(NestedLoopTest, APopUpRunsOnTheOpenersThreadUntilItsConditionHolds) {
  EventLog log;
  LogWindow* opener = new LogWindow(BRect(0, 0, 99, 99), "opener", &log);
  // Hands the pop-up from the opener's thread to the test thread, which blocks in get() until the
  // window exists.
  std::promise<BWindow*> popup;
  std::atomic<thread_id> openerThread{-1};
  // Starts at a value other than B_OK, so a nested loop that never returned is noticed.
  std::atomic<status_t> result{1};
  opener->onMessage = [&](LogWindow*, BMessage* m) {
    if (m->what != 'open') return;
    openerThread = find_thread(NULL);
    BWindow* menu = new BWindow(BRect(10, 10, 59, 59), "menu", B_NO_BORDER_WINDOW_LOOK,
                                B_FLOATING_ALL_WINDOW_FEEL, B_AVOID_FOCUS);
    // The click handler and the loop condition refer to this local; it stays valid because
    // RunNestedLoop() doesn't return until the loop is over.
    std::atomic<bool> chosen{false};
    LogView* item = new LogView(BRect(0, 0, 49, 49), "item", &log);
    item->onMouseDown = [&](LogView*, BPoint) { chosen = true; };
    menu->AddChild(item);
    // Must come before the loop: the loop waits for a click that the test can inject only once it
    // has the window.
    popup.set_value(menu);
    result = menu->RunNestedLoop([&] { return chosen.load(); });
    // Quit() has to be called with the window locked.
    menu->Lock();
    menu->Quit();
  };
  std::future<BWindow*> opened = popup.get_future();
  opener->Show();
  opener->PostMessage('open');
  BWindow* menu = opened.get();
  ASSERT_EQ(B_OK, pt::InjectMouseDown(menu, BPoint(5, 5)));
  // The opener is idle only when its 'open' handler has returned, and by then the nested loop has
  // ended and `result` is set.
  Idle(opener);
  EXPECT_EQ(B_OK, result.load());
  auto downs = Only(log.Take(), B_MOUSE_DOWN);
  ASSERT_EQ(1u, downs.size());
  EXPECT_EQ("item", downs[0].view);
  // The pop-up's view was called on the opener's thread, so the nested loop dispatched the click
  // and no thread of the pop-up's own.
  EXPECT_EQ(openerThread.load(), downs[0].thread);
  Close(opener);
}

TEST(NestedLoopTest, AClickOutsideThePopUpReachesItsWindow) {
  EventLog log;
  LogWindow* opener = new LogWindow(BRect(0, 0, 99, 99), "opener", &log);
  std::promise<BWindow*> popup;
  std::future<BWindow*> opened = popup.get_future();
  std::atomic<status_t> result{1};
  opener->onMessage = [&](LogWindow*, BMessage* m) {
    if (m->what != 'open') return;
    LogWindow* menu = new LogWindow(BRect(10, 10, 59, 59), "menu", &log, B_AVOID_FOCUS,
                                    B_NO_BORDER_WINDOW_LOOK, B_FLOATING_ALL_WINDOW_FEEL);
    menu->AddChild(new LogView(BRect(0, 0, 49, 49), "item", &log));
    std::atomic<bool> dismissed{false};
    // The click reaches the window as a message with "where" in window coordinates. Bounds are
    // 0..49 both ways, so (-30, 80) lies outside and ends the loop; a message without a point is
    // ignored.
    menu->onMessage = [&](LogWindow* w, BMessage* click) {
      BPoint where;
      if (click->what == B_MOUSE_DOWN && click->FindPoint("where", &where) == B_OK &&
          !w->Bounds().Contains(where))
        dismissed = true;
    };
    popup.set_value(menu);
    result = menu->RunNestedLoop([&] { return dismissed.load(); });
    menu->Lock();
    menu->Quit();
  };
  opener->Show();
  opener->PostMessage('open');
  BWindow* menu = opened.get();
  // No view lies under this point, and the pop-up still gets the click although it is outside its
  // frame.
  ASSERT_EQ(B_OK, pt::InjectMouseDown(menu, BPoint(-30, 80)));
  Idle(opener);
  EXPECT_EQ(B_OK, result.load());
  auto downs = Only(log.Take(), B_MOUSE_DOWN);
  ASSERT_EQ(1u, downs.size());
  EXPECT_EQ("menu", downs[0].view);  // the window, not a view
  Close(opener);
}
