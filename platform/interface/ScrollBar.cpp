/*
 * Keeps a scroll bar and its target view in step in both directions. Mouse input goes through
 * SetValue, which clamps, redraws and calls ValueChanged to scroll the target. When the target
 * scrolls by itself, ScrollBarsFollow looks up its bars in a shared list and hands them the new
 * origin through _TargetScrolled, which never scrolls back, so the two can't chase each other.
 * Drawing, hit testing and dragging share the geometry of _TrackRect and _ThumbRect.
 */
#include "platform/interface/ScrollBar.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "platform/app/Message.h"
#include "platform/interface/Window.h"

namespace {

// Bars by target, so that a view that scrolls finds its bars (views of any window).
std::mutex _barsLock;
// Created on first use and never freed, so it still exists for bars destroyed while the program
// exits. Callers hold _barsLock.
std::vector<BScrollBar*>& _Bars() {
  static auto* bars = new std::vector<BScrollBar*>;
  return *bars;
}

const float _kArrow = 14.0f;  // arrow buttons are square
const float _kMinThumb = 10.0f;

}  // namespace

std::vector<BScrollBar*> platform::ScrollBarsOf(const BView* target) {
  // Returns a copy, so callers such as ScrollBarsFollow call into the bars after the lock is
  // released. The copy does not keep the bars alive.
  std::vector<BScrollBar*> bars;
  if (target == NULL) return bars;
  std::lock_guard<std::mutex> guard(_barsLock);
  for (BScrollBar* bar : _Bars())
    if (bar->Target() == target) bars.push_back(bar);
  return bars;
}

void platform::ScrollBarsFollow(BView* target) {
  for (BScrollBar* bar : ScrollBarsOf(target)) bar->_TargetScrolled(target->Bounds().LeftTop());
}

// A max below min is raised to min. The value starts at min without a call to ValueChanged, so
// creating a bar doesn't scroll the target.
BScrollBar::BScrollBar(BRect frame, const char* name, BView* target, float min, float max,
                       orientation direction)
    : BView(frame, name,
            direction == B_VERTICAL ? (B_FOLLOW_RIGHT | B_FOLLOW_TOP_BOTTOM)
                                    : (B_FOLLOW_LEFT_RIGHT | B_FOLLOW_BOTTOM),
            B_WILL_DRAW | B_FRAME_EVENTS),
      fTarget(NULL),
      fMin(min),
      fMax(std::max(min, max)),
      fValue(min),
      fSmallStep(1),
      fLargeStep(10),
      fProportion(0),
      fOrientation(direction),
      fDragging(false),
      fDragOffset(0) {
  {
    std::lock_guard<std::mutex> guard(_barsLock);
    _Bars().push_back(this);
  }
  SetTarget(target);
  SetViewColor(ui_color(B_PANEL_BACKGROUND_COLOR));
}

BScrollBar::~BScrollBar() {
  // Leaves the list under the lock, so later lookups can't return a destroyed bar.
  std::lock_guard<std::mutex> guard(_barsLock);
  std::vector<BScrollBar*>& bars = _Bars();
  bars.erase(std::remove(bars.begin(), bars.end(), this), bars.end());
}

void BScrollBar::SetTarget(BView* target) {
  fTarget = target;
}

// With a NULL target ValueChanged does nothing, so the bar can still be moved afterwards.
void BScrollBar::_TargetGone() { fTarget = NULL; }

void BScrollBar::AttachedToWindow() { BView::AttachedToWindow(); }

void BScrollBar::SetValue(float value) {
  value = std::max(fMin, std::min(value, fMax));
  if (value == fValue) return;
  // Stored before ValueChanged runs: if the target's scrolling comes back through _TargetScrolled,
  // the value is already equal and that call ends at once.
  fValue = value;
  if (Window()) Invalidate();
  ValueChanged(value);
}

