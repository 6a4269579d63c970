/*
 * Trades a message's field tables for its flattened bytes and back: Pack keeps them in a byte
 * buffer, Flatten copies that buffer out unchanged, and Unpack parses it into a pooled message.
 */
#include "narwen/reflector/PackedMessage.h"

#include <string.h>

#include <new>

#include "narwen/system/FailureReports.h"

namespace narwen {

MessageRef PackedMessage::Pack(const Message &msg) {
  ByteBufferRef bytes = msg.GetFlattenedBytes(false);
  if (bytes() == NULL) return MessageRef();
  (void)bytes()->FreeExtraBytes();  // it may wait long: no spare room
  PackedMessage *p = new (std::nothrow) PackedMessage(msg.what, bytes);
  if (p == NULL) NARWEN_WARN_OUT_OF_MEMORY;
  return MessageRef(p);
}

MessageRef PackedMessage::Unpack() const {
  MessageRef ret = GetMessageFromPool();
  if (ret() == NULL || _bytes() == NULL) return MessageRef();
  if (ret()->Unflatten(_bytes()->GetBuffer(), _bytes()->GetNumBytes()) != B_OK) return MessageRef();
  return ret;
}

void PackedMessage::Flatten(uint8 *buffer) const {
  // The caller's buffer must hold FlattenedSize() bytes; without stored bytes that is 0 and
  // nothing is written.
  if (_bytes()) memcpy(buffer, _bytes()->GetBuffer(), _bytes()->GetNumBytes());
}

}  // namespace narwen
