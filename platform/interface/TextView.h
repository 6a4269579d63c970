// BTextView: styled, wrapped, selectable and (optionally) editable text.
//
// Offsets are bytes; stray bytes that are not UTF-8 stay as they are and show as U+FFFD.
// Lines wrap at the text rectangle's width, and TextRect().bottom follows the laid-out text.
// Mouse selection runs on the ordinary mouse messages (the view captures the pointer from
// MouseDown to MouseUp), never in a loop of its own. B_CUT, B_COPY, B_PASTE and B_SELECT_ALL
// messages arriving through the looper (after the view's filters) act on be_clipboard.
// A vertical BScrollBar aimed at the view follows the text: range 0 to
// max(0, TextRect().bottom - view height), small step one line.
#ifndef PLATFORM_INTERFACE_TEXTVIEW_H
#define PLATFORM_INTERFACE_TEXTVIEW_H

#include <memory>
#include <vector>

#include "platform/interface/Font.h"
#include "platform/interface/TextLayout.h"
#include "platform/interface/View.h"

class BClipboard;
class BScrollBar;

struct text_run {
  int32 offset;  // relative to the start of the text the array goes with
  BFont font;
  rgb_color color;
};

struct text_run_array {
  int32 count;
  text_run runs[1];  // `count` entries (AllocRunArray makes room for them)
};

class BTextView : public BView, private platform::TextMeasurer {
 public:
  BTextView(BRect frame, const char* name, BRect textRect, uint32 resizingMode,
            uint32 flags = B_WILL_DRAW | B_NAVIGABLE);
  BTextView(BRect frame, const char* name, BRect textRect, const BFont* initialFont,
            const rgb_color* initialColor, uint32 resizingMode, uint32 flags);
  ~BTextView() override;

  // --- View hooks (subclasses call these so selection, caret and scrolling keep working) --
  void AttachedToWindow() override;
  void DetachedFromWindow() override;
  void Draw(BRect updateRect) override;
  void MouseDown(BPoint where) override;
  void MouseUp(BPoint where) override;
  void MouseMoved(BPoint where, uint32 transit, const BMessage* dragMessage) override;
  void KeyDown(const char* bytes, int32 numBytes) override;
  void MakeFocus(bool focus = true) override;
  void FrameResized(float newWidth, float newHeight) override;
  void MessageReceived(BMessage* message) override;
  void ScrollTo(BPoint where) override;
  using BView::ScrollTo;
  void WindowActivated(bool active) override;

  // --- Text ---------------------------------------------------------------------------------
  void SetText(const char* text, const text_run_array* runs = NULL);
  void SetText(const char* text, int32 length, const text_run_array* runs = NULL);
  // At the selection (replacing nothing; the caret moves past the insert).
  void Insert(const char* text, const text_run_array* runs = NULL);
  void Insert(const char* text, int32 length, const text_run_array* runs = NULL);
  void Insert(int32 offset, const char* text, int32 length, const text_run_array* runs = NULL);
  // The selection, or [start, end).
  void Delete();
  void Delete(int32 start, int32 end);
  const char* Text() const;
  int32 TextLength() const;
  void GetText(int32 offset, int32 length, char* buffer) const;
  uint8 ByteAt(int32 offset) const;

  // --- Styles -------------------------------------------------------------------------------
  void SetStylable(bool stylable) { fStylable = stylable; }
  bool IsStylable() const { return fStylable; }
  // On the selection (the whole text when not stylable) and on what is typed next.
  void SetFontAndColor(const BFont* font, uint32 mode = B_FONT_ALL,
                       const rgb_color* color = NULL);
  void SetFontAndColor(int32 start, int32 end, const BFont* font, uint32 mode = B_FONT_ALL,
                       const rgb_color* color = NULL);
  // Of the selection's start (or of what would be typed); `sameProperties` is B_FONT_ALL and
  // `sameColor` true when the whole selection shares them.
  void GetFontAndColor(BFont* font, uint32* sameProperties, rgb_color* color = NULL,
                       bool* sameColor = NULL) const;
  void GetFontAndColor(int32 offset, BFont* font, rgb_color* color = NULL) const;
  // The runs of [start, end) (offsets relative to start); free with FreeRunArray.
  text_run_array* RunArray(int32 start, int32 end, int32* size = NULL) const;
  static text_run_array* AllocRunArray(int32 count, int32* size = NULL);
  static void FreeRunArray(text_run_array* array);
  // The view's own font and high colour also become the style of an empty text.
  void SetFont(const BFont* font, uint32 mask = B_FONT_ALL) override;

