#include "narwen/zlib/ZLibCodec.h"

#include <string.h>

#include "narwen/message/WireOrder.h"

namespace narwen {

namespace {

// deflateBound() covers a single Z_FINISH pass; a sync flush adds an empty stored block and
// the alignment before it, so leave a little more room than the bound.
const uint64 _SYNC_FLUSH_SLACK = 64;

// Growth step when the compressor still wants room (should not happen within the bound).
const uint64 _GROW_STEP = 64 * 1024;

}  // namespace

ZLibCodec::ZLibCodec(int32 level)
    : _level(level < 0 ? 0 : (level > 9 ? 9 : level)), _inflateOkay(false), _deflateOkay(false) {
  memset(&_inflater, 0, sizeof(_inflater));
  _inflater.zalloc = Z_NULL;
  _inflater.zfree = Z_NULL;
  _inflater.opaque = Z_NULL;
  _inflateOkay = (inflateInit(&_inflater) == Z_OK);

  memset(&_deflater, 0, sizeof(_deflater));
  _deflater.zalloc = Z_NULL;
  _deflater.zfree = Z_NULL;
  _deflater.opaque = Z_NULL;
  _deflateOkay = (deflateInit(&_deflater, _level) == Z_OK);
}

ZLibCodec::~ZLibCodec() {
  if (_inflateOkay) inflateEnd(&_inflater);
  if (_deflateOkay) deflateEnd(&_deflater);
}

ByteBufferRef ZLibCodec::Deflate(const ByteBuffer &raw, bool independent) {
  return Deflate(raw.GetBuffer(), raw.GetNumBytes(), independent);
}

ByteBufferRef ZLibCodec::Deflate(const uint8 *raw, uint32 numBytes, bool independent) {
  if (raw == NULL || numBytes == 0 || !_deflateOkay) return ByteBufferRef();
  if (independent && deflateReset(&_deflater) != Z_OK) {
    _deflateOkay = false;  // a stream that cannot restart stays unusable
    return ByteBufferRef();
  }

  // All size arithmetic in 64 bits; the block must still fit a 32-bit size.
  uint64 room = (uint64)deflateBound(&_deflater, (uLong)numBytes) + _SYNC_FLUSH_SLACK;
  uint64 total = ZLIB_CODEC_HEADER_SIZE + room;
  if (total > 0xFFFFFFFFULL) return ByteBufferRef();

  ByteBufferRef buf = GetByteBufferFromPool((uint32)total);
  if (buf() == NULL) return ByteBufferRef();

  _deflater.next_in = const_cast<Bytef *>(raw);
  _deflater.avail_in = numBytes;
  uint64 produced = 0;
  bool firstCall = true;
  while (true) {
    uint64 capacity = (uint64)buf()->GetNumBytes() - ZLIB_CODEC_HEADER_SIZE;
    _deflater.next_out = buf()->GetBuffer() + ZLIB_CODEC_HEADER_SIZE + produced;
    _deflater.avail_out = (uInt)(capacity - produced);
    int ret = deflate(&_deflater, Z_SYNC_FLUSH);
    produced = capacity - _deflater.avail_out;
    if (ret == Z_BUF_ERROR && !firstCall && _deflater.avail_in == 0) break;  // flush was complete
    if (ret != Z_OK) return ByteBufferRef();
    firstCall = false;
    if (_deflater.avail_out > 0) break;

    // Out of room: the flush may be unfinished. Grow within 32 bits and go on.
    uint64 newTotal = (uint64)buf()->GetNumBytes() + _GROW_STEP;
    if (newTotal > 0xFFFFFFFFULL || buf()->SetNumBytes((uint32)newTotal, true) != B_OK) return ByteBufferRef();
  }
  // A block that leaves input behind would silently lose data.
  if (_deflater.avail_in != 0) return ByteBufferRef();

  if (buf()->SetNumBytes((uint32)(ZLIB_CODEC_HEADER_SIZE + produced), true) != B_OK) return ByteBufferRef();
  (void)buf()->FreeExtraBytes();
  uint8 *p = buf()->GetBuffer();
  WireOrder::WriteUint32(p, independent ? ZLIB_CODEC_HEADER_INDEPENDENT : ZLIB_CODEC_HEADER_DEPENDENT);
  WireOrder::WriteUint32(p + 4, numBytes);
  return buf;
}

int32 ZLibCodec::GetInflatedSize(const ByteBuffer &block, bool *optRetIndependent) const {
  return GetInflatedSize(block.GetBuffer(), block.GetNumBytes(), optRetIndependent);
}

int32 ZLibCodec::GetInflatedSize(const uint8 *block, uint32 numBytes, bool *optRetIndependent) {
  if (block == NULL || numBytes < ZLIB_CODEC_HEADER_SIZE) return -1;
  uint32 magic = WireOrder::ReadUint32(block);
  if (magic != ZLIB_CODEC_HEADER_DEPENDENT && magic != ZLIB_CODEC_HEADER_INDEPENDENT) return -1;
  uint32 rawSize = WireOrder::ReadUint32(block + 4);
  if (rawSize > 0x7FFFFFFFU) return -1;
  if (optRetIndependent) *optRetIndependent = (magic == ZLIB_CODEC_HEADER_INDEPENDENT);
  return (int32)rawSize;
}

ByteBufferRef ZLibCodec::Inflate(const ByteBuffer &block, uint32 maxInflatedSize) {
  return Inflate(block.GetBuffer(), block.GetNumBytes(), maxInflatedSize);
}

ByteBufferRef ZLibCodec::Inflate(const uint8 *block, uint32 numBytes, uint32 maxInflatedSize) {
  bool independent = false;
  int32 rawSize = GetInflatedSize(block, numBytes, &independent);
  // The raw size comes from the peer: check it before anything is allocated.
  if (rawSize <= 0 || (uint32)rawSize > maxInflatedSize || !_inflateOkay) return ByteBufferRef();
  if (independent && inflateReset(&_inflater) != Z_OK) {
    _inflateOkay = false;
    return ByteBufferRef();
  }

  ByteBufferRef buf = GetByteBufferFromPool((uint32)rawSize);
  if (buf() == NULL) return ByteBufferRef();

  _inflater.next_in = const_cast<Bytef *>(block + ZLIB_CODEC_HEADER_SIZE);
  _inflater.avail_in = numBytes - ZLIB_CODEC_HEADER_SIZE;
  _inflater.next_out = buf()->GetBuffer();
  _inflater.avail_out = (uInt)rawSize;
  int ret = inflate(&_inflater, Z_SYNC_FLUSH);
  // Exactly the announced size, and every byte of the block used: anything else means the
  // block and the stream disagree. A sync-flushed block leaves the inflater between blocks
  // with no bits held back; bytes that begin another block are left-over input too.
  const bool betweenBlocks = ((_inflater.data_type & 128) != 0) && ((_inflater.data_type & 63) == 0);
  const bool ended = (ret == Z_STREAM_END) || (ret == Z_OK && betweenBlocks);
  if (ended && _inflater.avail_out == 0 && _inflater.avail_in == 0) return buf;
  return ByteBufferRef();
}

}  // namespace narwen
