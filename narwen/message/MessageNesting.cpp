/*
 * Recurses through the sub-message fields with a limit one smaller per level and keeps the deepest
 * result.
 */
#include "narwen/message/MessageNesting.h"

namespace narwen {

uint32 GetMessageNestingDepth(const Message &msg, uint32 limit) {
  // With limit 1, a child returns 1 here and its parent answers 2, "too deep".
  if (limit == 0) return 1;
  uint32 deepest = 1;
  MessageFieldNameIterator it(msg, B_MESSAGE_TYPE);
  const String *name;
  while ((name = it.GetNextFieldNameString()) != NULL) {
    MessageRef sub;
    for (uint32 i = 0; msg.FindMessage(*name, i, sub) == B_OK; i++) {
      if (sub() == NULL) continue;
      const uint32 d = 1 + GetMessageNestingDepth(*sub(), limit - 1);
      if (d > deepest) deepest = d;
      if (deepest > limit) return limit + 1;
    }
  }
  return deepest;
}

}  // namespace narwen
