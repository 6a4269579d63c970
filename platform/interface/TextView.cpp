/*
 * Turns keys, mouse events, clipboard commands and direct calls into edits of a styled text, and
 * paints the result. fLayout holds the bytes, the style runs and the wrapped lines. It knows a
 * style only as an index into fStyles, and calls back through MeasureWidth and MeasureHeight to
 * size it. The selection is the pair fAnchor and fCaret, which InsertText and DeleteText move
 * along with the text. Those two neither repaint nor touch the scroll bars, so their callers
 * finish with _Changed. Layout positions are relative to the top left of fTextRect, which is added
 * or subtracted wherever view coordinates come in or go out.
 */
#include "platform/interface/TextView.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <new>
#include <string>

#include "platform/app/AppDefs.h"
#include "platform/app/Clipboard.h"
#include "platform/app/Message.h"
#include "platform/interface/ScrollBar.h"
#include "platform/interface/Window.h"
#include "platform/support/TypeConstants.h"

namespace {

const rgb_color _kBlack = {0, 0, 0, 255};
const rgb_color _kSelection = {178, 178, 178, 255};
const rgb_color _kInactiveSelection = {216, 216, 216, 255};

// Copies only the attributes named in mode, so the target keeps the rest. The full mask assigns
// the whole font instead, which also carries over attributes that the single tests below do not
// handle.
void _ApplyFont(BFont* target, const BFont& source, uint32 mode) {
  if ((mode & B_FONT_ALL) == B_FONT_ALL) {
    *target = source;
    return;
  }
  if (mode & B_FONT_FAMILY_AND_STYLE) {
    font_family family;
    font_style style;
    source.GetFamilyAndStyle(&family, &style);
    target->SetFamilyAndStyle(family, style);
  }
  if (mode & B_FONT_SIZE) target->SetSize(source.Size());
  if (mode & B_FONT_FACE) target->SetFace(source.Face());
}

bool _SameColor(rgb_color a, rgb_color b) {
  return a.red == b.red && a.green == b.green && a.blue == b.blue && a.alpha == b.alpha;
}

// Bytes from 0x80 up count as word bytes, so a byte-wise search never stops inside a multi-byte
// UTF-8 character: both bytes of C3 A9 pass. The price is that non-ASCII punctuation also counts
// as part of a word. The test comes first, so isalnum only sees ASCII values.
bool _IsWordByte(unsigned char c) { return c >= 0x80 || isalnum(c) || c == '_'; }

}  // namespace

// The view hands itself to fLayout as the measurer. Measuring indexes fStyles without a check, so
// _Init has to register a style before it asks for any layout.
BTextView::BTextView(BRect frame, const char* name, BRect textRect, uint32 resizingMode,
                     uint32 flags)
    : BView(frame, name, resizingMode, flags), fLayout(this) {
  _Init(textRect, NULL, NULL);
}

BTextView::BTextView(BRect frame, const char* name, BRect textRect, const BFont* initialFont,
                     const rgb_color* initialColor, uint32 resizingMode, uint32 flags)
    : BView(frame, name, resizingMode, flags), fLayout(this) {
  _Init(textRect, initialFont, initialColor);
}

BTextView::~BTextView() {}

// The order at the end matters: the first style must be in fStyles before SetDefaultStyle and
// SetWidth, because SetWidth wraps the text again and measures through this view.
void BTextView::_Init(BRect textRect, const BFont* font, const rgb_color* color) {
  fTextRect = textRect;
  fAnchor = fCaret = 0;
  // A negative value means that no column is remembered, and the next vertical move takes the
  // caret's own x.
  fGoalX = -1;
  fStylable = false;
  fEditable = true;
  fSelectable = true;
  fWordWrap = true;
  fTracking = false;
  fTypingPending = false;
  fActive = true;
  fMaxBytes = INT32_MAX;
  BFont initial = font ? *font : *be_plain_font;
  // The base class is called by name because the SetFont of this class reads fStyles[fTypingStyle]
  // while the text is empty, and fStyles has no entry yet.
  if (font == NULL) BView::SetFont(&initial);
  fTypingStyle = _StyleIndex(initial, color ? *color : _kBlack);
  fLayout.SetDefaultStyle(fTypingStyle);
  fLayout.SetWidth(fTextRect.Width());
}

// --- Measuring ---------------------------------------------------------------------------------

float BTextView::MeasureWidth(int32 style, const char* text, int32 length) {
  return fStyles[style].font.StringWidth(text, length);
}

// Both values are rounded up to whole units, and the leading goes below the baseline. An ascent of
// 9.3, a descent of 2.4 and a leading of 0.5 give 10 and 3.
void BTextView::MeasureHeight(int32 style, float* ascent, float* descent) {
  font_height h;
  fStyles[style].font.GetHeight(&h);
  *ascent = ceilf(h.ascent);
  *descent = ceilf(h.descent + h.leading);
}

// Returns the index of an equal style or appends a new one. Entries are not removed or reordered,
// so the indexes kept in the layout's runs stay valid. Appending can move the array, so a
// reference into fStyles must not be held across this call.
int32 BTextView::_StyleIndex(const BFont& font, rgb_color color) {
  // Chat text uses a handful of styles; the most recent ones are the likeliest matches.
  for (int32 i = (int32)fStyles.size() - 1; i >= 0; i--)
    if (fStyles[i].font == font && _SameColor(fStyles[i].color, color)) return i;
  fStyles.push_back(Style{font, color});
  return (int32)fStyles.size() - 1;
}

