// BTextView in a shown headless window, driven by calls and by injected input; fixed font
// metrics make every character 7 wide and every line 12 high.
#include "platform/interface/TextView.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/app/Clipboard.h"
#include "platform/app/MessageFilter.h"
#include "platform/interface/InterfaceTesting.h"
#include "platform/interface/ScrollView.h"
#include "tests/platform/interface/InterfaceTestUtil.h"

using namespace itest;
namespace pt = platform::testing;

namespace {

const rgb_color kRed = {255, 0, 0, 255};
const rgb_color kBlue = {0, 0, 255, 255};

// A 200x100 text view (text rectangle 140 wide: 20 characters) in a scroll view.
class TextViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pt::SetFixedFontMetrics(true);
    window = new BWindow(BRect(100, 100, 400, 300), "text", B_TITLED_WINDOW, 0);
    view = new BTextView(BRect(0, 0, 200, 100), "tv", BRect(0, 0, 140, 100),
                         B_FOLLOW_ALL_SIDES, B_WILL_DRAW);
    view->SetStylable(true);
    scroll = new BScrollView("scroll", view, B_FOLLOW_ALL_SIDES, 0, false, true);
    window->AddChild(scroll);
    window->Show();
    Locked(window, [&] { view->MakeFocus(true); });
    Idle(window);
  }
  void TearDown() override {
    Close(window);
    pt::SetFixedFontMetrics(false);
  }

  // Runs `fn` locked, then waits for the window to settle.
  void Do(const std::function<void()>& fn) {
    Locked(window, fn);
    Idle(window);
  }
  void Keys(std::initializer_list<const char*> keys, uint32 modifiers = 0) {
    for (const char* k : keys) ASSERT_EQ(B_OK, pt::InjectKeyDown(window, k, modifiers));
    Idle(window);
  }
  std::string Text() {
    std::string t;
    Locked(window, [&] { t = view->Text(); });
    return t;
  }
  std::pair<int32, int32> Selection() {
    int32 s = 0, e = 0;
    Locked(window, [&] { view->GetSelection(&s, &e); });
    return {s, e};
  }
  // The window point of a view point.
  BPoint W(BPoint p) {
    BPoint out;
    Locked(window, [&] { out = view->ConvertToWindow(p); });
    return out;
  }

  BWindow* window = NULL;
  BTextView* view = NULL;
  BScrollView* scroll = NULL;
};

text_run_array* Runs(std::initializer_list<std::pair<int32, rgb_color>> runs) {
  text_run_array* array = BTextView::AllocRunArray((int32)runs.size());
  int32 i = 0;
  for (auto& r : runs) {
    array->runs[i].offset = r.first;
    array->runs[i].font = *be_plain_font;
    array->runs[i].color = r.second;
    i++;
  }
  return array;
}

rgb_color ColorAt(BTextView* view, int32 offset) {
  rgb_color c;
  BFont f;
  view->GetFontAndColor(offset, &f, &c);
  return c;
}

bool Same(rgb_color a, rgb_color b) { return a.red == b.red && a.green == b.green && a.blue == b.blue; }

}  // namespace

TEST_F(TextViewTest, InsertsAndDeletesKeepEachByteInItsRun) {
  Do([&] {
    text_run_array* redBlue = Runs({{0, kRed}, {3, kBlue}});
    view->Insert(0, "redblue", 7, redBlue);
    BTextView::FreeRunArray(redBlue);
    // Without runs, text takes the style of the byte before it.
    view->Insert(3, "RR", 2);
    view->Insert(view->TextLength(), "BB", 2);
    EXPECT_STREQ("redRRblueBB", view->Text());
    struct {
      int32 offset;
      rgb_color color;
    } expected[] = {{0, kRed}, {4, kRed}, {5, kBlue}, {10, kBlue}};
    for (auto& e : expected) EXPECT_TRUE(Same(ColorAt(view, e.offset), e.color)) << e.offset;
    // A delete across the run boundary leaves both sides their runs.
    view->Delete(2, 7);
    EXPECT_STREQ("reueBB", view->Text());
    EXPECT_TRUE(Same(ColorAt(view, 1), kRed));
    EXPECT_TRUE(Same(ColorAt(view, 2), kBlue));
    // SetFontAndColor on a selection recolours only it, and what is typed there next.
    view->Select(0, 1);
    view->SetFontAndColor(NULL, 0, &kBlue);
    EXPECT_TRUE(Same(ColorAt(view, 0), kBlue));
    EXPECT_TRUE(Same(ColorAt(view, 1), kRed));
  });
}

