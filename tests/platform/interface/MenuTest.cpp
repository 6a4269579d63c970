// Menus headless: shortcuts through the menu bar, radio marks, tracking driven by injected
// input into the menu's window, scripted pop-ups and alerts, menu fields.
#include <gtest/gtest.h>

#include "platform/interface/Alert.h"
#include "platform/interface/InterfaceTesting.h"
#include "platform/interface/MenuBar.h"
#include "platform/interface/MenuField.h"
#include "platform/interface/MenuTesting.h"
#include "platform/interface/PopUpMenu.h"
#include "tests/platform/interface/InterfaceTestUtil.h"

using namespace itest;
namespace pt = platform::testing;

namespace {

// A window with a menu bar: File (Connect ^N, Disconnect ^Shift-B, a separator, a disabled
// Quit ^Q) and Limits (a radio submenu 1, 2, 5 with 2 marked).
class MenuTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pt::SetFixedFontMetrics(true);
    pt::ClearPopUps();
    pt::ClearAlerts();
    window = new LogWindow(BRect(100, 100, 500, 400), "menus", &log);
    bar = new BMenuBar(BRect(0, 0, 400, 20), "Menu Bar");
    BMenu* file = new BMenu("File");
    file->AddItem(new BMenuItem("Connect", new BMessage('CONN'), 'N'));
    file->AddItem(new BMenuItem("Disconnect", new BMessage('DISC'), 'B', B_SHIFT_KEY));
    file->AddSeparatorItem();
    quit = new BMenuItem("Quit", new BMessage('QUIT'), 'Q');
    quit->SetEnabled(false);
    file->AddItem(quit);
    bar->AddItem(file);
    BMenu* limits = new BMenu("Limits");
    limits->SetRadioMode(true);
    for (int v : {1, 2, 5}) {
      BMessage* m = new BMessage('LIMT');
      m->AddInt32("num", v);
      BMenuItem* item = new BMenuItem(std::to_string(v).c_str(), m);
      limits->AddItem(item);
      if (v == 2) item->SetMarked(true);
    }
    BMenu* settings = new BMenu("Settings");
    settings->AddItem(limits);
    bar->AddItem(settings);
    window->AddChild(bar);
    window->Show();
    Idle(window);
    log.Take();
  }
  void TearDown() override {
    Close(window);
    pt::SetFixedFontMetrics(false);
  }
  std::vector<BMessage> Sent() {
    Idle(window);
    std::vector<BMessage> out;
    for (const Event& e : log.Take())
      if (e.what >= 0x10000 && e.what != B_WINDOW_ACTIVATED) out.push_back(e.message);
    return out;
  }
  BMenuItem* Find(const char* label) {
    BMenuItem* item = NULL;
    Locked(window, [&] { item = bar->FindItem(label); });
    return item;
  }

  EventLog log;
  LogWindow* window = NULL;
  BMenuBar* bar = NULL;
  BMenuItem* quit = NULL;
};

}  // namespace

TEST_F(MenuTest, ShortcutsReachTheirItemsWithTheModifiersTheyAskFor) {
  struct Case {
    const char* key;
    uint32 modifiers;
    uint32 sent;  // 0: nothing
  } cases[] = {
      {"n", B_COMMAND_KEY, 'CONN'},
      {"N", B_COMMAND_KEY, 'CONN'},            // letters match whatever their case
      {"b", B_COMMAND_KEY, 0},                 // Disconnect asks for Shift
      {"b", B_COMMAND_KEY | B_SHIFT_KEY, 'DISC'},
      {"n", B_COMMAND_KEY | B_SHIFT_KEY, 0},   // Connect does not want Shift
      {"q", B_COMMAND_KEY, 0},                 // disabled
  };
  for (const Case& c : cases) {
    ASSERT_EQ(B_OK, pt::InjectKeyDown(window, c.key, c.modifiers));
    std::vector<BMessage> sent = Sent();
    if (c.sent == 0) {
      EXPECT_TRUE(sent.empty()) << c.key << " " << c.modifiers;
      continue;
    }
    ASSERT_EQ(1u, sent.size()) << c.key;
    EXPECT_EQ(c.sent, sent[0].what);
    int32 index = -1;
    void* source = NULL;
    int64 when = 0;
    EXPECT_EQ(B_OK, sent[0].FindInt32("index", &index));
    EXPECT_EQ(c.sent == 'CONN' ? 0 : 1, index);
    EXPECT_EQ(B_OK, sent[0].FindPointer("source", &source));
    EXPECT_EQ(Find(c.sent == 'CONN' ? "Connect" : "Disconnect"), source);
    EXPECT_EQ(B_OK, sent[0].FindInt64("when", &when));
  }
}

