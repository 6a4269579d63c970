// Controls in a shown headless window, driven by injected input: what they send and when.
#include <gtest/gtest.h>

#include "platform/interface/Box.h"
#include "platform/interface/Button.h"
#include "platform/interface/CheckBox.h"
#include "platform/interface/ColorControl.h"
#include "platform/interface/InterfaceTesting.h"
#include "platform/interface/StringView.h"
#include "platform/interface/TextControl.h"
#include "tests/platform/interface/InterfaceTestUtil.h"

using namespace itest;
namespace pt = platform::testing;

namespace {

// Shows a window of controls, feeds it keys and clicks through the injection calls, and checks
// which messages come back to it. A test adds its views first and then calls Start, which shows
// the window and throws away what that logged. From there Sent waits for the window to go idle and
// empties the shared log, so a check sees just the invocations since the one before. View state is
// read and changed under the window lock.
class ControlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pt::SetFixedFontMetrics(true);
    window = new LogWindow(BRect(50, 50, 449, 349), "controls", &log);
  }
  void Start() {
    window->Show();
    Idle(window);
    log.Take();
  }
  void TearDown() override {
    Close(window);
    pt::SetFixedFontMetrics(false);
  }
  // The codes the window received, in order.
  std::vector<uint32> Sent() {
    Idle(window);
    std::vector<uint32> codes;
    // Take empties the log, so a second call returns only what arrived in between. Codes like
    // 'ENTR' are four packed characters, far above 0x1000, so they pass the cut.
    for (const Event& e : log.Take())
      if (e.what >= 0x1000) codes.push_back(e.what);
    return codes;
  }
  // Injected mouse events take window coordinates: a button at 10,10 turns its own point 20,10
  // into 30,20. The view must already be in the window for that.
  BPoint W(BView* view, BPoint p) {
    BPoint out;
    Locked(window, [&] { out = view->ConvertToWindow(p); });
    return out;
  }

  EventLog log;
  LogWindow* window = NULL;
};

}  // namespace

TEST_F(ControlTest, TextControlInvokesOnEnterAndOnFocusLossAfterAChange) {
  BTextControl* entry = new BTextControl(BRect(10, 10, 200, 30), "entry", "Name:", "bob",
                                         new BMessage('ENTR'));
  BTextControl* silent = new BTextControl(BRect(10, 40, 200, 60), "chat", NULL, "", NULL);
  window->AddChild(entry);
  window->AddChild(silent);
  Start();
  Locked(window, [&] { entry->MakeFocus(true); });
  // Enter commits the text and never puts a line feed into it.
  ASSERT_EQ(B_OK, pt::InjectKeyDown(window, "x"));
  ASSERT_EQ(B_OK, pt::InjectKeyDown(window, "\n"));
  EXPECT_EQ(std::vector<uint32>{'ENTR'}, Sent());
  Locked(window, [&] { EXPECT_STREQ("bobx", entry->Text()); });
  // Focus moving away after no change sends nothing; after a change it sends once.
  Locked(window, [&] { silent->MakeFocus(true); });
  // Enter already sent the edit to "bobx", so nothing is pending when focus goes.
  EXPECT_TRUE(Sent().empty());
  Locked(window, [&] { entry->MakeFocus(true); });
  ASSERT_EQ(B_OK, pt::InjectKeyDown(window, "\x08"));
  // The backspace has to reach entry before focus moves, or there would be no change to send.
  Idle(window);
  Locked(window, [&] { silent->MakeFocus(true); });
  EXPECT_EQ(std::vector<uint32>{'ENTR'}, Sent());
  // SetText is not a user change; a control without a message sends nothing at all.
  Locked(window, [&] {
    entry->SetText("set");
    entry->MakeFocus(true);
    silent->MakeFocus(true);
  });
  ASSERT_EQ(B_OK, pt::InjectKeyDown(window, "h"));
  ASSERT_EQ(B_OK, pt::InjectKeyDown(window, "\n"));
  EXPECT_TRUE(Sent().empty());
  Locked(window, [&] { EXPECT_STREQ("h", silent->Text()); });
}

