#include "narwen/iogateway/MessageIOGateway.h"

#include <new>

#include "narwen/message/WireOrder.h"
#include "narwen/system/FailureReports.h"

namespace narwen {

namespace {

// One call moves at most this many bytes, so that its int32 result cannot wrap.
const uint32 _MAX_BYTES_PER_CALL = 0x7FFFFFFFU;

}  // namespace

MessageIOGateway::MessageIOGateway(int32 outgoingEncoding)
    : _maxIncomingMessageSize(NARWEN_DEFAULT_MAX_INCOMING_MESSAGE_SIZE),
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
  return !IsHosed() && (_sendBody.buffer() != NULL || !GetOutgoingMessageQueue().IsEmpty());
}

void MessageIOGateway::Reset() {
  AbstractMessageIOGateway::Reset();
  delete _sendCodec;
  _sendCodec = NULL;
  delete _recvCodec;
  _recvCodec = NULL;
  _sendHeader.Reset();
  _sendBody.Reset();
  _recvHeader.Reset();
  _recvBody.Reset();
  _spareSendHeader.Reset();
  _spareRecvHeader.Reset();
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
  ByteBufferRef body = GetByteBufferFromPool(msg()->FlattenedSize());
  if (body() == NULL) return ByteBufferRef();
  msg()->Flatten(body()->GetBuffer());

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
  MessageRef msg = GetMessageFromPool();
  if (msg() == NULL || bodyBuf() == NULL) return MessageRef();
  if (WireOrder::ReadUint32(headerBuf) != bodyBuf()->GetNumBytes()) return MessageRef();

  const ByteBuffer *body = bodyBuf();
  ByteBufferRef inflated;
  ZLibCodec *codec = GetCodec((int32)WireOrder::ReadUint32(headerBuf + 4), _recvCodec);
  if (codec) {
    // A block that would expand beyond the incoming limit is refused before any allocation.
    int32 rawSize = codec->GetInflatedSize(*body);
    if (rawSize >= 0 && (uint32)rawSize > _maxIncomingMessageSize) return MessageRef();
    inflated = codec->Inflate(*body, _maxIncomingMessageSize);
    if (inflated()) body = inflated();
  }
  if (msg()->Unflatten(body->GetBuffer(), body->GetNumBytes()) != B_OK) return MessageRef();
  return msg;
}

ByteBufferRef MessageIOGateway::TakeHeaderBuffer(ByteBufferRef &spare) {
  const uint32 headerSize = GetHeaderSize();
  if (spare() && spare()->GetRefCount() == 1 && spare()->GetNumBytes() == headerSize) {
    ByteBufferRef ret = spare;
    spare.Reset();
    return ret;
  }
  spare.Reset();
  return GetByteBufferFromPool(headerSize);
}

void MessageIOGateway::DropHeaderBuffer(TransferBuffer &tb, ByteBufferRef &spare) {
  spare = tb.buffer;
  tb.Reset();
}

bool MessageIOGateway::SendFromBuffer(TransferBuffer &tb, uint32 &maxBytes, uint32 &sent) {
  ByteBuffer *b = tb.buffer();
  if (b == NULL) return false;
  if (b->GetBuffer() == NULL) {
    tb.Reset();
    return false;
  }
  uint32 left = b->GetNumBytes() - tb.offset;
  uint32 ask = (maxBytes < left) ? maxBytes : left;
  int32 r = GetDataIO()->Write(b->GetBuffer() + tb.offset, ask);
  if (r < 0) {
    SetHosed();
    return true;
  }
  uint32 done = ((uint32)r > ask) ? ask : (uint32)r;
  maxBytes -= done;
  sent += done;
  tb.offset += done;
  if (tb.offset >= b->GetNumBytes()) {
    if (&tb == &_sendHeader) DropHeaderBuffer(tb, _spareSendHeader);
    else tb.Reset();
  }
  return done < ask;
}

bool MessageIOGateway::ReceiveIntoBuffer(TransferBuffer &tb, uint32 &maxBytes, uint32 &readBytes) {
  ByteBuffer *b = tb.buffer();
  uint32 left = b->GetNumBytes() - tb.offset;
  if (left == 0) return false;
  uint32 ask = (maxBytes < left) ? maxBytes : left;
  int32 r = GetDataIO()->Read(b->GetBuffer() + tb.offset, ask);
  if (r < 0) {
    SetHosed();
    return true;
  }
  uint32 done = ((uint32)r > ask) ? ask : (uint32)r;
  maxBytes -= done;
  readBytes += done;
  tb.offset += done;
  return done < ask;
}

