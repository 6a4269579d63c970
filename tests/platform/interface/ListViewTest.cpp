// BListView with string items in a shown headless window: selection by injected clicks,
// sorting, double clicks, drag starts, drawing and scrolling.
#include "platform/interface/ListView.h"

#include <gtest/gtest.h>
#include <string.h>

#include "platform/interface/InterfaceTesting.h"
#include "platform/interface/ScrollView.h"
#include "tests/platform/interface/InterfaceTestUtil.h"

using namespace itest;
namespace pt = platform::testing;

namespace {

// Counts draw calls per item, which shows which rows a repaint touched while the picture stays
// that of a plain string item.
class CountingItem : public BStringItem {
 public:
  using BStringItem::BStringItem;
  void DrawItem(BView* owner, BRect frame, bool complete) override {
    draws++;
    BStringItem::DrawItem(owner, frame, complete);
  }
  int draws = 0;
};

class DragListView : public BListView {
 public:
  using BListView::BListView;
  // Records the arguments and answers true without starting a real drag, so a test can check when
  // the list asks for one.
  bool InitiateDrag(BPoint point, int32 index, bool wasSelected) override {
    drags.push_back({point, index, wasSelected});
    return true;
  }
  struct Drag {
    BPoint point;
    int32 index;
    bool wasSelected;
  };
  // Filled while the window handles input, so tests read it under the window's lock.
  std::vector<Drag> drags;
};

// Ten items of 14 pixels (fixed metrics: 12 + 2) in a list 70 high.
class ListViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pt::SetFixedFontMetrics(true);
    window = new LogWindow(BRect(100, 100, 300, 300), "lists", &log);
    list = new DragListView(BRect(0, 0, 150, 69), "list", B_MULTIPLE_SELECTION_LIST);
    // The names are unsorted, and "alpha" appears at 1 and 4 so that a sort has two equal items to
    // keep in order.
    const char* names[] = {"delta", "alpha", "echo", "bravo", "alpha", "golf",
                           "charlie", "foxtrot", "hotel", "india"};
    for (const char* n : names) {
      CountingItem* item = new CountingItem(n);
      // This vector keeps the original order and owns the items; the list's own order may change
      // through sorting or removal.
      items.push_back(item);
      list->AddItem(item);
    }
    list->SetSelectionMessage(new BMessage('LSEL'));
    list->SetInvocationMessage(new BMessage('LINV'));
    // The list is the scroll view's target, so adding the scroll view to the window brings the
    // list along. The two flags ask for a vertical bar only.
    scroll = new BScrollView("scroll", list, B_FOLLOW_ALL, 0, false, true);
    window->AddChild(scroll);
    window->Show();
    Idle(window);
    // Drops what showing the window logged, so each test starts with an empty log.
    log.Take();
  }
  void TearDown() override {
    // The list must let go of its item pointers before the loop below frees them.
    Locked(window, [&] { list->MakeEmpty(); });
    Close(window);
    for (CountingItem* item : items) delete item;  // the list never deletes them
    pt::SetFixedFontMetrics(false);
  }
  BPoint Row(int32 index) {
    BPoint p;
    // Aims 5 pixels below the row's top edge: with the list unscrolled, row 2 gives y = 33, inside
    // its span of 28 to 41.
    Locked(window, [&] { p = list->ConvertToWindow(BPoint(20, index * 14 + 5 - list->Bounds().top)); });
    return p;
  }
  std::vector<int32> Selected() {
    std::vector<int32> out;
    Locked(window, [&] {
      // A negative index marks the end of the selection, so an empty selection gives an empty
      // vector.
      for (int32 i = 0; list->CurrentSelection(i) >= 0; i++) out.push_back(list->CurrentSelection(i));
    });
    return out;
  }
  std::vector<uint32> Sent() {
    // Waits for pending input to be handled first; taking the log then empties it, so a second
    // call reports only newer messages.
    Idle(window);
    std::vector<uint32> codes;
    for (const Event& e : log.Take())
      if (e.what == 'LSEL' || e.what == 'LINV') codes.push_back(e.what);
    return codes;
  }

  EventLog log;
  LogWindow* window = NULL;
  DragListView* list = NULL;
  BScrollView* scroll = NULL;
  std::vector<CountingItem*> items;
};

// The sort passes pointers to the array's slots, hence the double indirection. Every item in the
// list must be a BStringItem.
int ByText(const void* a, const void* b) {
  const BStringItem* x = *static_cast<const BStringItem* const*>(a);
  const BStringItem* y = *static_cast<const BStringItem* const*>(b);
  return strcmp(x->Text(), y->Text());
}

}  // namespace

TEST_F(ListViewTest, ClicksSelectAndShiftOrCommandExtend) {
  struct Step {
    int32 row;
    uint32 modifiers;
    std::vector<int32> selected;
  } steps[] = {
      {1, 0, {1}},
      {3, B_SHIFT_KEY, {1, 2, 3}},
      {0, B_COMMAND_KEY, {0, 1, 2, 3}},
      {2, B_COMMAND_KEY, {0, 1, 3}},  // Command toggles one item off
      {4, 0, {4}},
  };
  // The steps build on each other: Shift on row 3 extends from row 1, chosen by the step before,
  // and the last plain click replaces everything.
  for (const Step& s : steps) {
    ASSERT_EQ(B_OK, pt::InjectClick(window, Row(s.row), B_PRIMARY_MOUSE_BUTTON, 1, s.modifiers));
    Idle(window);
    EXPECT_EQ(s.selected, Selected()) << "row " << s.row;
  }
  // Every change of the selection was announced; nothing was invoked.
  std::vector<uint32> sent = Sent();
  EXPECT_FALSE(sent.empty());
  for (uint32 code : sent) EXPECT_EQ('LSEL', code);
}