TEST_F(ControlTest, InvocationsCarrySourceAndWhen) {
  BButton* button = new BButton(BRect(10, 10, 90, 35), "ok", "OK", new BMessage('BTN1'));
  BCheckBox* check = new BCheckBox(BRect(10, 50, 150, 70), "cb", "Check", new BMessage('CHK1'));
  window->AddChild(button);
  window->AddChild(check);
  Start();
  ASSERT_EQ(B_OK, pt::InjectClick(window, W(button, BPoint(20, 10))));
  // A press that leaves the button before the release does not count.
  ASSERT_EQ(B_OK, pt::InjectMouseDown(window, W(button, BPoint(20, 10))));
  // The button is 80 wide, so x 200 in its coordinates is well outside, and the release there must
  // not invoke.
  ASSERT_EQ(B_OK, pt::InjectMouseMoved(window, W(button, BPoint(200, 10)), B_PRIMARY_MOUSE_BUTTON));
  ASSERT_EQ(B_OK, pt::InjectMouseUp(window, W(button, BPoint(200, 10))));
  ASSERT_EQ(B_OK, pt::InjectClick(window, W(check, BPoint(5, 10))));
  Idle(window);
  std::vector<Event> events = log.Take();
  std::vector<BMessage> sent;
  for (const Event& e : events)
    if (e.what == 'BTN1' || e.what == 'CHK1') sent.push_back(e.message);
  ASSERT_EQ(2u, sent.size());
  void* source = NULL;
  int64 when = 0;
  EXPECT_EQ(B_OK, sent[0].FindPointer("source", &source));
  // The pointer comes back as void*, so the control is cast to the BView base whose address is
  // expected; another base could sit at a different address.
  EXPECT_EQ(static_cast<BView*>(button), source);
  EXPECT_EQ(B_OK, sent[0].FindInt64("when", &when));
  EXPECT_EQ(B_OK, sent[1].FindPointer("source", &source));
  EXPECT_EQ(static_cast<BView*>(check), source);
  Locked(window, [&] {
    EXPECT_EQ(B_CONTROL_ON, check->Value());
    check->SetValue(B_CONTROL_OFF);
    button->SetEnabled(false);
  });
  EXPECT_TRUE(Sent().empty()) << "SetValue does not invoke";
  ASSERT_EQ(B_OK, pt::InjectClick(window, W(button, BPoint(20, 10))));
  EXPECT_TRUE(Sent().empty()) << "a disabled button does nothing";
}

TEST_F(ControlTest, ColorControlInvokesOnEveryUserChangeOnly) {
  BColorControl* colors = new BColorControl(BPoint(5, 35), B_CELLS_32x8, 10, "color_picker",
                                            new BMessage('COLR'));
  window->AddChild(colors);
  Start();
  Locked(window, [&] {
    EXPECT_EQ(BRect(5, 35, 325, 115), colors->Frame()) << "32 by 8 cells of 10";
    colors->SetValue(make_color(10, 20, 30));
  });
  EXPECT_TRUE(Sent().empty());
  // Rows 2-3 are the red ramp, 4-5 green: full red, then drag green to the middle.
  ASSERT_EQ(B_OK, pt::InjectClick(window, W(colors, BPoint(315, 25))));
  // Column 0 of row 4 sets green from 20 to 0, which already counts as one change.
  ASSERT_EQ(B_OK, pt::InjectMouseDown(window, W(colors, BPoint(5, 45))));
  // Row 7 lies below the green rows, yet the drag keeps hold of the ramp it began on: green
  // follows the column and blue stays 30.
  ASSERT_EQ(B_OK, pt::InjectMouseMoved(window, W(colors, BPoint(155, 75)), B_PRIMARY_MOUSE_BUTTON));
  ASSERT_EQ(B_OK, pt::InjectMouseUp(window, W(colors, BPoint(155, 75))));
  // One each for the click, the press and the move; the release changes nothing and sends nothing.
  EXPECT_EQ((std::vector<uint32>{'COLR', 'COLR', 'COLR'}), Sent());
  Locked(window, [&] {
    rgb_color c = colors->ValueAsColor();
    EXPECT_EQ(255, c.red);
    // 15 * 255 / 31 is 123.4, cut to 123.
    EXPECT_EQ(123, c.green);  // column 15 of 0..31
    EXPECT_EQ(30, c.blue);
  });
}

TEST_F(ControlTest, StaticViewsDrawTheirText) {
  BBox* box = new BBox(BRect(10, 10, 200, 100), "box", B_FOLLOW_ALL, B_WILL_DRAW, B_FANCY_BORDER);
  BStringView* label = new BStringView(BRect(10, 10, 150, 30), "label", "before");
  box->AddChild(label);
  window->AddChild(box);
  Start();
  Locked(window, [&] { label->SetText("XXXXXXXX"); });
  Idle(window);
  // The label sits at 10,10 inside a box at 10,10, so this is window point 22,30, inside the first
  // character's block.
  BPoint p = W(label, BPoint(2, 10));
  rgb_color c = pt::WindowPixel(window, (int32)p.x, (int32)p.y);
  EXPECT_LT(c.red, 100) << "the new text is drawn";
  rgb_color edge = pt::WindowPixel(window, 10, 10);
  EXPECT_LT(edge.red, 200) << "the box's frame";
}
