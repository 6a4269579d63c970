// Feeds arbitrary bytes to Message::Unflatten. Whatever it accepts must flatten again, and the
// flattened form must read back and flatten to the very same bytes (bytes, not message
// equality, because a NaN item is unequal to itself).
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "narwen/message/Message.h"

using namespace narwen;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 0xFFFFFFFFu) return 0;
  // An exact-size copy, so that any read past the end is seen by the sanitizer.
  std::vector<uint8> copy(data, data + size);
  Message m;
  if (m.Unflatten(copy.empty() ? NULL : copy.data(), (uint32)copy.size()) != 0) return 0;

  const uint32 n = m.FlattenedSize();
  std::vector<uint8> flat(n);
  m.Flatten(flat.data());
  Message again;
  if (again.Unflatten(flat.data(), n) != 0) abort();
  std::vector<uint8> flat2(again.FlattenedSize());
  if (flat2.size() != flat.size()) abort();
  again.Flatten(flat2.data());
  if (flat2 != flat) abort();
  (void)m.ToString(true, 0);
  return 0;
}
