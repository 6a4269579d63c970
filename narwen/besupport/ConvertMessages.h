// Conversion between narwen messages and the platform's BMessage, field by field and item by
// item, keeping the what code, the field order and every type code.
#ifndef NARWEN_BESUPPORT_CONVERTMESSAGES_H
#define NARWEN_BESUPPORT_CONVERTMESSAGES_H

#include "narwen/message/Message.h"
#include "platform/app/Message.h"

namespace narwen {

// Empties `to` and copies `from` into it: points, rects and nested messages are converted,
// every other field is copied as raw data with its type code. -1 at the first field that cannot
// be converted (a tag that is not a byte buffer, a null sub-message, nesting deeper than
// MAX_MESSAGE_NESTING_DEPTH levels); `to` keeps what was copied before it.
status_t ConvertToBMessage(const Message &from, BMessage &to);

// Removes every field of `to` and copies `from` into it. Nested messages (which the platform
// message keeps in flattened form) are rebuilt and converted in turn, at most
// MAX_MESSAGE_NESTING_DEPTH levels deep. -1 at the first failure.
status_t ConvertFromBMessage(const BMessage &from, Message &to);

}  // namespace narwen

#endif
