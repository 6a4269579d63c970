// The common base of the message gateways, which turn a byte stream into messages and back,
// and the receiver interface through which a gateway delivers what it reads.
#ifndef NARWEN_IOGATEWAY_ABSTRACTMESSAGEIOGATEWAY_H
#define NARWEN_IOGATEWAY_ABSTRACTMESSAGEIOGATEWAY_H

#include "narwen/message/Message.h"
#include "narwen/util/DataIO.h"
#include "narwen/util/PulseNode.h"
#include "narwen/util/Queue.h"
#include "narwen/util/RefCount.h"
#include "platform/support/SupportDefs.h"

namespace narwen {

class AbstractMessageIOGateway;

// What a gateway delivers to (sessions implement it). A DoInput call that delivers at least one
// message is framed by one Begin and one End batch call.
class AbstractGatewayMessageReceiver {
 public:
  AbstractGatewayMessageReceiver() : _inBatch(false), _doInputCount(0) {}
  virtual ~AbstractGatewayMessageReceiver() {}

  virtual void MessageReceivedFromGateway(const MessageRef &msg, void *userData) = 0;
  virtual void AfterMessageReceivedFromGateway(const MessageRef &msg, void *userData) {
    (void)msg;
    (void)userData;
  }
  virtual void BeginMessageReceivedFromGatewayBatch() {}
  virtual void EndMessageReceivedFromGatewayBatch() {}

  // Delivers one message: opens the batch when an input call is under way and none is open,
  // then MessageReceivedFromGateway and AfterMessageReceivedFromGateway.
  void CallMessageReceivedFromGateway(const MessageRef &msg, void *userData = NULL);

  // The frame of one input call: DoInputBegins raises the nesting depth; DoInputEnds lowers
  // it and, back at 0 with a batch open, calls EndMessageReceivedFromGatewayBatch.
  void DoInputBegins() { _doInputCount++; }
  void DoInputEnds();

  bool IsInBatch() const { return _inBatch; }
  uint32 GetDoInputDepth() const { return _doInputCount; }

 private:
  bool _inBatch;
  uint32 _doInputCount;
};

class AbstractMessageIOGateway : public RefCountable, public PulseNode {
 public:
  AbstractMessageIOGateway();
  virtual ~AbstractMessageIOGateway();

  // Always true here.
  virtual bool IsReadyForInput() const;
  virtual bool HasBytesToOutput() const = 0;
  // The data stream's stall limit, or never without one.
  virtual uint64 GetOutputStallLimit() const;
  // Shuts the data stream down, when there is one.
  virtual void Shutdown();
  // Empties the outgoing queue and clears the hosed flag.
  virtual void Reset();

  // Queues a message for output; -1 when hosed or when the queue cannot grow, and -1 when it
  // would take the bytes held for the peer beyond the held-bytes bound (then the queue is
  // emptied at once, the gateway is hosed and IsOverHeldBytesLimit() says why).
  status_t AddOutgoingMessage(const MessageRef &msg);

  // The most bytes this gateway may hold for a peer that does not read: flattened messages
  // still queued, plus what its compressed input inflated to while output was waiting (so a
  // small compressed request cannot make the server keep a large answer for a client that
  // never takes it). All ones: no bound (the default).
  void SetMaxHeldBytes(uint64 maxBytes) { _maxHeldBytes = maxBytes; }
  uint64 GetMaxHeldBytes() const { return _maxHeldBytes; }
  bool IsOverHeldBytesLimit() const { return _overHeldBytesLimit; }

  // When the frame now arriving began to arrive (0: no frame under way); gateways without
  // frames report 0.
  virtual uint64 GetPartialInputSince() const { return 0; }
  Queue<MessageRef> &GetOutgoingMessageQueue() { return _outgoingMessages; }
  const Queue<MessageRef> &GetOutgoingMessageQueue() const { return _outgoingMessages; }

  void SetDataIO(const DataIORef &ref) { _ioRef = ref; }
  DataIO *GetDataIO() const { return _ioRef(); }
  const DataIORef &GetDataIORef() const { return _ioRef; }

  // Hosed is terminal until Reset: no more input, output or queueing.
  bool IsHosed() const { return _hosed; }
  void SetHosed() { _hosed = true; }

  // When set (the default), the data stream is flushed once the outgoing queue runs empty
  // after a call wrote something.
  void SetFlushOnEmpty(bool flush) { _flushOnEmpty = flush; }
  bool GetFlushOnEmpty() const { return _flushOnEmpty; }

  // Writes queued output within maxBytes (all ones: no limit, 0: nothing). The bytes
  // written, or -1 when the gateway is or became hosed.
  int32 DoOutput(uint32 maxBytes = 0xFFFFFFFFU);
  // Reads within maxBytes and delivers each message read to the receiver, as one batch. The
  // bytes read, or -1 when hosed.
  int32 DoInput(AbstractGatewayMessageReceiver &receiver, uint32 maxBytes = 0xFFFFFFFFU);

 protected:
  // A received message expanded to numBytes: counted against the held-bytes bound while output
  // waits for the peer. -1 (and hosed) when that takes the gateway beyond the bound.
  status_t NoteInflatedInput(uint32 numBytes);

  virtual int32 DoOutputImplementation(uint32 maxBytes) = 0;
  virtual int32 DoInputImplementation(AbstractGatewayMessageReceiver &receiver, uint32 maxBytes) = 0;

  // Raw byte array helpers. EnsureBufferSize keeps an array of at least desiredSize bytes, or
  // replaces it by one of exactly that size holding the first copySize bytes of the old one
  // (-1 with the out-of-memory line when that fails). FreeLargeBuffer frees an array above
  // 10240 bytes.
  status_t EnsureBufferSize(uint8 **bufPtr, uint32 *bufSize, uint32 desiredSize, uint32 copySize);
  status_t FreeLargeBuffer(uint8 **bufPtr, uint32 *bufSize);

 private:
  AbstractMessageIOGateway(const AbstractMessageIOGateway &);
  AbstractMessageIOGateway &operator=(const AbstractMessageIOGateway &);

  // Whether adding more bytes keeps the held bytes within the bound; recounts the queue when
  // the running count (an upper bound: removals from the queue itself are not seen) says no.
  bool FitsHeldBytes(uint64 more);
  void RefuseOverHeldBytes();

  Queue<MessageRef> _outgoingMessages;
  DataIORef _ioRef;
  bool _hosed;
  bool _flushOnEmpty;
  bool _overHeldBytesLimit;
  uint64 _maxHeldBytes;
  uint64 _heldBytes;          // queued output as counted when added, not below the real figure
  uint64 _inflatedHeldBytes;  // inflated input since output last ran dry
};

typedef Ref<AbstractMessageIOGateway> AbstractMessageIOGatewayRef;

}  // namespace narwen

#endif
