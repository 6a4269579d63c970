#include "application/client/TransferProtocol.h"

#include <string.h>
#include <strings.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "narwen/iogateway/MessageIOGateway.h"
#include "narwen/iogateway/NetworkUtilityFunctions.h"
#include "narwen/message/WireOrder.h"

namespace kelvara {

using narwen::Message;
using narwen::MessageRef;

#if defined(__SSE2__)
namespace {

// 8 bytes widened to 16 bits, times 1, 2, 4 .. 128 and summed in pairs: four 32-bit lanes.
inline __m128i _WeightedBytes(__m128i bytes, __m128i weights) { return _mm_madd_epi16(bytes, weights); }

uint32 _SumLanes(__m128i v) {
  v = _mm_add_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(1, 0, 3, 2)));
  v = _mm_add_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(2, 3, 0, 1)));
  return (uint32)_mm_cvtsi128_si32(v);
}

}  // namespace
#endif

uint32 CalculateChecksum(const uint8 *data, uint32 count) {
  // A byte's shift i % 24 splits into (i % 8) and 8 * ((i / 8) % 3): each run of 8 bytes is
  // weighted 1, 2 .. 128 and falls into one of three sums, which are shifted by 0, 8 and 16
  // at the end (the sum wraps, so the order of the additions does not matter). Every chunk is
  // summed on both sides, so this runs on 48-byte blocks (two whole cycles of 24) in vector
  // code.
  uint32 sum = 0;
  uint32 i = 0;
#if defined(__SSE2__)
  const __m128i weights = _mm_setr_epi16(1, 2, 4, 8, 16, 32, 64, 128);
  const __m128i zero = _mm_setzero_si128();
  __m128i acc[3] = {zero, zero, zero};
  for (; i + 48 <= count; i += 48) {
    const __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(data + i));
    const __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(data + i + 16));
    const __m128i v2 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(data + i + 32));
    // Runs of 8 at offsets 0, 8 .. 40 belong to the sums 0, 1, 2, 0, 1, 2.
    acc[0] = _mm_add_epi32(acc[0], _WeightedBytes(_mm_unpacklo_epi8(v0, zero), weights));
    acc[1] = _mm_add_epi32(acc[1], _WeightedBytes(_mm_unpackhi_epi8(v0, zero), weights));
    acc[2] = _mm_add_epi32(acc[2], _WeightedBytes(_mm_unpacklo_epi8(v1, zero), weights));
    acc[0] = _mm_add_epi32(acc[0], _WeightedBytes(_mm_unpackhi_epi8(v1, zero), weights));
    acc[1] = _mm_add_epi32(acc[1], _WeightedBytes(_mm_unpacklo_epi8(v2, zero), weights));
    acc[2] = _mm_add_epi32(acc[2], _WeightedBytes(_mm_unpackhi_epi8(v2, zero), weights));
  }
  sum = _SumLanes(acc[0]) + (_SumLanes(acc[1]) << 8) + (_SumLanes(acc[2]) << 16);
#endif
  for (; i + 24 <= count; i += 24) {
    uint32 block = 0;
    for (uint32 j = 0; j < 24; j++) block += ((uint32)data[i + j]) << j;
    sum += block;
  }
  for (uint32 j = 0; i < count; i++, j++) sum += ((uint32)data[i]) << j;
  return sum;
}

void InvertTransferBytes(uint8 *data, uint32 count) {
  // 255 - b is the complement of b: eight bytes at a time.
  uint32 i = 0;
  for (; i + 8 <= count; i += 8) {
    uint64 w;
    memcpy(&w, data + i, 8);
    w = ~w;
    memcpy(data + i, &w, 8);
  }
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
