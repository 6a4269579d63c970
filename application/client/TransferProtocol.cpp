#include "application/client/TransferProtocol.h"

#include <string.h>
#include <strings.h>

#if defined(__x86_64__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "narwen/iogateway/MessageIOGateway.h"
#include "narwen/iogateway/NetworkUtilityFunctions.h"
#include "narwen/message/WireOrder.h"

namespace kelvara {

using narwen::Message;
using narwen::MessageRef;

// A byte's shift i % 24 splits into (i % 8) and 8 * ((i / 8) % 3): each run of 8 bytes is
// weighted 1, 2 .. 128 and falls into one of three sums, which are shifted by 0, 8 and 16 at
// the end (the sum wraps, so the order of the additions does not matter). Every chunk is summed
// on both sides, so whole cycles run in vector code; the scalar loops take what is left.
namespace {

uint32 _ScalarChecksum(const uint8 *data, uint32 count, uint32 i, uint32 sum) {
  for (; i + 24 <= count; i += 24) {
    uint32 block = 0;
    for (uint32 j = 0; j < 24; j++) block += ((uint32)data[i + j]) << j;
    sum += block;
  }
  for (uint32 j = 0; i < count; i++, j++) sum += ((uint32)data[i]) << j;
  return sum;
}

#if defined(__SSE2__)
uint32 _SumLanes(__m128i v) {
  v = _mm_add_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(1, 0, 3, 2)));
  v = _mm_add_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(2, 3, 0, 1)));
  return (uint32)_mm_cvtsi128_si32(v);
}

// 48 bytes (two cycles of 24) per step: the runs of 8 at offsets 0, 8 .. 40 belong to the sums
// 0, 1, 2, 0, 1, 2. Widened to 16 bits, a run times the weights and added in pairs gives four
// 32-bit lanes.
uint32 _Sse2Checksum(const uint8 *data, uint32 count) {
  const __m128i weights = _mm_setr_epi16(1, 2, 4, 8, 16, 32, 64, 128);
  const __m128i zero = _mm_setzero_si128();
  __m128i acc0 = zero, acc1 = zero, acc2 = zero;
  uint32 i = 0;
  for (; i + 48 <= count; i += 48) {
    const __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(data + i));
    const __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(data + i + 16));
    const __m128i v2 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(data + i + 32));
    acc0 = _mm_add_epi32(acc0, _mm_madd_epi16(_mm_unpacklo_epi8(v0, zero), weights));
    acc1 = _mm_add_epi32(acc1, _mm_madd_epi16(_mm_unpackhi_epi8(v0, zero), weights));
    acc2 = _mm_add_epi32(acc2, _mm_madd_epi16(_mm_unpacklo_epi8(v1, zero), weights));
    acc0 = _mm_add_epi32(acc0, _mm_madd_epi16(_mm_unpackhi_epi8(v1, zero), weights));
    acc1 = _mm_add_epi32(acc1, _mm_madd_epi16(_mm_unpacklo_epi8(v2, zero), weights));
    acc2 = _mm_add_epi32(acc2, _mm_madd_epi16(_mm_unpackhi_epi8(v2, zero), weights));
  }
  const uint32 sum = _SumLanes(acc0) + (_SumLanes(acc1) << 8) + (_SumLanes(acc2) << 16);
  return _ScalarChecksum(data, count, i, sum);
}
#endif

#if defined(__x86_64__) && defined(__GNUC__)
#define KELVARA_CHECKSUM_AVX2 1
// 96 bytes (four cycles) per step in 32-byte vectors. Unpacking works inside each 16-byte
// half, so the low unpack of vector v holds runs 4v and 4v+2, the high one runs 4v+1 and
// 4v+3; each (vector, unpack) pair keeps its own accumulator and its two halves are sorted
// into the three sums at the end.
__attribute__((target("avx2"))) uint32 _Avx2Checksum(const uint8 *data, uint32 count) {
  const __m256i weights = _mm256_setr_epi16(1, 2, 4, 8, 16, 32, 64, 128, 1, 2, 4, 8, 16, 32, 64, 128);
  const __m256i zero = _mm256_setzero_si256();
  __m256i acc[6] = {zero, zero, zero, zero, zero, zero};
  uint32 i = 0;
  for (; i + 96 <= count; i += 96) {
    for (int v = 0; v < 3; v++) {
      const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(data + i + 32 * v));
      acc[2 * v] = _mm256_add_epi32(acc[2 * v], _mm256_madd_epi16(_mm256_unpacklo_epi8(x, zero), weights));
      acc[2 * v + 1] = _mm256_add_epi32(acc[2 * v + 1], _mm256_madd_epi16(_mm256_unpackhi_epi8(x, zero), weights));
    }
  }
  uint32 sums[3] = {0, 0, 0};
  for (int v = 0; v < 3; v++) {
    for (int hi = 0; hi < 2; hi++) {
      const __m256i a = acc[2 * v + hi];
      // Run 4v + hi in the low half, run 4v + hi + 2 in the high half.
      sums[(4 * v + hi) % 3] += _SumLanes(_mm256_castsi256_si128(a));
      sums[(4 * v + hi + 2) % 3] += _SumLanes(_mm256_extracti128_si256(a, 1));
    }
  }
  const uint32 sum = sums[0] + (sums[1] << 8) + (sums[2] << 16);
  return _ScalarChecksum(data, count, i, sum);
}

