/*
 * Pairs a label with a one-line entry view and turns edits, Enter and focus loss into messages.
 * The entry view reports each insertion and deletion to _UserChanged, Enter to _Commit and a lost
 * focus to _FocusLost. These share fChanged, which records whether there is an edit not yet
 * committed, while fSettingText keeps text set by the program from counting as an edit.
 */
#include "platform/interface/TextControl.h"

#include <math.h>
#include <string.h>

#include "platform/app/Message.h"
#include "platform/interface/Window.h"

namespace {

// The text view inside the control: one line, Enter commits instead of breaking the line.
class _EntryView : public BTextView {
 public:
  _EntryView(BTextControl* owner, BRect frame)
      : BTextView(frame, "_input_", BRect(2, 2, frame.Width() - 2, frame.Height() - 2),
                  B_FOLLOW_LEFT_RIGHT | B_FOLLOW_TOP, B_WILL_DRAW | B_NAVIGABLE),
        fOwner(owner) {
    SetWordWrap(false);
  }

  void KeyDown(const char* bytes, int32 numBytes) override {
    if (numBytes > 0 && bytes[0] == B_ENTER) {
      if (IsEditable()) fOwner->_Commit();
      return;
    }
    if (numBytes > 0 && bytes[0] == B_TAB) return;  // focus moves are the window's
    BTextView::KeyDown(bytes, numBytes);
  }

  void MakeFocus(bool focus) override {
    BTextView::MakeFocus(focus);
    // The window calls this on the view that has just lost the focus.
    if (!focus) fOwner->_FocusLost();
    fOwner->Invalidate();
  }

  void Draw(BRect update) override {
    BTextView::Draw(update);
    SetHighColor(IsFocus() ? ui_color(B_KEYBOARD_NAVIGATION_COLOR) : make_color(152, 152, 152));
    StrokeRect(Bounds());
  }

 protected:
  void InsertText(const char* text, int32 length, int32 offset,
                  const text_run_array* runs) override {
    // Line breaks (from a paste) become blanks: the entry has one line.
    std::string flat(text, length);
    // Replaces byte for byte, so the length and the offsets in runs still fit the text.
    for (char& c : flat)
      if (c == '\n' || c == '\r') c = ' ';
    BTextView::InsertText(flat.data(), length, offset, runs);
    fOwner->_UserChanged();
  }
  void DeleteText(int32 from, int32 to) override {
    BTextView::DeleteText(from, to);
    fOwner->_UserChanged();
  }

 private:
  BTextControl* fOwner;
};

}  // namespace

BTextControl::BTextControl(BRect frame, const char* name, const char* label, const char* text,
                           BMessage* message, uint32 resizingMode, uint32 flags)
    : BControl(frame, name, label, message, resizingMode, flags | B_WILL_DRAW | B_FRAME_EVENTS),
      fText(NULL),
      fDivider(0),
      fChanged(false),
      fSettingText(false),
      fModificationMessage(NULL) {
  // The label's width plus a gap of 6, rounded down: a label 40.3 wide puts the entry at 46.
  // Without a label the divider stays 0 and the entry fills the control.
  if (label != NULL && label[0] != '\0') fDivider = floorf(StringWidth(label) + 6);
  BRect b = Bounds();
  fText = new _EntryView(this, BRect(fDivider, 0, b.right, b.bottom));
  AddChild(fText);
  SetText(text);
}

BTextControl::~BTextControl() { delete fModificationMessage; }

// Gives the entry everything right of the divider. The text rectangle is in the entry's own
// coordinates, which is why the divider is subtracted from its right edge.
void BTextControl::_LayoutText() {
  BRect b = Bounds();
  fText->MoveTo(fDivider, 0);
  fText->ResizeTo(b.right - fDivider, b.Height());
  fText->SetTextRect(BRect(2, 2, b.right - fDivider - 2, b.Height() - 2));
}

void BTextControl::AttachedToWindow() {
  BControl::AttachedToWindow();
  fText->SetViewColor(make_color(255, 255, 255));
  _LayoutText();
}

void BTextControl::FrameResized(float width, float height) {
  BControl::FrameResized(width, height);
  _LayoutText();
}

void BTextControl::SetText(const char* text) {
  // Changes reported by the entry while this is set are ignored by _UserChanged, so no
  // modification message goes out.
  fSettingText = true;
  fText->SetText(text ? text : "");
  int32 end = fText->TextLength();
  fText->Select(end, end);
  fSettingText = false;
  fChanged = false;
}

const char* BTextControl::Text() const { return fText->Text(); }

void BTextControl::SetDivider(float x) {
  fDivider = x;
  _LayoutText();
  if (Window()) Invalidate();
}

void BTextControl::SetAlignment(alignment, alignment) {}

// Takes ownership: the previous message is deleted here and the last one in the destructor.
void BTextControl::SetModificationMessage(BMessage* message) {
  delete fModificationMessage;
  fModificationMessage = message;
}

void BTextControl::SetLabel(const char* label) { BControl::SetLabel(label); }

// A disabled entry is not editable, which also makes Enter do nothing in it.
void BTextControl::SetEnabled(bool enabled) {
  BControl::SetEnabled(enabled);
  fText->MakeEditable(enabled);
  fText->MakeSelectable(enabled);
}

void BTextControl::MakeFocus(bool focus) { fText->MakeFocus(focus); }

void BTextControl::MouseDown(BPoint) { fText->MakeFocus(true); }

void BTextControl::_UserChanged() {
  if (fSettingText) return;
  fChanged = true;
  if (fModificationMessage != NULL) Invoke(fModificationMessage);
}

void BTextControl::_Commit() {
  // Cleared before the message goes out, so leaving the entry after Enter does not send it a
  // second time.
  fChanged = false;
  if (Message() != NULL) Invoke();
}

void BTextControl::_FocusLost() {
  if (!fChanged) return;
  fChanged = false;
  if (Message() != NULL) Invoke();
}

void BTextControl::Draw(BRect) {
  if (Label() == NULL || fDivider <= 0) return;
  font_height fh;
  GetFontHeight(&fh);
  BRect b = Bounds();
  SetHighColor(TextColor(IsEnabled()));
  DrawString(Label(), BPoint(b.left + 1, ceilf((b.top + b.bottom + fh.ascent - fh.descent) / 2)));
}