int32 MessageIOGateway::DoOutputImplementation(uint32 maxBytes) {
  if (GetDataIO() == NULL) return 0;
  if (maxBytes > _MAX_BYTES_PER_CALL) maxBytes = _MAX_BYTES_PER_CALL;
  uint32 sent = 0;
  while (maxBytes > 0 && !IsHosed()) {
    if (_sendBody.buffer() == NULL) {
      MessageRef msg;
      Queue<MessageRef> &q = GetOutgoingMessageQueue();
      while (msg() == NULL && q.RemoveHead(msg) == B_OK) {
      }
      if (msg() == NULL) {
        if (GetFlushOnEmpty() && sent > 0) GetDataIO()->FlushOutput();
        return (int32)sent;
      }
      if (_aboutToFlattenCallback) _aboutToFlattenCallback(msg, _aboutToFlattenCallbackData);
      _sendHeader.buffer = TakeHeaderBuffer(_spareSendHeader);
      _sendHeader.offset = 0;
      if (_sendHeader.buffer() == NULL) {
        SetHosed();
        break;
      }
      _sendBody.buffer = FlattenMessage(msg, _sendHeader.buffer()->GetBuffer());
      _sendBody.offset = 0;
      if (_sendBody.buffer() == NULL) {
        _sendHeader.Reset();
        SetHosed();
        break;
      }
      if (_flattenedCallback) _flattenedCallback(msg, _flattenedCallbackData);
    }
    if (_sendHeader.buffer()) {
      if (SendFromBuffer(_sendHeader, maxBytes, sent)) break;
      if (_sendHeader.buffer()) continue;  // header not complete yet
    }
    if (SendFromBuffer(_sendBody, maxBytes, sent)) break;
  }
  return IsHosed() ? -1 : (int32)sent;
}

int32 MessageIOGateway::DoInputImplementation(AbstractGatewayMessageReceiver &receiver, uint32 maxBytes) {
  if (GetDataIO() == NULL) return 0;
  if (maxBytes > _MAX_BYTES_PER_CALL) maxBytes = _MAX_BYTES_PER_CALL;
  const uint32 headerSize = GetHeaderSize();
  uint32 readBytes = 0;
  bool firstPass = true;
  while (maxBytes > 0 && !IsHosed()) {
    if (!firstPass && IsSuggestedTimeSliceExpired()) break;
    firstPass = false;

    if (_recvHeader.buffer() == NULL) {
      _recvHeader.buffer = TakeHeaderBuffer(_spareRecvHeader);
      _recvHeader.offset = 0;
      if (_recvHeader.buffer() == NULL) {
        SetHosed();
        break;
      }
    }
    if (_recvHeader.offset < headerSize) {
      if (ReceiveIntoBuffer(_recvHeader, maxBytes, readBytes)) break;
      if (_recvHeader.offset < headerSize) continue;
    }

    if (_recvBody.buffer() == NULL) {
      int32 bodySize = GetBodySize(_recvHeader.buffer()->GetBuffer());
      // A body of 0 bytes cannot hold a message and would never complete: a protocol error,
      // like an unknown encoding or a length beyond the limit. Checked before allocating.
      if (bodySize <= 0 || (uint32)bodySize > _maxIncomingMessageSize) {
        SetHosed();
        break;
      }
      _recvBody.buffer = GetByteBufferFromPool((uint32)bodySize);
      _recvBody.offset = 0;
      if (_recvBody.buffer() == NULL) {
        SetHosed();
        break;
      }
      continue;
    }

    if (_recvBody.offset < _recvBody.buffer()->GetNumBytes()) {
      if (ReceiveIntoBuffer(_recvBody, maxBytes, readBytes)) break;
      if (_recvBody.offset < _recvBody.buffer()->GetNumBytes()) continue;
    }

    MessageRef msg = UnflattenMessage(_recvBody.buffer, _recvHeader.buffer()->GetBuffer());
    DropHeaderBuffer(_recvHeader, _spareRecvHeader);
    _recvBody.Reset();
    if (msg() == NULL) {
      SetHosed();
      break;
    }
    if (_unflattenedCallback) _unflattenedCallback(msg, _unflattenedCallbackData);
    receiver.CallMessageReceivedFromGateway(msg, NULL);
  }
  return IsHosed() ? -1 : (int32)readBytes;
}

}  // namespace narwen
