// BRect: a rectangle given by its edges; right and bottom are inside it, so a rect from 0 to 9
// is 10 pixels wide and Width() is 9. left > right or top > bottom makes it invalid.
#ifndef PLATFORM_INTERFACE_RECT_H
#define PLATFORM_INTERFACE_RECT_H

#include <math.h>
#include <stdio.h>

#include "platform/interface/Point.h"
#include "platform/support/SupportDefs.h"

// InsetBy, OffsetBy and OffsetTo change the rect in place and return it for chaining; the Copy
// forms do the same on a temporary. No method reorders the edges, so arithmetic can leave a rect
// invalid, and callers test that with IsValid.
class BRect {
 public:
  float left;
  float top;
  float right;
  float bottom;

  // The default rect is invalid (0, 0, -1, -1).
  constexpr BRect() : left(0.0f), top(0.0f), right(-1.0f), bottom(-1.0f) {}
  constexpr BRect(float l, float t, float r, float b) : left(l), top(t), right(r), bottom(b) {}
  constexpr BRect(BPoint leftTop, BPoint rightBottom)
      : left(leftTop.x), top(leftTop.y), right(rightBottom.x), bottom(rightBottom.y) {}

  void Set(float l, float t, float r, float b) {
    left = l;
    top = t;
    right = r;
    bottom = b;
  }

  BPoint LeftTop() const { return BPoint(left, top); }
  BPoint RightBottom() const { return BPoint(right, bottom); }
  BPoint LeftBottom() const { return BPoint(left, bottom); }
  BPoint RightTop() const { return BPoint(right, top); }
  // The corner setters move two edges and leave the opposite ones alone, so the size changes.
  // OffsetTo is the one that keeps the size.
  void SetLeftTop(BPoint p) {
    left = p.x;
    top = p.y;
  }
  void SetRightBottom(BPoint p) {
    right = p.x;
    bottom = p.y;
  }
  void SetLeftBottom(BPoint p) {
    left = p.x;
    bottom = p.y;
  }
  void SetRightTop(BPoint p) {
    right = p.x;
    top = p.y;
  }

  float Width() const { return right - left; }
  float Height() const { return bottom - top; }
  // Rounds the edge distance up, so 0.5 to 9.7 gives 10. It is still a distance, one less than the
  // pixel count for whole edges.
  int32 IntegerWidth() const { return (int32)ceilf(right - left); }
  int32 IntegerHeight() const { return (int32)ceilf(bottom - top); }
  // Equal edges are valid: such a rect is one pixel wide or high.
  bool IsValid() const { return left <= right && top <= bottom; }

  // Negative values grow the rect. Too large an inset crosses the edges: (0, 0, 9, 9) inset by 5
  // becomes (5, 5, 4, 4), which is invalid.
  BRect& InsetBy(float dx, float dy) {
    left += dx;
    right -= dx;
    top += dy;
    bottom -= dy;
    return *this;
  }
  BRect& InsetBy(BPoint d) { return InsetBy(d.x, d.y); }
  BRect& OffsetBy(float dx, float dy) {
    left += dx;
    right += dx;
    top += dy;
    bottom += dy;
    return *this;
  }
  BRect& OffsetBy(BPoint d) { return OffsetBy(d.x, d.y); }
  // Right and bottom must move first, while left and top still hold the old position. Moving
  // 10..19 to 0 adds -10 to right, giving 0..9.
  BRect& OffsetTo(float x, float y) {
    right += x - left;
    bottom += y - top;
    left = x;
    top = y;
    return *this;
  }
  BRect& OffsetTo(BPoint p) { return OffsetTo(p.x, p.y); }
  BRect InsetByCopy(float dx, float dy) const { return BRect(*this).InsetBy(dx, dy); }
  BRect InsetByCopy(BPoint d) const { return BRect(*this).InsetBy(d); }
  BRect OffsetByCopy(float dx, float dy) const { return BRect(*this).OffsetBy(dx, dy); }
  BRect OffsetByCopy(BPoint d) const { return BRect(*this).OffsetBy(d); }
  BRect OffsetToCopy(float x, float y) const { return BRect(*this).OffsetTo(x, y); }
  BRect OffsetToCopy(BPoint p) const { return BRect(*this).OffsetTo(p); }
  // Takes sizes as Width() reports them: a width of 9 makes the rect ten pixels wide.
  void ResizeTo(float width, float height) {
    right = left + width;
    bottom = top + height;
  }
  void ResizeBy(float dx, float dy) {
    right += dx;
    bottom += dy;
  }

  // All four edges count as inside, but nothing past them: with right at 9, x = 9 is in and 9.5 is
  // out.
  bool Contains(BPoint p) const { return p.x >= left && p.x <= right && p.y >= top && p.y <= bottom; }
  bool Contains(const BRect& r) const {
    return r.left >= left && r.right <= right && r.top >= top && r.bottom <= bottom;
  }
  // Sharing an edge is enough: 0..9 meets 9..12 but not 10..19. An invalid rect meets nothing.
  bool Intersects(const BRect& r) const {
    if (!IsValid() || !r.IsValid()) return false;
    return !(r.left > right || r.right < left || r.top > bottom || r.bottom < top);
  }
  // Intersection; invalid when they do not meet.
  BRect operator&(const BRect& r) const {
    return BRect(fmaxf(left, r.left), fmaxf(top, r.top), fminf(right, r.right),
                 fminf(bottom, r.bottom));
  }
  // The smallest rect holding both.
  BRect operator|(const BRect& r) const {
    // Does not skip an invalid operand: the default rect joined with (10, 10, 20, 20) gives (0, 0,
    // 20, 20). Start a union from a real rect, as BRegion::Frame does.
    return BRect(fminf(left, r.left), fminf(top, r.top), fmaxf(right, r.right),
                 fmaxf(bottom, r.bottom));
  }
  bool operator==(const BRect& r) const {
    return left == r.left && top == r.top && right == r.right && bottom == r.bottom;
  }
  bool operator!=(const BRect& r) const { return !(*this == r); }

  void PrintToStream() const {
    printf("BRect(l:%.1f, t:%.1f, r:%.1f, b:%.1f)\n", left, top, right, bottom);
  }
};

static_assert(sizeof(BRect) == 4 * sizeof(float), "BRect is four floats");

// The upper limit is applied first, so left and top win if the rect is invalid: x = 5 against the
// default rect goes to -1, then to 0.
inline void BPoint::ConstrainTo(BRect rect) {
  x = fmaxf(fminf(x, rect.right), rect.left);
  y = fmaxf(fminf(y, rect.bottom), rect.top);
}

#endif