void BScrollBar::ValueChanged(float value) {
  if (fTarget == NULL) return;
  // Starts from the current origin and replaces one axis, so a vertical bar leaves the horizontal
  // position alone.
  BPoint origin = fTarget->Bounds().LeftTop();
  if (fOrientation == B_VERTICAL) origin.y = value;
  else origin.x = value;
  if (origin != fTarget->Bounds().LeftTop()) fTarget->ScrollTo(origin);
}

// Takes over the position without clamping and without ValueChanged, since the target has already
// moved.
void BScrollBar::_TargetScrolled(BPoint origin) {
  float value = fOrientation == B_VERTICAL ? origin.y : origin.x;
  if (value == fValue) return;
  fValue = value;  // may lie outside the range until the target sets a new one
  if (Window()) Invalidate();
}

void BScrollBar::SetRange(float min, float max) {
  if (max < min) max = min;
  fMin = min;
  fMax = max;
  if (Window()) Invalidate();
  // The new limits are already stored, because SetValue clamps against them. With a value of 80, a
  // range of 0 to 50 moves the bar to 50 and scrolls the target there.
  if (fValue < min || fValue > max) SetValue(std::max(min, std::min(fValue, max)));
}

void BScrollBar::GetRange(float* min, float* max) const {
  if (min) *min = fMin;
  if (max) *max = fMax;
}

void BScrollBar::SetSteps(float smallStep, float largeStep) {
  fSmallStep = smallStep;
  fLargeStep = largeStep;
}

void BScrollBar::GetSteps(float* smallStep, float* largeStep) const {
  if (smallStep) *smallStep = fSmallStep;
  if (largeStep) *largeStep = fLargeStep;
}

void BScrollBar::SetProportion(float proportion) {
  // Kept within 0 to 1. Zero makes _ThumbRect use a tenth of the track instead.
  fProportion = std::max(0.0f, std::min(proportion, 1.0f));
  if (Window()) Invalidate();
}

BRect BScrollBar::_TrackRect() const {
  BRect r = Bounds();
  if (fOrientation == B_VERTICAL) r.InsetBy(0, _kArrow);
  else r.InsetBy(_kArrow, 0);
  return r;
}

// The thumb's length is a share of the track, and its position a share of what is left over. With
// a track of 200, proportion 0.25, range 0 to 100 and value 50, the thumb is 50 long and starts 75
// along, half of the free 150.
BRect BScrollBar::_ThumbRect() const {
  BRect track = _TrackRect();
  float length = fOrientation == B_VERTICAL ? track.Height() : track.Width();
  float range = fMax - fMin;
  // An empty range fills the track. Otherwise the length is at least _kMinThumb, which keeps the
  // thumb easy to grab, and the next line caps it at the track's length.
  float thumb = range <= 0 ? length : std::max(_kMinThumb, length * (fProportion > 0 ? fProportion : 0.1f));
  thumb = std::min(thumb, length);
  // Clamped again because _TargetScrolled may have left fValue outside the range.
  float pos = range <= 0 ? 0 : (std::max(fMin, std::min(fValue, fMax)) - fMin) / range * (length - thumb);
  BRect r = track;
  if (fOrientation == B_VERTICAL) {
    r.top = track.top + pos;
    r.bottom = r.top + thumb;
  } else {
    r.left = track.left + pos;
    r.right = r.left + thumb;
  }
  return r;
}