// Translates public runs into layout runs. The loop stops at the first run at or past length, so
// the input must be sorted by offset: with length 10, runs at 0, 4 and 12 yield those at 0 and 4.
// A negative offset becomes 0. An empty result tells InsertText that the caller gave no usable
// style.
std::vector<platform::TextStyleRun> BTextView::_Runs(const text_run_array* runs, int32 length) {
  std::vector<platform::TextStyleRun> out;
  if (runs == NULL || runs->count <= 0) return out;
  for (int32 i = 0; i < runs->count; i++) {
    const text_run& run = runs->runs[i];
    if (run.offset >= length) break;
    out.push_back(platform::TextStyleRun{std::max<int32>(0, run.offset),
                                         _StyleIndex(run.font, run.color)});
    if (!fStylable) break;  // one style for the whole text
  }
  return out;
}

// --- Text ------------------------------------------------------------------------------------

void BTextView::SetText(const char* text, const text_run_array* runs) {
  SetText(text, text ? (int32)strlen(text) : 0, runs);
}

// Replaces everything through DeleteText and InsertText, so there is one repaint at the end rather
// than one for each step. Without runs the new text takes the typing style, as it goes into an
// empty layout. A null or empty text just clears.
void BTextView::SetText(const char* text, int32 length, const text_run_array* runs) {
  if (fLayout.Length() > 0) DeleteText(0, fLayout.Length());
  if (text != NULL && length > 0) InsertText(text, length, 0, runs);
  fAnchor = fCaret = 0;
  _Changed(0);
}

void BTextView::Insert(const char* text, const text_run_array* runs) {
  Insert(text, text ? (int32)strlen(text) : 0, runs);
}

// Inserts in front of the selection without replacing it. The selected bytes stay selected and
// move along: with 2 to 5 selected, inserting 3 bytes leaves 5 to 8 selected.
void BTextView::Insert(const char* text, int32 length, const text_run_array* runs) {
  int32 start, end;
  GetSelection(&start, &end);
  Insert(start, text, length, runs);
}

void BTextView::Insert(int32 offset, const char* text, int32 length,
                       const text_run_array* runs) {
  if (text == NULL || length <= 0) return;
  offset = std::max<int32>(0, std::min(offset, fLayout.Length()));
  float fromY = 0;
  fLayout.PointAt(offset, NULL, &fromY, NULL);
  int32 line = fLayout.LineForOffset(offset);
  // Repainting starts one line above the edit, since a change at the start of a line can alter
  // where the line before it breaks. The position is read before the insert, while the old lines
  // are still there.
  if (line > 0) fromY = fLayout.LineAt(line - 1).top;
  InsertText(text, length, offset, runs);
  _Changed(fromY);
}

// Changes the text and the selection only; repainting is left to the caller. The length is cut to
// the room left under fMaxBytes: with a limit of 10 and 8 bytes held, 5 new bytes become 2, and a
// full text takes nothing.
void BTextView::InsertText(const char* text, int32 length, int32 offset,
                           const text_run_array* runs) {
  length = std::min(length, fMaxBytes - fLayout.Length());
  if (length <= 0) return;
  offset = std::max<int32>(0, std::min(offset, fLayout.Length()));
  std::vector<platform::TextStyleRun> styled = _Runs(runs, length);
  // The typing style is used in two cases: the text is empty, so there is no neighbour to copy
  // from, or a style is pending and the insert happens at a bare caret. Otherwise the layout
  // continues the style of the byte before. This has to be tested before the caret is shifted
  // below.
  if (styled.empty() && (fLayout.Length() == 0 ||
                         (fTypingPending && offset == fCaret && fCaret == fAnchor)))
    styled.push_back(platform::TextStyleRun{0, fTypingStyle});
  fLayout.Insert(offset, text, length, styled.empty() ? NULL : &styled);
  // An end of the selection that lies exactly at the insert moves too, which puts a caret there
  // behind the new text.
  if (fAnchor >= offset) fAnchor += length;
  if (fCaret >= offset) fCaret += length;
}

void BTextView::Delete() {
  int32 start, end;
  GetSelection(&start, &end);
  Delete(start, end);
}

// The range is clamped and an empty or reversed one does nothing. As with inserting, the repaint
// starts at the line before, whose top is read before the lines change.
void BTextView::Delete(int32 start, int32 end) {
  start = std::max<int32>(0, start);
  end = std::min(end, fLayout.Length());
  if (start >= end) return;
  int32 line = fLayout.LineForOffset(start);
  float fromY = fLayout.LineAt(std::max<int32>(0, line - 1)).top;
  DeleteText(start, end);
  _Changed(fromY);
}