TEST_F(ListViewTest, SortIsStableAndTheSelectionStaysWithTheItems) {
  Locked(window, [&] {
    list->Select(1);      // the first "alpha"
    list->Select(6, true);  // "charlie"
    list->SortItems(ByText);
    std::vector<std::string> order;
    for (int32 i = 0; i < list->CountItems(); i++)
      order.push_back(static_cast<BStringItem*>(list->ItemAt(i))->Text());
    EXPECT_EQ((std::vector<std::string>{"alpha", "alpha", "bravo", "charlie", "delta", "echo",
                                        "foxtrot", "golf", "hotel", "india"}),
              order);
    // Equal items keep their order: the first alpha (the selected one) comes first.
    EXPECT_EQ(items[1], list->ItemAt(0));
    EXPECT_EQ(items[4], list->ItemAt(1));
  });
  // Indices 1 and 6 became 0 and 3: "charlie" now follows both alphas and "bravo".
  EXPECT_EQ((std::vector<int32>{0, 3}), Selected());
}

TEST_F(ListViewTest, ItemsAreNeverDeleted) {
  Locked(window, [&] {
    BListItem* removed = list->RemoveItem((int32)2);
    EXPECT_EQ(items[2], removed);
    // Lives on the stack, so it must leave the list again before this block ends; putting items[0]
    // back does that.
    CountingItem spare("spare");
    BListItem* old = NULL;
    EXPECT_TRUE(list->ReplaceItem(0, &spare, &old));
    EXPECT_EQ(items[0], old);
    EXPECT_TRUE(list->ReplaceItem(0, items[0]));
    list->MakeEmpty();
    EXPECT_EQ(0, list->CountItems());
    // They are all still alive: add them back.
    for (CountingItem* item : items) list->AddItem(item);
    EXPECT_EQ(10, list->CountItems());
    EXPECT_EQ(items[2], list->ItemAt(2));
  });
}

TEST_F(ListViewTest, DoubleClickInvokesAndADragOfMoreThanFourPixelsStartsADrag) {
  ASSERT_EQ(B_OK, pt::InjectClick(window, Row(2)));
  ASSERT_EQ(B_OK, pt::InjectClick(window, Row(2), B_PRIMARY_MOUSE_BUTTON, 2));
  // The second click lands on a row already selected, so it adds an invocation but no further
  // selection message.
  EXPECT_EQ((std::vector<uint32>{'LSEL', 'LINV'}), Sent());
  // Extends the selection to rows 2 and 4, so the press below hits a selected row and could
  // wrongly reduce the selection to it.
  Locked(window, [&] { list->Select(4, true); });
  log.Take();
  // Pressing on a selected row and moving 4 pixels is still a click; 5 pixels drags.
  BPoint start = Row(4);
  ASSERT_EQ(B_OK, pt::InjectMouseDown(window, start));
  ASSERT_EQ(B_OK, pt::InjectMouseMoved(window, start + BPoint(4, 0), B_PRIMARY_MOUSE_BUTTON));
  // Without this wait the list might not have seen the move yet, and the empty check would prove
  // nothing.
  Idle(window);
  Locked(window, [&] { EXPECT_TRUE(list->drags.empty()); });
  // Only 1 pixel from the previous move but 5 from the press, so the distance counts from where
  // the button went down.
  ASSERT_EQ(B_OK, pt::InjectMouseMoved(window, start + BPoint(5, 0), B_PRIMARY_MOUSE_BUTTON));
  ASSERT_EQ(B_OK, pt::InjectMouseUp(window, start + BPoint(5, 0)));
  Idle(window);
  Locked(window, [&] {
    ASSERT_EQ(1u, list->drags.size());
    EXPECT_EQ(4, list->drags[0].index);
    EXPECT_TRUE(list->drags[0].wasSelected);
  });
  EXPECT_EQ((std::vector<int32>{2, 4}), Selected()) << "a drag keeps the whole selection";
}

TEST_F(ListViewTest, DrawsOnlyVisibleItemsAndScrollingIsClamped) {
  Locked(window, [&] {
    // Resetting and invalidating under one lock keeps a repaint from slipping in between and
    // spoiling the counts.
    for (CountingItem* item : items) item->draws = 0;
    list->Invalidate();
  });
  Idle(window);
  Locked(window, [&] {
    // 70 pixels (0 to 69) show rows 0-4.
    for (int32 i = 0; i < 10; i++) EXPECT_EQ(i < 5 ? 1 : 0, items[i]->draws) << i;
    list->ScrollTo(0, 999999);
    // Ten rows are 140 high and the bounds run from 0 to 69, so the furthest top is 71.
    EXPECT_EQ(140 - 69, list->Bounds().top);
    EXPECT_EQ(71, scroll->ScrollBar(B_VERTICAL)->Value());
    // The link works both ways: above, the bar followed the list; here the list follows the bar.
    scroll->ScrollBar(B_VERTICAL)->SetValue(14);
    EXPECT_EQ(14, list->Bounds().top);
    // Points are in the list's own coordinates, so scrolling does not shift them: row 1 starts at
    // 14, and 140 lies just past the last row.
    EXPECT_EQ(1, list->IndexOf(BPoint(5, 14)));
    EXPECT_EQ(-1, list->IndexOf(BPoint(5, 140)));
  });
}
