// Flattened forms of Point and Rect: their floats in declared order, each little-endian.
#include "narwen/message/Point.h"
#include "narwen/message/Rect.h"
#include "narwen/message/WireOrder.h"

namespace narwen {

void Point::Flatten(uint8 *buffer) const {
  for (int i = 0; i < 2; i++) WireOrder::WriteFloat(buffer + i * 4, _items[i]);
}

status_t Point::Unflatten(const uint8 *buffer, uint32 size) {
  // Checked before any write, so short input leaves the point unchanged; bytes beyond the first 8
  // are ignored.
  if (size < FlattenedSize()) return B_ERROR;
  for (int i = 0; i < 2; i++) _items[i] = WireOrder::ReadFloat(buffer + i * 4);
  return B_OK;
}

void Rect::Flatten(uint8 *buffer) const {
  // Fills 16 bytes, with right at offset 8 and bottom at offset 12; the buffer must have room for
  // them.
  for (int i = 0; i < 4; i++) WireOrder::WriteFloat(buffer + i * 4, _items[i]);
}

status_t Rect::Unflatten(const uint8 *buffer, uint32 size) {
  // Fewer than 16 bytes are refused with all four edges untouched.
  if (size < FlattenedSize()) return B_ERROR;
  for (int i = 0; i < 4; i++) _items[i] = WireOrder::ReadFloat(buffer + i * 4);
  return B_OK;
}

}  // namespace narwen
