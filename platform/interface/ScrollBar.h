// BScrollBar: a bar with two arrow buttons and a draggable thumb that scrolls its target view.
// SetValue scrolls the target (ScrollTo along the bar's direction) and scrolling the target
// moves the bar (ScrollBarsFollow, called by the views' ScrollTo).
#ifndef PLATFORM_INTERFACE_SCROLLBAR_H
#define PLATFORM_INTERFACE_SCROLLBAR_H

#include <vector>

#include "platform/interface/View.h"

#define B_V_SCROLL_BAR_WIDTH 14.0f
#define B_H_SCROLL_BAR_HEIGHT 14.0f

class BScrollBar : public BView {
 public:
  BScrollBar(BRect frame, const char* name, BView* target, float min, float max,
             orientation direction);
  ~BScrollBar() override;

  void Draw(BRect updateRect) override;
  void MouseDown(BPoint where) override;
  void MouseUp(BPoint where) override;
  void MouseMoved(BPoint where, uint32 transit, const BMessage* dragMessage) override;
  void AttachedToWindow() override;

  // Called after the value changed; the base scrolls the target.
  virtual void ValueChanged(float newValue);

  // Clamped to the range.
  void SetValue(float value);
  float Value() const { return fValue; }
  // max < min is taken as min = max. The value is clamped into the new range.
  void SetRange(float min, float max);
  void GetRange(float* min, float* max) const;
  void SetSteps(float smallStep, float largeStep);
  void GetSteps(float* smallStep, float* largeStep) const;
  // The visible part of the whole, 0 to 1 (thumb size).
  void SetProportion(float proportion);
  float Proportion() const { return fProportion; }
  void SetTarget(BView* target);
  BView* Target() const { return fTarget; }
  orientation Orientation() const { return fOrientation; }

  // Internal: the target scrolled to `origin`; the bar follows without scrolling it back.
  void _TargetScrolled(BPoint origin);
  void _TargetGone();

 private:
  BRect _TrackRect() const;
  BRect _ThumbRect() const;
  float _Along(BPoint p) const { return fOrientation == B_VERTICAL ? p.y : p.x; }

  BView* fTarget;
  float fMin, fMax, fValue;
  float fSmallStep, fLargeStep;
  float fProportion;
  orientation fOrientation;
  bool fDragging;
  float fDragOffset;  // pointer minus thumb start, along the bar
};

namespace platform {
// Moves every scroll bar aimed at `target` to the target's scroll position.
void ScrollBarsFollow(BView* target);
// The bars aimed at `target`.
std::vector<BScrollBar*> ScrollBarsOf(const BView* target);
}  // namespace platform

#endif
