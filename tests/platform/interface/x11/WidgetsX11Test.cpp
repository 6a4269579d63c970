// The widgets on a real X server with real X input (xdotool): typing into a text control,
// choosing from a menu with the mouse, answering an alert with Enter, and copying and
// pasting through the X CLIPBOARD (xclip). The program's environment starts Xvfb and selects
// the X11 display; without it, or without xdotool and xclip, these tests skip.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <future>
#include <string>

#include "platform/app/Clipboard.h"
#include "platform/interface/Alert.h"
#include "platform/interface/Bitmap.h"
#include "platform/interface/InterfaceTesting.h"
#include "platform/interface/MenuBar.h"
#include "platform/interface/MenuTesting.h"
#include "platform/interface/Screen.h"
#include "platform/interface/ScrollView.h"
#include "platform/interface/TextControl.h"
#include "platform/interface/TextView.h"
#include "platform/interface/display/ClipboardBridge.h"
#include "tests/platform/interface/InterfaceTestUtil.h"
#include "tests/platform/interface/ShellOutput.h"
#include "tests/platform/interface/XvfbServer.h"

using namespace itest;
namespace pt = platform::testing;

namespace {

int Xdo(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"xdotool"};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunProgram(argv);
}

std::string N(float v) { return std::to_string((int)v); }

// Where screenshots go; the developer looks at them.
std::string ShotPath(const char* name) {
  const char* dir = getenv("KELVARA_SHOT_DIR");
  return std::string(dir ? dir : "/tmp") + "/" + name;
}

// A window at (100, 100): a menu bar with File > Connect, a text control, a text view.
class WidgetsX11Test : public ::testing::Test {
 protected:
  void SetUp() override {
    if (strcmp(pt::DisplayKind(), "x11") != 0) GTEST_SKIP() << "no X server";
    if (!ProgramExists("xdotool") || !ProgramExists("xclip")) GTEST_SKIP() << "needs xdotool and xclip";
    pt::ClearPopUps();
    pt::ClearAlerts();
    window = new LogWindow(BRect(100, 100, 419, 299), "widgets", &log);
    BView* back = new BView(window->Bounds(), "back", B_FOLLOW_ALL, B_WILL_DRAW);
    back->SetViewColor(ui_color(B_PANEL_BACKGROUND_COLOR));
    window->AddChild(back);
    bar = new BMenuBar(BRect(0, 0, 319, 20), "Menu Bar");
    BMenu* file = new BMenu("File");
    file->AddItem(new BMenuItem("Connect to server", new BMessage('CONN'), 'N'));
    file->AddItem(new BMenuItem("Disconnect", new BMessage('DISC'), 'B', B_SHIFT_KEY));
    file->AddSeparatorItem();
    file->AddItem(new BMenuItem("Quit", new BMessage(B_QUIT_REQUESTED), 'Q'));
    bar->AddItem(file);
    BMenu* settings = new BMenu("Settings");
    BMenu* limits = new BMenu("Max Uploads");
    limits->SetRadioMode(true);
    for (const char* v : {"1", "2", "5", "No Limit"}) limits->AddItem(new BMenuItem(v, new BMessage('LIMT')));
    limits->ItemAt(2)->SetMarked(true);
    settings->AddItem(limits);
    bar->AddItem(settings);
    back->AddChild(bar);
    entry = new BTextControl(BRect(10, 40, 300, 60), "entry", "Say:", "", new BMessage('ENTR'));
    back->AddChild(entry);
    text = new BTextView(BRect(10, 70, 290, 180), "chat", BRect(0, 0, 280, 110),
                         B_FOLLOW_ALL, B_WILL_DRAW);
    text->SetStylable(true);
    text->SetText("copy me please\nsecond line of the chat");
    back->AddChild(new BScrollView("scroll", text, B_FOLLOW_ALL, 0, false, true));
    window->Show();
    Idle(window);
    Locked(window, [&] { frame = window->Frame(); });
    // Keys go where the pointer is (no window manager): park it over the window.
    ASSERT_EQ(0, Xdo({"mousemove", N(frame.left + 150), N(frame.top + 100)}));
    log.Take();
  }
  void TearDown() override {
    // A menu left open by a failed step holds the window: close it first.
    BWindow* menu = pt::WaitForMenuWindow(0);
    if (menu != NULL) pt::InjectKeyDown(menu, "\x1b");
    if (window != NULL) Close(window);
  }
  std::vector<BMessage> Sent(uint32 what, bigtime_t timeout = 10000000) {
    log.WaitFor([&](const std::vector<Event>& events) {
      for (const Event& e : events)
        if (e.what == what) return true;
      return false;
    }, timeout);
    std::vector<BMessage> out;
    for (const Event& e : log.Take())
      if (e.what == what) out.push_back(e.message);
    return out;
  }
  // No --sync: it waits for a pointer motion that never comes when the pointer is already
  // there, and the server handles the move before the click anyway.
  void Click(BPoint screen) {
    ASSERT_EQ(0, Xdo({"mousemove", N(screen.x), N(screen.y), "click", "1"}));
  }

  EventLog log;
  LogWindow* window = NULL;
  BMenuBar* bar = NULL;
  BTextControl* entry = NULL;
  BTextView* text = NULL;
  BRect frame;
};

}  // namespace

TEST_F(WidgetsX11Test, TypingIntoATextControlAndPressingEnterInvokesIt) {
  BPoint field;
  Locked(window, [&] { field = entry->TextView()->ConvertToScreen(BPoint(20, 8)); });
  Click(field);
  ASSERT_EQ(0, Xdo({"type", "--delay", "15", "hello there"}));
  ASSERT_EQ(0, Xdo({"key", "Return"}));
  ASSERT_EQ(1u, Sent('ENTR').size());
  Locked(window, [&] { EXPECT_STREQ("hello there", entry->Text()); });
  pt::SaveWindowPNG(window, ShotPath("widgets-entry.png").c_str());
}

