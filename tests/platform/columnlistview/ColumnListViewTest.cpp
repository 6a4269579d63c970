#include "platform/columnlistview/ColumnListView.h"

#include <gtest/gtest.h>

#include <string.h>
#include <strings.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "platform/columnlistview/CLVEasyItem.h"
#include "platform/interface/InterfaceDefs.h"
#include "platform/interface/InterfaceTesting.h"
#include "platform/interface/ScrollBar.h"
#include "platform/interface/Window.h"

namespace {

using platform::testing::InjectMouseDown;
using platform::testing::InjectMouseMoved;
using platform::testing::InjectMouseUp;
using platform::testing::WaitUntilIdle;

// Rows of three columns: name (text), size (number), kind (text).
class Row : public CLVEasyItem {
 public:
  Row(const char* name, int size, const char* kind) : size(size) {
    SetColumnContent(0, name);
    SetColumnContent(1, std::to_string(size).c_str(), true, true);
    SetColumnContent(2, kind);
  }
  std::string Name() const { return GetColumnContentText(0); }
  int size;
};

int CompareRows(const CLVListItem* a, const CLVListItem* b, int32 column) {
  const Row* x = static_cast<const Row*>(a);
  const Row* y = static_cast<const Row*>(b);
  switch (column) {
    case 0: return strcasecmp(x->GetColumnContentText(0), y->GetColumnContentText(0));
    case 1: return x->size < y->size ? -1 : x->size > y->size ? 1 : 0;
    case 2: return strcmp(x->GetColumnContentText(2), y->GetColumnContentText(2));
    default: return 0;
  }
}

// A row that logs each cell it is asked to draw.
struct CellLog {
  int32 row;
  int32 column;
  BRect cell;
};
class LoggingRow : public CLVListItem {
 public:
  LoggingRow(int32 id, std::vector<CellLog>* log) : CLVListItem(0, false, false, 16), fId(id), fLog(log) {}
  void DrawItemColumn(BView*, BRect cell, int32 column, bool) override {
    fLog->push_back({fId, column, cell});
  }

 private:
  int32 fId;
  std::vector<CellLog>* fLog;
};

// A shown window holding a list of three columns in a fancy border at (10, 10). With the
// fixed font metrics the header is 18 pixels high, so the header spans window y 10 to 27 and
// the rows start at 28; columns start at window x 10.
class ColumnListViewTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    platform::testing::SelectDisplay("headless");
    platform::testing::SetFixedFontMetrics(true);
  }
  void SetUp() override {
    window = new BWindow(BRect(100, 100, 599, 399), "columns", B_TITLED_WINDOW, 0);
    BView* container = NULL;
    list = new ColumnListView(BRect(10, 10, 400, 250), &container, "list", B_FOLLOW_ALL_SIDES,
                              B_WILL_DRAW | B_FRAME_EVENTS, B_MULTIPLE_SELECTION_LIST, false,
                              true, true, B_FANCY_BORDER, be_plain_font);
    name = new CLVColumn("Name", 100, CLV_SORT_KEYABLE, 20);
    size = new CLVColumn("Size", 60, CLV_SORT_KEYABLE | CLV_RIGHT_JUSTIFIED, 20);
    kind = new CLVColumn("Kind", 80, 0, 20);
    list->AddColumn(name);
    list->AddColumn(size);
    list->AddColumn(kind);
    list->SetSortFunction(CompareRows);
    window->AddChild(container);
    window->Show();
  }
  void TearDown() override {
    ASSERT_TRUE(window->Lock());
    std::vector<BListItem*> items;
    for (int32 i = 0; i < list->CountItems(); i++) items.push_back(list->ItemAt(i));
    list->MakeEmpty();
    for (BListItem* item : items) delete item;
    window->Quit();
    delete name;
    delete size;
    delete kind;
  }
  void AddRows(const std::vector<Row*>& rows) {
    ASSERT_TRUE(window->Lock());
    for (Row* row : rows) list->AddItem(row);
    window->Unlock();
  }
  std::vector<std::string> Names() {
    std::vector<std::string> names;
    EXPECT_TRUE(window->Lock());
    for (int32 i = 0; i < list->CountItems(); i++)
      names.push_back(static_cast<Row*>(list->ItemAt(i))->Name());
    window->Unlock();
    return names;
  }
  std::vector<int32> Order() {
    EXPECT_TRUE(window->Lock());
    std::vector<int32> order((size_t)list->CountColumns());
    list->GetDisplayOrder(order.data());
    window->Unlock();
    return order;
  }
  void Drag(BPoint from, BPoint to) {
    ASSERT_EQ(B_OK, InjectMouseDown(window, from));
    ASSERT_EQ(B_OK, InjectMouseMoved(window, BPoint((from.x + to.x) / 2, from.y), B_PRIMARY_MOUSE_BUTTON));
    ASSERT_EQ(B_OK, InjectMouseMoved(window, to, B_PRIMARY_MOUSE_BUTTON));
    ASSERT_EQ(B_OK, InjectMouseUp(window, to));
    ASSERT_EQ(B_OK, WaitUntilIdle(window));
  }
  void Click(BPoint at) { Drag(at, at); }

  BWindow* window = NULL;
  ColumnListView* list = NULL;
  CLVColumn* name = NULL;
  CLVColumn* size = NULL;
  CLVColumn* kind = NULL;
};

