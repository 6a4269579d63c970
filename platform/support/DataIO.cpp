/*
 * Builds exact-length transfers and a moving cursor from a few virtual primitives, and supplies
 * those primitives over a growable block of heap memory. ReadExactly and WriteExactly loop over
 * Read and Write, which BPositionIO turns into ReadAt or WriteAt at Position() followed by a Seek.
 * In BMallocIO the positioned calls leave fPosition alone, so mixing them with cursor-based calls
 * does not disturb the cursor. Contents end at fLength; memory from there to fCapacity is spare
 * and has to be zeroed or overwritten before fLength moves over it.
 */
#include "platform/support/DataIO.h"

#include <limits.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

BDataIO::~BDataIO() {}

status_t BDataIO::ReadExactly(void* buffer, size_t size) {
  char* p = static_cast<char*>(buffer);
  while (size > 0) {
    ssize_t n = Read(p, size);
    if (n < 0) return (status_t)n;
    // Zero bytes means no progress, so stop with an error instead of looping forever. Bytes moved
    // so far stay moved.
    if (n == 0) return B_ERROR;
    p += n;
    size -= (size_t)n;
  }
  return B_OK;
}

status_t BDataIO::WriteExactly(const void* buffer, size_t size) {
  const char* p = static_cast<const char*>(buffer);
  while (size > 0) {
    ssize_t n = Write(p, size);
    if (n < 0) return (status_t)n;
    if (n == 0) return B_ERROR;
    p += n;
    size -= (size_t)n;
  }
  return B_OK;
}

BPositionIO::~BPositionIO() {}

ssize_t BPositionIO::Read(void* buffer, size_t size) {
  off_t pos = Position();
  ssize_t n = ReadAt(pos, buffer, size);
  // Advance by the bytes really read, so a short read resumes at the right place and an error or
  // end of data leaves the cursor alone.
  if (n > 0) Seek(pos + n, SEEK_SET);
  return n;
}

ssize_t BPositionIO::Write(const void* buffer, size_t size) {
  off_t pos = Position();
  ssize_t n = WriteAt(pos, buffer, size);
  if (n > 0) Seek(pos + n, SEEK_SET);
  return n;
}

status_t BPositionIO::SetSize(off_t) { return B_ERROR; }

status_t BPositionIO::GetSize(off_t* size) const {
  if (size == nullptr) return B_BAD_VALUE;
  // A generic stream cannot tell its size without seeking, which a const call cannot do.
  return B_ERROR;
}

BMallocIO::BMallocIO() : fData(nullptr), fLength(0), fCapacity(0), fBlockSize(256), fPosition(0) {}

BMallocIO::~BMallocIO() { free(fData); }

status_t BMallocIO::_Reserve(size_t size) {
  if (size <= fCapacity) return B_OK;
  // Rounds up to whole blocks: 300 bytes in 256-byte blocks gives 555 / 256 * 256 = 512. If the
  // sum wraps, the result is below size and the next check refuses it.
  size_t capacity = (size + fBlockSize - 1) / fBlockSize * fBlockSize;
  if (capacity < size) return B_NO_MEMORY;
  // Kept in a local because a failed realloc leaves the old block valid, and fData must still own
  // it.
  char* data = static_cast<char*>(realloc(fData, capacity));
  if (data == nullptr) return B_NO_MEMORY;
  fData = data;
  fCapacity = capacity;
  return B_OK;
}

ssize_t BMallocIO::ReadAt(off_t position, void* buffer, size_t size) {
  if (position < 0 || buffer == nullptr) return B_BAD_VALUE;
  if ((uint64)position >= fLength) return 0;
  size_t available = fLength - (size_t)position;
  if (size > available) size = available;
  memcpy(buffer, fData + position, size);
  return (ssize_t)size;
}

ssize_t BMallocIO::WriteAt(off_t position, const void* buffer, size_t size) {
  if (position < 0 || (buffer == nullptr && size > 0)) return B_BAD_VALUE;
  if (size == 0) return 0;
  // Checked by subtraction, so the end offset computed next cannot wrap and the count fits the
  // signed result.
  if ((uint64)position > SIZE_MAX - size || size > (size_t)SSIZE_MAX) return B_NO_MEMORY;
  size_t end = (size_t)position + size;
  if (_Reserve(end) != B_OK) return B_NO_MEMORY;
  // The gap may hold uninitialised memory or bytes left by a shrink. With fLength 10, a write at
  // 15 clears bytes 10 to 14.
  if ((size_t)position > fLength) memset(fData + fLength, 0, (size_t)position - fLength);
  memcpy(fData + position, buffer, size);
  if (end > fLength) fLength = end;
  return (ssize_t)size;
}

off_t BMallocIO::Seek(off_t position, uint32 seekMode) {
  off_t base;
  switch (seekMode) {
    case SEEK_SET: base = 0; break;
    case SEEK_CUR: base = fPosition; break;
    case SEEK_END: base = (off_t)fLength; break;
    default: return B_BAD_VALUE;
  }
  // Compares without overflowing: base is not negative, so adding a negative offset is fine, and a
  // positive one is tested by subtraction. Going past the end is allowed; reads there return 0.
  if ((position < 0 && base + position < 0) || (position > 0 && base > INT64_MAX - position))
    return B_BAD_VALUE;
  fPosition = base + position;
  return fPosition;
}

status_t BMallocIO::SetSize(off_t size) {
  if (size < 0 || (uint64)size > (uint64)SSIZE_MAX) return B_BAD_VALUE;
  if ((size_t)size > fLength) {
    if (_Reserve((size_t)size) != B_OK) return B_NO_MEMORY;
    memset(fData + fLength, 0, (size_t)size - fLength);
  }
  // Shrinking keeps the memory and the cursor, which may then lie past the end.
  fLength = (size_t)size;
  return B_OK;
}

status_t BMallocIO::GetSize(off_t* size) const {
  if (size == nullptr) return B_BAD_VALUE;
  *size = (off_t)fLength;
  return B_OK;
}

// _Reserve divides by the block size, so zero becomes 1.
void BMallocIO::SetBlockSize(size_t blockSize) { fBlockSize = blockSize > 0 ? blockSize : 1; }