  // --- Layout -------------------------------------------------------------------------------
  void SetTextRect(BRect rect);
  // The rectangle set, with its bottom at the end of the laid-out text.
  BRect TextRect() const;
  int32 CountLines() const;
  int32 CurrentLine() const;
  void GoToLine(int32 lineIndex);
  int32 LineAt(int32 offset) const;
  int32 LineAt(BPoint point) const;
  float LineWidth(int32 lineIndex = 0) const;
  float LineHeight(int32 lineIndex = 0) const;
  // Of lines [startLine, endLine], clamped.
  float TextHeight(int32 startLine, int32 endLine) const;
  // The offset nearest to a view point, and the first offset of a line.
  int32 OffsetAt(BPoint point) const;
  int32 OffsetAt(int32 line) const;
  // The left top of the character at `offset` in view coordinates, and its line's height.
  BPoint PointAt(int32 offset, float* height = NULL) const;
  void ScrollToOffset(int32 offset);
  void ScrollToSelection();

  // --- Selection and editing -------------------------------------------------------------
  void Select(int32 startOffset, int32 endOffset);
  void SelectAll();
  void GetSelection(int32* start, int32* end) const;
  void MakeEditable(bool editable = true);
  bool IsEditable() const { return fEditable; }
  void MakeSelectable(bool selectable = true);
  bool IsSelectable() const { return fSelectable; }
  void SetWordWrap(bool wrap);
  bool DoesWordWrap() const { return fWordWrap; }
  void SetMaxBytes(int32 max) { fMaxBytes = max; }
  int32 MaxBytes() const { return fMaxBytes; }
  virtual void Cut(BClipboard* clipboard);
  virtual void Copy(BClipboard* clipboard);
  virtual void Paste(BClipboard* clipboard);
  void Clear();
  bool AcceptsPaste(BClipboard* clipboard);

  // Counts lines laid out so far (benchmarks check that appending stays local).
  int64 LinesLaidOut() const { return fLayout.LinesLaidOut(); }

 protected:
  // Called for every insert and delete (typing, pasting and the calls above).
  virtual void InsertText(const char* text, int32 length, int32 offset,
                          const text_run_array* runs);
  virtual void DeleteText(int32 fromOffset, int32 toOffset);

 private:
  struct Style {
    BFont font;
    rgb_color color;
  };

  float MeasureWidth(int32 style, const char* text, int32 length) override;
  void MeasureHeight(int32 style, float* ascent, float* descent) override;

  void _Init(BRect textRect, const BFont* font, const rgb_color* color);
  int32 _StyleIndex(const BFont& font, rgb_color color);
  std::vector<platform::TextStyleRun> _Runs(const text_run_array* runs, int32 length);
  void _ReplaceSelection(const char* text, int32 length);
  void _SetSelection(int32 anchor, int32 caret, bool scroll);
  void _Changed(float fromY);
  void _UpdateScrollBar();
  void _InvalidateSelection();
  BPoint _TextOrigin() const;  // view point of the text's (0, 0)
  int32 _LineStartOf(int32 offset) const;
  int32 _LineEndOf(int32 offset) const;
  void _MoveVertically(int32 lines, bool extend);
  uint32 _CurrentModifiers() const;

  platform::TextLayout fLayout;
  std::vector<Style> fStyles;
  int32 fTypingStyle;
  bool fTypingPending;  // fTypingStyle was chosen at the caret and applies to what is typed
  BRect fTextRect;
  int32 fAnchor;
  int32 fCaret;
  float fGoalX;  // kept across up/down moves
  bool fStylable;
  bool fEditable;
  bool fSelectable;
  bool fWordWrap;
  bool fTracking;
  bool fActive;
  int32 fMaxBytes;
};

#endif
