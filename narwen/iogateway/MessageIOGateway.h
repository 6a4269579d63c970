// The gateway of every framed connection. Each message travels as one frame: an 8-byte
// little-endian header (body length, encoding) and a body that is the flattened message,
// either as it is ('Enc0') or as one zlib block of a continuing stream ('Enc1'..'Enc9').
#ifndef NARWEN_IOGATEWAY_MESSAGEIOGATEWAY_H
#define NARWEN_IOGATEWAY_MESSAGEIOGATEWAY_H

#include "narwen/iogateway/AbstractMessageIOGateway.h"
#include "narwen/util/ByteBuffer.h"
#include "narwen/zlib/ZLibCodec.h"

namespace narwen {

// Frame encodings. The four-letter code goes on the wire as a little-endian number, so
// 'Enc0' is the bytes 30 63 6E 45.
enum {
  MESSAGE_ENCODING_DEFAULT = 0x456E6330,  // 'Enc0': the flattened message as it is
  MESSAGE_ENCODING_ZLIB_1,
  MESSAGE_ENCODING_ZLIB_2,
  MESSAGE_ENCODING_ZLIB_3,
  MESSAGE_ENCODING_ZLIB_4,
  MESSAGE_ENCODING_ZLIB_5,
  MESSAGE_ENCODING_ZLIB_6,
  MESSAGE_ENCODING_ZLIB_7,
  MESSAGE_ENCODING_ZLIB_8,
  MESSAGE_ENCODING_ZLIB_9,
  MESSAGE_ENCODING_END_MARKER
};
const int32 MESSAGE_ENCODING_ZLIB = MESSAGE_ENCODING_ZLIB_6;

// Flattened messages shorter than this always travel uncompressed.
const uint32 MESSAGE_IO_GATEWAY_MIN_COMPRESS_SIZE = 32;
const uint32 MESSAGE_IO_GATEWAY_HEADER_SIZE = 8;

typedef void (*MessageFlattenedCallback)(const MessageRef &msg, void *userData);

class MessageIOGateway : public AbstractMessageIOGateway {
 public:
  explicit MessageIOGateway(int32 outgoingEncoding = MESSAGE_ENCODING_DEFAULT);
  virtual ~MessageIOGateway();

  // Any value; only 'Enc1'..'Enc9' compress.
  void SetOutgoingEncoding(int32 encoding) { _outgoingEncoding = encoding; }
  int32 GetOutgoingEncoding() const { return _outgoingEncoding; }

  // The largest body a received frame may announce, and the largest size a compressed body
  // may expand to; larger frames hose the gateway before anything is allocated. Defaults to
  // NARWEN_DEFAULT_MAX_INCOMING_MESSAGE_SIZE (16 MiB).
  void SetMaxIncomingMessageSize(uint32 maxBytes) { _maxIncomingMessageSize = maxBytes; }
  uint32 GetMaxIncomingMessageSize() const { return _maxIncomingMessageSize; }

  void SetAboutToFlattenMessageCallback(MessageFlattenedCallback cb, void *userData) {
    _aboutToFlattenCallback = cb;
    _aboutToFlattenCallbackData = userData;
  }
  void SetMessageFlattenedCallback(MessageFlattenedCallback cb, void *userData) {
    _flattenedCallback = cb;
    _flattenedCallbackData = userData;
  }
  void SetMessageUnflattenedCallback(MessageFlattenedCallback cb, void *userData) {
    _unflattenedCallback = cb;
    _unflattenedCallbackData = userData;
  }

  // True when not hosed and a frame is being sent or messages are queued.
  virtual bool HasBytesToOutput() const;
  virtual uint64 GetPartialInputSince() const { return _partialInputSince; }
  // Also deletes both codecs (both compression streams start anew) and drops partial frames.
  virtual void Reset();

 protected:
  virtual int32 DoOutputImplementation(uint32 maxBytes);
  virtual int32 DoInputImplementation(AbstractGatewayMessageReceiver &receiver, uint32 maxBytes);

