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

  // Queues a message for output; -1 when hosed or when the queue cannot grow.
  status_t AddOutgoingMessage(const MessageRef &msg);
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

  Queue<MessageRef> _outgoingMessages;
  DataIORef _ioRef;
  bool _hosed;
  bool _flushOnEmpty;
};

typedef Ref<AbstractMessageIOGateway> AbstractMessageIOGatewayRef;

}  // namespace narwen

#endif
