#include "narwen/iogateway/MessageIOGateway.h"

#include <stdlib.h>
#include <string.h>

#include <new>
#include <typeinfo>

#include "narwen/message/WireOrder.h"
#include "narwen/system/FailureReports.h"

namespace narwen {

namespace {

// One call moves at most this many bytes, so that its int32 result cannot wrap.
const uint32 _MAX_BYTES_PER_CALL = 0x7FFFFFFFU;
// Frames are coalesced into one write of up to this many bytes (or the call's budget, when
// smaller); a body larger than _DIRECT_BODY_SIZE is written from its own buffer instead of
// being copied.
const uint32 _OUTPUT_BATCH_SIZE = 64 * 1024;
const uint32 _DIRECT_BODY_SIZE = 16 * 1024;
// Input is read in reads of up to this many bytes; a frame that does not fit is completed in
// a body buffer of its own, read straight into.
const uint32 _INPUT_BUFFER_SIZE = 16 * 1024;

}  // namespace

void MessageIOGateway::ByteArray::Release() {
  free(bytes);
  bytes = NULL;
  capacity = begin = end = 0;
}

bool MessageIOGateway::ByteArray::MakeRoom(uint32 more) {
  if (begin == end) begin = end = 0;
  if (capacity - end >= more) return true;
  if (begin > 0) {
    memmove(bytes, bytes + begin, end - begin);
    end -= begin;
    begin = 0;
    if (capacity - end >= more) return true;
  }
  uint64 want = (uint64)end + more;
  if (want > 0xFFFFFFFFULL) return false;
  uint32 newCap = capacity ? capacity : 256;
  while (newCap < want) newCap = (newCap > 0x7FFFFFFFU) ? (uint32)want : newCap * 2;
  uint8 *n = static_cast<uint8 *>(realloc(bytes, newCap));
  if (n == NULL) return false;
  bytes = n;
  capacity = newCap;
  return true;
}

MessageIOGateway::MessageIOGateway(int32 outgoingEncoding)
    : _recvBodySize(0),
      _partialInputSince(0),
      _lastInflatedBytes(0),
      _maxIncomingMessageSize(NARWEN_DEFAULT_MAX_INCOMING_MESSAGE_SIZE),
      _outgoingEncoding(outgoingEncoding),
      _aboutToFlattenCallback(NULL),
      _aboutToFlattenCallbackData(NULL),
      _flattenedCallback(NULL),
      _flattenedCallbackData(NULL),
      _unflattenedCallback(NULL),
      _unflattenedCallbackData(NULL),
      _sendCodec(NULL),
      _recvCodec(NULL) {}

MessageIOGateway::~MessageIOGateway() {
  delete _sendCodec;
  delete _recvCodec;
}

bool MessageIOGateway::HasBytesToOutput() const {
  return !IsHosed() && (_out.Pending() > 0 || _sendBody.buffer() != NULL || !GetOutgoingMessageQueue().IsEmpty());
}

void MessageIOGateway::Reset() {
  AbstractMessageIOGateway::Reset();
  delete _sendCodec;
  _sendCodec = NULL;
  delete _recvCodec;
  _recvCodec = NULL;
  _out.Release();
  _sendBody.Reset();
  _in.Release();
  _recvBody.Reset();
  _recvBodySize = 0;
  _partialInputSince = 0;
}

uint32 MessageIOGateway::GetHeaderSize() const { return MESSAGE_IO_GATEWAY_HEADER_SIZE; }

int32 MessageIOGateway::GetBodySize(const uint8 *headerBuf) const {
  uint32 encoding = WireOrder::ReadUint32(headerBuf + 4);
  if (encoding - (uint32)MESSAGE_ENCODING_DEFAULT > 9U) return -1;
  return (int32)WireOrder::ReadUint32(headerBuf);  // 2 GiB and more come out negative
}

ZLibCodec *MessageIOGateway::GetCodec(int32 encoding, ZLibCodec *&codec) const {
  if (encoding < MESSAGE_ENCODING_ZLIB_1 || encoding > MESSAGE_ENCODING_ZLIB_9) return NULL;
  int32 level = encoding - MESSAGE_ENCODING_DEFAULT;
  if (codec && codec->GetCompressionLevel() == level) return codec;
  delete codec;
  codec = new (std::nothrow) ZLibCodec(level);
  if (codec == NULL) NARWEN_WARN_OUT_OF_MEMORY;
  return codec;
}

ByteBufferRef MessageIOGateway::FlattenMessage(const MessageRef &msg, uint8 *headerBuf) const {
  if (msg() == NULL) return ByteBufferRef();
  // A message that other queues still hold is flattened once for all of them.
  ByteBufferRef body = msg()->GetFlattenedBytes(msg.IsRefCounting() && msg()->GetRefCount() > 1);
  if (body() == NULL) return ByteBufferRef();

  int32 encoding = MESSAGE_ENCODING_DEFAULT;
  if (body()->GetNumBytes() >= MESSAGE_IO_GATEWAY_MIN_COMPRESS_SIZE) {
    ZLibCodec *codec = GetCodec(_outgoingEncoding, _sendCodec);
    if (codec) {
      ByteBufferRef block = codec->Deflate(*body(), false);
      if (block() == NULL) return ByteBufferRef();
      body = block;
      encoding = MESSAGE_ENCODING_DEFAULT + codec->GetCompressionLevel();
    }
  }
  WireOrder::WriteUint32(headerBuf, body()->GetNumBytes());
  WireOrder::WriteUint32(headerBuf + 4, (uint32)encoding);
  return body;
}

MessageRef MessageIOGateway::UnflattenMessage(const ByteBufferRef &bodyBuf, const uint8 *headerBuf) const {
  if (bodyBuf() == NULL) return MessageRef();
  return UnflattenBody(bodyBuf()->GetBuffer(), bodyBuf()->GetNumBytes(), headerBuf);
}

MessageRef MessageIOGateway::UnflattenBody(const uint8 *body, uint32 numBytes, const uint8 *headerBuf) const {
  _lastInflatedBytes = 0;
  MessageRef msg = GetMessageFromPool();
  if (msg() == NULL) return MessageRef();
  if (WireOrder::ReadUint32(headerBuf) != numBytes) return MessageRef();

  ByteBufferRef inflated;
  ZLibCodec *codec = GetCodec((int32)WireOrder::ReadUint32(headerBuf + 4), _recvCodec);
  if (codec) {
    // A block that would expand beyond the incoming limit is refused before any allocation.
    int32 rawSize = ZLibCodec::GetInflatedSize(body, numBytes);
    if (rawSize >= 0 && (uint32)rawSize > _maxIncomingMessageSize) return MessageRef();
    inflated = codec->Inflate(body, numBytes, _maxIncomingMessageSize);
    if (inflated()) {
      body = inflated()->GetBuffer();
      numBytes = inflated()->GetNumBytes();
      _lastInflatedBytes = numBytes;
    }
  }
  if (msg()->Unflatten(body, numBytes) != B_OK) return MessageRef();
  return msg;
}

bool MessageIOGateway::SendPending(const uint8 *bytes, uint32 &offset, uint32 numBytes, uint32 &maxBytes,
                                   uint32 &sent) {
  uint32 left = numBytes - offset;
  uint32 ask = (maxBytes < left) ? maxBytes : left;
  int32 r = GetDataIO()->Write(bytes + offset, ask);
  if (r < 0) {
    SetHosed();
    return true;
  }
  uint32 done = ((uint32)r > ask) ? ask : (uint32)r;
  maxBytes -= done;
  sent += done;
  offset += done;
  return done < ask;
}

bool MessageIOGateway::StageFrames(uint32 want) {
  const uint32 headerSize = MESSAGE_IO_GATEWAY_HEADER_SIZE;
  Queue<MessageRef> &q = GetOutgoingMessageQueue();
  // A plain gateway of this very class copies the bytes a shared message keeps straight into
  // the output array, without the reference a FlattenMessage call would take and drop again
  // for every frame (a subclass may flatten differently, so it always gets the call).
  const bool plain = (_outgoingEncoding < MESSAGE_ENCODING_ZLIB_1 || _outgoingEncoding > MESSAGE_ENCODING_ZLIB_9) &&
                     typeid(*this) == typeid(MessageIOGateway);
  while (_out.Pending() < want && _sendBody.buffer() == NULL) {
    MessageRef msg;
    while (msg() == NULL && q.RemoveHead(msg) == B_OK) {
    }
    if (msg() == NULL) break;
    if (_aboutToFlattenCallback) _aboutToFlattenCallback(msg, _aboutToFlattenCallbackData);
    const ByteBuffer *kept = plain ? msg()->PeekFlattenedBytes() : NULL;
    if (kept && kept->GetNumBytes() <= _DIRECT_BODY_SIZE) {
      const uint32 bodySize = kept->GetNumBytes();
      if (!_out.MakeRoom(headerSize + bodySize)) {
        SetHosed();
        return false;
      }
      uint8 *o = _out.bytes + _out.end;
      WireOrder::WriteUint32(o, bodySize);
      WireOrder::WriteUint32(o + 4, (uint32)MESSAGE_ENCODING_DEFAULT);
      if (bodySize > 0) memcpy(o + headerSize, kept->GetBuffer(), bodySize);
      _out.end += headerSize + bodySize;
      if (_flattenedCallback) _flattenedCallback(msg, _flattenedCallbackData);
      continue;
    }
    uint8 header[MESSAGE_IO_GATEWAY_HEADER_SIZE];
    ByteBufferRef body = FlattenMessage(msg, header);
    if (body() == NULL) {
      SetHosed();
      return false;
    }
    const uint32 bodySize = body()->GetNumBytes();
    const bool direct = bodySize > _DIRECT_BODY_SIZE;
    if (!_out.MakeRoom(headerSize + (direct ? 0 : bodySize))) {
      SetHosed();
      return false;
    }
    memcpy(_out.bytes + _out.end, header, headerSize);
    _out.end += headerSize;
    if (direct) {
      _sendBody.buffer = body;
      _sendBody.offset = 0;
    } else {
      if (bodySize > 0) memcpy(_out.bytes + _out.end, body()->GetBuffer(), bodySize);
      _out.end += bodySize;
    }
    if (_flattenedCallback) _flattenedCallback(msg, _flattenedCallbackData);
  }
  return true;
}

int32 MessageIOGateway::DoOutputImplementation(uint32 maxBytes) {
  if (GetDataIO() == NULL) return 0;
  if (maxBytes > _MAX_BYTES_PER_CALL) maxBytes = _MAX_BYTES_PER_CALL;
  uint32 sent = 0;
  while (maxBytes > 0 && !IsHosed()) {
    // Coalesce as many queued frames as this call may send behind what is already pending,
    // so that they leave in one write.
    if (!StageFrames((maxBytes < _OUTPUT_BATCH_SIZE) ? maxBytes : _OUTPUT_BATCH_SIZE)) break;
    if (_out.Pending() == 0 && _sendBody.buffer() == NULL) {
      if (GetFlushOnEmpty() && sent > 0) GetDataIO()->FlushOutput();
      return (int32)sent;
    }
    if (_out.Pending() > 0) {
      if (SendPending(_out.bytes, _out.begin, _out.end, maxBytes, sent)) break;
      if (_out.Pending() > 0) continue;
      _out.begin = _out.end = 0;
      // A small array is kept for the next frames; one grown by a burst goes back.
      if (_out.capacity > 2 * _OUTPUT_BATCH_SIZE) _out.Release();
    }
    ByteBuffer *b = _sendBody.buffer();
    if (b) {
      if (SendPending(b->GetBuffer(), _sendBody.offset, b->GetNumBytes(), maxBytes, sent)) break;
      if (_sendBody.offset >= b->GetNumBytes()) _sendBody.Reset();
    }
  }
  return IsHosed() ? -1 : (int32)sent;
}

bool MessageIOGateway::DeliverBufferedFrames(AbstractGatewayMessageReceiver &receiver, bool &delivered) {
  const uint32 headerSize = MESSAGE_IO_GATEWAY_HEADER_SIZE;
  while (!IsHosed()) {
    if (delivered && IsSuggestedTimeSliceExpired()) return true;
    MessageRef msg;
    ByteBuffer *big = _recvBody.buffer();
    if (big) {
      // Completing a frame larger than the input array.
      uint32 left = _recvBodySize - _recvBody.offset;
      uint32 n = (_in.Pending() < left) ? _in.Pending() : left;
      if (n > 0) {
        if (!GrowBodyBuffer(_recvBody.offset + n)) {
          SetHosed();
          return false;
        }
        memcpy(big->GetBuffer() + _recvBody.offset, _in.bytes + _in.begin, n);
        _recvBody.offset += n;
        _in.begin += n;
      }
      if (_recvBody.offset < _recvBodySize) return true;
      msg = UnflattenMessage(_recvBody.buffer, _recvHeader);
      _recvBody.Reset();
      _partialInputSince = 0;
    } else {
      if (_in.Pending() < headerSize) return true;
      const uint8 *header = _in.bytes + _in.begin;
      int32 bodySize = GetBodySize(header);
      // A body of 0 bytes cannot hold a message and would never complete: a protocol error,
      // like an unknown encoding or a length beyond the limit. Checked before allocating.
      if (bodySize <= 0 || (uint32)bodySize > _maxIncomingMessageSize) {
        SetHosed();
        return false;
      }
      if (_in.Pending() - headerSize >= (uint32)bodySize) {
        msg = UnflattenBody(header + headerSize, (uint32)bodySize, header);
        _in.begin += headerSize + (uint32)bodySize;
        _partialInputSince = 0;
      } else if (headerSize + (uint32)bodySize <= _INPUT_BUFFER_SIZE) {
        return true;  // the rest of the frame fits into the array: read more
      } else {
        memcpy(_recvHeader, header, headerSize);
        _in.begin += headerSize;
        _recvBodySize = (uint32)bodySize;
        _recvBody.buffer = GetByteBufferFromPool(0);
        _recvBody.offset = 0;
        if (_recvBody.buffer() == NULL) {
          SetHosed();
          return false;
        }
        continue;
      }
    }
    if (msg() == NULL || NoteInflatedInput(_lastInflatedBytes) != B_OK) {
      SetHosed();
      return false;
    }
    if (_unflattenedCallback) _unflattenedCallback(msg, _unflattenedCallbackData);
    receiver.CallMessageReceivedFromGateway(msg, NULL);
    delivered = true;
  }
  return false;
}

int32 MessageIOGateway::DoInputImplementation(AbstractGatewayMessageReceiver &receiver, uint32 maxBytes) {
  if (GetDataIO() == NULL) return 0;
  if (maxBytes > _MAX_BYTES_PER_CALL) maxBytes = _MAX_BYTES_PER_CALL;
  uint32 readBytes = 0;
  bool delivered = false;
  while (maxBytes > 0 && !IsHosed()) {
    if (readBytes > 0 && IsSuggestedTimeSliceExpired()) break;
    uint8 *dst;
    uint32 room;
    ByteBuffer *big = _recvBody.buffer();
    if (big && _in.Pending() == 0 && _recvBodySize - _recvBody.offset >= _INPUT_BUFFER_SIZE) {
      // A large body is read straight into its own buffer, grown ahead of the read.
      if (!GrowBodyBuffer(_recvBody.offset + _INPUT_BUFFER_SIZE)) {
        SetHosed();
        break;
      }
      dst = big->GetBuffer() + _recvBody.offset;
      room = big->GetNumBytes() - _recvBody.offset;
    } else {
      if (!_in.MakeRoom(_INPUT_BUFFER_SIZE - _in.Pending())) {
        SetHosed();
        break;
      }
      dst = _in.bytes + _in.end;
      room = _in.capacity - _in.end;
      big = NULL;
    }
    uint32 ask = (maxBytes < room) ? maxBytes : room;
    int32 r = GetDataIO()->Read(dst, ask);
    if (r < 0) {
      SetHosed();
      break;
    }
    uint32 done = ((uint32)r > ask) ? ask : (uint32)r;
    maxBytes -= done;
    readBytes += done;
    if (big) _recvBody.offset += done;
    else _in.end += done;
    if (!DeliverBufferedFrames(receiver, delivered)) break;
    if (done < ask) break;  // the stream has nothing more now
  }
  if (_in.Pending() == 0) {
    _in.begin = _in.end = 0;
    // An idle connection keeps no more than one read's worth of array.
    if (_in.capacity > _INPUT_BUFFER_SIZE) _in.Release();
  }
  if (_in.Pending() == 0 && _recvBody.buffer() == NULL) _partialInputSince = 0;
  else if (_partialInputSince == 0) _partialInputSince = GetCycleStartTime();
  return IsHosed() ? -1 : (int32)readBytes;
}

bool MessageIOGateway::GrowBodyBuffer(uint32 needed) {
  ByteBuffer *b = _recvBody.buffer();
  if (b == NULL) return false;
  const uint32 have = b->GetNumBytes();
  if (have >= needed) return true;
  // Doubling keeps the copies linear in the body size; the first step is one read's worth.
  uint64 want = (uint64)have * 2;
  if (want < needed) want = needed;
  if (want < _INPUT_BUFFER_SIZE) want = _INPUT_BUFFER_SIZE;
  if (want > _recvBodySize) want = _recvBodySize;
  return b->SetNumBytes((uint32)want, true) == B_OK;
}

}  // namespace narwen
