// MD5 message digest (RFC 1321): the digest with which both ends of a resumed download prove
// that they hold the same bytes.
#ifndef APPLICATION_CLIENT_MD5_H
#define APPLICATION_CLIENT_MD5_H

#include "platform/support/SupportDefs.h"

namespace kelvara {

enum { MD5_DIGEST_SIZE = 16, MD5_BLOCK_SIZE = 64 };

// Four state words, the count of bytes seen (low word first) and the block being filled.
struct MD5Context {
  uint32 state[4];
  uint32 count[2];
  uint8 block[MD5_BLOCK_SIZE];
};

void MD5Init(MD5Context *context);
void MD5Update(MD5Context *context, const void *data, size_t numBytes);
// Writes the 16-byte digest and wipes the context.
void MD5Final(uint8 digest[MD5_DIGEST_SIZE], MD5Context *context);
// Mixes one 64-byte block into the four state words.
void MD5Transform(uint32 state[4], const uint8 block[MD5_BLOCK_SIZE]);

}  // namespace kelvara

#endif