void BTextView::DeleteText(int32 from, int32 to) {
  from = std::max<int32>(0, from);
  to = std::min(to, fLayout.Length());
  if (from >= to) return;
  fLayout.Delete(from, to);
  // Offsets behind the removed range move back by its size, those inside it fall to its start, and
  // earlier ones stay. Removing 3 to 7 maps 9 to 5, 5 to 3 and 2 to 2.
  auto shift = [from, to](int32 o) { return o >= to ? o - (to - from) : (o > from ? from : o); };
  fAnchor = shift(fAnchor);
  fCaret = shift(fCaret);
}

// The pointer refers to the layout's own string, so an edit can invalidate it. The text may
// contain zero bytes; TextLength gives the real size.
const char* BTextView::Text() const { return fLayout.Text().c_str(); }

int32 BTextView::TextLength() const { return fLayout.Length(); }

// The buffer needs room for length bytes plus the terminator. A range past the end is shortened:
// from a text of 5 bytes, offset 3 and length 10 copy 2 bytes, and an offset beyond the end gives
// an empty string.
void BTextView::GetText(int32 offset, int32 length, char* buffer) const {
  if (buffer == NULL) return;
  offset = std::max<int32>(0, std::min(offset, fLayout.Length()));
  length = std::max<int32>(0, std::min(length, fLayout.Length() - offset));
  memcpy(buffer, fLayout.Text().data() + offset, length);
  buffer[length] = '\0';
}

// Returns 0 outside the text, which a caller cannot tell from a stored zero byte.
uint8 BTextView::ByteAt(int32 offset) const {
  if (offset < 0 || offset >= fLayout.Length()) return 0;
  return (uint8)fLayout.Text()[offset];
}

// --- Styles ----------------------------------------------------------------------------------

void BTextView::SetFont(const BFont* font, uint32 mask) {
  BView::SetFont(font, mask);
  // Text that is already there keeps the fonts of its runs. Only an empty view takes the font as
  // its typing and default style, keeping the color.
  if (fLayout.Length() == 0 && font != NULL) {
    BFont f = fStyles[fTypingStyle].font;
    _ApplyFont(&f, *font, mask);
    fTypingStyle = _StyleIndex(f, fStyles[fTypingStyle].color);
    fLayout.SetDefaultStyle(fTypingStyle);
    _Changed(0);
  }
}

// Changes the selection, or the whole text when the view is not stylable, and also the style for
// text typed next.
void BTextView::SetFontAndColor(const BFont* font, uint32 mode, const rgb_color* color) {
  int32 start, end;
  GetSelection(&start, &end);
  if (!fStylable) {
    start = 0;
    end = fLayout.Length();
  }
  Style typing = fStyles[fTypingStyle];
  if (font) _ApplyFont(&typing.font, *font, mode);
  if (color) typing.color = *color;
  fTypingStyle = _StyleIndex(typing.font, typing.color);
  // With a bare caret there are no bytes to restyle, so the choice is held as pending until text
  // is inserted there or the selection moves.
  fTypingPending = start == end;
  if (fLayout.Length() == 0 || !fStylable) fLayout.SetDefaultStyle(fTypingStyle);
  SetFontAndColor(start, end, font, mode, color);
}

void BTextView::SetFontAndColor(int32 start, int32 end, const BFont* font, uint32 mode,
                                const rgb_color* color) {
  start = std::max<int32>(0, start);
  end = std::min(end, fLayout.Length());
  if (start >= end) {
    _Changed(0);
    return;
  }
  // Each existing run keeps what the call does not change.
  std::vector<platform::TextStyleRun> runs = fLayout.Runs();
  // The new styles are collected first and applied afterwards, because SetStyle changes the runs
  // this loop walks. With runs at 0 and 4, restyling 2 to 6 collects pieces at 2 and 4, which are
  // then applied to 2 to 4 and 4 to 6.
  std::vector<std::pair<int32, int32>> pieces;  // (start, new style)
  for (int32 o = start; o < end;) {
    int32 run = fLayout.RunIndexAt(o);
    int32 runEnd = run + 1 < (int32)runs.size() ? runs[run + 1].offset : fLayout.Length();
    // This is a copy, since it is modified here and _StyleIndex may move the array it came from.
    Style s = fStyles[fLayout.StyleAt(o)];
    if (font) _ApplyFont(&s.font, *font, mode);
    if (color) s.color = *color;
    pieces.push_back({o, _StyleIndex(s.font, s.color)});
    o = std::min(runEnd, end);
  }
  for (size_t i = 0; i < pieces.size(); i++) {
    int32 pieceEnd = i + 1 < pieces.size() ? pieces[i + 1].first : end;
    fLayout.SetStyle(pieces[i].first, pieceEnd, pieces[i].second);
  }
  _Changed(0);
}

// Reports the style at the start of the selection and whether the rest matches it. A bare caret
// reports the typing style, and both answers are then "same", as the loop does not run.
void BTextView::GetFontAndColor(BFont* font, uint32* sameProperties, rgb_color* color,
                                bool* sameColor) const {
  int32 start, end;
  GetSelection(&start, &end);
  int32 style = start == end ? fTypingStyle : fLayout.StyleAt(start);
  if (font) *font = fStyles[style].font;
  if (color) *color = fStyles[style].color;
  bool fontSame = true, colorSame = true;
  for (int32 o = start; o < end;) {
    int32 run = fLayout.RunIndexAt(o);
    const Style& s = fStyles[fLayout.Runs()[run].style];
    if (s.font != fStyles[style].font) fontSame = false;
    if (!_SameColor(s.color, fStyles[style].color)) colorSame = false;
    o = run + 1 < (int32)fLayout.Runs().size() ? fLayout.Runs()[run + 1].offset : end;
  }
  // The answer is all or nothing: a difference in size alone already yields 0.
  if (sameProperties) *sameProperties = fontSame ? B_FONT_ALL : 0;
  if (sameColor) *sameColor = colorSame;
}

