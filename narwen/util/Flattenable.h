// The interface of every object with a byte serialisation (its flattened form), with the
// generic copy between two flattenable objects and the helpers for subclasses' flatten code.
#ifndef NARWEN_UTIL_FLATTENABLE_H
#define NARWEN_UTIL_FLATTENABLE_H

#include "platform/support/SupportDefs.h"

namespace narwen {

class ByteBuffer;
class DataIO;
template <class T> class Ref;

// The type code of raw bytes, which every flattenable accepts by default.
enum { NARWEN_RAW_TYPE = 0x52415754 };  // 'RAWT'

class Flattenable {
 public:
  Flattenable() {}
  virtual ~Flattenable() {}

  virtual bool IsFixedSize() const = 0;
  virtual uint32 TypeCode() const = 0;
  virtual uint32 FlattenedSize() const = 0;
  // Writes exactly FlattenedSize() bytes.
  virtual void Flatten(uint8 *buffer) const = 0;
  // Default: 'RAWT' or this object's own type code.
  virtual bool AllowsTypeCode(uint32 code) const;
  virtual status_t Unflatten(const uint8 *buf, uint32 size) = 0;
  // Default: flatten the source (on the stack up to 256 bytes) and Unflatten the result.
  virtual status_t CopyFromImplementation(const Flattenable &copyFrom);

  status_t CopyTo(Flattenable &copyTo) const;
  status_t CopyFrom(const Flattenable &copyFrom);

  // Stream helpers. With the header, a 4-byte size word (processor byte order) goes first.
  status_t FlattenToDataIO(DataIO &outputStream, bool addSizeHeader) const;
  // A negative readSize reads the size word first and refuses sizes above maxReadSize.
  status_t UnflattenFromDataIO(DataIO &inputStream, int32 readSize,
                               uint32 maxReadSize);

  // A new pooled buffer holding the flattened form; NULL when out of memory.
  Ref<ByteBuffer> FlattenToByteBuffer() const;
  status_t FlattenToByteBuffer(ByteBuffer &outBuf) const;
  status_t UnflattenFromByteBuffer(const ByteBuffer &buf);

  // Copies blockSize bytes to outBuf at *writeOffset and advances the offset.
  static void WriteData(uint8 *outBuf, uint32 *writeOffset, const void *copyFrom, uint32 blockSize);
  // Copies blockSize bytes out of inBuf at *readOffset and advances the offset; -1 (offset
  // untouched) when the block does not lie wholly within the inputBufferBytes.
  static status_t ReadData(const uint8 *inBuf, uint32 inputBufferBytes, uint32 *readOffset,
                           void *copyTo, uint32 blockSize);
};

}  // namespace narwen

#endif
