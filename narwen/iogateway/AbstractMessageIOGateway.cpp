/*
 * Wraps a gateway's input and output implementations in the bookkeeping they share.
 * AddOutgoingMessage counts and queues messages; DoOutput lets the implementation drain the queue
 * and drops the counts once it is empty. DoInput brackets the implementation with DoInputBegins
 * and DoInputEnds, between which the receiver opens its batch at the first delivery. Exceeding the
 * held-bytes bound on either path sets _hosed, after which input, output and queueing return
 * errors until Reset.
 */
#include "narwen/iogateway/AbstractMessageIOGateway.h"

#include <stdlib.h>
#include <string.h>

#include "narwen/system/FailureReports.h"

namespace narwen {

void AbstractGatewayMessageReceiver::CallMessageReceivedFromGateway(const MessageRef &msg, void *userData) {
  // The batch opens lazily, so an input call that delivers nothing triggers neither batch
  // callback. A message delivered outside an input call gets no batch.
  if (_doInputCount > 0 && !_inBatch) {
    _inBatch = true;
    BeginMessageReceivedFromGatewayBatch();
  }
  MessageReceivedFromGateway(msg, userData);
  AfterMessageReceivedFromGateway(msg, userData);
}

void AbstractGatewayMessageReceiver::DoInputEnds() {
  if (_doInputCount > 0) _doInputCount--;
  // With nested input calls the inner end only lowers the depth from 2 to 1; the batch stays open
  // until the outermost call ends.
  if (_doInputCount == 0 && _inBatch) {
    _inBatch = false;
    EndMessageReceivedFromGatewayBatch();
  }
}

AbstractMessageIOGateway::AbstractMessageIOGateway()
    : _hosed(false),
      _flushOnEmpty(true),
      _overHeldBytesLimit(false),
      _maxHeldBytes(~(uint64)0),
      _heldBytes(0),
      _inflatedHeldBytes(0) {}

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
  _overHeldBytesLimit = false;
  _heldBytes = _inflatedHeldBytes = 0;
}

bool AbstractMessageIOGateway::FitsHeldBytes(uint64 more) {
  if (_heldBytes + _inflatedHeldBytes + more <= _maxHeldBytes) return true;
  uint64 exact = 0;
  // With a bound of 1000, a count of 900 and 300 more, the quick test fails; if the queue now
  // holds only 400, the recount gives 700 and the message fits. Inflated bytes cannot be recounted
  // and stay as they are.
  for (uint32 i = 0; i < _outgoingMessages.GetNumItems(); i++) {
    const Message *m = _outgoingMessages[i]();
    if (m) exact += m->FlattenedSize();
  }
  _heldBytes = exact;
  return _heldBytes + _inflatedHeldBytes + more <= _maxHeldBytes;
}

void AbstractMessageIOGateway::RefuseOverHeldBytes() {
  _overHeldBytesLimit = true;
  _hosed = true;
  _outgoingMessages.Clear();  // the memory comes back now, not when the session goes
  _heldBytes = _inflatedHeldBytes = 0;
}

status_t AbstractMessageIOGateway::AddOutgoingMessage(const MessageRef &msg) {
  if (_hosed) return B_ERROR;
  if (_maxHeldBytes != ~(uint64)0 && msg()) {
    const uint64 size = msg()->FlattenedSize();
    if (!FitsHeldBytes(size)) {
      RefuseOverHeldBytes();
      return B_ERROR;
    }
    // Counted before queueing, so a failed AddTail leaves the count too high, never too low; the
    // next recount corrects it.
    _heldBytes += size;
  }
  return _outgoingMessages.AddTail(msg) == B_OK ? B_OK : B_ERROR;
}

status_t AbstractMessageIOGateway::NoteInflatedInput(uint32 numBytes) {
  if (numBytes == 0 || _maxHeldBytes == ~(uint64)0 || _outgoingMessages.IsEmpty()) return B_OK;
  if (!FitsHeldBytes(numBytes)) {
    RefuseOverHeldBytes();
    return B_ERROR;
  }
  _inflatedHeldBytes += numBytes;
  return B_OK;
}

int32 AbstractMessageIOGateway::DoOutput(uint32 maxBytes) {
  if (_hosed) return -1;
  int32 ret = DoOutputImplementation(maxBytes);
  // The peer took everything queued: nothing is held for it any more.
  if (_outgoingMessages.IsEmpty()) _heldBytes = _inflatedHeldBytes = 0;
  return _hosed ? -1 : ret;
}

int32 AbstractMessageIOGateway::DoInput(AbstractGatewayMessageReceiver &receiver, uint32 maxBytes) {
  if (_hosed) return -1;
  receiver.DoInputBegins();
  int32 ret = DoInputImplementation(receiver, maxBytes);
  // Runs even when the implementation failed, so an open batch is still closed.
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
  // Both clamps matter: the copy may neither read past the old array nor write past the new one.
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
