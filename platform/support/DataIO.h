// Byte streams: BDataIO (read/write), BPositionIO (seekable), BMallocIO (in memory).
#ifndef PLATFORM_SUPPORT_DATAIO_H
#define PLATFORM_SUPPORT_DATAIO_H

#include <stdio.h>
#include <sys/types.h>

#include "platform/support/SupportDefs.h"

class BDataIO {
 public:
  virtual ~BDataIO();
  // Both return the bytes moved (possibly fewer than asked), or a negative error.
  virtual ssize_t Read(void* buffer, size_t size) = 0;
  virtual ssize_t Write(const void* buffer, size_t size) = 0;

  // Loop until all bytes moved: B_OK, or B_ERROR / the error when the stream ran short.
  status_t ReadExactly(void* buffer, size_t size);
  status_t WriteExactly(const void* buffer, size_t size);
};

class BPositionIO : public BDataIO {
 public:
  ~BPositionIO() override;
  // Read and Write go through ReadAt / WriteAt at the current position and advance it.
  ssize_t Read(void* buffer, size_t size) override;
  ssize_t Write(const void* buffer, size_t size) override;

  virtual ssize_t ReadAt(off_t position, void* buffer, size_t size) = 0;
  virtual ssize_t WriteAt(off_t position, const void* buffer, size_t size) = 0;
  // seekMode is SEEK_SET, SEEK_CUR or SEEK_END. Returns the new position or a negative error.
  virtual off_t Seek(off_t position, uint32 seekMode) = 0;
  virtual off_t Position() const = 0;
  virtual status_t SetSize(off_t size);
  virtual status_t GetSize(off_t* size) const;
};

class BMallocIO : public BPositionIO {
 public:
  BMallocIO();
  ~BMallocIO() override;
  BMallocIO(const BMallocIO&) = delete;
  BMallocIO& operator=(const BMallocIO&) = delete;

  ssize_t ReadAt(off_t position, void* buffer, size_t size) override;
  // Writing past the end grows the buffer; a gap reads as zero bytes.
  ssize_t WriteAt(off_t position, const void* buffer, size_t size) override;
  off_t Seek(off_t position, uint32 seekMode) override;
  off_t Position() const override { return fPosition; }
  status_t SetSize(off_t size) override;
  status_t GetSize(off_t* size) const override;

  void SetBlockSize(size_t blockSize);
  const void* Buffer() const { return fData; }
  size_t BufferLength() const { return fLength; }

 private:
  status_t _Reserve(size_t size);

  char* fData;
  size_t fLength;
  size_t fCapacity;
  size_t fBlockSize;
  off_t fPosition;
};

#endif
