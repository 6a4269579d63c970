// Little-endian reads and writes of the flattened message format, safe for unaligned bytes.
#ifndef NARWEN_MESSAGE_WIREORDER_H
#define NARWEN_MESSAGE_WIREORDER_H

#include <string.h>

#include "platform/support/SupportDefs.h"

namespace narwen {
namespace WireOrder {

inline bool HostIsLittleEndian() {
  const uint16 one = 1;
  uint8 b;
  memcpy(&b, &one, 1);
  return b == 1;
}

// Copies one element of n bytes between host order and the little-endian wire order.
inline void HostToWire(void *dst, const void *src, uint32 n) {
  if (HostIsLittleEndian()) {
    memcpy(dst, src, n);
  } else {
    const uint8 *s = static_cast<const uint8 *>(src);
    uint8 *d = static_cast<uint8 *>(dst);
    for (uint32 i = 0; i < n; i++) d[i] = s[n - 1 - i];
  }
}
inline void WireToHost(void *dst, const void *src, uint32 n) { HostToWire(dst, src, n); }

inline uint32 ReadUint32(const uint8 *p) {
  return (uint32)p[0] | ((uint32)p[1] << 8) | ((uint32)p[2] << 16) | ((uint32)p[3] << 24);
}

inline void WriteUint32(uint8 *p, uint32 v) {
  p[0] = (uint8)v;
  p[1] = (uint8)(v >> 8);
  p[2] = (uint8)(v >> 16);
  p[3] = (uint8)(v >> 24);
}

inline float ReadFloat(const uint8 *p) {
  const uint32 bits = ReadUint32(p);
  float f;
  memcpy(&f, &bits, sizeof(f));
  return f;
}

inline void WriteFloat(uint8 *p, float f) {
  uint32 bits;
  memcpy(&bits, &f, sizeof(bits));
  WriteUint32(p, bits);
}

}  // namespace WireOrder
}  // namespace narwen

#endif
