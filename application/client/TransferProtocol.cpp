#include "application/client/TransferProtocol.h"

#include <string.h>
#include <strings.h>

#include "narwen/iogateway/MessageIOGateway.h"
#include "narwen/iogateway/NetworkUtilityFunctions.h"
#include "narwen/message/WireOrder.h"

namespace kelvara {

using narwen::Message;
using narwen::MessageRef;

uint32 CalculateChecksum(const uint8 *data, uint32 count) {
  // Whole 24-byte blocks first, each with the shifts 0..23 of its bytes: a fixed inner loop
  // the compiler turns into vector code. Every chunk is summed on both sides.
  uint32 sum = 0;
  uint32 i = 0;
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
