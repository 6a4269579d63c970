#include "narwen/iogateway/SignalMessageIOGateway.h"

namespace narwen {

namespace {
const uint32 _SIGNAL_READ_SIZE = 256;
}

int32 SignalMessageIOGateway::DoOutputImplementation(uint32 maxBytes) {
  GetOutgoingMessageQueue().Clear();
  // An unlimited budget (all ones) must not come back as -1, which would read as a failure.
  return (maxBytes > 0x7FFFFFFFU) ? 0x7FFFFFFF : (int32)maxBytes;
}

int32 SignalMessageIOGateway::DoInputImplementation(AbstractGatewayMessageReceiver &receiver, uint32 maxBytes) {
  DataIO *io = GetDataIO();
  if (io == NULL) return 0;
  uint8 buf[_SIGNAL_READ_SIZE];
  uint32 ask = (maxBytes < _SIGNAL_READ_SIZE) ? maxBytes : _SIGNAL_READ_SIZE;
  if (ask == 0) return 0;
  int32 r = io->Read(buf, ask);
  if (r > 0) receiver.CallMessageReceivedFromGateway(_signalMessage, NULL);
  return r;
}

}  // namespace narwen
