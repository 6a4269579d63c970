#include "platform/interface/TextLayout.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using platform::TextLayout;
using platform::TextLine;
using platform::TextMeasurer;
using platform::TextStyleRun;

namespace platform {
static bool operator==(const TextStyleRun& a, const TextStyleRun& b) {
  return a.offset == b.offset && a.style == b.style;
}
}  // namespace platform

namespace {

// Every character advances 7 points in style 0 and 10 in style 1; style 1 is taller.
class FixedMeasurer : public TextMeasurer {
 public:
  float MeasureWidth(int32 style, const char* text, int32 length) override {
    int32 chars = 0;
    for (int32 i = 0; i < length; i++)
      if (((unsigned char)text[i] & 0xC0) != 0x80) chars++;
    return chars * (style == 1 ? 10.0f : 7.0f);
  }
  void MeasureHeight(int32 style, float* ascent, float* descent) override {
    *ascent = style == 1 ? 14 : 9;
    *descent = 3;
  }
};

std::vector<std::string> Lines(const TextLayout& layout) {
  std::vector<std::string> lines;
  for (int32 i = 0; i < layout.CountLines(); i++) {
    int32 start = layout.LineAt(i).start;
    lines.push_back(layout.Text().substr(start, layout.LineEnd(i) - start));
  }
  return lines;
}

std::vector<TextStyleRun> Runs(const TextLayout& layout) { return layout.Runs(); }


class TextLayoutTest : public ::testing::Test {
 protected:
  FixedMeasurer measurer;
  TextLayout layout{&measurer};
  void SetUp() override { layout.SetWidth(1e9f); }
};

}  // namespace

TEST_F(TextLayoutTest, WrapsAtWordsAndBreaksWordsLongerThanTheLine) {
  struct Case {
    const char* text;
    float width;
    std::vector<std::string> lines;
  } cases[] = {
      {"hello world", 1000, {"hello world"}},
      // "hello " fits 10 chars (70 points); "world" goes to the next line.
      {"hello world", 70, {"hello ", "world"}},
      // A word longer than the line is cut at the last character that fits.
      {"abcdefghijklmnop", 70, {"abcdefghij", "klmnop"}},
      {"ab abcdefghijklmnop", 70, {"ab ", "abcdefghij", "klmnop"}},
      // Line feeds end lines; a final one leaves an empty last line for the caret.
      {"one\ntwo\n", 1000, {"one\n", "two\n", ""}},
      {"", 1000, {""}},
      // Blanks at the end of a line hang past the edge instead of wrapping.
      {"abc          def", 70, {"abc          ", "def"}},
  };
  for (const Case& c : cases) {
    layout.Clear();
    layout.SetWidth(c.width);
    layout.Insert(0, c.text, (int32)strlen(c.text));
    EXPECT_EQ(Lines(layout), c.lines) << c.text << " at " << c.width;
  }
}

TEST_F(TextLayoutTest, ReWrapsWhenTheWidthChangesAndAfterEdits) {
  const char* text = "aaa bbb ccc ddd";
  layout.Insert(0, text, (int32)strlen(text));
  EXPECT_EQ(Lines(layout), (std::vector<std::string>{"aaa bbb ccc ddd"}));
  layout.SetWidth(40);
  EXPECT_EQ(Lines(layout), (std::vector<std::string>{"aaa ", "bbb ", "ccc ", "ddd"}));
  layout.SetWidth(70);
  EXPECT_EQ(Lines(layout), (std::vector<std::string>{"aaa bbb ", "ccc ddd"}));
  // Shortening the second word lets the third move up onto the first line, and lengthening
  // it again pushes the third back down.
  layout.Delete(4, 6);
  EXPECT_EQ(Lines(layout), (std::vector<std::string>{"aaa b ccc ", "ddd"}));
  layout.Insert(4, "bb", 2);
  EXPECT_EQ(Lines(layout), (std::vector<std::string>{"aaa bbb ", "ccc ddd"}));
}

