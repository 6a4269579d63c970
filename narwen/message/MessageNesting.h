// How deep a message's chain of nested messages goes. A reader refuses a message nested beyond
// MAX_MESSAGE_NESTING_DEPTH, so whatever composes a reply out of stored or received messages
// checks the depth before it sends one.
#ifndef NARWEN_MESSAGE_MESSAGENESTING_H
#define NARWEN_MESSAGE_MESSAGENESTING_H

#include "narwen/message/Message.h"

namespace narwen {

// The message counts as level 1, each nested message one level more. The walk stops below
// limit, so the result is at most limit + 1 (meaning "deeper than limit").
uint32 GetMessageNestingDepth(const Message &msg, uint32 limit = MAX_MESSAGE_NESTING_DEPTH);

}  // namespace narwen

#endif
