// A two-float point that a Message can carry as a 'BPNT' item.
#ifndef NARWEN_MESSAGE_POINT_H
#define NARWEN_MESSAGE_POINT_H

#include "narwen/message/Tuple.h"
#include "narwen/util/Flattenable.h"

namespace narwen {

enum { POINT_TYPE_CODE = 0x42504E54 };  // 'BPNT'

class Point : public Tuple<2, float>, public Flattenable {
 public:
  Point() { Set(0.0f, 0.0f); }
  Point(float ax, float ay) { Set(ax, ay); }
  virtual ~Point() {}

  void Set(float ax, float ay) {
    _items[0] = ax;
    _items[1] = ay;
  }

  float &x() { return _items[0]; }
  float &y() { return _items[1]; }
  float x() const { return _items[0]; }
  float y() const { return _items[1]; }

  bool operator==(const Point &r) const { return Tuple<2, float>::operator==(r); }
  bool operator!=(const Point &r) const { return !(*this == r); }

  virtual bool IsFixedSize() const { return true; }
  virtual uint32 TypeCode() const { return POINT_TYPE_CODE; }
  virtual uint32 FlattenedSize() const { return 2 * sizeof(uint32); }
  // x then y, each as the little-endian bytes of its IEEE 754 single-precision value.
  virtual void Flatten(uint8 *buffer) const;
  virtual status_t Unflatten(const uint8 *buffer, uint32 size);
};

}  // namespace narwen

#endif
