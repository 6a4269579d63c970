// TextLayout: the text, style runs and wrapped lines behind BTextView, kept apart from the view
// so that the model can be exercised without a window.
//
// Offsets are bytes. Bytes that are not valid UTF-8 stay in the text as they are; each one
// counts as one character and is measured and drawn as U+FFFD. Lines are laid out
// incrementally: an edit re-wraps from the line before it until the new line breaks meet the
// old ones again, so appending at the end costs the same however long the text already is.
#ifndef PLATFORM_INTERFACE_TEXTLAYOUT_H
#define PLATFORM_INTERFACE_TEXTLAYOUT_H

#include <string>
#include <vector>

#include "platform/support/SupportDefs.h"

namespace platform {

// Measures text in one of the owner's styles (a style is an index the owner hands out).
class TextMeasurer {
 public:
  virtual ~TextMeasurer() {}
  // Advance of `length` bytes of valid UTF-8 with no line breaks.
  virtual float MeasureWidth(int32 style, const char* text, int32 length) = 0;
  // Ascent and descent (leading included) of the style's font.
  virtual void MeasureHeight(int32 style, float* ascent, float* descent) = 0;
};

struct TextStyleRun {
  int32 offset;  // first byte the style applies to
  int32 style;
};

struct TextLine {
  int32 start;   // first byte
  float top;     // from the top of the text
  float height;
  float ascent;  // baseline below top
};

class TextLayout {
 public:
  explicit TextLayout(TextMeasurer* measurer, int32 defaultStyle = 0);

  const std::string& Text() const { return fText; }
  int32 Length() const { return (int32)fText.size(); }

  // Wrapping width; B_INFINITY-like huge values disable wrapping. Re-wraps everything.
  void SetWidth(float width);
  float Width() const { return fWidth; }
  // The style used where nothing else applies (empty text, inserts without runs at 0).
  void SetDefaultStyle(int32 style);
  int32 DefaultStyle() const { return fDefaultStyle; }

  // Inserts `length` bytes at `offset` (clamped). `runs` (offsets relative to the insert,
  // sorted) style the new bytes; without runs they take the style of the byte before.
  void Insert(int32 offset, const char* text, int32 length,
              const std::vector<TextStyleRun>* runs = NULL);
  // Removes [start, end) (clamped).
  void Delete(int32 start, int32 end);
  // Gives [start, end) one style and re-lays out the affected lines.
  void SetStyle(int32 start, int32 end, int32 style);
  // Drops all text and runs.
  void Clear();

  int32 StyleAt(int32 offset) const;
  const std::vector<TextStyleRun>& Runs() const { return fRuns; }
  // Index of the run holding `offset` (the last run for offsets at the end).
  int32 RunIndexAt(int32 offset) const;

  int32 CountLines() const { return (int32)fLines.size(); }
  const TextLine& LineAt(int32 index) const { return fLines[index]; }
  // End (exclusive) of line `index`: the next line's start, or the text length.
  int32 LineEnd(int32 index) const;
  int32 LineForOffset(int32 offset) const;
  // The line at `y` (clamped to the first and last line).
  int32 LineForY(float y) const;
  float TotalHeight() const;

  // Character offset nearest to (x, y), both relative to the text's top left.
  int32 OffsetAt(float x, float y) const;
  // Left edge of the character at `offset`, the top of its line and the line's height.
  void PointAt(int32 offset, float* x, float* y, float* height) const;

  // Character steps: a valid UTF-8 sequence or one stray byte.
  int32 NextChar(int32 offset) const;
  int32 PrevChar(int32 offset) const;
  // Bytes of the valid UTF-8 sequence at `text`, or 0 for a byte that starts none.
  static int32 SequenceLength(const unsigned char* text, int32 remaining);
  // Appends [text, text + length) with every stray byte replaced by U+FFFD.
  static void AppendDisplayText(std::string* out, const char* text, int32 length);

  // Width of [start, end) as drawn; a line feed counts zero.
  float RangeWidth(int32 start, int32 end) const;

  // Counts lines laid out since construction; benchmarks read it.
  int64 LinesLaidOut() const { return fLinesLaidOut; }

 private:
  void _InsertRuns(int32 offset, int32 length, const std::vector<TextStyleRun>* runs);
  void _DeleteRuns(int32 start, int32 end);
  // Removes the runs that start in [start, end); returns where they were, with the style in
  // force at `end` and whether a run started exactly there.
  int32 _EraseRuns(int32 start, int32 end, int32* styleAtEnd, bool* runAtEnd);
  void _MergeRuns();
  // Re-wraps from line `firstLine` on. The old lines after the edit (`oldTail`, shifted by
  // `tailDelta` here) are reused from the first one whose start a new break meets after
  // `resyncFrom`.
  void _Relayout(int32 firstLine, std::vector<TextLine>& oldTail, int32 tailDelta,
                 int32 resyncFrom);
  // The first line an edit in line `line` can change (called before the text changes).
  int32 _FirstAffectedLine(int32 line) const;
  TextLine _LayoutLine(int32 start, int32* end) const;
  void _LineMetrics(int32 start, int32 end, float* ascent, float* descent) const;
  int32 _FitChars(int32 start, int32 end, float width) const;

  TextMeasurer* fMeasurer;
  std::string fText;
  std::vector<TextStyleRun> fRuns;  // sorted, first at 0 when the text is not empty
  std::vector<TextLine> fLines;     // never empty
  float fWidth;
  int32 fDefaultStyle;
  int64 fLinesLaidOut;
};

}  // namespace platform

#endif
