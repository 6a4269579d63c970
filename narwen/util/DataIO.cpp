/*
 * Builds length measurement and complete transfers on the basic Seek, Read and Write calls of a
 * stream.
 */
#include "narwen/util/DataIO.h"

namespace narwen {

int64 DataIO::GetLength() {
  const int64 pos = GetPosition();
  if (pos < 0) return -1;
  if (Seek(0, IO_SEEK_END) != 0) return -1;
  const int64 len = GetPosition();
  // If the old position cannot be restored the call fails, even though the length is known.
  if (Seek(pos, IO_SEEK_SET) != 0) return -1;
  return len;
}

uint32 DataIO::WriteFully(const void *buffer, uint32 size) {
  const uint8 *b = static_cast<const uint8 *>(buffer);
  uint32 done = 0;
  while (done < size) {
    const int32 w = Write(b + done, size - done);
    // Zero and negative results must stop here, before the cast to unsigned would turn an error
    // into a huge count.
    if (w <= 0) break;
    // A stream that claims more than it was given ends the loop rather than overrunning.
    if ((uint32)w > size - done) {
      done = size;
      break;
    }
    done += (uint32)w;
  }
  return done;
}

uint32 DataIO::ReadFully(void *buffer, uint32 size) {
  uint8 *b = static_cast<uint8 *>(buffer);
  uint32 done = 0;
  while (done < size) {
    const int32 r = Read(b + done, size - done);
    if (r <= 0) break;
    if ((uint32)r > size - done) {
      done = size;
      break;
    }
    done += (uint32)r;
  }
  return done;
}

}  // namespace narwen