void BTextView::GetFontAndColor(int32 offset, BFont* font, rgb_color* color) const {
  int32 style = fLayout.Length() == 0 ? fTypingStyle : fLayout.StyleAt(offset);
  if (font) *font = fStyles[style].font;
  if (color) *color = fStyles[style].color;
}

// Returns one raw block with room for count runs, the first of them inside the struct itself, so 3
// runs need the struct plus 2 more. A count below 1 is raised to 1. Free the result with
// FreeRunArray, not with plain delete. On failure it returns NULL and leaves size untouched.
text_run_array* BTextView::AllocRunArray(int32 count, int32* size) {
  if (count < 1) count = 1;
  text_run_array* array = new (std::nothrow) text_run_array;
  if (array == NULL) return NULL;
  // The array is over-allocated: runs[] holds `count` entries.
  size_t bytes = sizeof(text_run_array) + (count - 1) * sizeof(text_run);
  delete array;
  void* memory = ::operator new(bytes, std::nothrow);
  if (memory == NULL) return NULL;
  array = static_cast<text_run_array*>(memory);
  array->count = count;
  // The block is raw memory, so each run is constructed in place; RunArray later assigns to these
  // fonts, which needs live objects.
  for (int32 i = 0; i < count; i++) new (&array->runs[i]) text_run{0, *be_plain_font, _kBlack};
  if (size) *size = (int32)bytes;
  return array;
}

void BTextView::FreeRunArray(text_run_array* array) {
  if (array == NULL) return;
  // The destructors are run by hand, count times, so count must still be the number that was
  // allocated.
  for (int32 i = 0; i < array->count; i++) array->runs[i].~text_run();
  ::operator delete(array);
}

// Describes the range with offsets relative to start, as InsertText expects them. With runs at 0
// and 6, the range 4 to 9 gives runs at 0 and 2. An empty range still gives one run, holding the
// typing style. The caller owns the array.
text_run_array* BTextView::RunArray(int32 start, int32 end, int32* size) const {
  start = std::max<int32>(0, start);
  end = std::min(end, fLayout.Length());
  std::vector<std::pair<int32, int32>> pieces;
  for (int32 o = start; o < end;) {
    int32 run = fLayout.RunIndexAt(o);
    pieces.push_back({o - start, fLayout.Runs()[run].style});
    o = run + 1 < (int32)fLayout.Runs().size() ? fLayout.Runs()[run + 1].offset : end;
  }
  if (pieces.empty()) pieces.push_back({0, fTypingStyle});
  text_run_array* array = AllocRunArray((int32)pieces.size(), size);
  if (array == NULL) return NULL;
  for (size_t i = 0; i < pieces.size(); i++) {
    array->runs[i].offset = pieces[i].first;
    array->runs[i].font = fStyles[pieces[i].second].font;
    array->runs[i].color = fStyles[pieces[i].second].color;
  }
  return array;
}

// --- Layout ----------------------------------------------------------------------------------

void BTextView::SetTextRect(BRect rect) {
  fTextRect = rect;
  // The huge width turns wrapping off, so that only line feeds end a line.
  fLayout.SetWidth(fWordWrap ? rect.Width() : 1e9f);
  _Changed(0);
}

// The bottom follows the laid out text; the bottom passed to SetTextRect is not reported back.
BRect BTextView::TextRect() const {
  BRect r = fTextRect;
  r.bottom = r.top + fLayout.TotalHeight();
  return r;
}

void BTextView::SetWordWrap(bool wrap) {
  if (wrap == fWordWrap) return;
  fWordWrap = wrap;
  SetTextRect(fTextRect);
}

// An empty text counts as one line. CurrentLine, LineAt and GoToLine work on the layout's lines
// instead, so for "a\n" with the caret at the end CurrentLine gives 1 while this also gives 1.
int32 BTextView::CountLines() const {
  int32 n = fLayout.CountLines();
  // The empty line after a final line feed holds the caret but is not a line of text.
  if (n > 1 && fLayout.LineAt(n - 1).start == fLayout.Length()) n--;
  return n;
}

int32 BTextView::CurrentLine() const { return fLayout.LineForOffset(fCaret); }

void BTextView::GoToLine(int32 line) {
  line = std::max<int32>(0, std::min(line, fLayout.CountLines() - 1));
  int32 o = fLayout.LineAt(line).start;
  _SetSelection(o, o, true);
}

int32 BTextView::LineAt(int32 offset) const { return fLayout.LineForOffset(offset); }

int32 BTextView::LineAt(BPoint point) const {
  return fLayout.LineForY(point.y - _TextOrigin().y);
}