TEST_F(TextLayoutTest, IncrementalEditsMatchAFullLayout) {
  layout.SetWidth(84);
  struct Edit {
    bool insert;
    int32 at, end;
    const char* text;
  } edits[] = {
      {true, 0, 0, "the quick brown fox jumps over the lazy dog\n"},
      {true, 44, 0, "second line that is long enough to wrap twice\n"},
      {true, 10, 0, "XXXXXXXXXXXXXXXXXXXXXXXX"},
      {false, 5, 30, NULL},
      {true, 0, 0, "\n\n"},
      {false, 0, 1, NULL},
      {true, 20, 0, " a b c d e f g "},
  };
  for (const Edit& e : edits) {
    if (e.insert) layout.Insert(e.at, e.text, (int32)strlen(e.text));
    else layout.Delete(e.at, e.end);
    TextLayout fresh(&measurer);
    fresh.SetWidth(84);  // also lays out the empty text
    fresh.Insert(0, layout.Text().data(), layout.Length());
    ASSERT_EQ(Lines(layout), Lines(fresh)) << layout.Text();
    for (int32 i = 0; i < layout.CountLines(); i++)
      EXPECT_EQ(layout.LineAt(i).top, fresh.LineAt(i).top);
  }
}

TEST_F(TextLayoutTest, RunsFollowInsertsAndDeletes) {
  std::vector<TextStyleRun> bold{{0, 1}};
  layout.Insert(0, "plain", 5);
  EXPECT_EQ(Runs(layout), (std::vector<TextStyleRun>{{0, 0}}));
  // Styled insert in the middle splits the run around it.
  layout.Insert(2, "BB", 2, &bold);
  EXPECT_EQ(layout.Text(), "plBBain");
  EXPECT_EQ(Runs(layout), (std::vector<TextStyleRun>{{0, 0}, {2, 1}, {4, 0}}));
  // Without runs, new text takes the style of the byte before it.
  layout.Insert(3, "b", 1);
  EXPECT_EQ(Runs(layout), (std::vector<TextStyleRun>{{0, 0}, {2, 1}, {5, 0}}));
  layout.Insert(5, "p", 1);
  EXPECT_EQ(Runs(layout), (std::vector<TextStyleRun>{{0, 0}, {2, 1}, {6, 0}}));
  EXPECT_EQ(layout.Text(), "plBbBpain");
  // A delete across the run boundary keeps the styles on both sides; one that swallows a
  // whole run merges its neighbours.
  layout.Delete(4, 7);
  EXPECT_EQ(layout.Text(), "plBbin");
  EXPECT_EQ(Runs(layout), (std::vector<TextStyleRun>{{0, 0}, {2, 1}, {4, 0}}));
  layout.Delete(1, 5);
  EXPECT_EQ(layout.Text(), "pn");
  EXPECT_EQ(Runs(layout), (std::vector<TextStyleRun>{{0, 0}}));
  // Several runs relative to the insert.
  std::vector<TextStyleRun> mixed{{0, 1}, {2, 0}, {3, 1}};
  layout.Insert(2, "abcd", 4, &mixed);
  EXPECT_EQ(Runs(layout), (std::vector<TextStyleRun>{{0, 0}, {2, 1}, {4, 0}, {5, 1}}));
  layout.SetStyle(0, 6, 0);
  EXPECT_EQ(Runs(layout), (std::vector<TextStyleRun>{{0, 0}}));
  layout.Delete(0, layout.Length());
  EXPECT_TRUE(Runs(layout).empty());
}

TEST_F(TextLayoutTest, LineHeightIsTheTallestRunOnTheLine) {
  std::vector<TextStyleRun> big{{0, 1}};
  layout.Insert(0, "small\nBIG and small\n", 20);
  layout.SetStyle(6, 9, 1);
  ASSERT_EQ(layout.CountLines(), 3);
  EXPECT_EQ(layout.LineAt(0).height, 12);
  EXPECT_EQ(layout.LineAt(1).height, 17);
  EXPECT_EQ(layout.LineAt(1).ascent, 14);
  EXPECT_EQ(layout.LineAt(2).top, 29);
  EXPECT_EQ(layout.TotalHeight(), 41);
}

