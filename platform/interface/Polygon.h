// BPolygon: an ordered list of points for StrokePolygon and FillPolygon.
#ifndef PLATFORM_INTERFACE_POLYGON_H
#define PLATFORM_INTERFACE_POLYGON_H

#include <vector>

#include "platform/interface/Rect.h"

class BPolygon {
 public:
  BPolygon() = default;
  BPolygon(const BPoint* points, int32 count) { AddPoints(points, count); }
  // Appends copies behind the points already held; a count of zero or less adds nothing. `points`
  // must not come from this polygon's own Points(), since push_back may move the storage.
  void AddPoints(const BPoint* points, int32 count) {
    for (int32 i = 0; i < count; i++) fPoints.push_back(points[i]);
  }
  int32 CountPoints() const { return (int32)fPoints.size(); }
  const BPoint* Points() const { return fPoints.data(); }
  // Grows a rect from the first point on every call: (3, 4) and (1, 9) give (1, 4, 3, 9).
  BRect Frame() const {
    if (fPoints.empty()) return BRect();
    BRect r(fPoints[0], fPoints[0]);
    for (const BPoint& p : fPoints) {
      r.left = p.x < r.left ? p.x : r.left;
      r.top = p.y < r.top ? p.y : r.top;
      r.right = p.x > r.right ? p.x : r.right;
      r.bottom = p.y > r.bottom ? p.y : r.bottom;
    }
    return r;
  }
  void MapTo(BRect /*srcRect*/, BRect /*dstRect*/) {}

 private:
  std::vector<BPoint> fPoints;
};

#endif
