// BTextControl: a label and a one-line text view. It invokes when Enter commits the text and
// when the text view loses the focus after the user changed the text; with a NULL message it
// sends nothing. Enter never puts a line feed into the text.
#ifndef PLATFORM_INTERFACE_TEXTCONTROL_H
#define PLATFORM_INTERFACE_TEXTCONTROL_H

#include "platform/interface/Control.h"
#include "platform/interface/TextView.h"

class BTextControl : public BControl {
 public:
  BTextControl(BRect frame, const char* name, const char* label, const char* text,
               BMessage* message, uint32 resizingMode = B_FOLLOW_LEFT | B_FOLLOW_TOP,
               uint32 flags = B_WILL_DRAW | B_NAVIGABLE);
  ~BTextControl() override;

  void Draw(BRect updateRect) override;
  void AttachedToWindow() override;
  void FrameResized(float width, float height) override;
  void MakeFocus(bool focus = true) override;
  void MouseDown(BPoint where) override;
  void SetEnabled(bool enabled) override;
  void SetLabel(const char* label) override;

  // Replaces the text without counting as a user change.
  virtual void SetText(const char* text);
  const char* Text() const;
  BTextView* TextView() const { return fText; }
  void SetDivider(float xCoordinate);
  float Divider() const { return fDivider; }
  void SetAlignment(alignment label, alignment text);
  void SetModificationMessage(BMessage* message);
  BMessage* ModificationMessage() const { return fModificationMessage; }

  // Internal, from the text view.
  void _Commit();
  void _FocusLost();
  void _UserChanged();

 private:
  void _LayoutText();

  BTextView* fText;
  float fDivider;
  bool fChanged;
  bool fSettingText;
  BMessage* fModificationMessage;
};

#endif