TEST_F(TextLayoutTest, OffsetsAndPointsRoundTripAtLineEnds) {
  layout.SetWidth(70);
  const char* text = "hello world\nab\n";
  layout.Insert(0, text, (int32)strlen(text));
  ASSERT_EQ(Lines(layout), (std::vector<std::string>{"hello ", "world\n", "ab\n", ""}));
  struct Case {
    float x, y;
    int32 offset;
  } cases[] = {
      {0, 0, 0},     {10, 5, 1},     {11, 5, 2},  // nearest character edge
      {500, 5, 5},   // past a soft-wrapped line: before its trailing blank
      {500, 15, 11},  // past "world": before its line feed, still on that line
      {500, 30, 14}, {0, 40, 15}, {-5, -5, 0}, {500, 500, 15},
  };
  for (const Case& c : cases) {
    int32 offset = layout.OffsetAt(c.x, c.y);
    EXPECT_EQ(offset, c.offset) << c.x << "," << c.y;
    float x, y, h;
    layout.PointAt(offset, &x, &y, &h);
    if (c.y >= 0 && c.y < layout.TotalHeight()) {
      EXPECT_EQ(layout.LineForY(y), layout.LineForY(c.y)) << "point stays on the clicked line";
    }
  }
  float x, y, h;
  layout.PointAt(12, &x, &y, &h);
  EXPECT_EQ(x, 0);
  EXPECT_EQ(y, 24);
  EXPECT_EQ(h, 12);
  layout.PointAt(14, &x, &y, &h);
  EXPECT_EQ(x, 14);
}

TEST_F(TextLayoutTest, InvalidUtf8IsKeptAndCountsAsOneCharacterPerByte) {
  const char bytes[] = "a\xFF\xC3\xA9\xE2\x82z\xF0\x9F\x98\x80";
  int32 len = (int32)sizeof(bytes) - 1;
  layout.Insert(0, bytes, len);
  EXPECT_EQ(layout.Text(), std::string(bytes, len));
  std::vector<int32> steps;
  for (int32 o = 0; o < len; o = layout.NextChar(o)) steps.push_back(o);
  // a, stray FF, é, the two bytes of a cut sequence one by one, z, the emoji.
  EXPECT_EQ(steps, (std::vector<int32>{0, 1, 2, 4, 5, 6, 7}));
  std::vector<int32> back;
  for (int32 o = len; o > 0;) back.insert(back.begin(), o = layout.PrevChar(o));
  EXPECT_EQ(back, steps);
  std::string shown;
  TextLayout::AppendDisplayText(&shown, bytes, len);
  EXPECT_EQ(shown, "a\xEF\xBF\xBD\xC3\xA9\xEF\xBF\xBD\xEF\xBF\xBDz\xF0\x9F\x98\x80");
  EXPECT_EQ(layout.RangeWidth(0, len), 7 * 7);
}

TEST_F(TextLayoutTest, AppendingLaysOutOnlyTheLastLines) {
  layout.SetWidth(200);
  std::string line = "a chat line of some words\n";
  for (int i = 0; i < 1000; i++) layout.Insert(layout.Length(), line.data(), (int32)line.size());
  int64 before = layout.LinesLaidOut();
  layout.Insert(layout.Length(), line.data(), (int32)line.size());
  EXPECT_LE(layout.LinesLaidOut() - before, 3);
  EXPECT_EQ(layout.CountLines(), 1002);
}

TEST_F(TextLayoutTest, AShortenedWordCutOverLinesMovesBackWhole) {
  layout.SetWidth(84);  // 12 characters
  const char* text = "aa bbbbbbbbbbbbbbbb";
  layout.Insert(0, text, (int32)strlen(text));
  ASSERT_EQ(Lines(layout), (std::vector<std::string>{"aa ", "bbbbbbbbbbbb", "bbbb"}));
  // The edit lies in the word's last line; the shorter word fits on the first line again.
  layout.Delete(15, 19);
  layout.Delete(8, 14);
  EXPECT_EQ(Lines(layout), (std::vector<std::string>{"aa bbbbbb"}));
}