float BTextView::LineWidth(int32 line) const {
  if (line < 0 || line >= fLayout.CountLines()) return 0;
  return fLayout.RangeWidth(fLayout.LineAt(line).start, fLayout.LineEnd(line));
}

float BTextView::LineHeight(int32 line) const {
  line = std::max<int32>(0, std::min(line, fLayout.CountLines() - 1));
  return fLayout.LineAt(line).height;
}

// Both lines are included, and both are clamped to existing ones. An endLine before startLine
// gives the height of startLine alone.
float BTextView::TextHeight(int32 startLine, int32 endLine) const {
  int32 last = fLayout.CountLines() - 1;
  startLine = std::max<int32>(0, std::min(startLine, last));
  endLine = std::max<int32>(startLine, std::min(endLine, last));
  const platform::TextLine& end = fLayout.LineAt(endLine);
  return end.top + end.height - fLayout.LineAt(startLine).top;
}

BPoint BTextView::_TextOrigin() const { return fTextRect.LeftTop(); }

int32 BTextView::OffsetAt(BPoint point) const {
  BPoint origin = _TextOrigin();
  return fLayout.OffsetAt(point.x - origin.x, point.y - origin.y);
}

// A line past the last gives the text length, so OffsetAt(line + 1) is the end of any existing
// line.
int32 BTextView::OffsetAt(int32 line) const {
  if (line < 0) return 0;
  if (line >= fLayout.CountLines()) return fLayout.Length();
  return fLayout.LineAt(line).start;
}

BPoint BTextView::PointAt(int32 offset, float* height) const {
  float x, y, h;
  fLayout.PointAt(offset, &x, &y, &h);
  if (height) *height = h;
  return BPoint(_TextOrigin().x + x, _TextOrigin().y + y);
}

// Scrolls by the least amount that brings the character's line into view. Sideways it leaves a
// margin of 10: with a view from 0 to 300 and a character at 350, the new left edge is 60. If the
// position is already visible, ScrollTo is not called.
void BTextView::ScrollToOffset(int32 offset) {
  float h;
  BPoint p = PointAt(offset, &h);
  BRect bounds = Bounds();
  BPoint origin = bounds.LeftTop();
  if (p.y < bounds.top) origin.y = p.y;
  else if (p.y + h > bounds.bottom) origin.y = p.y + h - bounds.Height();
  if (p.x < bounds.left) origin.x = std::max(0.0f, p.x - 10);
  else if (p.x > bounds.right) origin.x = p.x - bounds.Width() + 10;
  if (origin != bounds.LeftTop()) ScrollTo(origin);
}

void BTextView::ScrollToSelection() { ScrollToOffset(fCaret); }

void BTextView::ScrollTo(BPoint where) {
  BView::ScrollTo(where);
}

// fromY is relative to the top of the text. Everything from there to the bottom of the view is
// repainted, because later lines may have moved. If that point lies below the visible part nothing
// is repainted, but the scroll bars are still updated, since the height may have changed.
void BTextView::_Changed(float fromY) {
  if (Window() == NULL) return;
  BRect bounds = Bounds();
  BRect damage = bounds;
  damage.top = std::max(bounds.top, _TextOrigin().y + fromY);
  if (damage.IsValid()) Invalidate(damage);
  _UpdateScrollBar();
}

// The total is the bottom of the text in view coordinates, so it includes the space above the
// text. With a total of 500, a view height of 200 and a line of 14, the range is 0 to 300, the
// large step is 186, which keeps one line in sight, and the proportion is 0.4. In a very low view
// the large step falls back to one line.
void BTextView::_UpdateScrollBar() {
  float height = Bounds().Height();
  float line = LineHeight(0);
  float total = TextRect().bottom;
  for (BScrollBar* bar : platform::ScrollBarsOf(this)) {
    if (bar->Orientation() == B_VERTICAL) {
      bar->SetRange(0, std::max(0.0f, total - height));
      bar->SetSteps(line, std::max(line, height - line));
      bar->SetProportion(total > 0 ? std::min(1.0f, height / total) : 1.0f);
    } else {
      bar->SetRange(0, std::max(0.0f, fTextRect.right - Bounds().Width()));
    }
  }
}

// --- Selection -------------------------------------------------------------------------------

void BTextView::GetSelection(int32* start, int32* end) const {
  if (start) *start = std::min(fAnchor, fCaret);
  if (end) *end = std::max(fAnchor, fCaret);
}

// The ends are clamped and put in order, so the caret ends up at the later one.
void BTextView::Select(int32 start, int32 end) {
  int32 len = fLayout.Length();
  start = std::max<int32>(0, std::min(start, len));
  end = std::max<int32>(0, std::min(end, len));
  if (end < start) std::swap(start, end);
  _SetSelection(start, end, false);
}

void BTextView::SelectAll() { Select(0, fLayout.Length()); }

// An unchanged selection returns early and keeps a pending typing style. fGoalX is left alone, so
// callers that end a vertical move reset it themselves.
void BTextView::_SetSelection(int32 anchor, int32 caret, bool scroll) {
  if (anchor == fAnchor && caret == fCaret) {
    if (scroll) ScrollToOffset(caret);
    return;
  }
  // Invalidated once with the old ends and once with the new ones, so that the old highlight or
  // caret is erased and the new one drawn.
  _InvalidateSelection();
  fAnchor = anchor;
  fCaret = caret;
  fTypingPending = false;  // a style chosen for typing holds only where it was chosen
  _InvalidateSelection();
  if (scroll) ScrollToOffset(caret);
}

