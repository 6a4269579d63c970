/*
 * Does set arithmetic on pixels with a list of disjoint rectangles. Include and Exclude snap their
 * input to whole pixels and rely on _Subtract: Include cuts the new rect against the stored ones,
 * while Exclude cuts the stored ones against the new rect. Intersection works pair by pair. The
 * forms that take a region repeat the work for each of its rects.
 */
#include "platform/interface/Region.h"

#include <math.h>

namespace {

// Whole pixels: an inclusive rect from floor(left) to floor(right).
BRect _Snap(BRect r) {
  // Flooring the right edge loses no pixel, because an inclusive edge of 9 stands for all of 9 up
  // to 10: 0.5 to 9.7 becomes 0 to 9.
  return BRect(floorf(r.left), floorf(r.top), floorf(r.right), floorf(r.bottom));
}

// Parts of `a` outside `b` (at most four), appended to `out`.
void _Subtract(const BRect& a, const BRect& b, std::vector<BRect>* out) {
  if (!a.Intersects(b)) {
    out->push_back(a);
    return;
  }
  // Cuts full-width strips above and below `b`, then the sides. For a 0..9 square less a 3..5
  // square the parts are (0, 0, 9, 2), (0, 6, 9, 9), (0, 3, 2, 5) and (6, 3, 9, 5).
  BRect rest = a;
  if (b.top > rest.top) {
    out->push_back(BRect(rest.left, rest.top, rest.right, b.top - 1));
    // Trimming `rest` keeps the side strips from covering the corners again.
    rest.top = b.top;
  }
  if (b.bottom < rest.bottom) {
    out->push_back(BRect(rest.left, b.bottom + 1, rest.right, rest.bottom));
    rest.bottom = b.bottom;
  }
  if (b.left > rest.left) out->push_back(BRect(rest.left, rest.top, b.left - 1, rest.bottom));
  if (b.right < rest.right) out->push_back(BRect(b.right + 1, rest.top, rest.right, rest.bottom));
}

}  // namespace

BRegion::BRegion() {}

BRegion::BRegion(BRect rect) { Set(rect); }

BRect BRegion::Frame() const {
  if (fRects.empty()) return BRect();
  BRect frame = fRects[0];
  for (const BRect& r : fRects) frame = frame | r;
  return frame;
}

BRect BRegion::RectAt(int32 index) const {
  if (index < 0 || index >= (int32)fRects.size()) return BRect();
  return fRects[index];
}

bool BRegion::Contains(BPoint point) const {
  // Tests against the pixel's far side, so 9.5 is inside a rect that ends at 9, unlike in
  // BRect::Contains.
  for (const BRect& r : fRects)
    if (point.x >= r.left && point.x < r.right + 1 && point.y >= r.top && point.y < r.bottom + 1)
      return true;
  return false;
}

bool BRegion::Intersects(BRect rect) const {
  for (const BRect& r : fRects)
    if (r.Intersects(rect)) return true;
  return false;
}

// An invalid rect leaves the region empty, as Include ignores it.
void BRegion::Set(BRect rect) {
  fRects.clear();
  Include(rect);
}

void BRegion::Include(BRect rect) {
  if (!rect.IsValid()) return;
  rect = _Snap(rect);
  // Keep the rects disjoint: add only the parts not already covered.
  std::vector<BRect> pieces{rect};
  for (const BRect& existing : fRects) {
    std::vector<BRect> next;
    for (const BRect& p : pieces) _Subtract(p, existing, &next);
    pieces.swap(next);
    if (pieces.empty()) return;
  }
  // Added only after the loop, which is still walking fRects until then.
  fRects.insert(fRects.end(), pieces.begin(), pieces.end());
}

void BRegion::Include(const BRegion* region) {
  if (region == NULL) return;
  for (const BRect& r : region->fRects) Include(r);
}

void BRegion::Exclude(BRect rect) {
  if (!rect.IsValid()) return;
  rect = _Snap(rect);
  std::vector<BRect> next;
  for (const BRect& r : fRects) _Subtract(r, rect, &next);
  fRects.swap(next);
}

void BRegion::Exclude(const BRegion* region) {
  if (region == NULL) return;
  for (const BRect& r : region->fRects) Exclude(r);
}

// A NULL region empties this one, whereas Include and Exclude ignore NULL. The results stay
// disjoint because the rects on each side are.
void BRegion::IntersectWith(const BRegion* region) {
  std::vector<BRect> next;
  if (region != NULL) {
    for (const BRect& a : fRects)
      for (const BRect& b : region->fRects)
        if (a.Intersects(b)) next.push_back(a & b);
  }
  fRects.swap(next);
}

// Whole-number offsets keep the edges on whole pixels, which the steps of one in _Subtract count
// on.
void BRegion::OffsetBy(float dx, float dy) {
  for (BRect& r : fRects) r.OffsetBy(dx, dy);
}