TEST_F(ColumnListViewTest, SortsByOneAndByThreeKeysInEachMode) {
  std::vector<Row*> rows = {new Row("delta", 5, "b"), new Row("Alpha", 9, "a"),
                            new Row("charlie", 5, "a"), new Row("bravo", 9, "b"),
                            new Row("echo", 5, "a"), new Row("alpha", 1, "b")};
  const int32 D = CLV_SORT_DESCENDING, A = CLV_SORT_ASCENDING, N = CLV_SORT_NONE;
  struct Case {
    std::vector<int32> keys, modes;
    std::vector<int32> keptKeys;
    std::vector<std::string> names;
  } cases[] = {
      // Equal names ("Alpha", "alpha") keep the order they had: the sort is stable.
      {{0}, {A}, {0}, {"Alpha", "alpha", "bravo", "charlie", "delta", "echo"}},
      {{0}, {D}, {0}, {"echo", "delta", "charlie", "bravo", "Alpha", "alpha"}},
      {{1}, {D}, {1}, {"Alpha", "bravo", "delta", "charlie", "echo", "alpha"}},
      {{2, 1, 0}, {A, D, A}, {2, 1, 0}, {"Alpha", "charlie", "echo", "bravo", "delta", "alpha"}},
      {{1, 2, 0}, {A, A, D}, {1, 2, 0}, {"alpha", "echo", "charlie", "delta", "Alpha", "bravo"}},
      // A key for no column and a repeated key are left out.
      {{0, 7, 0, 1}, {D, A, A, A}, {0, 1}, {"echo", "delta", "charlie", "bravo", "alpha", "Alpha"}},
      // So is a key without a mode.
      {{1, 2}, {N, D}, {2}, {"delta", "bravo", "alpha", "Alpha", "charlie", "echo"}},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(window->Lock());
    list->MakeEmpty();
    for (Row* row : rows) list->AddItem(row);
    list->SetSorting((int32)c.keys.size(), c.keys.data(), c.modes.data());
    int32 keys[8], modes[8];
    int32 n = list->GetSorting(keys, modes);
    window->Unlock();
    EXPECT_EQ(c.keptKeys, std::vector<int32>(keys, keys + n)) << c.keys.size();
    EXPECT_EQ(c.names, Names()) << c.keys.size() << " keys from " << c.keys[0];
  }
}

TEST_F(ColumnListViewTest, InconsistentComparatorLeavesEveryRowOnce) {
  std::vector<Row*> rows;
  for (int i = 0; i < 300; i++) rows.push_back(new Row(("r" + std::to_string(i)).c_str(), i % 7, i % 2 ? "x" : "y"));
  AddRows(rows);
  ASSERT_TRUE(window->Lock());
  list->Select(3);
  BListItem* selected = list->ItemAt(3);
  // "Before" both ways when the kinds differ, as mixed attribute types compare.
  list->SetSortFunction([](const CLVListItem* a, const CLVListItem* b, int32) {
    const Row* x = static_cast<const Row*>(a);
    const Row* y = static_cast<const Row*>(b);
    if (strcmp(x->GetColumnContentText(2), y->GetColumnContentText(2)) != 0) return -1;
    return x->size - y->size;
  });
  int32 key = 0, mode = CLV_SORT_ASCENDING;
  list->SetSorting(1, &key, &mode);
  ASSERT_EQ(300, list->CountItems());
  std::vector<BListItem*> after;
  for (int32 i = 0; i < 300; i++) after.push_back(list->ItemAt(i));
  EXPECT_TRUE(list->IsItemSelected(list->IndexOf(selected)));
  EXPECT_EQ(list->IndexOf(selected), list->CurrentSelection(0));
  EXPECT_EQ(-1, list->CurrentSelection(1));
  window->Unlock();
  std::vector<BListItem*> before(rows.begin(), rows.end());
  std::sort(before.begin(), before.end());
  std::sort(after.begin(), after.end());
  EXPECT_EQ(before, after);
}

