// A message held only as its flattened bytes: what a result costs while it waits in a queue
// for a slow client is then about its size on the wire, not that of its field tables. It
// flattens to exactly the bytes of the message it was made from; its fields are not there to
// read or change (Unpack gives a full copy for that).
#ifndef NARWEN_REFLECTOR_PACKEDMESSAGE_H
#define NARWEN_REFLECTOR_PACKEDMESSAGE_H

#include "narwen/message/Message.h"
#include "narwen/util/ByteBuffer.h"

namespace narwen {

class PackedMessage : public Message {
 public:
  virtual ~PackedMessage() {}

  // The packed form of msg (its what code and flattened bytes), or a null reference when out
  // of memory.
  static MessageRef Pack(const Message &msg);

  // A full message rebuilt from the bytes, or a null reference when out of memory.
  MessageRef Unpack() const;

  virtual uint32 FlattenedSize() const { return _bytes() ? _bytes()->GetNumBytes() : 0; }
  virtual void Flatten(uint8 *buffer) const;

 private:
  explicit PackedMessage(uint32 what, const ByteBufferRef &bytes) : Message(what), _bytes(bytes) {}

  ByteBufferRef _bytes;
};

}  // namespace narwen

#endif