void BTextView::_InvalidateSelection() {
  if (Window() == NULL) return;
  int32 start, end;
  GetSelection(&start, &end);
  float h0, h1;
  BPoint a = PointAt(start, &h0);
  BPoint b = PointAt(end, &h1);
  // The band spans the full width from the top of the first selected line to the bottom of the
  // last. For a bare caret it is the caret's line.
  BRect r(Bounds().left, a.y, Bounds().right, b.y + h1);
  Invalidate(r);
}

void BTextView::MakeEditable(bool editable) {
  fEditable = editable;
  // The caret is drawn only in an editable view, so it has to appear or vanish now.
  if (Window()) Invalidate();
}

void BTextView::MakeSelectable(bool selectable) {
  fSelectable = selectable;
  if (!selectable) _SetSelection(fCaret, fCaret, false);
}

// --- Clipboard -------------------------------------------------------------------------------

void BTextView::Copy(BClipboard* clipboard) {
  int32 start, end;
  GetSelection(&start, &end);
  if (clipboard == NULL || start == end || !clipboard->Lock()) return;
  clipboard->Clear();
  BMessage* data = clipboard->Data();
  if (data != NULL) {
    data->AddData("text/plain", B_MIME_TYPE, fLayout.Text().data() + start, end - start);
    clipboard->Commit();
  }
  clipboard->Unlock();
}

void BTextView::Cut(BClipboard* clipboard) {
  if (!fEditable) return;
  Copy(clipboard);
  Delete();
}

bool BTextView::AcceptsPaste(BClipboard* clipboard) {
  if (!fEditable || clipboard == NULL || !clipboard->Lock()) return false;
  const void* data = NULL;
  ssize_t size = 0;
  bool ok = clipboard->Data() != NULL &&
            clipboard->Data()->FindData("text/plain", B_MIME_TYPE, &data, &size) == B_OK;
  clipboard->Unlock();
  return ok;
}

void BTextView::Paste(BClipboard* clipboard) {
  if (!fEditable || clipboard == NULL || !clipboard->Lock()) return;
  std::string text;
  const void* data = NULL;
  ssize_t size = 0;
  if (clipboard->Data() != NULL &&
      clipboard->Data()->FindData("text/plain", B_MIME_TYPE, &data, &size) == B_OK && size > 0)
    text.assign(static_cast<const char*>(data), (size_t)size);
  clipboard->Unlock();
  if (!text.empty()) _ReplaceSelection(text.data(), (int32)text.size());
}

void BTextView::Clear() {
  if (fEditable) Delete();
}

// Typing, deleting and pasting all come through here; deleting is replacement with no bytes. Since
// the typing style is taken from the removed text, a character typed after a backspace looks like
// the one removed.
void BTextView::_ReplaceSelection(const char* text, int32 length) {
  int32 start, end;
  GetSelection(&start, &end);
  int32 line = fLayout.LineForOffset(start);
  float fromY = fLayout.LineAt(std::max<int32>(0, line - 1)).top;
  if (start != end) {
    // The typed text takes the style of what it replaces.
    fTypingStyle = fLayout.StyleAt(start);
    fTypingPending = true;
    DeleteText(start, end);
  }
  // The selection is collapsed first, because InsertText applies a pending style only at a bare
  // caret.
  fAnchor = fCaret = start;
  bool pending = fTypingPending;
  InsertText(text, length, start, NULL);
  fTypingPending = pending;
  // InsertText may have taken fewer bytes than asked because of fMaxBytes, so the caret is kept
  // within the text.
  fAnchor = fCaret = std::min(start + length, fLayout.Length());
  fGoalX = -1;
  _Changed(fromY);
  ScrollToOffset(fCaret);
}

// --- Hooks -----------------------------------------------------------------------------------

void BTextView::AttachedToWindow() {
  BView::AttachedToWindow();
  // _Changed does nothing without a window, so the scroll bars catch up here with text set
  // earlier.
  _UpdateScrollBar();
}

void BTextView::DetachedFromWindow() {
  fTracking = false;
  BView::DetachedFromWindow();
}

void BTextView::FrameResized(float width, float height) {
  BView::FrameResized(width, height);
  _UpdateScrollBar();
}

void BTextView::WindowActivated(bool active) {
  BView::WindowActivated(active);
  fActive = active;
  // Both the highlight color and the caret depend on fActive.
  _InvalidateSelection();
}

void BTextView::MakeFocus(bool focus) {
  BView::MakeFocus(focus);
  _InvalidateSelection();
}

