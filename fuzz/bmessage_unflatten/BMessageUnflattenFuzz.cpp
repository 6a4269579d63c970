// Feeds arbitrary bytes to BMessage::Unflatten. Whatever it accepts must flatten again, read
// back to the same bytes, and answer every lookup without reading outside its items.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "platform/app/Message.h"

// Aborts on the first rule a parsed BMessage breaks. The entry point sends an accepted message
// through _Walk, which fetches each item GetInfo reports and descends into nested messages down to
// five levels, and then compares two successive flattenings.
static void _Walk(const BMessage& message, int depth) {
  const char* name = NULL;
  type_code type = 0;
  int32 count = 0;
  for (int32 i = 0; message.GetInfo(B_ANY_TYPE, i, &name, &type, &count) == B_OK; i++) {
    for (int32 j = 0; j < count; j++) {
      const void* data = NULL;
      ssize_t size = 0;
      if (message.FindData(name, type, j, &data, &size) != B_OK || size < 0) abort();
      // The size of a string item includes its NUL, so even an empty string has size 1.
      if (type == B_STRING_TYPE && (size == 0 || static_cast<const char*>(data)[size - 1] != 0))
        abort();
      if (type == B_MESSAGE_TYPE) {
        BMessage nested;
        if (nested.Unflatten(static_cast<const char*>(data), (size_t)size) != B_OK) abort();
        if (depth < 4) _Walk(nested, depth + 1);
      }
    }
  }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  BMessage message;
  if (message.Unflatten(reinterpret_cast<const char*>(data), size) != B_OK) {
    if (!message.IsEmpty() || message.what != 0) abort();
    return 0;
  }
  _Walk(message, 0);
  ssize_t flatSize = message.FlattenedSize();
  std::string flat((size_t)flatSize, '\0');
  if (message.Flatten(&flat[0], flatSize) != B_OK) abort();
  BMessage again;
  if (again.Unflatten(flat.data(), flat.size()) != B_OK) abort();
  std::string flatAgain((size_t)again.FlattenedSize(), '\0');
  if (again.Flatten(&flatAgain[0], (ssize_t)flatAgain.size()) != B_OK) abort();
  // The second flattening is compared with the first, not with the input, so accepted input need
  // not be in the form Flatten writes.
  if (flat != flatAgain) abort();
  return 0;
}