TEST_F(MenuTest, TrackingByMouseAndKeysMovesTheRadioMark) {
  // Click the Settings title: the window's thread now waits in the menu.
  BPoint title;
  Locked(window, [&] { title = bar->ItemAt(1)->Frame().LeftTop() + BPoint(5, 5); });
  ASSERT_EQ(B_OK, pt::InjectClick(window, title));
  BWindow* menu = pt::WaitForMenuWindow();
  ASSERT_NE(nullptr, menu);
  // The first item opens the Limits submenu: Right opens it, Down twice moves to "5".
  for (const char* key : {"\x1f", "\x1d", "\x1f", "\x1f", "\n"})
    ASSERT_EQ(B_OK, pt::InjectKeyDown(menu, key));
  std::vector<BMessage> sent = Sent();
  ASSERT_EQ(1u, sent.size());
  int32 num = 0;
  EXPECT_EQ(B_OK, sent[0].FindInt32("num", &num));
  EXPECT_EQ(5, num);
  Locked(window, [&] {
    BMenu* limits = bar->SubmenuAt(1)->SubmenuAt(0);
    EXPECT_EQ(2, limits->FindMarkedIndex());
    EXPECT_FALSE(limits->ItemAt(1)->IsMarked());
  });
  // Escape closes without a choice; a click outside the menu too.
  ASSERT_EQ(B_OK, pt::InjectClick(window, title));
  menu = pt::WaitForMenuWindow();
  ASSERT_NE(nullptr, menu);
  ASSERT_EQ(B_OK, pt::InjectKeyDown(menu, "\x1b"));
  EXPECT_TRUE(Sent().empty());
  // Now by mouse: open File and click "Connect".
  Locked(window, [&] { title = bar->ItemAt(0)->Frame().LeftTop() + BPoint(5, 5); });
  ASSERT_EQ(B_OK, pt::InjectClick(window, title));
  menu = pt::WaitForMenuWindow();
  ASSERT_NE(nullptr, menu);
  // (The opener stays locked while its menu is open.) Items are 18 high below a 2-pixel
  // edge with fixed metrics: the first spans 2 to 19.
  BPoint p(10, 8);
  ASSERT_EQ(B_OK, pt::InjectMouseMoved(menu, p));
  ASSERT_EQ(B_OK, pt::InjectClick(menu, p));
  sent = Sent();
  ASSERT_EQ(1u, sent.size());
  EXPECT_EQ('CONN', sent[0].what);
}

