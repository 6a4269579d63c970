// BPoint: a point in a view's or a screen's coordinates (two floats).
#ifndef PLATFORM_INTERFACE_POINT_H
#define PLATFORM_INTERFACE_POINT_H

#include <stdio.h>

#include "platform/support/SupportDefs.h"

// Naming BRect is enough to declare ConstrainTo, even by value. Rect.h follows only after BPoint
// is complete, because BRect's inline code builds and reads points.
class BRect;

class BPoint {
 public:
  float x;
  float y;

  constexpr BPoint() : x(0.0f), y(0.0f) {}
  constexpr BPoint(float px, float py) : x(px), y(py) {}

  void Set(float px, float py) {
    x = px;
    y = py;
  }
  // Moves the point to the nearest point inside `rect` (defined in Rect.h).
  inline void ConstrainTo(BRect rect);

  BPoint operator+(const BPoint& other) const { return BPoint(x + other.x, y + other.y); }
  BPoint operator-(const BPoint& other) const { return BPoint(x - other.x, y - other.y); }
  BPoint operator-() const { return BPoint(-x, -y); }
  BPoint& operator+=(const BPoint& other) {
    x += other.x;
    y += other.y;
    return *this;
  }
  BPoint& operator-=(const BPoint& other) {
    x -= other.x;
    y -= other.y;
    return *this;
  }
  // Compares floats exactly, with no tolerance, so two points that differ only by rounding are
  // unequal.
  bool operator==(const BPoint& other) const { return x == other.x && y == other.y; }
  bool operator!=(const BPoint& other) const { return !(*this == other); }

  void PrintToStream() const { printf("BPoint(x:%.2f, y:%.2f)\n", x, y); }
};

// Breaks the build if a new field or a virtual method changes the size, so an array of points
// stays a plain run of x, y pairs.
static_assert(sizeof(BPoint) == 2 * sizeof(float), "BPoint is two floats");

constexpr BPoint B_ORIGIN(0.0f, 0.0f);

#include "platform/interface/Rect.h"

#endif
