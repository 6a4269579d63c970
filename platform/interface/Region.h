// BRegion: a set of pixels given as non-overlapping rectangles (inclusive edges, as BRect).
// Used as a clipping region and to collect damage.
#ifndef PLATFORM_INTERFACE_REGION_H
#define PLATFORM_INTERFACE_REGION_H

#include <vector>

#include "platform/interface/Rect.h"
#include "platform/support/SupportDefs.h"

class BRegion {
 public:
  BRegion();
  explicit BRegion(BRect rect);
  BRegion(const BRegion& other) = default;
  BRegion& operator=(const BRegion& other) = default;

  // The smallest rectangle holding the region; invalid when empty.
  BRect Frame() const;
  int32 CountRects() const { return (int32)fRects.size(); }
  BRect RectAt(int32 index) const;
  bool Contains(BPoint point) const;
  bool Intersects(BRect rect) const;

  void Set(BRect rect);
  void MakeEmpty() { fRects.clear(); }
  void Include(BRect rect);
  void Include(const BRegion* region);
  void Exclude(BRect rect);
  void Exclude(const BRegion* region);
  void IntersectWith(const BRegion* region);
  void OffsetBy(float dx, float dy);

 private:
  // Rects are kept on whole pixels: edges rounded outwards.
  std::vector<BRect> fRects;
};

#endif