TEST(PopUpMenuTest, GoTakesScriptedAnswersRecordsTheOfferAndInvokesNothing) {
  pt::ClearPopUps();
  BPopUpMenu menu("context", false, false);
  menu.AddItem(new BMenuItem("Move Up", new BMessage('MVUP')));
  BMenuItem* off = new BMenuItem("Halt", new BMessage('HALT'));
  off->SetEnabled(false);
  menu.AddItem(off);
  menu.AddSeparatorItem();
  BMenu* sub = new BMenu("Limit");
  sub->AddItem(new BMenuItem("1 kB/s", new BMessage('lbcc')));
  BMenuItem* marked = new BMenuItem("2 kB/s", new BMessage('lbcc'));
  marked->SetMarked(true);
  sub->AddItem(marked);
  menu.AddItem(sub);

  pt::QueuePopUpLabel("2 kB/s");
  pt::QueuePopUpPath({3, 0});
  pt::QueuePopUpLabel("Halt");  // disabled: a user could not choose it
  pt::QueuePopUpNone();
  EXPECT_EQ(marked, menu.Go(BPoint(10, 10)));
  EXPECT_EQ(sub->ItemAt(0), menu.Go(BPoint(10, 10)));
  EXPECT_EQ(nullptr, menu.Go(BPoint(10, 10)));
  EXPECT_EQ(nullptr, menu.Go(BPoint(10, 10)));
  EXPECT_EQ(nullptr, menu.Go(BPoint(10, 10))) << "headless without a script";

  std::vector<pt::OfferedMenu> offered = pt::OfferedPopUps();
  ASSERT_EQ(5u, offered.size());
  const std::vector<pt::OfferedItem>& items = offered[0].items;
  ASSERT_EQ(4u, items.size());
  EXPECT_EQ("Move Up", items[0].label);
  EXPECT_FALSE(items[1].enabled);
  EXPECT_TRUE(items[2].separator);
  ASSERT_EQ(2u, items[3].submenu.size());
  EXPECT_EQ("Limit", items[3].label);
  EXPECT_TRUE(items[3].submenu[1].marked);
  EXPECT_FALSE(items[3].submenu[0].marked);
}

TEST_F(MenuTest, MenuFieldShowsTheMarkedLabelAndItsChoicesInvoke) {
  BPopUpMenu* slots = new BPopUpMenu("");
  for (const char* name : {"Text Background", "Text", "URL"}) {
    BMessage* m = new BMessage('SLOT');
    slots->AddItem(new BMenuItem(name, m));
  }
  slots->ItemAt(0)->SetMarked(true);
  BMenuField* field = new BMenuField(BRect(10, 40, 200, 60), "slot", NULL, slots);
  Locked(window, [&] { window->AddChild(field); });
  Idle(window);
  Locked(window, [&] { EXPECT_EQ("Text Background", field->ShownText()); });
  pt::QueuePopUpLabel("URL");
  BPoint p;
  Locked(window, [&] { p = field->ConvertToWindow(BPoint(20, 10)); });
  ASSERT_EQ(B_OK, pt::InjectClick(window, p));
  std::vector<BMessage> sent = Sent();
  ASSERT_EQ(1u, sent.size());
  EXPECT_EQ('SLOT', sent[0].what);
  int32 index = -1;
  sent[0].FindInt32("index", &index);
  EXPECT_EQ(2, index);
  Locked(window, [&] {
    EXPECT_EQ("URL", field->ShownText());
    EXPECT_EQ(2, slots->FindMarkedIndex());
  });
}

TEST(AlertTest, GoReturnsTheScriptedButtonAndRecordsTheAlert) {
  pt::ClearAlerts();
  pt::QueueAlertAnswer(1);
  BAlert* alert = new BAlert("Kelvara", "There are 2 transfers in progress", "Quit", "Don't Quit");
  EXPECT_EQ(1, alert->Go());
  // Without a script a headless alert takes the default button, as Enter would.
  alert = new BAlert("Kelvara", "About", "OK");
  EXPECT_EQ(0, alert->Go());
  std::vector<pt::OfferedAlert> offered = pt::OfferedAlerts();
  ASSERT_EQ(2u, offered.size());
  EXPECT_EQ("Kelvara", offered[0].title);
  EXPECT_EQ("There are 2 transfers in progress", offered[0].text);
  EXPECT_EQ((std::vector<std::string>{"Quit", "Don't Quit"}), offered[0].buttons);
}
