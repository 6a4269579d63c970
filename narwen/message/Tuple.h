// A fixed array of N values of one type: the shared base of Point and Rect, so that code which
// compares or walks coordinates can treat both the same way.
#ifndef NARWEN_MESSAGE_TUPLE_H
#define NARWEN_MESSAGE_TUPLE_H

#include "platform/support/SupportDefs.h"

namespace narwen {

template <int N, class ItemType>
class Tuple {
 public:
  Tuple() {
    for (int i = 0; i < N; i++) _items[i] = ItemType();
  }

  static uint32 GetNumItemsInTuple() { return N; }

  ItemType &operator[](uint32 i) { return _items[i]; }
  const ItemType &operator[](uint32 i) const { return _items[i]; }

  // Component-wise equality; for floats this is floating-point equality (NaN never equal).
  bool operator==(const Tuple &rhs) const {
    for (int i = 0; i < N; i++)
      if (!(_items[i] == rhs._items[i])) return false;
    return true;
  }
  bool operator!=(const Tuple &rhs) const { return !(*this == rhs); }

 protected:
  ItemType _items[N];
};

}  // namespace narwen

#endif
