#include "narwen/iogateway/AbstractMessageIOGateway.h"

#include <stdlib.h>
#include <string.h>

#include "narwen/system/FailureReports.h"

namespace narwen {

void AbstractGatewayMessageReceiver::CallMessageReceivedFromGateway(const MessageRef &msg, void *userData) {
  if (_doInputCount > 0 && !_inBatch) {
    _inBatch = true;
    BeginMessageReceivedFromGatewayBatch();
  }
  MessageReceivedFromGateway(msg, userData);
  AfterMessageReceivedFromGateway(msg, userData);
}

void AbstractGatewayMessageReceiver::DoInputEnds() {
  if (_doInputCount > 0) _doInputCount--;
  if (_doInputCount == 0 && _inBatch) {
    _inBatch = false;
    EndMessageReceivedFromGatewayBatch();
  }
}

AbstractMessageIOGateway::AbstractMessageIOGateway() : _hosed(false), _flushOnEmpty(true) {}

AbstractMessageIOGateway::~AbstractMessageIOGateway() {}

bool AbstractMessageIOGateway::IsReadyForInput() const { return true; }

uint64 AbstractMessageIOGateway::GetOutputStallLimit() const {
  return _ioRef() ? _ioRef()->GetOutputStallLimit() : NARWEN_TIME_NEVER;
}

void AbstractMessageIOGateway::Shutdown() {
  if (_ioRef()) _ioRef()->Shutdown();
}

void AbstractMessageIOGateway::Reset() {
  _outgoingMessages.Clear();
  _hosed = false;
}

status_t AbstractMessageIOGateway::AddOutgoingMessage(const MessageRef &msg) {
  if (_hosed) return B_ERROR;
  return _outgoingMessages.AddTail(msg) == B_OK ? B_OK : B_ERROR;
}

int32 AbstractMessageIOGateway::DoOutput(uint32 maxBytes) {
  if (_hosed) return -1;
  int32 ret = DoOutputImplementation(maxBytes);
  return _hosed ? -1 : ret;
}

int32 AbstractMessageIOGateway::DoInput(AbstractGatewayMessageReceiver &receiver, uint32 maxBytes) {
  if (_hosed) return -1;
  receiver.DoInputBegins();
  int32 ret = DoInputImplementation(receiver, maxBytes);
  receiver.DoInputEnds();
  return _hosed ? -1 : ret;
}

status_t AbstractMessageIOGateway::EnsureBufferSize(uint8 **bufPtr, uint32 *bufSize, uint32 desiredSize,
                                                    uint32 copySize) {
  if (*bufSize >= desiredSize) return B_OK;
  uint8 *newBuf = static_cast<uint8 *>(malloc(desiredSize ? desiredSize : 1));
  if (newBuf == NULL) {
    NARWEN_WARN_OUT_OF_MEMORY;
    return B_ERROR;
  }
  if (copySize > *bufSize) copySize = *bufSize;
  if (copySize > desiredSize) copySize = desiredSize;
  if (copySize > 0 && *bufPtr) memcpy(newBuf, *bufPtr, copySize);
  free(*bufPtr);
  *bufPtr = newBuf;
  *bufSize = desiredSize;
  return B_OK;
}

status_t AbstractMessageIOGateway::FreeLargeBuffer(uint8 **bufPtr, uint32 *bufSize) {
  if (*bufSize > 10240) {
    free(*bufPtr);
    *bufPtr = NULL;
    *bufSize = 0;
  }
  return B_OK;
}

}  // namespace narwen