TEST_F(ColumnListViewTest, DisplayOrderAndHiddenColumns) {
  EXPECT_EQ(std::vector<int32>({0, 1, 2}), Order());
  ASSERT_TRUE(window->Lock());
  const int32 order[] = {2, 0, 1};
  EXPECT_EQ(B_OK, list->SetDisplayOrder(order));
  const int32 bad[][3] = {{0, 0, 1}, {0, 1, 3}, {-1, 0, 1}};
  for (const auto& b : bad) EXPECT_NE(B_OK, list->SetDisplayOrder(b));
  EXPECT_FLOAT_EQ(0, list->ColumnLeft(kind));
  EXPECT_FLOAT_EQ(80, list->ColumnLeft(name));
  EXPECT_FLOAT_EQ(180, list->ColumnLeft(size));
  int32 keys[] = {1, 2}, modes[] = {CLV_SORT_ASCENDING, CLV_SORT_DESCENDING};
  list->SetSorting(2, keys, modes);

  // Hiding the name column: indexes above it move down, and it keeps its width for later.
  name->SetWidth(123);
  EXPECT_TRUE(list->RemoveColumn(name));
  EXPECT_FALSE(name->IsShown());
  EXPECT_FALSE(list->RemoveColumn(name));
  EXPECT_EQ(2, list->CountColumns());
  EXPECT_EQ(size, list->ColumnAt(0));
  EXPECT_EQ(0, list->IndexOfColumn(size));
  EXPECT_EQ(-1, list->IndexOfColumn(name));
  int32 gotKeys[3], gotModes[3];
  ASSERT_EQ(2, list->GetSorting(gotKeys, gotModes));
  EXPECT_EQ(0, gotKeys[0]);
  EXPECT_EQ(1, gotKeys[1]);
  EXPECT_EQ(CLV_SORT_DESCENDING, gotModes[1]);
  window->Unlock();
  EXPECT_EQ(std::vector<int32>({1, 0}), Order());

  ASSERT_TRUE(window->Lock());
  EXPECT_TRUE(list->AddColumn(name));
  EXPECT_FALSE(list->AddColumn(name));
  EXPECT_FLOAT_EQ(123, name->Width());
  EXPECT_EQ(2, list->IndexOfColumn(name));
  EXPECT_FLOAT_EQ(140, list->ColumnLeft(name));
  EXPECT_FLOAT_EQ(263, list->DataWidth());
  name->SetWidth(5);  // never below the minimum
  EXPECT_FLOAT_EQ(20, name->Width());
  window->Unlock();
  EXPECT_EQ(std::vector<int32>({1, 0, 2}), Order());
}

