// Whole-message compression: a message is replaced by one with the same what code and a
// single raw field "_zlib" holding an independent block of its flattened form, and back.
// Both directions use process-wide codecs (one per level) under the global lock.
#ifndef NARWEN_ZLIB_ZLIBUTILITYFUNCTIONS_H
#define NARWEN_ZLIB_ZLIBUTILITYFUNCTIONS_H

#include "narwen/message/Message.h"
#include "narwen/util/String.h"
#include "narwen/zlib/ZLibCodec.h"

namespace narwen {

// The field name of a compressed message.
#define NARWEN_ZLIB_FIELD_NAME "_zlib"
extern const String NARWEN_ZLIB_FIELD_NAME_STRING;

// The shared codec of a level (clamped to 0..9), made on first use and kept until the process
// ends; NULL (with the out-of-memory line) when it cannot be made. Not locked itself: every
// caller holds the global lock from here to the end of its deflate or inflate call.
ZLibCodec *GetZLibCodec(int32 level);

// A null message, or one that already has a "_zlib" field, comes back unchanged. Otherwise the
// compressed copy when force is set or when it flattens smaller, else the given message.
// NULL when compressing failed (no global lock, out of memory, deflate failure).
MessageRef DeflateMessage(const MessageRef &msg, int32 compressionLevel, bool force = true);

// The same with a codec of the caller's own (its level), used by one thread at a time and so
// taken without the global lock. An independent block comes out the same whichever codec of a
// level makes it, so several threads may compress at once, each with its own codec.
MessageRef DeflateMessage(const MessageRef &msg, ZLibCodec &codec, bool force = true);

// A null message, or one without a flattened "_zlib" field, comes back unchanged. Otherwise
// the expanded message with the given message's what code, or NULL when "_zlib" is not a byte
// buffer, does not expand (its raw size is checked against maxInflatedSize before anything is
// allocated) or does not unflatten.
MessageRef InflateMessage(const MessageRef &msg,
                          uint32 maxInflatedSize = NARWEN_DEFAULT_MAX_INCOMING_MESSAGE_SIZE);

}  // namespace narwen

#endif
