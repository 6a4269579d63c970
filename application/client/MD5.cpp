/*
 * Computes MD5 over data that arrives in pieces of any length. MD5Init sets the start state,
 * MD5Update may be called any number of times, and MD5Final pads, writes the digest and ends the
 * context's use until the next MD5Init. Bytes that do not fill a block wait in the context, whose
 * byte count also tells how full that block is. MD5Transform does the mixing for both and keeps
 * nothing besides the state it is given.
 */
#include "application/client/MD5.h"

#include <string.h>

namespace kelvara {

#if !defined(__BYTE_ORDER__) || __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
// Needed only where the machine's own order is not little-endian; MD5 reads its words low byte
// first.
static inline uint32 _Load32(const uint8 *p) {
  return (uint32)p[0] | ((uint32)p[1] << 8) | ((uint32)p[2] << 16) | ((uint32)p[3] << 24);
}
#endif

static inline void _Store32(uint8 *p, uint32 v) {
  p[0] = (uint8)v;
  p[1] = (uint8)(v >> 8);
  p[2] = (uint8)(v >> 16);
  p[3] = (uint8)(v >> 24);
}

// n must lie in 1..31, since a shift by 32 is undefined for a 32-bit value. The shifts used below
// run from 4 to 23.
static inline uint32 _Rotl(uint32 x, int n) { return (x << n) | (x >> (32 - n)); }

// The round functions, written so that each step has the shortest dependency chain on the
// previous result: F and G need one operation on b after the others are ready, and G is split
// into two independent terms that are added into a before b is known.
#define _MD5_F(x, y, z) ((z) ^ ((x) & ((y) ^ (z))))
// The step macros expand to several statements without a block around them, so they can stand only
// as full statements, not as the body of an if without braces. They also use a and b more than
// once, so arguments must have no side effects.
#define _MD5_H(x, y, z) ((x) ^ (y) ^ (z))
#define _MD5_I(x, y, z) ((y) ^ ((x) | ~(z)))

#define _MD5_STEP_F(a, b, c, d, w, k, s) \
  a += (w) + (k) + _MD5_F(b, c, d);      \
  a = _Rotl(a, s) + (b)
// The two terms never have a bit in common, because one is masked with d and the other with ~d.
// Adding them one after the other therefore gives the same sum as adding their OR.
#define _MD5_STEP_G(a, b, c, d, w, k, s) \
  a += (w) + (k) + ((c) & ~(d));         \
  a += (b) & (d);                        \
  a = _Rotl(a, s) + (b)
#define _MD5_STEP_H(a, b, c, d, w, k, s) \
  a += (w) + (k) + _MD5_H(b, c, d);      \
  a = _Rotl(a, s) + (b)
#define _MD5_STEP_I(a, b, c, d, w, k, s) \
  a += (w) + (k) + _MD5_I(b, c, d);      \
  a = _Rotl(a, s) + (b)

// The caller's state is read once at the start and written once at the end, so block must hold 64
// readable bytes but needs no alignment.
void MD5Transform(uint32 state[4], const uint8 block[MD5_BLOCK_SIZE]) {
  uint32 x[16];
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  // memcpy instead of a pointer cast, because MD5Update passes addresses inside the caller's
  // buffer that may not be aligned for 32-bit access.
  memcpy(x, block, sizeof(x));
#else
  for (int i = 0; i < 16; i++) x[i] = _Load32(block + 4 * i);
#endif
  uint32 a = state[0], b = state[1], c = state[2], d = state[3];

  // The variables are not moved between steps; the argument order rotates instead, and after four
  // steps it is back at a, b, c, d. This round takes the words in order.
  _MD5_STEP_F(a, b, c, d, x[0], 0xd76aa478, 7);
  _MD5_STEP_F(d, a, b, c, x[1], 0xe8c7b756, 12);
  _MD5_STEP_F(c, d, a, b, x[2], 0x242070db, 17);
  _MD5_STEP_F(b, c, d, a, x[3], 0xc1bdceee, 22);
  _MD5_STEP_F(a, b, c, d, x[4], 0xf57c0faf, 7);
  _MD5_STEP_F(d, a, b, c, x[5], 0x4787c62a, 12);
  _MD5_STEP_F(c, d, a, b, x[6], 0xa8304613, 17);
  _MD5_STEP_F(b, c, d, a, x[7], 0xfd469501, 22);
  _MD5_STEP_F(a, b, c, d, x[8], 0x698098d8, 7);
  _MD5_STEP_F(d, a, b, c, x[9], 0x8b44f7af, 12);
  _MD5_STEP_F(c, d, a, b, x[10], 0xffff5bb1, 17);
  _MD5_STEP_F(b, c, d, a, x[11], 0x895cd7be, 22);
  _MD5_STEP_F(a, b, c, d, x[12], 0x6b901122, 7);
  _MD5_STEP_F(d, a, b, c, x[13], 0xfd987193, 12);
  _MD5_STEP_F(c, d, a, b, x[14], 0xa679438e, 17);
  _MD5_STEP_F(b, c, d, a, x[15], 0x49b40821, 22);

  // The word index grows by 5 modulo 16: 1, 6, 11, 0, 5 and so on, so each word is used once in
  // the round.
  _MD5_STEP_G(a, b, c, d, x[1], 0xf61e2562, 5);
  _MD5_STEP_G(d, a, b, c, x[6], 0xc040b340, 9);
  _MD5_STEP_G(c, d, a, b, x[11], 0x265e5a51, 14);
  _MD5_STEP_G(b, c, d, a, x[0], 0xe9b6c7aa, 20);
  _MD5_STEP_G(a, b, c, d, x[5], 0xd62f105d, 5);
  _MD5_STEP_G(d, a, b, c, x[10], 0x02441453, 9);
  _MD5_STEP_G(c, d, a, b, x[15], 0xd8a1e681, 14);
  _MD5_STEP_G(b, c, d, a, x[4], 0xe7d3fbc8, 20);
  _MD5_STEP_G(a, b, c, d, x[9], 0x21e1cde6, 5);
  _MD5_STEP_G(d, a, b, c, x[14], 0xc33707d6, 9);
  _MD5_STEP_G(c, d, a, b, x[3], 0xf4d50d87, 14);
  _MD5_STEP_G(b, c, d, a, x[8], 0x455a14ed, 20);
  _MD5_STEP_G(a, b, c, d, x[13], 0xa9e3e905, 5);
  _MD5_STEP_G(d, a, b, c, x[2], 0xfcefa3f8, 9);
  _MD5_STEP_G(c, d, a, b, x[7], 0x676f02d9, 14);
  _MD5_STEP_G(b, c, d, a, x[12], 0x8d2a4c8a, 20);

  // Here the index starts at 5 and grows by 3 modulo 16: 5, 8, 11, 14, 1.
  _MD5_STEP_H(a, b, c, d, x[5], 0xfffa3942, 4);
  _MD5_STEP_H(d, a, b, c, x[8], 0x8771f681, 11);
  _MD5_STEP_H(c, d, a, b, x[11], 0x6d9d6122, 16);
  _MD5_STEP_H(b, c, d, a, x[14], 0xfde5380c, 23);
  _MD5_STEP_H(a, b, c, d, x[1], 0xa4beea44, 4);
  _MD5_STEP_H(d, a, b, c, x[4], 0x4bdecfa9, 11);
  _MD5_STEP_H(c, d, a, b, x[7], 0xf6bb4b60, 16);
  _MD5_STEP_H(b, c, d, a, x[10], 0xbebfbc70, 23);
  _MD5_STEP_H(a, b, c, d, x[13], 0x289b7ec6, 4);
  _MD5_STEP_H(d, a, b, c, x[0], 0xeaa127fa, 11);
  _MD5_STEP_H(c, d, a, b, x[3], 0xd4ef3085, 16);
  _MD5_STEP_H(b, c, d, a, x[6], 0x04881d05, 23);
  _MD5_STEP_H(a, b, c, d, x[9], 0xd9d4d039, 4);
  _MD5_STEP_H(d, a, b, c, x[12], 0xe6db99e5, 11);
  _MD5_STEP_H(c, d, a, b, x[15], 0x1fa27cf8, 16);
  _MD5_STEP_H(b, c, d, a, x[2], 0xc4ac5665, 23);

  // Here the index starts at 0 and grows by 7 modulo 16: 0, 7, 14, 5, 12.
  _MD5_STEP_I(a, b, c, d, x[0], 0xf4292244, 6);
  _MD5_STEP_I(d, a, b, c, x[7], 0x432aff97, 10);
  _MD5_STEP_I(c, d, a, b, x[14], 0xab9423a7, 15);
  _MD5_STEP_I(b, c, d, a, x[5], 0xfc93a039, 21);
  _MD5_STEP_I(a, b, c, d, x[12], 0x655b59c3, 6);
  _MD5_STEP_I(d, a, b, c, x[3], 0x8f0ccc92, 10);
  _MD5_STEP_I(c, d, a, b, x[10], 0xffeff47d, 15);
  _MD5_STEP_I(b, c, d, a, x[1], 0x85845dd1, 21);
  _MD5_STEP_I(a, b, c, d, x[8], 0x6fa87e4f, 6);
  _MD5_STEP_I(d, a, b, c, x[15], 0xfe2ce6e0, 10);
  _MD5_STEP_I(c, d, a, b, x[6], 0xa3014314, 15);
  _MD5_STEP_I(b, c, d, a, x[13], 0x4e0811a1, 21);
  _MD5_STEP_I(a, b, c, d, x[4], 0xf7537e82, 6);
  _MD5_STEP_I(d, a, b, c, x[11], 0xbd3af235, 10);
  _MD5_STEP_I(c, d, a, b, x[2], 0x2ad7d2bb, 15);
  _MD5_STEP_I(b, c, d, a, x[9], 0xeb86d391, 21);

  // The old state is added to the mixed one, which makes each block's result depend on all blocks
  // before it.
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
}

void MD5Init(MD5Context *context) {
  context->state[0] = 0x67452301;
  context->state[1] = 0xefcdab89;
  context->state[2] = 0x98badcfe;
  context->state[3] = 0x10325476;
  context->count[0] = context->count[1] = 0;
}

void MD5Update(MD5Context *context, const void *data, size_t numBytes) {
  const uint8 *in = (const uint8 *)data;
  // The fill level follows from the count: after 100 bytes, 36 wait in the block. It must be taken
  // before the count is raised below.
  uint32 used = context->count[0] & (MD5_BLOCK_SIZE - 1);
  // Joined to 64 bits so that a carry out of the low word reaches the high one.
  uint64 total = ((uint64)context->count[1] << 32 | context->count[0]) + numBytes;
  context->count[0] = (uint32)total;
  context->count[1] = (uint32)(total >> 32);

  if (used > 0) {
    uint32 room = MD5_BLOCK_SIZE - used;
    // Too little to complete the block, so it only waits there. When the piece fits exactly, the
    // block is mixed and nothing is left over.
    if (numBytes < room) {
      memcpy(context->block + used, in, numBytes);
      return;
    }
    memcpy(context->block + used, in, room);
    MD5Transform(context->state, context->block);
    in += room;
    numBytes -= room;
  }
  // Whole blocks are mixed straight from the caller's buffer, without a copy.
  while (numBytes >= MD5_BLOCK_SIZE) {
    MD5Transform(context->state, in);
    in += MD5_BLOCK_SIZE;
    numBytes -= MD5_BLOCK_SIZE;
  }
  if (numBytes > 0) memcpy(context->block, in, numBytes);
}

void MD5Final(uint8 digest[MD5_DIGEST_SIZE], MD5Context *context) {
  uint32 used = context->count[0] & (MD5_BLOCK_SIZE - 1);
  uint8 *p = context->block + used;
  *p++ = 0x80;
  uint32 room = MD5_BLOCK_SIZE - 1 - used;
  // The length needs the last 8 bytes. With 60 bytes waiting, the 0x80 mark leaves 3, so these are
  // zeroed, the block is mixed and the length goes into a second one. With 10 waiting, 53 are
  // left, 45 are zeroed and one block is enough.
  if (room < 8) {
    memset(p, 0, room);
    MD5Transform(context->state, context->block);
    p = context->block;
    room = MD5_BLOCK_SIZE;
  }
  memset(p, 0, room - 8);
  // The length goes in as a bit count, low word first.
  uint32 lowBits = context->count[0] << 3;
  // The top three bits of the low word move into the high one: 0x20000000 bytes give a low word of
  // 0 and a high word of 1.
  uint32 highBits = (context->count[1] << 3) | (context->count[0] >> 29);
  _Store32(context->block + 56, lowBits);
  _Store32(context->block + 60, highBits);
  MD5Transform(context->state, context->block);
  for (int i = 0; i < 4; i++) _Store32(digest + 4 * i, context->state[i]);
  memset(context, 0, sizeof(*context));
}

}  // namespace kelvara
