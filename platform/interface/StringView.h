// BStringView: one line of text, drawn in the view's font and high colour.
#ifndef PLATFORM_INTERFACE_STRINGVIEW_H
#define PLATFORM_INTERFACE_STRINGVIEW_H

#include <string>

#include "platform/interface/View.h"

// Keeps its own copy of the text and an alignment that Draw applies within the bounds.
class BStringView : public BView {
 public:
  BStringView(BRect frame, const char* name, const char* text,
              uint32 resizingMode = B_FOLLOW_LEFT | B_FOLLOW_TOP, uint32 flags = B_WILL_DRAW);
  ~BStringView() override;

  void Draw(BRect updateRect) override;
  void AttachedToWindow() override;
  void GetPreferredSize(float* width, float* height) override;

  void SetText(const char* text);
  const char* Text() const { return fText.c_str(); }
  void SetAlignment(alignment flag);
  alignment Alignment() const { return fAlignment; }

 private:
  // NULL input is stored as an empty string. Text() points into this string, so a later SetText
  // can invalidate a pointer it returned.
  std::string fText;
  alignment fAlignment;
};

#endif