TEST_F(ColumnListViewTest, DrawsCellsInDisplayOrderThenTheRestOnlyForVisibleRows) {
  std::vector<CellLog> log;
  ASSERT_TRUE(window->Lock());
  for (int32 i = 0; i < 1000; i++) list->AddItem(new LoggingRow(i, &log));
  const int32 order[] = {1, 2, 0};
  list->SetDisplayOrder(order);
  list->ScrollTo(0, 16 * 500);
  window->Unlock();
  ASSERT_EQ(B_OK, WaitUntilIdle(window));
  ASSERT_TRUE(window->Lock());
  log.clear();
  list->Invalidate();
  window->Unlock();
  ASSERT_EQ(B_OK, WaitUntilIdle(window));

  ASSERT_FALSE(log.empty());
  std::vector<int32> rows;
  for (const CellLog& l : log)
    if (rows.empty() || rows.back() != l.row) rows.push_back(l.row);
  // The rows area is 222 pixels high: 14 or 15 rows of 16 show, from row 500 on.
  EXPECT_EQ(500, rows.front());
  EXPECT_LE(rows.size(), 16u);
  for (size_t i = 1; i < rows.size(); i++) EXPECT_EQ(rows[i - 1] + 1, rows[i]);
  std::vector<int32> first;
  for (const CellLog& l : log)
    if (l.row == 500) first.push_back(l.column);
  EXPECT_EQ(std::vector<int32>({1, 2, 0, -1}), first);
  // Size (60), Kind (80), Name (100), then the rest from 240.
  const float lefts[] = {140, 0, 60}, rights[] = {239, 59, 139};
  for (const CellLog& l : log) {
    if (l.row != 500) continue;
    EXPECT_FLOAT_EQ(l.column < 0 ? 240 : lefts[l.column], l.cell.left) << l.column;
    if (l.column >= 0) {
      EXPECT_FLOAT_EQ(rights[l.column], l.cell.right) << l.column;
    }
    EXPECT_FLOAT_EQ(16 * 500, l.cell.top);
    EXPECT_FLOAT_EQ(16 * 500 + 15, l.cell.bottom);
  }
}