void BScrollBar::Draw(BRect) {
  BRect b = Bounds();
  rgb_color dark = {152, 152, 152, 255};
  rgb_color track = {200, 200, 200, 255};
  rgb_color thumb = {232, 232, 232, 255};
  SetHighColor(track);
  FillRect(_TrackRect());
  // Arrow buttons with a triangle each.
  BRect first = b, second = b;
  if (fOrientation == B_VERTICAL) {
    // The -1 allows for inclusive edges: with top at 0 the button covers rows 0 to 13, and the
    // track starts at 14.
    first.bottom = b.top + _kArrow - 1;
    second.top = b.bottom - _kArrow + 1;
  } else {
    first.right = b.left + _kArrow - 1;
    second.left = b.right - _kArrow + 1;
  }
  for (BRect r : {first, second}) {
    SetHighColor(thumb);
    FillRect(r);
    SetHighColor(dark);
    StrokeRect(r);
  }
  SetHighColor(80, 80, 80);
  float cx = (first.left + first.right) / 2, cy = (first.top + first.bottom) / 2;
  float dx = (second.left + second.right) / 2, dy = (second.top + second.bottom) / 2;
  if (fOrientation == B_VERTICAL) {
    FillTriangle(BPoint(cx, cy - 3), BPoint(cx - 4, cy + 2), BPoint(cx + 4, cy + 2));
    FillTriangle(BPoint(dx, dy + 3), BPoint(dx - 4, dy - 2), BPoint(dx + 4, dy - 2));
  } else {
    FillTriangle(BPoint(cx - 3, cy), BPoint(cx + 2, cy - 4), BPoint(cx + 2, cy + 4));
    FillTriangle(BPoint(dx + 3, dy), BPoint(dx - 2, dy - 4), BPoint(dx - 2, dy + 4));
  }
  // With an empty range there is nothing to scroll, so no thumb is drawn.
  if (fMax > fMin) {
    BRect t = _ThumbRect();
    SetHighColor(thumb);
    FillRect(t);
    SetHighColor(dark);
    StrokeRect(t);
  }
  SetHighColor(dark);
  // Drawn last so that the outline lies over the buttons and the thumb.
  StrokeRect(b);
}

// Sorts a press by its place along the bar: before the track or after it is an arrow and moves a
// small step, on the thumb starts a drag, elsewhere on the track moves a large step. SetValue
// clamps, so a step near an end stops at the limit.
void BScrollBar::MouseDown(BPoint where) {
  float along = _Along(where);
  BRect track = _TrackRect();
  float trackStart = _Along(track.LeftTop()), trackEnd = _Along(track.RightBottom());
  if (along < trackStart) {
    SetValue(fValue - fSmallStep);
    return;
  }
  if (along > trackEnd) {
    SetValue(fValue + fSmallStep);
    return;
  }
  BRect thumb = _ThumbRect();
  if (thumb.Contains(where)) {
    fDragging = true;
    // Remembers where on the thumb it was grabbed, so the thumb doesn't jump to put its start
    // under the pointer.
    fDragOffset = along - _Along(thumb.LeftTop());
    // Asks for pointer events outside the view too, so the drag goes on when the pointer slips off
    // the narrow bar.
    SetMouseEventMask(B_POINTER_EVENTS, B_LOCK_WINDOW_FOCUS);
    return;
  }
  // A click on the track pages towards the pointer.
  SetValue(along < _Along(thumb.LeftTop()) ? fValue - fLargeStep : fValue + fLargeStep);
}

// Runs the sum in _ThumbRect backwards: with a track of 200, a thumb of 50 and a range of 0 to
// 100, a thumb start 75 along gives 75 / 150 * 100 = 50.
void BScrollBar::MouseMoved(BPoint where, uint32 transit, const BMessage* dragMessage) {
  BView::MouseMoved(where, transit, dragMessage);
  if (!fDragging) return;
  BRect track = _TrackRect();
  BRect thumb = _ThumbRect();
  float length = _Along(track.RightBottom()) - _Along(track.LeftTop());
  float thumbLength = _Along(thumb.RightBottom()) - _Along(thumb.LeftTop());
  float free = length - thumbLength;
  // A thumb as long as the track has nowhere to go, and the division below would be by zero.
  if (free <= 0) return;
  // Goes negative or beyond `free` when the pointer passes an end; SetValue then holds the value
  // at the limit.
  float pos = _Along(where) - fDragOffset - _Along(track.LeftTop());
  SetValue(fMin + pos / free * (fMax - fMin));
}

void BScrollBar::MouseUp(BPoint where) {
  // Cleared on every release, whether or not a drag was under way, so later moves no longer change
  // the value.
  fDragging = false;
  BView::MouseUp(where);
}