// Paints the lines that the update area touches: for each line first the highlight, then the text
// over it run by run, and the caret last.
void BTextView::Draw(BRect update) {
  BPoint origin = _TextOrigin();
  int32 first = fLayout.LineForY(update.top - origin.y);
  int32 last = fLayout.LineForY(update.bottom - origin.y);
  int32 selStart, selEnd;
  GetSelection(&selStart, &selEnd);
  bool showSelection = fSelectable && selStart != selEnd;
  const std::string& text = fLayout.Text();
  const std::vector<platform::TextStyleRun>& runs = fLayout.Runs();
  std::string piece;
  for (int32 line = first; line <= last; line++) {
    const platform::TextLine& l = fLayout.LineAt(line);
    int32 start = l.start;
    int32 end = fLayout.LineEnd(line);
    float top = origin.y + l.top;
    if (showSelection && selStart < end && selEnd > start) {
      float x0 = fLayout.RangeWidth(start, std::max(start, selStart));
      // When the selection reaches past a line that has another below it, the highlight runs to
      // the right edge, showing that the break is selected too. The last line is highlighted only
      // as far as its text.
      float x1 = selEnd >= end && line + 1 < fLayout.CountLines()
                     ? std::max(update.right, origin.x + fTextRect.Width()) - origin.x
                     : fLayout.RangeWidth(start, std::min(end, selEnd));
      SetHighColor(fActive ? _kSelection : _kInactiveSelection);
      // BRect edges are inclusive, hence the subtraction of 1: a width of 20 from x 10 covers 10
      // to 29.
      FillRect(BRect(origin.x + x0, top, origin.x + x1 - 1, top + l.height - 1));
    }
    float x = origin.x;
    for (int32 o = start; o < end;) {
      int32 run = fLayout.RunIndexAt(o);
      int32 runEnd = run + 1 < (int32)runs.size() ? runs[run + 1].offset : fLayout.Length();
      int32 stop = std::min(end, runEnd);
      // Makes sure the loop moves forward even if the run lookup gives an end at or before o.
      if (stop <= o) stop = end;
      int32 bytes = stop - o;
      while (bytes > 0 && text[o + bytes - 1] == '\n') bytes--;
      if (bytes > 0) {
        piece.clear();
        platform::TextLayout::AppendDisplayText(&piece, text.data() + o, bytes);
        const Style& style = fStyles[fLayout.StyleAt(o)];
        BView::SetFont(&style.font);
        SetHighColor(style.color);
        DrawString(piece.c_str(), (int32)piece.size(), BPoint(x, top + l.ascent));
        // The advance is measured on the text as drawn, with stray bytes already replaced, so the
        // next run starts where this one ends.
        x += style.font.StringWidth(piece.c_str(), (int32)piece.size());
      }
      o = stop;
    }
  }
  if (fEditable && IsFocus() && selStart == selEnd && fActive) {
    float h;
    BPoint p = PointAt(fCaret, &h);
    SetHighColor(_kBlack);
    StrokeLine(p, BPoint(p.x, p.y + h - 1));
  }
}

// Prefers the modifiers stored in the current message, which belong to the moment of the event;
// the live keyboard state may have changed since.
uint32 BTextView::_CurrentModifiers() const {
  BMessage* message = Window() ? Window()->CurrentMessage() : NULL;
  int32 mods = 0;
  if (message != NULL && message->FindInt32("modifiers", &mods) == B_OK) return (uint32)mods;
  return modifiers();
}

// A plain click puts both ends at the pointer and starts a drag, while shift keeps the anchor and
// moves only the caret.
void BTextView::MouseDown(BPoint where) {
  if (!fSelectable) return;
  if (!IsFocus()) MakeFocus(true);
  int32 offset = OffsetAt(where);
  int32 clicks = 1;
  BMessage* message = Window() ? Window()->CurrentMessage() : NULL;
  if (message != NULL) message->FindInt32("clicks", &clicks);
  fGoalX = -1;
  if (clicks >= 2) {
    // A double click selects the word under the pointer.
    const std::string& text = fLayout.Text();
    // Grows in both directions from the click: in "foo bar", offset 5 selects 4 to 7. With no word
    // byte on either side it leaves a bare caret.
    int32 start = offset, end = offset;
    while (start > 0 && _IsWordByte((unsigned char)text[start - 1])) start--;
    while (end < (int32)text.size() && _IsWordByte((unsigned char)text[end])) end++;
    _SetSelection(start, end, false);
    return;  // the word stays selected; no drag follows
  } else if (_CurrentModifiers() & B_SHIFT_KEY) {
    _SetSelection(fAnchor, offset, false);
  } else {
    _SetSelection(offset, offset, false);
  }
  fTracking = true;
  // Pointer events keep coming while the button is held, even outside the view, so the drag can go
  // on there.
  SetMouseEventMask(B_POINTER_EVENTS, B_LOCK_WINDOW_FOCUS);
}

void BTextView::MouseMoved(BPoint where, uint32 transit, const BMessage* dragMessage) {
  BView::MouseMoved(where, transit, dragMessage);
  if (!fTracking) return;
  int32 buttons = 0;
  BMessage* message = Window() ? Window()->CurrentMessage() : NULL;
  if (message != NULL) message->FindInt32("buttons", &buttons);
  // No button is reported as down, so the drag is over even though MouseUp did not end it.
  if (buttons == 0) {
    fTracking = false;
    return;
  }
  _SetSelection(fAnchor, OffsetAt(where), true);
}

void BTextView::MouseUp(BPoint where) {
  if (fTracking) _SetSelection(fAnchor, OffsetAt(where), false);
  fTracking = false;
  BView::MouseUp(where);
}

