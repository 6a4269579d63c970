#include "narwen/zlib/ZLibUtilityFunctions.h"

#include <new>
#include <vector>

#include "narwen/system/FailureReports.h"
#include "narwen/system/SetupSystem.h"

namespace narwen {

const String NARWEN_ZLIB_FIELD_NAME_STRING(NARWEN_ZLIB_FIELD_NAME);

namespace {

// One per level; never freed, so a codec handed out stays valid for the process.
ZLibCodec *_codecs[10] = {NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL};

// The level that expands: any level's codec can expand any block.
const int32 _INFLATE_LEVEL = 6;

}  // namespace

ZLibCodec *GetZLibCodec(int32 level) {
  if (level < 0) level = 0;
  if (level > 9) level = 9;
  if (_codecs[level] == NULL) {
    _codecs[level] = new (std::nothrow) ZLibCodec(level);
    if (_codecs[level] == NULL) NARWEN_WARN_OUT_OF_MEMORY_AT("../narwen/zlib/ZLibUtilityFunctions", 22);
  }
  return _codecs[level];
}

MessageRef DeflateMessage(const MessageRef &msg, int32 compressionLevel, bool force) {
  if (msg() == NULL || msg()->HasName(NARWEN_ZLIB_FIELD_NAME_STRING)) return msg;

  MessageRef newMsg = GetMessageFromPool(msg()->what);
  if (newMsg() == NULL) return MessageRef();
  ByteBufferRef flat = msg()->FlattenToByteBuffer();
  if (flat() == NULL) return MessageRef();

  ByteBufferRef block;
  {
    Mutex *lock = GetGlobalNarwenLock();
    if (lock == NULL || lock->Lock() != B_OK) return MessageRef();
    ZLibCodec *codec = GetZLibCodec(compressionLevel);
    if (codec) block = codec->Deflate(*flat(), true);
    lock->Unlock();
  }
  if (block() == NULL) return MessageRef();
  if (newMsg()->AddFlat(NARWEN_ZLIB_FIELD_NAME_STRING, Ref<FlatCountable>(block)) != B_OK) return MessageRef();

  return (force || newMsg()->FlattenedSize() < msg()->FlattenedSize()) ? newMsg : msg;
}

MessageRef DeflateMessage(const MessageRef &msg, ZLibCodec &codec, bool force) {
  if (msg() == NULL || msg()->HasName(NARWEN_ZLIB_FIELD_NAME_STRING)) return msg;
  MessageRef newMsg = GetMessageFromPool(msg()->what);
  // Its one field: a share's records wait by the thousand in the send queue.
  if (newMsg() == NULL || newMsg()->EnsureFieldCount(1) != B_OK) return MessageRef();
  // The flattened form only passes through: it goes into a buffer this thread keeps, so that
  // threads compressing side by side do not trade pooled buffers for it.
  static thread_local std::vector<uint8> flat;
  const uint32 flatSize = msg()->FlattenedSize();
  if (flatSize == 0) return MessageRef();
  try {
    if (flat.size() < flatSize) flat.resize(flatSize);
  } catch (const std::bad_alloc &) {
    return MessageRef();
  }
  msg()->Flatten(flat.data());
  ByteBufferRef block = codec.Deflate(flat.data(), flatSize, true);
  if (block() == NULL) return MessageRef();
  if (newMsg()->AddFlat(NARWEN_ZLIB_FIELD_NAME_STRING, Ref<FlatCountable>(block)) != B_OK) return MessageRef();
  return (force || newMsg()->FlattenedSize() < flatSize) ? newMsg : msg;
}

MessageRef InflateMessage(const MessageRef &msg, uint32 maxInflatedSize) {
  if (msg() == NULL) return msg;
  Ref<FlatCountable> fc;
  if (msg()->FindFlat(NARWEN_ZLIB_FIELD_NAME_STRING, 0, fc) != B_OK) return msg;

  const ByteBuffer *block = dynamic_cast<const ByteBuffer *>(fc());
  if (block == NULL) return MessageRef();

  MessageRef newMsg = GetMessageFromPool();
  if (newMsg() == NULL) return MessageRef();

  ByteBufferRef raw;
  {
    Mutex *lock = GetGlobalNarwenLock();
    if (lock == NULL || lock->Lock() != B_OK) return MessageRef();
    ZLibCodec *codec = GetZLibCodec(_INFLATE_LEVEL);
    if (codec) raw = codec->Inflate(*block, maxInflatedSize);
    lock->Unlock();
  }
  if (raw() == NULL) return MessageRef();
  if (newMsg()->Unflatten(raw()->GetBuffer(), raw()->GetNumBytes()) != B_OK) return MessageRef();
  newMsg()->what = msg()->what;
  return newMsg;
}

}  // namespace narwen
