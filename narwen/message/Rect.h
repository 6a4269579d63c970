// A four-float rectangle (left, top, right, bottom) that a Message can carry as a 'RECT' item.
#ifndef NARWEN_MESSAGE_RECT_H
#define NARWEN_MESSAGE_RECT_H

#include "narwen/message/Tuple.h"
#include "narwen/util/Flattenable.h"

namespace narwen {

enum { RECT_TYPE_CODE = 0x52454354 };  // 'RECT'

class Rect : public Tuple<4, float>, public Flattenable {
 public:
  // The default rectangle is (0, 0, -1, -1): an invalid, empty one.
  Rect() { Set(0.0f, 0.0f, -1.0f, -1.0f); }
  Rect(float l, float t, float r, float b) { Set(l, t, r, b); }
  virtual ~Rect() {}

  void Set(float l, float t, float r, float b) {
    _items[0] = l;
    _items[1] = t;
    _items[2] = r;
    _items[3] = b;
  }

  float &left() { return _items[0]; }
  float &top() { return _items[1]; }
  float &right() { return _items[2]; }
  float &bottom() { return _items[3]; }
  float left() const { return _items[0]; }
  float top() const { return _items[1]; }
  float right() const { return _items[2]; }
  float bottom() const { return _items[3]; }

  bool operator==(const Rect &r) const { return Tuple<4, float>::operator==(r); }
  bool operator!=(const Rect &r) const { return !(*this == r); }

  virtual bool IsFixedSize() const { return true; }
  virtual uint32 TypeCode() const { return RECT_TYPE_CODE; }
  virtual uint32 FlattenedSize() const { return 4 * sizeof(uint32); }
  virtual void Flatten(uint8 *buffer) const;
  virtual status_t Unflatten(const uint8 *buffer, uint32 size);
};

}  // namespace narwen

#endif
