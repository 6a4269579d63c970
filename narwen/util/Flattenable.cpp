/*
 * Copies and transports objects through their flat byte form, so that types which know nothing of
 * each other's layout can exchange contents. CopyTo and CopyFrom check the type code and leave the
 * work to CopyFromImplementation, while the stream and buffer functions pair FlattenedSize with
 * Flatten, or hand received bytes to Unflatten. Flatten has to write exactly the number of bytes
 * that FlattenedSize announces, because buffers are sized from it.
 */
#include "narwen/util/Flattenable.h"

#include <stdlib.h>
#include <string.h>

#include "narwen/system/FailureReports.h"
#include "narwen/util/ByteBuffer.h"
#include "narwen/util/DataIO.h"

namespace narwen {

bool Flattenable::AllowsTypeCode(uint32 code) const {
  return (code == NARWEN_RAW_TYPE) || (code == TypeCode());
}

status_t Flattenable::CopyTo(Flattenable &copyTo) const {
  if (&copyTo == this) return 0;
  // The destination decides whether it accepts the type, since its contents are the ones replaced.
  return copyTo.AllowsTypeCode(TypeCode()) ? copyTo.CopyFromImplementation(*this) : -1;
}

status_t Flattenable::CopyFrom(const Flattenable &copyFrom) {
  if (&copyFrom == this) return 0;
  return AllowsTypeCode(copyFrom.TypeCode()) ? CopyFromImplementation(copyFrom) : -1;
}

status_t Flattenable::CopyFromImplementation(const Flattenable &copyFrom) {
  const uint32 n = copyFrom.FlattenedSize();
  uint8 smallBuf[256];
  uint8 *buf = smallBuf;
  // Up to 256 bytes stay on the stack; 257 or more use the heap, which is why the free below
  // compares pointers.
  if (n > sizeof(smallBuf)) {
    buf = static_cast<uint8 *>(malloc(n));
    if (buf == NULL) {
      NARWEN_WARN_OUT_OF_MEMORY_AT("../narwen/system/SetupSystem", 440);
      return -1;
    }
  }
  copyFrom.Flatten(buf);
  const status_t ret = Unflatten(buf, n);
  if (buf != smallBuf) free(buf);
  return ret;
}

void Flattenable::WriteData(uint8 *outBuf, uint32 *writeOffset, const void *copyFrom,
                            uint32 blockSize) {
  memcpy(outBuf + *writeOffset, copyFrom, blockSize);
  *writeOffset += blockSize;
}

// On failure neither copyTo nor the offset changes. With 10 input bytes and a block of 4, offset 6
// is the last that succeeds.
status_t Flattenable::ReadData(const uint8 *inBuf, uint32 inputBufferBytes, uint32 *readOffset,
                               void *copyTo, uint32 blockSize) {
  // Compare without forming offset + size, which could wrap past 32 bits.
  if (blockSize > inputBufferBytes || *readOffset > inputBufferBytes - blockSize) return -1;
  memcpy(copyTo, inBuf + *readOffset, blockSize);
  *readOffset += blockSize;
  return 0;
}

status_t Flattenable::FlattenToDataIO(DataIO &outputStream, bool addSizeHeader) const {
  const uint32 n = FlattenedSize();
  const uint32 headerSize = addSizeHeader ? (uint32)sizeof(uint32) : 0;
  if (n > 0xFFFFFFFF - headerSize) return -1;  // would not fit a 32-bit total
  const uint32 total = n + headerSize;

  uint8 smallBuf[256];
  uint8 *buf = smallBuf;
  if (total > sizeof(smallBuf)) {
    buf = static_cast<uint8 *>(malloc(total));
    if (buf == NULL) {
      NARWEN_WARN_OUT_OF_MEMORY_AT("../narwen/system/SetupSystem", 387);
      return -1;
    }
  }
  // The header is in the machine's own byte order and counts the payload alone: 20 flattened bytes
  // give a header of 20 and a write of 24 bytes.
  if (addSizeHeader) memcpy(buf, &n, sizeof(n));
  Flatten(buf + headerSize);
  // A short write fails the call, but part of the data may already have gone out.
  const status_t ret = (outputStream.WriteFully(buf, total) == total) ? 0 : -1;
  if (buf != smallBuf) free(buf);
  return ret;
}

status_t Flattenable::UnflattenFromDataIO(DataIO &inputStream, int32 readSize, uint32 maxReadSize) {
  uint32 size;
  // A negative readSize means that a size header comes first. maxReadSize limits that header
  // before anything is allocated; it is not applied to a size given by the caller.
  if (readSize < 0) {
    uint32 sizeWord;
    if (inputStream.ReadFully(&sizeWord, sizeof(sizeWord)) != sizeof(sizeWord)) return -1;
    if (sizeWord > maxReadSize) return -1;
    size = sizeWord;
  } else {
    size = (uint32)readSize;
  }

  uint8 smallBuf[256];
  uint8 *buf = smallBuf;
  if (size > sizeof(smallBuf)) {
    buf = static_cast<uint8 *>(malloc(size));
    if (buf == NULL) {
      NARWEN_WARN_OUT_OF_MEMORY_AT("../narwen/system/SetupSystem", 422);
      return -1;
    }
  }
  status_t ret = (inputStream.ReadFully(buf, size) == size) ? Unflatten(buf, size) : -1;
  if (buf != smallBuf) free(buf);
  return ret;
}

Ref<ByteBuffer> Flattenable::FlattenToByteBuffer() const {
  Ref<ByteBuffer> ret = GetByteBufferFromPool(FlattenedSize());
  // A buffer of zero bytes may have no block at all, so Flatten is called just when there is one.
  if (ret() && ret()->GetBuffer()) Flatten(ret()->GetBuffer());
  return ret;
}

status_t Flattenable::FlattenToByteBuffer(ByteBuffer &outBuf) const {
  if (outBuf.SetNumBytes(FlattenedSize(), false) != 0) return -1;
  if (outBuf.GetBuffer()) Flatten(outBuf.GetBuffer());
  return 0;
}

status_t Flattenable::UnflattenFromByteBuffer(const ByteBuffer &buf) {
  // An empty buffer may pass NULL with size 0, which Unflatten has to cope with.
  return Unflatten(buf.GetBuffer(), buf.GetNumBytes());
}

}  // namespace narwen
