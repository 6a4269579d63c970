// The abstract byte stream: sockets, files and test streams implement it, and message
// gateways read and write through it. Streams are shared through Ref<DataIO>.
#ifndef NARWEN_UTIL_DATAIO_H
#define NARWEN_UTIL_DATAIO_H

#include "narwen/util/RefCount.h"
#include "platform/support/SupportDefs.h"

namespace narwen {

enum { IO_SEEK_SET = 0, IO_SEEK_CUR, IO_SEEK_END };

class DataIO : public RefCountable {
 public:
  DataIO() {}
  virtual ~DataIO() {}

  // Bytes read or written, negative on error.
  virtual int32 Read(void *buffer, uint32 size) = 0;
  virtual int32 Write(const void *buffer, uint32 size) = 0;
  // whence: IO_SEEK_SET counts from the start, IO_SEEK_END from the end.
  virtual status_t Seek(int64 offset, int whence) = 0;
  // Negative when the stream has no position.
  virtual int64 GetPosition() const = 0;
  // How long output may stall before the stream counts as dead; all ones means no limit.
  virtual uint64 GetOutputStallLimit() const { return (uint64)-1; }
  virtual void FlushOutput() = 0;
  virtual void Shutdown() = 0;
  virtual int GetSelectSocket() const = 0;
  // The time stamp of a received byte, where the stream keeps them; -1 otherwise.
  virtual status_t GetReadByteTimeStamp(int32 whichByte, uint64 &retStamp) const {
    (void)whichByte;
    (void)retStamp;
    return -1;
  }
  virtual bool HasBufferedOutput() const { return false; }
  virtual void WriteBufferedOutput() {}
  // Seeks to the end and back; -1 when the stream cannot tell or seek.
  virtual int64 GetLength();

  // Loop over Write / Read until all bytes are done or a call moves none (or fails). Return
  // the number of bytes transferred.
  uint32 WriteFully(const void *buffer, uint32 size);
  uint32 ReadFully(void *buffer, uint32 size);
};

typedef Ref<DataIO> DataIORef;

}  // namespace narwen

#endif
