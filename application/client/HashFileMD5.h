// MD5 of a file, of a range of it, or of its last bytes, read in 256 KiB blocks and stoppable
// by a flag; whole-file digests are cached in the file's "Kelvara:HashMD5" attribute.
#ifndef APPLICATION_CLIENT_HASHFILEMD5_H
#define APPLICATION_CLIENT_HASHFILEMD5_H

#include <atomic>

#include "platform/storage/Entry.h"
#include "platform/support/SupportDefs.h"

namespace kelvara {

// Name, type and size of the digest cache attribute: file size (int64), digest (16 bytes)
// and modification time (int32 seconds), little-endian.
#define KELVARA_HASH_ATTR_NAME "Kelvara:HashMD5"
enum { HASH_ATTR_SIZE = 28, HASH_READ_BLOCK_SIZE = 262144 };

// What is hashed:
//   start 0, size <= 0: the whole file;       start 0, size > 0: the first size bytes;
//   start > 0, size > 0: size bytes at start; start > 0, size <= 0: the last start bytes (the
//   whole file when it is shorter).
// On success (0) the digest is filled, retBytesHashed says how many bytes went in, and a size
// of exactly 0 becomes the file's size. On failure (-1: open, size, range, read, or the flag
// was set) nothing is changed. The flag is read after every block.
status_t HashFileMD5(const BEntry &entry, int64 &size, int64 start, int64 &retBytesHashed,
                     uint8 *retDigest, const std::atomic<bool> *optAbortFlag = NULL);

}  // namespace kelvara

#endif
