/*
 * Keeps a resizable byte block whose valid count may be smaller than its allocation, so that
 * shrinking and refilling can reuse the same memory. SetBuffer and SetNumBytes do the sizing for
 * assignment, copying and unflattening, and blocks are obtained and freed through the optional
 * strategy or else malloc, realloc and free. A block must therefore be freed by the same means
 * that allocated it. The pool functions hand out recycled buffers, which ClearBufferFunc empties
 * on their way back.
 */
#include "narwen/util/ByteBuffer.h"

#include <stdlib.h>
#include <string.h>

#include "narwen/system/FailureReports.h"

namespace narwen {

static ObjectPool<ByteBuffer> _bufferPool(100, ClearBufferFunc);

ObjectPool<ByteBuffer> *GetByteBufferPool() { return &_bufferPool; }

ByteBuffer::ByteBuffer(uint32 numBytes, const uint8 *optBuffer, IMemoryAllocationStrategy *s)
    : _buffer(NULL), _numValidBytes(0), _numAllocatedBytes(0), _allocStrategy(s) {
  (void)SetBuffer(numBytes, optBuffer);
}

// The strategy is copied before the assignment, so the new block comes from the same allocator;
// operator= itself leaves the strategy alone.
ByteBuffer::ByteBuffer(const ByteBuffer &copyMe)
    : FlatCountable(), _buffer(NULL), _numValidBytes(0), _numAllocatedBytes(0),
      _allocStrategy(copyMe._allocStrategy) {
  *this = copyMe;
}

ByteBuffer::~ByteBuffer() { Clear(true); }

ByteBuffer &ByteBuffer::operator=(const ByteBuffer &rhs) {
  // Assignment has no status to return, so a failed copy shows as an empty buffer.
  if (this != &rhs && SetBuffer(rhs._numValidBytes, rhs._buffer) != 0) Clear(false);
  return *this;
}

void ByteBuffer::FreeBlock(uint8 *block, uint32 allocated) {
  if (_allocStrategy) _allocStrategy->FreeBytes(block, allocated);
  else if (block) free(block);
}

status_t ByteBuffer::SetBuffer(uint32 numBytes, const uint8 *optBuffer) {
  // A source inside our own block must be read before that block is reused or freed.
  if (optBuffer && _buffer && optBuffer >= _buffer && optBuffer < _buffer + _numAllocatedBytes) {
    const uint32 avail = (uint32)((_buffer + _numAllocatedBytes) - optBuffer);
    if (numBytes <= _numAllocatedBytes) {
      // The copy stops at the end of the block. With 10 bytes allocated, a source at offset 4 and
      // numBytes 8, avail is 6: six bytes move to the front and bytes 6 and 7 keep what they held.
      memmove(_buffer, optBuffer, (numBytes < avail) ? numBytes : avail);
      _numValidBytes = numBytes;
      return 0;
    }
    uint8 *nb = static_cast<uint8 *>(_allocStrategy ? _allocStrategy->AllocateBytes(numBytes)
                                                    : malloc(numBytes));
    if (nb == NULL) {
      NARWEN_WARN_OUT_OF_MEMORY_AT("../narwen/util/ByteBuffer", 49);
      return -1;
    }
    memcpy(nb, optBuffer, avail);  // avail < numBytes here
    FreeBlock(_buffer, _numAllocatedBytes);
    _buffer = nb;
    _numValidBytes = _numAllocatedBytes = numBytes;
    return 0;
  }

  // Emptying first keeps the block for reuse. If growing then fails, the buffer is left with no
  // valid bytes but still owns its old block.
  Clear(false);
  if (SetNumBytes(numBytes, false) != 0) return -1;
  if (optBuffer && _buffer) memcpy(_buffer, optBuffer, numBytes);
  return 0;
}

void ByteBuffer::AdoptBuffer(uint32 numBytes, uint8 *optBuffer) {
  // The old block is freed first, so optBuffer must not be the block this buffer already holds.
  Clear(true);
  _buffer = optBuffer;
  _numValidBytes = _numAllocatedBytes = numBytes;
}

status_t ByteBuffer::SetNumBytes(uint32 newNumBytes, bool retainData) {
  // Within the allocation just the count changes, so existing bytes stay whatever retainData says,
  // and a request for 0 bytes never allocates.
  if (newNumBytes <= _numAllocatedBytes) {
    _numValidBytes = newNumBytes;
    return 0;
  }
  uint8 *nb;
  if (retainData) {
    // The result goes to a local first: a failed realloc leaves the old block valid, and _buffer
    // must still point to it.
    nb = static_cast<uint8 *>(
        _allocStrategy ? _allocStrategy->ReallocateBytes(_buffer, newNumBytes, _numAllocatedBytes, true)
                       : realloc(_buffer, newNumBytes));
    if (nb == NULL) {
      NARWEN_WARN_OUT_OF_MEMORY_AT("../narwen/util/ByteBuffer", 37);
      return -1;
    }
  } else {
    // The new block is obtained before the old one is freed, so a failure leaves the contents
    // intact.
    nb = static_cast<uint8 *>(_allocStrategy ? _allocStrategy->AllocateBytes(newNumBytes)
                                             : malloc(newNumBytes));
    if (nb == NULL) {
      NARWEN_WARN_OUT_OF_MEMORY_AT("../narwen/util/ByteBuffer", 49);
      return -1;
    }
    FreeBlock(_buffer, _numAllocatedBytes);
  }
  _buffer = nb;
  _numValidBytes = _numAllocatedBytes = newNumBytes;
  return 0;
}

status_t ByteBuffer::FreeExtraBytes() {
  if (_numValidBytes >= _numAllocatedBytes) return 0;
  uint8 *nb;
  if (_allocStrategy) {
    nb = static_cast<uint8 *>(
        _allocStrategy->ReallocateBytes(_buffer, _numValidBytes, _numAllocatedBytes, true));
  } else if (_numValidBytes == 0) {
    // realloc to 0 bytes may or may not free; be explicit.
    free(_buffer);
    nb = NULL;
  } else {
    nb = static_cast<uint8 *>(realloc(_buffer, _numValidBytes));
  }
  // NULL means failure just when bytes had to be kept; for an empty buffer it is a normal result.
  if (_numValidBytes != 0 && nb == NULL) return -1;
  _buffer = nb;
  _numAllocatedBytes = _numValidBytes;
  return 0;
}

void ByteBuffer::Clear(bool releaseBuffer) {
  if (releaseBuffer) {
    FreeBlock(_buffer, _numAllocatedBytes);
    _buffer = NULL;
    _numValidBytes = _numAllocatedBytes = 0;
  } else {
    _numValidBytes = 0;
  }
}

// The caller must free the block the way this buffer would have; the strategy stays here.
uint8 *ByteBuffer::ReleaseBuffer() {
  uint8 *ret = _buffer;
  _buffer = NULL;
  _numValidBytes = _numAllocatedBytes = 0;
  return ret;
}

void ByteBuffer::SwapContents(ByteBuffer &s) {
  uint8 *b = _buffer;
  _buffer = s._buffer;
  s._buffer = b;
  uint32 t = _numValidBytes;
  _numValidBytes = s._numValidBytes;
  s._numValidBytes = t;
  t = _numAllocatedBytes;
  _numAllocatedBytes = s._numAllocatedBytes;
  s._numAllocatedBytes = t;
  // The strategies change places along with the blocks, so that each block is still freed by the
  // allocator it came from.
  IMemoryAllocationStrategy *a = _allocStrategy;
  _allocStrategy = s._allocStrategy;
  s._allocStrategy = a;
}

bool ByteBuffer::operator==(const ByteBuffer &rhs) const {
  if (this == &rhs) return true;
  if (_numValidBytes != rhs._numValidBytes) return false;
  // An empty buffer may have a NULL block, so memcmp is skipped for it. Spare allocation plays no
  // part in equality.
  return (_numValidBytes == 0) || (memcmp(_buffer, rhs._buffer, _numValidBytes) == 0);
}

void ByteBuffer::Flatten(uint8 *buffer) const {
  if (_numValidBytes > 0) memmove(buffer, _buffer, _numValidBytes);
}

// Flattens the source straight into this buffer's block, which avoids the temporary copy made by
// the base class version.
status_t ByteBuffer::CopyFromImplementation(const Flattenable &copyFrom) {
  if (&copyFrom == this) return 0;
  if (SetNumBytes(copyFrom.FlattenedSize(), false) != 0) return -1;
  if (_buffer) copyFrom.Flatten(_buffer);
  return 0;
}

Ref<ByteBuffer> GetByteBufferFromPool(uint32 numBytes, const uint8 *optBuffer) {
  ByteBuffer *b = _bufferPool.ObtainObject();
  if (b == NULL) return Ref<ByteBuffer>();
  Ref<ByteBuffer> ret(b);
  if (b->SetBuffer(numBytes, optBuffer) != 0) return Ref<ByteBuffer>();
  return ret;
}

Ref<ByteBuffer> GetByteBufferFromPool(const ByteBuffer &copyMe) {
  ByteBuffer *b = _bufferPool.ObtainObject();
  if (b == NULL) return Ref<ByteBuffer>();
  Ref<ByteBuffer> ret(b);
  *b = copyMe;
  // A differing count is how a failed assignment is noticed, since operator= empties the buffer in
  // that case.
  if (b->GetNumBytes() != copyMe.GetNumBytes()) return Ref<ByteBuffer>();
  return ret;
}

// The test uses the valid count, not the allocation: 100 valid bytes keep the block for the next
// user, 101 free it.
void ClearBufferFunc(ByteBuffer *buf, void *) { buf->Clear(buf->GetNumBytes() > 100); }

}  // namespace narwen