bool _HasAvx2() {
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}
#endif

}  // namespace

uint32 CalculateChecksum(const uint8 *data, uint32 count) {
#if defined(KELVARA_CHECKSUM_AVX2)
  if (_HasAvx2()) return _Avx2Checksum(data, count);
#endif
#if defined(__SSE2__)
  return _Sse2Checksum(data, count);
#else
  return _ScalarChecksum(data, count, 0, 0);
#endif
}

void InvertTransferBytes(uint8 *data, uint32 count) {
  // 255 - b is the complement of b: sixteen bytes at a time.
  uint32 i = 0;
#if defined(__SSE2__)
  const __m128i ones = _mm_set1_epi8((char)0xFF);
  for (; i + 16 <= count; i += 16) {
    __m128i *p = reinterpret_cast<__m128i *>(data + i);
    _mm_storeu_si128(p, _mm_xor_si128(_mm_loadu_si128(p), ones));
  }
#endif
  for (; i < count; i++) data[i] = InvertTransferByte(data[i]);
}

bool IsPeerAttributeNameAllowed(const char *name) {
  if (name == NULL || name[0] == '\0') return false;
  const size_t len = strlen(name);
  // The stored name gets the "user." prefix; Linux keeps names below 256 bytes.
  if (len > 200) return false;
  if (strncasecmp(name, "kelvara:", 8) == 0) return false;
  return true;
}

int64 ClampPeerBanTime(int64 timeLeft) {
  if (timeLeft == -1) return -1;
  if (timeLeft < 0) return -2;
  return (timeLeft > TRANSFER_MAX_BAN_TIME) ? TRANSFER_MAX_BAN_TIME : timeLeft;
}

MessageRef MakeBannedMessage(int64 timeLeft) {
  MessageRef m = narwen::GetMessageFromPool(TRANSFER_COMMAND_BANNED);
  if (m() == NULL) return m;
  if (timeLeft != -2 && m()->AddInt64("timeleft", timeLeft) != 0) return MessageRef();
  return m;
}

status_t SendMessageAndCloseSocket(int socket, const Message &msg) {
  if (socket < 0) return -1;
  const uint32 bodySize = msg.FlattenedSize();
  const uint32 frameSize = narwen::MESSAGE_IO_GATEWAY_HEADER_SIZE + bodySize;
  uint8 *frame = new (std::nothrow) uint8[frameSize];
  status_t ret = -1;
  if (frame != NULL) {
    narwen::WireOrder::WriteUint32(frame, bodySize);
    narwen::WireOrder::WriteUint32(frame + 4, (uint32)narwen::MESSAGE_ENCODING_DEFAULT);
    msg.Flatten(frame + narwen::MESSAGE_IO_GATEWAY_HEADER_SIZE);
    (void)narwen::SetSocketBlockingEnabled(socket, false);
    const int32 sent = narwen::SendData(socket, frame, frameSize, false);
    if (sent == (int32)frameSize) ret = 0;
    delete[] frame;
  }
  // Half-close first: the peer reads the frame and then sees the end of the stream. Bytes the
  // peer had already sent are read away, since closing a socket with unread input resets the
  // connection and may throw away the frame before the peer has read it.
  (void)narwen::ShutdownSocket(socket, false, true);
  uint8 sink[4096];
  for (int i = 0; i < 64 && narwen::ReceiveData(socket, sink, sizeof(sink), false) > 0; i++) {
  }
  (void)narwen::CloseSocket(socket);
  return ret;
}

}  // namespace kelvara