int32 BTextView::_LineStartOf(int32 offset) const {
  return fLayout.LineAt(fLayout.LineForOffset(offset)).start;
}

// The end offset of a line is also the start of the next one, where the caret would show a line
// lower. So it steps back one character, except on the last line. In "ab\ncd", End on the first
// line goes to 2, before the line feed.
int32 BTextView::_LineEndOf(int32 offset) const {
  int32 line = fLayout.LineForOffset(offset);
  int32 end = fLayout.LineEnd(line);
  if (line + 1 < fLayout.CountLines() && end > fLayout.LineAt(line).start) end = fLayout.PrevChar(end);
  return end;
}

// Keeps aiming for the x where the vertical movement began: from x 80 through a line only 30 wide,
// the caret returns to about 80 on a longer line. Moving above the first line goes to the start of
// the text, and below the last to its end.
void BTextView::_MoveVertically(int32 lines, bool extend) {
  float x, y, h;
  fLayout.PointAt(fCaret, &x, &y, &h);
  if (fGoalX < 0) fGoalX = x;
  int32 line = fLayout.LineForOffset(fCaret) + lines;
  int32 target;
  if (line < 0) target = 0;
  else if (line >= fLayout.CountLines()) target = fLayout.Length();
  else target = fLayout.OffsetAt(fGoalX, fLayout.LineAt(line).top);
  float goal = fGoalX;
  _SetSelection(extend ? fAnchor : target, target, true);
  fGoalX = goal;
}

// Movement keys come first and work in a read-only view too; what follows the fEditable test
// changes the text. Only the first byte picks the key, and the whole sequence is inserted if it is
// text.
void BTextView::KeyDown(const char* bytes, int32 numBytes) {
  if (bytes == NULL || numBytes <= 0) return;
  uint32 mods = _CurrentModifiers();
  bool shift = (mods & B_SHIFT_KEY) != 0;
  int32 start, end;
  GetSelection(&start, &end);
  unsigned char key = (unsigned char)bytes[0];
  // Horizontal moves forget the remembered column, unlike _MoveVertically. Shift extends only in a
  // selectable view.
  auto move = [&](int32 to) {
    fGoalX = -1;
    _SetSelection(shift && fSelectable ? fAnchor : to, to, true);
  };
  switch (key) {
    case B_LEFT_ARROW:
      // Without shift, an arrow first collapses a selection to its edge on that side: with 3 to 7
      // selected, left goes to 3 and right to 7.
      move(!shift && start != end ? start : fLayout.PrevChar(fCaret));
      return;
    case B_RIGHT_ARROW:
      move(!shift && start != end ? end : fLayout.NextChar(fCaret));
      return;
    case B_UP_ARROW:
      _MoveVertically(-1, shift && fSelectable);
      return;
    case B_DOWN_ARROW:
      _MoveVertically(1, shift && fSelectable);
      return;
    case B_HOME:
      move(_LineStartOf(fCaret));
      return;
    case B_END:
      move(_LineEndOf(fCaret));
      return;
    case B_PAGE_UP:
    case B_PAGE_DOWN: {
      // A page is the number of whole lines that fit, at least one. The inner maximum avoids
      // dividing by a zero line height.
      int32 lines = std::max<int32>(1, (int32)(Bounds().Height() / std::max(1.0f, LineHeight())));
      _MoveVertically(key == B_PAGE_UP ? -lines : lines, shift && fSelectable);
      return;
    }
    default:
      break;
  }
  if (!fEditable) return;
  switch (key) {
    case B_BACKSPACE:
      // A bare caret is widened to the character before it, so a multi-byte character goes as a
      // whole. At the start of the text there is nothing to remove.
      if (start == end) {
        if (start == 0) return;
        start = fLayout.PrevChar(start);
      }
      fAnchor = start;
      fCaret = end;
      _ReplaceSelection("", 0);
      return;
    case B_DELETE:
      // Mirrors backspace, taking the character after the caret and doing nothing at the end of
      // the text.
      if (start == end) {
        if (end >= fLayout.Length()) return;
        end = fLayout.NextChar(end);
      }
      fAnchor = start;
      fCaret = end;
      _ReplaceSelection("", 0);
      return;
    case B_ENTER:
      _ReplaceSelection("\n", 1);
      return;
    case B_TAB:
      _ReplaceSelection("\t", 1);
      return;
    default:
      break;
  }
  if (key < 0x20 || key == 0x7f) return;  // other control keys do nothing
  if (mods & B_COMMAND_KEY) return;       // shortcuts are the window's
  _ReplaceSelection(bytes, numBytes);
}

// Cut and Paste test fEditable themselves and Copy ignores an empty selection, whereas SelectAll
// has no test of its own, so fSelectable is checked here.
void BTextView::MessageReceived(BMessage* message) {
  switch (message->what) {
    case B_CUT:
      Cut(be_clipboard);
      break;
    case B_COPY:
      Copy(be_clipboard);
      break;
    case B_PASTE:
      Paste(be_clipboard);
      break;
    case B_SELECT_ALL:
      if (fSelectable) SelectAll();
      break;
    default:
      BView::MessageReceived(message);
  }
}