TEST(CLVTruncateTextTest, CutsAtCharactersWithAnEllipsis) {
  platform::testing::SelectDisplay("headless");
  platform::testing::SetFixedFontMetrics(true);  // every character 7 wide, "…" too
  BView view(BRect(0, 0, 10, 10), "v", 0, 0);
  struct {
    const char* text;
    float width;
    const char* want;
  } cases[] = {
      {"abcdefghij", 70, "abcdefghij"},  // fits exactly
      {"abcdefghij", 69, "abcdefgh\xE2\x80\xA6"},
      {"abcdefghij", 35, "abcd\xE2\x80\xA6"},
      {"abcdefghij", 7, "\xE2\x80\xA6"},
      {"abcdefghij", 6, ""},
      {"\xC3\xA9t\xC3\xA9 d\xC3\xA9j\xC3\xA0", 28, "\xC3\xA9t\xC3\xA9\xE2\x80\xA6"},  // never half a character
      {"", 0, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(c.want, CLVTruncateText(&view, c.text, c.width)) << c.text << " " << c.width;
}

TEST_F(ColumnListViewTest, EasyItemCutsOnlyCellsThatAskForIt) {
  Row* row = new Row("a rather long name", 1234567, "kind");
  row->SetColumnContent(2, "never cut at all", false);
  AddRows({row});
  ASSERT_EQ(B_OK, WaitUntilIdle(window));
  // 100 - 4 pixels of room: 12 characters and "…" fit in the name column.
  EXPECT_EQ("a rather lon\xE2\x80\xA6", row->GetDrawnText(0));
  EXPECT_EQ("1234567", row->GetDrawnText(1));
  EXPECT_EQ("never cut at all", row->GetDrawnText(2));
}

TEST_F(ColumnListViewTest, HeaderDragsResizeAndReorder) {
  // The edge right of Name is at window x 110; dragging it left stops at the minimum.
  Drag(BPoint(110, 18), BPoint(70, 18));
  EXPECT_FLOAT_EQ(60, name->Width());
  Drag(BPoint(70, 18), BPoint(12, 18));
  EXPECT_FLOAT_EQ(20, name->Width());
  Drag(BPoint(30, 18), BPoint(95, 18));
  EXPECT_FLOAT_EQ(85, name->Width());

  // Dragging the Kind label (window x 155 to 234) onto Name's place moves it first.
  Drag(BPoint(200, 18), BPoint(20, 18));
  EXPECT_EQ(std::vector<int32>({2, 0, 1}), Order());
  // A column that may not move stays where it is, and so do the locked ones before it.
  CLVColumn* icon = new CLVColumn("", 20, CLV_NOT_MOVABLE | CLV_NOT_RESIZABLE | CLV_LOCK_AT_BEGINNING, 20);
  ASSERT_TRUE(window->Lock());
  list->AddColumn(icon);
  const int32 order[] = {3, 2, 0, 1};
  ASSERT_EQ(B_OK, list->SetDisplayOrder(order));
  window->Unlock();
  Drag(BPoint(15, 18), BPoint(200, 18));  // the locked icon column
  EXPECT_EQ(std::vector<int32>({3, 2, 0, 1}), Order());
  Drag(BPoint(50, 18), BPoint(12, 18));  // Kind onto the icon column: stops after it
  EXPECT_EQ(std::vector<int32>({3, 2, 0, 1}), Order());
  Drag(BPoint(120, 18), BPoint(12, 18));  // Name (x 115 to 199) as far left as it may go
  EXPECT_EQ(std::vector<int32>({3, 0, 2, 1}), Order());
  Drag(BPoint(30, 18), BPoint(31, 18));  // the icon column's edge does not resize
  EXPECT_FLOAT_EQ(20, icon->Width());
  ASSERT_TRUE(window->Lock());
  list->RemoveColumn(icon);
  window->Unlock();
  delete icon;
}

// Columns wider than the rows area: the horizontal bar scrolls rows and header together.
TEST_F(ColumnListViewTest, HorizontalBarScrollsRowsAndHeader) {
  ASSERT_TRUE(window->Lock());
  BScrollBar* bar = list->ScrollBar(B_HORIZONTAL);
  ASSERT_NE(nullptr, bar);
  float min = -1, max = -1;
  bar->GetRange(&min, &max);
  EXPECT_FLOAT_EQ(0, max);  // 240 pixels of columns fit in 391
  name->SetWidth(500);
  bar->GetRange(&min, &max);
  EXPECT_FLOAT_EQ(640 - 391, max);
  bar->SetValue(100);
  EXPECT_FLOAT_EQ(100, list->Bounds().left);
  EXPECT_FLOAT_EQ(100, list->ColumnHeaderView()->Bounds().left);
  name->SetWidth(100);  // the columns fit again: back to the start
  bar->GetRange(&min, &max);
  EXPECT_FLOAT_EQ(0, max);
  EXPECT_FLOAT_EQ(0, list->Bounds().left);
  EXPECT_FLOAT_EQ(0, list->ColumnHeaderView()->Bounds().left);
  window->Unlock();
}

TEST_F(ColumnListViewTest, HeaderClickSortsAndASecondClickReverses) {
  AddRows({new Row("b", 2, "x"), new Row("c", 1, "y"), new Row("a", 3, "z")});
  Click(BPoint(150, 18));  // Size
  EXPECT_EQ(std::vector<std::string>({"c", "b", "a"}), Names());
  Click(BPoint(150, 18));
  EXPECT_EQ(std::vector<std::string>({"a", "b", "c"}), Names());
  Click(BPoint(40, 18));  // Name becomes the only key, ascending
  EXPECT_EQ(std::vector<std::string>({"a", "b", "c"}), Names());
  ASSERT_TRUE(window->Lock());
  int32 keys[3], modes[3];
  EXPECT_EQ(1, list->GetSorting(keys, modes));
  EXPECT_EQ(0, keys[0]);
  EXPECT_EQ(CLV_SORT_ASCENDING, modes[0]);
  window->Unlock();
  Click(BPoint(200, 18));  // Kind is not sortable: nothing changes
  ASSERT_TRUE(window->Lock());
  EXPECT_EQ(1, list->GetSorting(keys, modes));
  EXPECT_EQ(0, keys[0]);
  window->Unlock();
}

TEST_F(ColumnListViewTest, RowsShowTheListColours) {
  AddRows({new Row("one", 1, "a"), new Row("two", 2, "b")});
  const rgb_color background = make_color(250, 240, 200), selected = make_color(20, 120, 40);
  ASSERT_TRUE(window->Lock());
  list->SetBackgroundColor(background);
  list->SetSelectedItemColor(selected, true);
  list->SetSelectedItemColor(selected, false);
  list->Select(1);
  BRect second = list->ItemFrame(1);
  window->Unlock();
  ASSERT_EQ(B_OK, WaitUntilIdle(window));
  // Right of every text: the second row is selected, the first not, the rest of the rows
  // area shows the background.
  EXPECT_EQ(selected, platform::testing::WindowPixel(window, 300, 28 + (int32)second.top + 2));
  EXPECT_EQ(background, platform::testing::WindowPixel(window, 300, 28 + 2));
  EXPECT_EQ(background, platform::testing::WindowPixel(window, 300, 200));
}

}  // namespace
