/*
 * Breaks styled UTF-8 text into lines and maps between byte offsets and points. Text is kept in
 * fText, styles in fRuns and line starts and positions in fLines, all in byte offsets. Insert,
 * Delete and SetStyle save the lines after the edit, update text and runs, then call _Relayout,
 * which wraps again from just before the edit until it meets a saved line. Widths and heights come
 * from the measurer, so it must be ready before the first edit or width change.
 */
#include "platform/interface/TextLayout.h"

#include <string.h>

#include <algorithm>

namespace platform {

namespace {

bool _RunBefore(const TextStyleRun& run, int32 offset) { return run.offset < offset; }

}  // namespace

// The huge width means practically no wrapping until SetWidth is called. One line is present from
// the start because TotalHeight and PointAt read fLines without checking for an empty list.
TextLayout::TextLayout(TextMeasurer* measurer, int32 defaultStyle)
    : fMeasurer(measurer), fWidth(1e9f), fDefaultStyle(defaultStyle), fLinesLaidOut(0) {
  // The owner may not be ready to measure yet: the empty line gets its height from the first
  // SetWidth, SetDefaultStyle or edit.
  fLines.push_back(TextLine{0, 0, 0, 0});
}

// A new width can move every break, so the empty tail makes _Relayout build all lines again.
void TextLayout::SetWidth(float width) {
  if (width < 1) width = 1;
  fWidth = width;
  std::vector<TextLine> none;
  _Relayout(0, none, 0, 0);
}

void TextLayout::SetDefaultStyle(int32 style) {
  fDefaultStyle = style;
  // Text that is not empty has a run at offset 0, so the default style affects the layout only
  // while there is no text.
  if (fText.empty()) {
    std::vector<TextLine> none;
    _Relayout(0, none, 0, 0);
  }
}

void TextLayout::Clear() {
  fText.clear();
  fRuns.clear();
  std::vector<TextLine> none;
  _Relayout(0, none, 0, 0);
}

// Returns the byte length of the valid UTF-8 sequence at s, or 0 if it is malformed or cut off. E2
// 82 AC gives 3, but 0 when only two bytes remain.
int32 TextLayout::SequenceLength(const unsigned char* s, int32 remaining) {
  if (remaining <= 0) return 0;
  unsigned char c = s[0];
  if (c < 0x80) return 1;
  int32 n;
  // Limits for the second byte only. The narrower ones below reject overlong forms, surrogates and
  // values above U+10FFFF.
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (remaining < n) return 0;
  if (s[1] < lo || s[1] > hi) return 0;
  for (int32 i = 2; i < n; i++)
    if (s[i] < 0x80 || s[i] > 0xBF) return 0;
  return n;
}

void TextLayout::AppendDisplayText(std::string* out, const char* text, int32 length) {
  const unsigned char* s = (const unsigned char*)text;
  int32 i = 0;
  while (i < length) {
    int32 n = SequenceLength(s + i, length - i);
    // Each bad byte becomes one replacement character and only that byte is skipped, so valid text
    // after it is still found. The output can be longer than the input, so offsets in it do not
    // match those in the text.
    if (n == 0) {
      out->append("\xEF\xBF\xBD");
      i++;
    } else {
      out->append(text + i, n);
      i += n;
    }
  }
}

int32 TextLayout::NextChar(int32 offset) const {
  int32 len = Length();
  if (offset >= len) return len;
  if (offset < 0) return 0;
  int32 n = SequenceLength((const unsigned char*)fText.data() + offset, len - offset);
  // An invalid byte counts as one character, which keeps loops over the text moving.
  return offset + (n == 0 ? 1 : n);
}

int32 TextLayout::PrevChar(int32 offset) const {
  if (offset <= 0) return 0;
  if (offset > Length()) return Length();
  // A sequence is at most four bytes; take the longest valid one that ends here.
  for (int32 back = 4; back >= 2; back--) {
    int32 start = offset - back;
    if (start < 0) continue;
    // The match must use exactly the bytes up to offset. In a one-byte letter followed by a
    // three-byte character, offset 4 fails with back 4, since the letter has length 1, and
    // succeeds with back 3, giving 1.
    if (SequenceLength((const unsigned char*)fText.data() + start, back) == back) return start;
  }
  return offset - 1;
}

int32 TextLayout::StyleAt(int32 offset) const {
  // Finds the first run beyond offset; the one before it covers offset. With runs at 0 and 5,
  // offset 4 uses the first and offset 5 the second.
  auto it = std::upper_bound(fRuns.begin(), fRuns.end(), offset,
                             [](int32 o, const TextStyleRun& r) { return o < r.offset; });
  if (it == fRuns.begin()) return fRuns.empty() ? fDefaultStyle : fRuns.front().style;
  return (it - 1)->style;
}

int32 TextLayout::RunIndexAt(int32 offset) const {
  auto it = std::upper_bound(fRuns.begin(), fRuns.end(), offset,
                             [](int32 o, const TextStyleRun& r) { return o < r.offset; });
  if (it == fRuns.begin()) return 0;
  return (int32)(it - fRuns.begin()) - 1;
}

// Drops runs in [from, to] that repeat their predecessor's style or share an offset with
// their successor; only the neighbourhood of an edit is looked at, so edits stay local.
static void _MergeRange(std::vector<TextStyleRun>& runs, int32 from, int32 to, int32 length) {
  if (from < 0) from = 0;
  if (to >= (int32)runs.size()) to = (int32)runs.size() - 1;
  int32 i = from;
  while (i <= to && i < (int32)runs.size()) {
    // A run at or past the end of the text covers nothing.
    bool drop = runs[i].offset >= length;
    // Of two runs at one offset the later one wins, as the earlier covers no bytes.
    if (!drop && i + 1 < (int32)runs.size() && runs[i + 1].offset == runs[i].offset) drop = true;
    if (!drop && i > 0 && runs[i - 1].style == runs[i].style) drop = true;
    if (drop) {
      runs.erase(runs.begin() + i);
      to--;
      // Steps back because the previous run now has a new successor and may itself have become
      // redundant.
      if (i > 0) i--;
      continue;
    }
    i++;
  }
}

// Expects the text to be inserted already, while fRuns still has the old offsets. Inserting two
// bytes of style B at 3 into text that is all style A yields A at 0, B at 3 and A again at 5.
void TextLayout::_InsertRuns(int32 offset, int32 length, const std::vector<TextStyleRun>* runs) {
  int32 idx = (int32)(std::lower_bound(fRuns.begin(), fRuns.end(), offset, _RunBefore) -
                      fRuns.begin());
  int32 styleBefore;
  // Without runs of its own, new text takes the style of the character before it, or of the first
  // character when inserted at the start.
  if (idx > 0) styleBefore = fRuns[idx - 1].style;
  else if (!fRuns.empty()) styleBefore = fRuns[0].style;
  else styleBefore = fDefaultStyle;
  bool runAtOffset = idx < (int32)fRuns.size() && fRuns[idx].offset == offset;
  int32 styleAfter = runAtOffset ? fRuns[idx].style : styleBefore;
  for (size_t i = idx; i < fRuns.size(); i++) fRuns[i].offset += length;

  std::vector<TextStyleRun> added;
  if (runs != NULL && !runs->empty()) {
    for (size_t i = 0; i < runs->size(); i++) {
      // The first run is moved to the start of the insertion so that no inserted byte is left
      // without a style.
      int32 rel = i == 0 ? 0 : (*runs)[i].offset;
      if (rel < 0 || rel >= length) continue;
      if (!added.empty() && offset + rel <= added.back().offset) continue;
      added.push_back(TextStyleRun{offset + rel, (*runs)[i].style});
    }
  } else {
    added.push_back(TextStyleRun{offset, styleBefore});
  }
  int32 newLength = Length();
  // An insertion inside a run must restart the old style behind it. If a run began at offset, the
  // shifted run already does this.
  if (!runAtOffset && offset + length < newLength)
    added.push_back(TextStyleRun{offset + length, styleAfter});
  fRuns.insert(fRuns.begin() + idx, added.begin(), added.end());
  _MergeRange(fRuns, idx - 1, idx + (int32)added.size() + 1, newLength);
}

// Removes the runs starting in [start, end) and returns the index where they were. The style at
// end is read first, because the run that supplies it may be among those removed; a run starting
// exactly at end stays.
int32 TextLayout::_EraseRuns(int32 start, int32 end, int32* styleAtEnd, bool* runAtEnd) {
  *styleAtEnd = StyleAt(end);
  auto first = std::lower_bound(fRuns.begin(), fRuns.end(), start, _RunBefore);
  auto last = std::lower_bound(first, fRuns.end(), end, _RunBefore);
  *runAtEnd = last != fRuns.end() && last->offset == end;
  int32 idx = (int32)(first - fRuns.begin());
  fRuns.erase(first, last);
  return idx;
}

// With runs A at 0, B at 3 and A at 8 in ten bytes, deleting 2 to 5 removes the run at 3, moves
// the one at 8 to 5 and restarts B at 2.
void TextLayout::_DeleteRuns(int32 start, int32 end) {
  int32 styleAtEnd;
  bool runAtEnd;
  int32 idx = _EraseRuns(start, end, &styleAtEnd, &runAtEnd);
  for (size_t i = idx; i < fRuns.size(); i++) fRuns[i].offset -= end - start;
  int32 newLength = Length() - (end - start);  // the text is cut after the runs
  if (!runAtEnd && start < newLength)
    fRuns.insert(fRuns.begin() + idx, TextStyleRun{start, styleAtEnd});
  if (newLength == 0) fRuns.clear();
  _MergeRange(fRuns, idx - 1, idx + 1, newLength);
}

void TextLayout::Insert(int32 offset, const char* text, int32 length,
                        const std::vector<TextStyleRun>* runs) {
  if (text == NULL || length <= 0) return;
  if (offset < 0) offset = 0;
  if (offset > Length()) offset = Length();
  int32 line = LineForOffset(offset);
  // The tail and the first line to redo are taken before the edit, while fLines still matches the
  // text.
  std::vector<TextLine> tail(fLines.begin() + line + 1, fLines.end());
  int32 first = _FirstAffectedLine(line);
  fText.insert((size_t)offset, text, (size_t)length);
  _InsertRuns(offset, length, runs);
  _Relayout(first, tail, length, offset + length);
}

void TextLayout::Delete(int32 start, int32 end) {
  if (start < 0) start = 0;
  if (end > Length()) end = Length();
  if (start >= end) return;
  int32 lineA = LineForOffset(start);
  int32 lineB = LineForOffset(end);
  std::vector<TextLine> tail(fLines.begin() + lineB + 1, fLines.end());
  int32 first = _FirstAffectedLine(lineA);
  // Runs go first here, the reverse of Insert, because _DeleteRuns works out the new length from
  // the uncut text.
  _DeleteRuns(start, end);
  fText.erase((size_t)start, (size_t)(end - start));
  _Relayout(first, tail, start - end, start);
}

void TextLayout::SetStyle(int32 start, int32 end, int32 style) {
  if (start < 0) start = 0;
  if (end > Length()) end = Length();
  if (start >= end) return;
  int32 styleAtEnd;
  bool runAtEnd;
  int32 idx = _EraseRuns(start, end, &styleAtEnd, &runAtEnd);
  std::vector<TextStyleRun> added{TextStyleRun{start, style}};
  // Restores the old style behind the range: styling 3 to 6 as B in text of style A gives A at 0,
  // B at 3 and A at 6.
  if (!runAtEnd && end < Length()) added.push_back(TextStyleRun{end, styleAtEnd});
  fRuns.insert(fRuns.begin() + idx, added.begin(), added.end());
  _MergeRange(fRuns, idx - 1, idx + 2, Length());
  int32 lineA = LineForOffset(start);
  int32 lineB = LineForOffset(end);
  std::vector<TextLine> tail(fLines.begin() + lineB + 1, fLines.end());
  // The offsets do not move, hence the delta of 0, but a style can change widths and heights, so
  // the lines are wrapped again.
  _Relayout(_FirstAffectedLine(lineA), tail, 0, end);
}

int32 TextLayout::_FirstAffectedLine(int32 line) const {
  // A word cut over several lines moves as a whole when it changes, so re-wrapping starts
  // at the line where it begins, and one line before that: the word may now fit there.
  while (line > 0) {
    // Must run before the text is edited, since line starts index into it. A line after the first
    // starts past at least one byte, so the index is not negative.
    char before = fText[fLines[line].start - 1];
    if (before == ' ' || before == '\n') break;
    line--;
  }
  return std::max(0, line - 1);
}

int32 TextLayout::LineEnd(int32 index) const {
  if (index + 1 < (int32)fLines.size()) return fLines[index + 1].start;
  return Length();
}

int32 TextLayout::LineForOffset(int32 offset) const {
  // An offset on a line boundary belongs to the later line.
  auto it = std::upper_bound(fLines.begin(), fLines.end(), offset,
                             [](int32 o, const TextLine& l) { return o < l.start; });
  if (it == fLines.begin()) return 0;
  return (int32)(it - fLines.begin()) - 1;
}

int32 TextLayout::LineForY(float y) const {
  auto it = std::upper_bound(fLines.begin(), fLines.end(), y,
                             [](float v, const TextLine& l) { return v < l.top; });
  if (it == fLines.begin()) return 0;
  return (int32)(it - fLines.begin()) - 1;
}

float TextLayout::TotalHeight() const {
  const TextLine& last = fLines.back();
  return last.top + last.height;
}

// Adds up the widths run by run, since each piece is measured in a single style. Line feeds at the
// end of a piece add no width, and bad bytes are measured as the replacement character that stands
// for them.
float TextLayout::RangeWidth(int32 start, int32 end) const {
  if (start < 0) start = 0;
  if (end > Length()) end = Length();
  float width = 0;
  std::string piece;
  while (start < end) {
    int32 run = RunIndexAt(start);
    int32 runEnd = run + 1 < (int32)fRuns.size() ? fRuns[run + 1].offset : Length();
    int32 stop = std::min(end, runEnd);
    if (stop <= start) stop = end;
    int32 bytes = stop - start;
    while (bytes > 0 && fText[start + bytes - 1] == '\n') bytes--;
    if (bytes > 0) {
      piece.clear();
      AppendDisplayText(&piece, fText.data() + start, bytes);
      width += fMeasurer->MeasureWidth(StyleAt(start), piece.data(), (int32)piece.size());
    }
    start = stop;
  }
  return width;
}

void TextLayout::_LineMetrics(int32 start, int32 end, float* ascent, float* descent) const {
  float a = 0, d = 0;
  // An empty line at the end of the text takes the style of the character before it, so it keeps
  // that height.
  int32 style = start < Length() ? StyleAt(start) : (start > 0 ? StyleAt(start - 1) : fDefaultStyle);
  if (fText.empty()) style = fDefaultStyle;
  fMeasurer->MeasureHeight(style, &a, &d);
  for (int32 run = RunIndexAt(start) + 1; run < (int32)fRuns.size() && fRuns[run].offset < end;
       run++) {
    float ra = 0, rd = 0;
    fMeasurer->MeasureHeight(fRuns[run].style, &ra, &rd);
    a = std::max(a, ra);
    d = std::max(d, rd);
  }
  *ascent = a;
  *descent = d;
}

// Binary search over the character ends, relying on the width not shrinking as text is added. If
// five of eight characters fit, it tries four, six and five, and returns start + 5.
int32 TextLayout::_FitChars(int32 start, int32 end, float width) const {
  std::vector<int32> stops;
  for (int32 o = NextChar(start); o <= end && o > start; o = NextChar(o)) {
    stops.push_back(o);
    if (o == end) break;
  }
  if (stops.empty()) return end;
  int32 lo = 0, hi = (int32)stops.size() - 1, best = 0;
  while (lo <= hi) {
    int32 mid = (lo + hi) / 2;
    if (RangeWidth(start, stops[mid]) <= width) {
      best = mid;
      lo = mid + 1;
    } else {
      hi = mid - 1;
    }
  }
  return stops[best];  // at least one character, so every line makes progress
}

TextLine TextLayout::_LayoutLine(int32 start, int32* endOut) const {
  int32 len = Length();
  const char* text = fText.data();
  int32 para = start;
  while (para < len && text[para] != '\n') para++;
  // The line feed belongs to the line it ends, so the next line starts after it.
  int32 hardEnd = para < len ? para + 1 : len;
  int32 end = hardEnd;
  if (start < len && RangeWidth(start, para) > fWidth) {
    int32 pos = start;
    float x = 0;
    int32 lastBreak = -1;
    while (pos < para) {
      int32 wordEnd = pos;
      while (wordEnd < para && text[wordEnd] != ' ') wordEnd++;
      int32 spaceEnd = wordEnd;
      while (spaceEnd < para && text[spaceEnd] == ' ') spaceEnd++;
      float wordWidth = RangeWidth(pos, wordEnd);
      // The blanks after a word are not tested, so they may hang over the edge. At width 50 and 10
      // per character, "hello big" breaks after the first blank: "hello" just fits, and "big"
      // would need 90.
      if (x + wordWidth > fWidth) {
        // Breaks after the last blanks if a word was already placed; otherwise the first word is
        // too wide by itself and is cut between characters.
        if (lastBreak > start) end = lastBreak;
        else end = _FitChars(pos, wordEnd, fWidth - x);
        break;
      }
      x += wordWidth + RangeWidth(wordEnd, spaceEnd);
      pos = spaceEnd;
      lastBreak = spaceEnd;
    }
  }
  TextLine line;
  line.start = start;
  line.top = 0;
  float ascent, descent;
  _LineMetrics(start, end, &ascent, &descent);
  line.ascent = ascent;
  line.height = ascent + descent;
  *endOut = end;
  return line;
}

// Rebuilds lines from firstLine on. tail holds the old lines behind the edit, tailDelta converts
// their starts to new offsets, and resyncFrom is the end of the changed range.
void TextLayout::_Relayout(int32 firstLine, std::vector<TextLine>& tail, int32 tailDelta,
                           int32 resyncFrom) {
  for (TextLine& line : tail) line.start += tailDelta;
  int32 pos = 0;
  float top = 0;
  if (firstLine < (int32)fLines.size()) {
    pos = fLines[firstLine].start;
    top = fLines[firstLine].top;
    fLines.resize(firstLine);
  } else {
    fLines.clear();
  }
  int32 len = Length();
  size_t next = 0;
  for (;;) {
    if (pos >= len) {
      // Empty text and text ending in a line feed get a final empty line, so the caret has a place
      // to go.
      if (len == 0 || fText[len - 1] == '\n' || fLines.empty()) {
        int32 unused;
        TextLine line = _LayoutLine(len, &unused);
        line.top = top;
        fLines.push_back(line);
        fLinesLaidOut++;
      }
      break;
    }
    int32 end;
    TextLine line = _LayoutLine(pos, &end);
    line.top = top;
    fLines.push_back(line);
    fLinesLaidOut++;
    top += line.height;
    pos = end;
    while (next < tail.size() && tail[next].start < pos) next++;
    // How a line wraps depends only on the text from its start, so once a new line would start
    // where an old one does, beyond the edit, the remaining old lines are still right. Only their
    // tops move: if the old top was 60 and it is now 75, each gets 15 added.
    if (next < tail.size() && tail[next].start == pos && pos > resyncFrom) {
      float shift = top - tail[next].top;
      for (size_t i = next; i < tail.size(); i++) {
        tail[i].top += shift;
        fLines.push_back(tail[i]);
      }
      break;
    }
  }
}

int32 TextLayout::OffsetAt(float x, float y) const {
  int32 line = LineForY(y);
  if (y < 0) return 0;
  if (y >= TotalHeight()) return Length();
  int32 start = fLines[line].start;
  int32 end = LineEnd(line);
  int32 last = end;
  // The end of a wrapped line is already the start of the next one, so the furthest result here is
  // before its last character, usually a blank or line feed.
  if (line + 1 < (int32)fLines.size() && end > start) last = PrevChar(end);
  float left = 0;
  for (int32 o = start; o < last;) {
    int32 n = NextChar(o);
    float w = RangeWidth(o, n);
    // The nearer side of the character wins: for one from 20 to 30, x 24 gives its own offset and
    // x 26 the next.
    if (x < left + w / 2) return o;
    left += w;
    o = n;
  }
  return last;
}

void TextLayout::PointAt(int32 offset, float* x, float* y, float* height) const {
  if (offset < 0) offset = 0;
  if (offset > Length()) offset = Length();
  // At a wrap the offset resolves to the later line, so x is 0 there. Null result pointers are
  // skipped.
  int32 line = LineForOffset(offset);
  const TextLine& l = fLines[line];
  if (x) *x = RangeWidth(l.start, offset);
  if (y) *y = l.top;
  if (height) *height = l.height;
}

}  // namespace platform
