// A reference-counted, resizable byte array ('RAWT') with a process-wide pool. It carries raw
// data in messages and in the wire and compression layers.
#ifndef NARWEN_UTIL_BYTEBUFFER_H
#define NARWEN_UTIL_BYTEBUFFER_H

#include "narwen/util/ObjectPool.h"
#include "narwen/util/RefCount.h"
#include "platform/support/SupportDefs.h"

namespace narwen {

// An optional allocator a ByteBuffer may use instead of malloc / realloc / free.
class IMemoryAllocationStrategy {
 public:
  IMemoryAllocationStrategy() {}
  virtual ~IMemoryAllocationStrategy() {}
  virtual void *AllocateBytes(uint32 size) = 0;
  virtual void *ReallocateBytes(void *oldBuf, uint32 newSize, uint32 oldSize, bool retainData) = 0;
  // Also called with a NULL block.
  virtual void FreeBytes(void *buf, uint32 size) = 0;
};

class ByteBuffer : public FlatCountable {
 public:
  explicit ByteBuffer(uint32 numBytes = 0, const uint8 *optBuffer = NULL,
                      IMemoryAllocationStrategy *optStrategy = NULL);
  ByteBuffer(const ByteBuffer &copyMe);
  virtual ~ByteBuffer();

  ByteBuffer &operator=(const ByteBuffer &rhs);

  // Sets the valid bytes to numBytes, copied from optBuffer when given (the source may lie
  // within this buffer's own storage). -1 when out of memory.
  status_t SetBuffer(uint32 numBytes, const uint8 *optBuffer = NULL);
  // Takes ownership of a block allocated the way this buffer frees.
  void AdoptBuffer(uint32 numBytes, uint8 *optBuffer);
  // Sets the valid count, growing (never shrinking) the allocation; -1 when out of memory,
  // the buffer then unchanged.
  status_t SetNumBytes(uint32 newNumBytes, bool retainData);
  // Shrinks the allocation to the valid count.
  status_t FreeExtraBytes();
  void Clear(bool releaseBuffer = false);
  // Hands the block to the caller and leaves this buffer empty.
  uint8 *ReleaseBuffer();
  void SwapContents(ByteBuffer &swapWith);

  uint8 *GetBuffer() { return _buffer; }
  const uint8 *GetBuffer() const { return _buffer; }
  uint8 *operator()() { return _buffer; }
  const uint8 *operator()() const { return _buffer; }
  uint32 GetNumBytes() const { return _numValidBytes; }
  uint32 GetNumAllocatedBytes() const { return _numAllocatedBytes; }

  bool operator==(const ByteBuffer &rhs) const;
  bool operator!=(const ByteBuffer &rhs) const { return !(*this == rhs); }

  void SetMemoryAllocationStrategy(IMemoryAllocationStrategy *s) { _allocStrategy = s; }
  IMemoryAllocationStrategy *GetMemoryAllocationStrategy() const { return _allocStrategy; }

  virtual bool IsFixedSize() const { return false; }
  virtual uint32 TypeCode() const { return NARWEN_RAW_TYPE; }
  virtual uint32 FlattenedSize() const { return _numValidBytes; }
  virtual void Flatten(uint8 *buffer) const;
  virtual bool AllowsTypeCode(uint32) const { return true; }
  virtual status_t Unflatten(const uint8 *buf, uint32 size) { return SetBuffer(size, buf); }
  virtual status_t CopyFromImplementation(const Flattenable &copyFrom);

 private:
  void FreeBlock(uint8 *block, uint32 allocated);

  uint8 *_buffer;
  uint32 _numValidBytes;
  uint32 _numAllocatedBytes;
  IMemoryAllocationStrategy *_allocStrategy;
};

typedef Ref<ByteBuffer> ByteBufferRef;

// The process-wide pool of byte buffers (at most 100 spare ones).
ObjectPool<ByteBuffer> *GetByteBufferPool();

// A pooled buffer of exactly numBytes valid bytes, copied from optBuffer when given; NULL when
// out of memory.
Ref<ByteBuffer> GetByteBufferFromPool(uint32 numBytes = 0, const uint8 *optBuffer = NULL);
// A pooled copy of copyMe; NULL when out of memory.
Ref<ByteBuffer> GetByteBufferFromPool(const ByteBuffer &copyMe);

// The pool's recycle callback: empties the buffer, freeing storage above 100 valid bytes.
void ClearBufferFunc(ByteBuffer *buf, void *cookie);

}  // namespace narwen

#endif