TEST_F(TextViewTest, WrapsAtTheTextRectAndTextRectBottomFollowsTheText) {
  Do([&] {
    // 20 characters fit a line; the 30-character word is cut after 20.
    view->SetText("short words here and there\nabcdefghijklmnopqrstuvwxyzABCD");
    EXPECT_EQ(4, view->CountLines());
    EXPECT_EQ(12, view->LineHeight());
    EXPECT_EQ(48, view->TextHeight(0, view->CountLines() - 1));
    EXPECT_EQ(48, view->TextRect().bottom);
    EXPECT_EQ(view->OffsetAt(3), 47);  // the long word's second part
    // 40 characters a line: each paragraph fits on one.
    view->SetTextRect(BRect(0, 0, 280, 100));
    EXPECT_EQ(2, view->CountLines());
    EXPECT_EQ(24, view->TextRect().bottom);
    view->Insert(view->TextLength(), "\n", 1);
    EXPECT_EQ(36, view->TextRect().bottom) << "the empty last line counts";
  });
}

TEST_F(TextViewTest, OffsetsAndPointsAgreeAtLineEnds) {
  Do([&] {
    view->SetText("first line\nsecond\n");
    struct {
      BPoint point;
      int32 offset;
    } cases[] = {
        {BPoint(0, 0), 0},    {BPoint(500, 5), 10},  // past "first line": before its line feed
        {BPoint(3, 14), 11},  {BPoint(500, 14), 17}, {BPoint(0, 30), 18}, {BPoint(0, 999), 18},
    };
    for (auto& c : cases) {
      int32 offset = view->OffsetAt(c.point);
      EXPECT_EQ(c.offset, offset) << c.point.x << "," << c.point.y;
      float height = 0;
      BPoint back = view->PointAt(offset, &height);
      EXPECT_EQ(12, height);
      if (c.point.y < 36) {
        EXPECT_EQ(floorf(c.point.y / 12) * 12, back.y);
      }
    }
    EXPECT_EQ(BPoint(70, 0), view->PointAt(10));
  });
}

TEST_F(TextViewTest, ScrollBarFollowsAppendsAndScrollsBothWays) {
  BScrollBar* bar = scroll->ScrollBar(B_VERTICAL);
  ASSERT_NE(nullptr, bar);
  EXPECT_EQ(nullptr, scroll->ScrollBar(B_HORIZONTAL));
  Do([&] {
    for (int i = 0; i < 20; i++) view->Insert(view->TextLength(), "line\n", 5);
    float min, max, small, big;
    bar->GetRange(&min, &max);
    bar->GetSteps(&small, &big);
    // 20 lines and the empty last one, 252 high, in a view 100 high.
    EXPECT_EQ(0, min);
    EXPECT_EQ(252 - 100, max);
    EXPECT_EQ(12, small);
    bar->SetValue(60);
    EXPECT_EQ(60, view->Bounds().top);
    view->ScrollTo(BPoint(0, 24));
    EXPECT_EQ(24, bar->Value());
    bar->SetValue(10000);
    EXPECT_EQ(max, view->Bounds().top);
  });
  // Dragging the thumb scrolls the view.
  BPoint thumb;
  Locked(window, [&] {
    bar->SetValue(0);
    thumb = bar->ConvertToWindow(BPoint(7, 20));
  });
  ASSERT_EQ(B_OK, pt::InjectMouseDown(window, thumb));
  ASSERT_EQ(B_OK, pt::InjectMouseMoved(window, thumb + BPoint(0, 30), B_PRIMARY_MOUSE_BUTTON));
  ASSERT_EQ(B_OK, pt::InjectMouseUp(window, thumb + BPoint(0, 30)));
  Idle(window);
  Locked(window, [&] {
    EXPECT_GT(view->Bounds().top, 0);
    EXPECT_EQ(bar->Value(), view->Bounds().top);
  });
}

