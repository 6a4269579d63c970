/*
 * Hashes all or part of one file in a single pass through a heap buffer, feeding each block to an
 * MD5 context. A whole-file call first looks for a stored digest and uses it only if the recorded
 * size and modification time still fit; a fresh whole-file digest is stored at the end. The
 * outputs are written only once the result is certain.
 */
#include "application/client/HashFileMD5.h"

#include <new>
#include <string.h>

#include "application/client/MD5.h"
#include "platform/storage/File.h"
#include "platform/storage/Node.h"
#include "platform/support/TypeConstants.h"

namespace kelvara {

// Writes v low byte first whatever the machine's byte order: 0x0102 in two bytes becomes 02 01.
static void _PutLE(uint8 *p, uint64 v, int bytes) {
  for (int i = 0; i < bytes; i++) p[i] = (uint8)(v >> (8 * i));
}

static uint64 _GetLE(const uint8 *p, int bytes) {
  uint64 v = 0;
  for (int i = bytes - 1; i >= 0; i--) v = (v << 8) | p[i];
  return v;
}

status_t HashFileMD5(const BEntry &entry, int64 &size, int64 start, int64 &retBytesHashed,
                     uint8 *retDigest, const std::atomic<bool> *optAbortFlag) {
  BFile file(&entry, B_READ_ONLY);
  off_t fileSizeOff = 0;
  int32 modTime = 0;
  if (file.InitCheck() != B_OK || file.GetSize(&fileSizeOff) != B_OK ||
      file.GetModificationTime(&modTime) != B_OK) {
    return B_ERROR;
  }
  const int64 fileSize = (int64)fileSizeOff;
  if (size > 0 && size > fileSize) return B_ERROR;

  // A stored digest describes the full file, so only a call for all of it may use one. The record
  // holds the size at byte 0, the digest at 8 and the time at 24.
  if (start == 0 && (size == 0 || size == fileSize)) {
    uint8 cache[HASH_ATTR_SIZE];
    if (file.ReadAttr(KELVARA_HASH_ATTR_NAME, B_RAW_TYPE, 0, cache, sizeof(cache)) ==
            (ssize_t)sizeof(cache) &&
        (int64)_GetLE(cache, 8) == fileSize && (int32)_GetLE(cache + 24, 4) == modTime) {
      memcpy(retDigest, cache + 8, MD5_DIGEST_SIZE);
      if (size == 0) size = fileSize;
      retBytesHashed = fileSize;
      return B_OK;
    }
  }

  int64 toHash = (size > 0) ? size : fileSize;
  if (start > 0) {
    if (size > 0) {
      if (start + size > fileSize) return B_ERROR;
      if (file.Seek(start, SEEK_SET) != start) return B_ERROR;
    } else {
      // With 1000 bytes and start 300 the read begins at 700; with start 1000 or more there is no
      // seek and everything is hashed.
      if (start < fileSize && file.Seek(fileSize - start, SEEK_SET) != fileSize - start) {
        return B_ERROR;
      }
      toHash = (start < fileSize) ? start : fileSize;
    }
  }

  uint8 *buffer = new (std::nothrow) uint8[HASH_READ_BLOCK_SIZE];
  if (buffer == NULL) return B_ERROR;
  MD5Context context;
  MD5Init(&context);
  int64 hashed = 0;
  int64 remaining = toHash;
  while (remaining > 0) {
    const size_t want = (remaining < HASH_READ_BLOCK_SIZE) ? (size_t)remaining
                                                           : (size_t)HASH_READ_BLOCK_SIZE;
    const ssize_t got = file.Read(buffer, want);
    if (got <= 0) break;
    hashed += got;
    if (optAbortFlag != NULL && optAbortFlag->load(std::memory_order_relaxed)) {
      delete[] buffer;
      return B_ERROR;
    }
    MD5Update(&context, buffer, (size_t)got);
    remaining -= got;
  }
  delete[] buffer;
  // A file that shrank during the read ends the loop early; a digest of fewer bytes than planned
  // is not returned.
  if (remaining > 0) return B_ERROR;

  uint8 digest[MD5_DIGEST_SIZE];
  MD5Final(digest, &context);
  memcpy(retDigest, digest, MD5_DIGEST_SIZE);
  retBytesHashed = hashed;
  if (size == 0) size = fileSize;
  if (start == 0 && size == fileSize) {
    uint8 cache[HASH_ATTR_SIZE];
    _PutLE(cache, (uint64)fileSize, 8);
    memcpy(cache + 8, digest, MD5_DIGEST_SIZE);
    // This time was read before hashing, so a file given a newer time meanwhile will not match the
    // record.
    _PutLE(cache + 24, (uint32)modTime, 4);
    // The cache is a shortcut only: a file system without attributes simply hashes again.
    (void)file.WriteAttr(KELVARA_HASH_ATTR_NAME, B_RAW_TYPE, 0, cache, sizeof(cache));
  }
  return B_OK;
}

}  // namespace kelvara