TEST_F(WidgetsX11Test, AMenuOpensWithTheMouseAndAClickChoosesAnItem) {
  BRect title, submenuTitle;
  Locked(window, [&] {
    title = bar->ConvertToScreen(bar->ItemAt(0)->Frame());
    submenuTitle = bar->ConvertToScreen(bar->ItemAt(1)->Frame());
  });
  Click(title.LeftTop() + BPoint(6, 6));
  ASSERT_NE(nullptr, pt::WaitForMenuWindow());
  // The menu opens below its title; its first item spans the top of it.
  BPoint first(title.left + 30, title.bottom + 1 + 10);
  ASSERT_EQ(0, Xdo({"mousemove", N(first.x), N(first.y + 20)}));
  BBitmap* shot = NULL;
  if (BScreen().GetBitmap(&shot, false) == B_OK) {
    pt::SaveBitmapPNG(shot, ShotPath("widgets-menu.png").c_str());
    delete shot;
  }
  Click(first);
  std::vector<BMessage> sent = Sent('CONN');
  ASSERT_EQ(1u, sent.size());
  int32 index = -1;
  EXPECT_EQ(B_OK, sent[0].FindInt32("index", &index));
  EXPECT_EQ(0, index);

  // The keys: open Settings, Down to its submenu, Right into it, Down three times to
  // "No Limit", Enter. The radio mark moves there.
  Click(submenuTitle.LeftTop() + BPoint(6, 6));
  ASSERT_NE(nullptr, pt::WaitForMenuWindow());
  ASSERT_EQ(0, Xdo({"key", "--delay", "30", "Down", "Right", "Down", "Down", "Down", "Return"}));
  ASSERT_EQ(1u, Sent('LIMT').size());
  Locked(window, [&] {
    EXPECT_EQ(3, bar->SubmenuAt(1)->SubmenuAt(0)->FindMarkedIndex());
  });

  // Open Settings again and hover its submenu.
  Click(submenuTitle.LeftTop() + BPoint(6, 6));
  ASSERT_NE(nullptr, pt::WaitForMenuWindow());
  BPoint limitsItem(submenuTitle.left + 30, submenuTitle.bottom + 1 + 10);
  ASSERT_EQ(0, Xdo({"mousemove", N(limitsItem.x), N(limitsItem.y)}));
  // A click outside (on the text view) closes the menu without a choice.
  Click(BPoint(frame.left + 200, frame.top + 150));
  ASSERT_EQ(B_OK, pt::WaitUntilIdle(window)) << "the menu closed and the window runs again";
  for (const Event& e : log.Take()) EXPECT_NE((uint32)'LIMT', e.what);
}

TEST_F(WidgetsX11Test, AnAlertTakesEnterForItsDefaultButton) {
  std::future<int32> answer = std::async(std::launch::async, [] {
    BAlert* alert = new BAlert("Kelvara", "There are 2 transfers in progress, are you sure you want to quit?",
                               "Quit", "Don't Quit");
    return alert->Go();
  });
  BWindow* shown = pt::WaitForAlertWindow();
  ASSERT_NE(nullptr, shown);
  ASSERT_EQ(B_OK, pt::WaitUntilIdle(shown));
  BRect alertFrame = shown->Frame();
  ASSERT_EQ(0, Xdo({"mousemove", N(alertFrame.left + 20), N(alertFrame.top + 10)}));
  BBitmap* shot = NULL;
  if (BScreen().GetBitmap(&shot, false) == B_OK) {
    pt::SaveBitmapPNG(shot, ShotPath("widgets-alert.png").c_str());
    delete shot;
  }
  ASSERT_EQ(0, Xdo({"key", "Return"}));
  ASSERT_EQ(std::future_status::ready, answer.wait_for(std::chrono::seconds(10)));
  EXPECT_EQ(1, answer.get());
}

TEST_F(WidgetsX11Test, CopiedTextReachesTheXClipboardAndXTextPastesIn) {
  ASSERT_TRUE(platform::IsClipboardBridgeRunning());
  BPoint start;
  Locked(window, [&] { start = text->ConvertToScreen(text->PointAt(0) + BPoint(1, 5)); });
  // Select "copy me" by dragging with the real pointer, then Alt+C (the Command key here).
  ASSERT_EQ(0, Xdo({"mousemove", N(start.x), N(start.y), "mousedown", "1"}));
  BPoint end;
  Locked(window, [&] { end = text->ConvertToScreen(text->PointAt(7) + BPoint(0, 5)); });
  ASSERT_EQ(0, Xdo({"mousemove", N(end.x), N(end.y), "mouseup", "1"}));
  ASSERT_EQ(0, Xdo({"key", "alt+c"}));
  Idle(window);
  platform::testing::SyncClipboardBridge();
  EXPECT_EQ("copy me", ShellOutput("xclip -o -selection clipboard"));

  ShellOutput("printf ' pasted from X' | xclip -i -selection clipboard >/dev/null 2>&1");
  platform::testing::SyncClipboardBridge();
  Locked(window, [&] {
    text->MakeEditable(true);
    text->Select(7, 7);
  });
  ASSERT_EQ(0, Xdo({"key", "alt+v"}));
  ASSERT_TRUE(log.WaitFor([&](const std::vector<Event>&) {
    std::string t;
    Locked(window, [&] { t = text->Text(); });
    return t.find("copy me pasted from X please") == 0;
  }));
  pt::SaveWindowPNG(window, ShotPath("widgets-text.png").c_str());
}