TEST_F(TextViewTest, TypingAndEditingKeys) {
  struct Case {
    std::vector<const char*> keys;
    uint32 modifiers;
    const char* text;
    int32 caret;
  } cases[] = {
      {{"a", "b", "c"}, 0, "abc", 3},
      {{"a", "\xC3\xA9", "b", "\x1c", "\x1c", "\x08"}, 0, "\xC3\xA9" "b", 0},  // left twice, backspace
      {{"x", "y", "z", "\x01", "\x7f"}, 0, "yz", 0},                            // Home, Delete
      {{"1", "2", "\x01", "\x04", "3"}, 0, "123", 3},                          // End
      {{"a", "\n", "b", "\x1e", "c"}, 0, "ac\nb", 2},                          // up arrow
      {{"q", "\x1b", "\x09"}, 0, "q\t", 2},  // Escape types nothing, Tab a tab
  };
  for (const Case& c : cases) {
    Do([&] { view->SetText(""); });
    for (const char* k : c.keys) ASSERT_EQ(B_OK, pt::InjectKeyDown(window, k, c.modifiers));
    Idle(window);
    EXPECT_EQ(c.text, Text());
    EXPECT_EQ(std::make_pair(c.caret, c.caret), Selection()) << c.text;
  }
}

TEST_F(TextViewTest, SelectionByDragAndByShiftArrows) {
  Do([&] { view->SetText("hello world\nsecond line"); });
  // Press before "world", drag into the second line, release: the selection follows the
  // pointer on ordinary mouse messages.
  ASSERT_EQ(B_OK, pt::InjectMouseDown(window, W(BPoint(6 * 7, 5))));
  ASSERT_EQ(B_OK, pt::InjectMouseMoved(window, W(BPoint(3 * 7, 17)), B_PRIMARY_MOUSE_BUTTON));
  Idle(window);
  EXPECT_EQ(std::make_pair(6, 15), Selection());
  ASSERT_EQ(B_OK, pt::InjectMouseUp(window, W(BPoint(3 * 7, 17))));
  Idle(window);
  EXPECT_EQ(std::make_pair(6, 15), Selection());
  // Moving without the button held changes nothing.
  ASSERT_EQ(B_OK, pt::InjectMouseMoved(window, W(BPoint(0, 5))));
  Idle(window);
  EXPECT_EQ(std::make_pair(6, 15), Selection());

  Do([&] { view->Select(2, 2); });
  Keys({"\x1d", "\x1d", "\x1d"}, B_SHIFT_KEY);
  EXPECT_EQ(std::make_pair(2, 5), Selection());
  Keys({"\x1c"}, B_SHIFT_KEY);
  EXPECT_EQ(std::make_pair(2, 4), Selection());
  Keys({"\x1f"}, B_SHIFT_KEY);  // down: to the same column of the next line
  EXPECT_EQ(std::make_pair(2, 16), Selection());
  Keys({"\x1c"});  // a plain arrow collapses to the selection's start
  EXPECT_EQ(std::make_pair(2, 2), Selection());
}

TEST_F(TextViewTest, ReadOnlyTextStaysSelectableAndCopies) {
  Do([&] {
    view->SetText("read only");
    view->MakeEditable(false);
  });
  Keys({"x", "\x08"});
  EXPECT_EQ("read only", Text());
  ASSERT_EQ(B_OK, pt::InjectMouseDown(window, W(BPoint(0, 5))));
  ASSERT_EQ(B_OK, pt::InjectMouseMoved(window, W(BPoint(4 * 7, 5)), B_PRIMARY_MOUSE_BUTTON));
  ASSERT_EQ(B_OK, pt::InjectMouseUp(window, W(BPoint(4 * 7, 5))));
  Idle(window);
  EXPECT_EQ(std::make_pair(0, 4), Selection());
  ASSERT_EQ(B_OK, pt::InjectKeyDown(window, "c", B_COMMAND_KEY));
  Idle(window);
  EXPECT_EQ("read", pt::ClipboardText());
  pt::SetClipboardText("zzz");
  ASSERT_EQ(B_OK, pt::InjectKeyDown(window, "v", B_COMMAND_KEY));
  Idle(window);
  EXPECT_EQ("read only", Text()) << "no paste into read-only text";
}

namespace {

// Changes what a paste inserts (the clipboard text, upper-cased), or drops the paste.
class PasteFilter : public BMessageFilter {
 public:
  explicit PasteFilter(bool skip) : BMessageFilter(B_PASTE), fSkip(skip) {}
  filter_result Filter(BMessage*, BHandler**) override {
    if (fSkip) return B_SKIP_MESSAGE;
    std::string text = pt::ClipboardText();
    for (char& c : text) c = (char)toupper((unsigned char)c);
    pt::SetClipboardText(text.c_str());
    return B_DISPATCH_MESSAGE;
  }

