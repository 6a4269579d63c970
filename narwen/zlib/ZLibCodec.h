// Compresses and expands byte buffers with zlib, framing each result as a self-describing
// block: an 8-byte header (magic, raw size; both little-endian) and zlib data that ends with a
// sync flush. Dependent blocks continue one compression stream; independent ones stand alone.
#ifndef NARWEN_ZLIB_ZLIBCODEC_H
#define NARWEN_ZLIB_ZLIBCODEC_H

#include <zlib.h>

#include "narwen/util/ByteBuffer.h"
#include "platform/support/SupportDefs.h"

namespace narwen {

// The largest message a peer may send us, and the largest size a compressed block or a
// "_zlib" field may expand to: 16 MiB. Every gateway our programs create uses it.
const uint32 NARWEN_DEFAULT_MAX_INCOMING_MESSAGE_SIZE = 16 * 1024 * 1024;

// Block magics, written little-endian ('zlib' travels as 62 69 6C 7A).
const uint32 ZLIB_CODEC_HEADER_DEPENDENT = 0x7A6C6962;    // 'zlib'
const uint32 ZLIB_CODEC_HEADER_INDEPENDENT = 0x7A6C6963;  // 'zlic'
const uint32 ZLIB_CODEC_HEADER_SIZE = 8;

// Not reference counted and not locked: one owner, used by one thread at a time.
class ZLibCodec {
 public:
  // The level is clamped to 0..9.
  explicit ZLibCodec(int32 level);
  ~ZLibCodec();

  int32 GetCompressionLevel() const { return _level; }

  // A new block holding raw, or NULL (empty input, a broken stream, out of memory, or a
  // block that would not fit 32-bit sizes). An independent block restarts the stream first.
  ByteBufferRef Deflate(const ByteBuffer &raw, bool independent);
  ByteBufferRef Deflate(const uint8 *raw, uint32 numBytes, bool independent);

  // A new buffer of exactly the raw bytes, or NULL (not a block, a raw size of 0 or above
  // maxInflatedSize, data that does not expand to exactly the raw size, a broken stream).
  // A failed dependent block leaves the stream unusable for the blocks after it.
  ByteBufferRef Inflate(const ByteBuffer &block,
                        uint32 maxInflatedSize = NARWEN_DEFAULT_MAX_INCOMING_MESSAGE_SIZE);
  ByteBufferRef Inflate(const uint8 *block, uint32 numBytes,
                        uint32 maxInflatedSize = NARWEN_DEFAULT_MAX_INCOMING_MESSAGE_SIZE);

  // The raw size from a block header, or -1 for a buffer without data, shorter than the
  // header, with another magic, or announcing 2 GiB or more.
  int32 GetInflatedSize(const ByteBuffer &block, bool *optRetIndependent = NULL) const;
  static int32 GetInflatedSize(const uint8 *block, uint32 numBytes, bool *optRetIndependent = NULL);

 private:
  ZLibCodec(const ZLibCodec &);
  ZLibCodec &operator=(const ZLibCodec &);

  int32 _level;
  bool _inflateOkay;
  z_stream _inflater;
  bool _deflateOkay;
  z_stream _deflater;
};

}  // namespace narwen

#endif