  // The body to send for msg (NULL on failure); fills headerBuf's 8 bytes.
  virtual ByteBufferRef FlattenMessage(const MessageRef &msg, uint8 *headerBuf) const;
  // The message of a received frame, or NULL.
  virtual MessageRef UnflattenMessage(const ByteBufferRef &bodyBuf, const uint8 *headerBuf) const;
  virtual uint32 GetHeaderSize() const;
  // The body length announced by a header, or -1 for an unknown encoding or a length of
  // 2 GiB or more.
  virtual int32 GetBodySize(const uint8 *headerBuf) const;

 private:
  struct TransferBuffer {
    TransferBuffer() : offset(0) {}
    void Reset() {
      buffer.Reset();
      offset = 0;
    }
    ByteBufferRef buffer;
    uint32 offset;
  };

  // A plain byte array that grows on demand and is kept between calls.
  struct ByteArray {
    ByteArray() : bytes(NULL), capacity(0), begin(0), end(0) {}
    ~ByteArray() { Release(); }
    void Release();
    // Room for at least `more` bytes after `end` (moving the pending bytes to the front
    // first); false when out of memory.
    bool MakeRoom(uint32 more);
    uint32 Pending() const { return end - begin; }
    uint8 *bytes;
    uint32 capacity;
    uint32 begin;  // first byte not yet consumed
    uint32 end;    // one past the last valid byte
  };

  ZLibCodec *GetCodec(int32 encoding, ZLibCodec *&codec) const;
  // The message of one received frame whose body lies in memory, or NULL.
  MessageRef UnflattenBody(const uint8 *body, uint32 numBytes, const uint8 *headerBuf) const;
  // One write of the pending bytes within maxBytes. True when the call must end (short write
  // or failure).
  bool SendPending(const uint8 *bytes, uint32 &offset, uint32 numBytes, uint32 &maxBytes, uint32 &sent);
  // Moves queued frames into the output array until it holds at least `want` bytes, the queue
  // is empty or a large body is due (that one is sent from its own buffer). False when the
  // gateway became hosed.
  bool StageFrames(uint32 want);
  // Cuts every complete frame out of the input array and delivers it; a frame too large for
  // the array moves into a body buffer of its own. False when the gateway became hosed.
  bool DeliverBufferedFrames(AbstractGatewayMessageReceiver &receiver, bool &delivered);
  // Makes the body buffer hold at least `needed` bytes (at most the announced body size): it
  // grows with what arrives, so a header announcing a large body reserves nothing up front.
  bool GrowBodyBuffer(uint32 needed);

  ByteArray _out;            // coalesced frames (headers and small bodies) waiting for the socket
  TransferBuffer _sendBody;  // a large body sent straight from its buffer after _out
  ByteArray _in;             // bytes read from the stream, not yet cut into frames
  uint8 _recvHeader[MESSAGE_IO_GATEWAY_HEADER_SIZE];
  TransferBuffer _recvBody;  // the body of a frame larger than the input array
  uint32 _recvBodySize;      // the length its header announced
  uint64 _partialInputSince; // when the frame under way began to arrive (0: none)
  mutable uint32 _lastInflatedBytes;  // what the last frame unflattened expanded to (0: plain)
  uint32 _maxIncomingMessageSize;
  int32 _outgoingEncoding;
  MessageFlattenedCallback _aboutToFlattenCallback;
  void *_aboutToFlattenCallbackData;
  MessageFlattenedCallback _flattenedCallback;
  void *_flattenedCallbackData;
  MessageFlattenedCallback _unflattenedCallback;
  void *_unflattenedCallbackData;
  mutable ZLibCodec *_sendCodec;
  mutable ZLibCodec *_recvCodec;
};

typedef Ref<MessageIOGateway> MessageIOGatewayRef;

}  // namespace narwen

#endif