 private:
  bool fSkip;
};

}  // namespace

TEST_F(TextViewTest, PasteThroughTheLooperRunsTheViewsFiltersFirst) {
  struct Case {
    bool viaKey;
    bool skip;
    const char* text;
  } cases[] = {{false, false, "<PASTED>"}, {true, false, "<PASTED>"}, {false, true, "<>"}};
  for (const Case& c : cases) {
    PasteFilter* filter = new PasteFilter(c.skip);
    Do([&] {
      view->SetText("<>");
      view->Select(1, 1);
      view->AddFilter(filter);
    });
    pt::SetClipboardText("pasted");
    if (c.viaKey) ASSERT_EQ(B_OK, pt::InjectKeyDown(window, "v", B_COMMAND_KEY));
    else ASSERT_EQ(B_OK, window->PostMessage(B_PASTE, view));
    Idle(window);
    EXPECT_EQ(c.text, Text());
    Do([&] {
      view->RemoveFilter(filter);
      delete filter;
    });
  }
}

TEST_F(TextViewTest, StrayBytesSurviveAndDrawAsAGlyph) {
  const std::string bytes("ok\xFF\xFEok\xC3", 7);
  Do([&] {
    view->SetText(bytes.data(), (int32)bytes.size());
    EXPECT_EQ(bytes, std::string(view->Text(), view->TextLength()));
    view->SelectAll();
    view->Copy(be_clipboard);
    // Each stray byte is one character for the caret.
    view->Select(2, 2);
  });
  EXPECT_EQ(bytes, pt::ClipboardText());
  Keys({"\x1d"});
  EXPECT_EQ(std::make_pair(3, 3), Selection());
  // The fixed-metrics font draws every visible character as a block: the stray byte at
  // character 2 shows one like the letters beside it.
  pt::Pixels pixels;
  Do([&] { view->Select(0, 0); });
  ASSERT_EQ(B_OK, pt::ReadWindowPixels(window, &pixels));
  BPoint glyph = W(BPoint(2 * 7 + 2, 9 - 3));
  rgb_color c = pixels.At((int32)glyph.x, (int32)glyph.y);
  EXPECT_LT(c.red, 128) << "a glyph is drawn for the stray byte";
  BPoint gap = W(BPoint(2 * 7 + 6, 9 - 3));
  EXPECT_GT(pixels.At((int32)gap.x, (int32)gap.y).red, 128) << "between glyphs stays blank";
}

namespace {

// A subclass that watches clicks and passes them on, as chat views do.
class WatchingTextView : public BTextView {
 public:
  using BTextView::BTextView;
  void MouseDown(BPoint where) override {
    clicks++;
    BTextView::MouseDown(where);
  }
  int clicks = 0;
};

}  // namespace

TEST(TextViewSubclassTest, HooksThatCallTheBaseKeepSelectionWorking) {
  pt::SetFixedFontMetrics(true);
  BWindow* window = new BWindow(BRect(0, 0, 200, 100), "sub", B_TITLED_WINDOW, 0);
  WatchingTextView* view = new WatchingTextView(BRect(0, 0, 200, 100), "tv",
                                                BRect(0, 0, 200, 100), B_FOLLOW_ALL, B_WILL_DRAW);
  window->AddChild(view);
  window->Show();
  Locked(window, [&] { view->SetText("pick a word here"); });
  Idle(window);
  ASSERT_EQ(B_OK, pt::InjectMouseDown(window, BPoint(7 * 7 + 3, 5), B_PRIMARY_MOUSE_BUTTON, 2));
  ASSERT_EQ(B_OK, pt::InjectMouseUp(window, BPoint(7 * 7 + 3, 5)));
  Idle(window);
  Locked(window, [&] {
    int32 s, e;
    view->GetSelection(&s, &e);
    EXPECT_EQ(1, view->clicks);
    EXPECT_EQ(7, s);  // a double click takes the word
    EXPECT_EQ(11, e);
    EXPECT_TRUE(view->IsFocus());
  });
  Close(window);
  pt::SetFixedFontMetrics(false);
}
