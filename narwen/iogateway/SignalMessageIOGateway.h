// The gateway of a wake-up socket: any burst of incoming bytes becomes one delivery of the
// signal message; nothing is ever written.
#ifndef NARWEN_IOGATEWAY_SIGNALMESSAGEIOGATEWAY_H
#define NARWEN_IOGATEWAY_SIGNALMESSAGEIOGATEWAY_H

#include "narwen/iogateway/AbstractMessageIOGateway.h"

namespace narwen {

class SignalMessageIOGateway : public AbstractMessageIOGateway {
 public:
  // The message delivered for each burst; may be NULL (then a NULL reference is delivered).
  explicit SignalMessageIOGateway(const MessageRef &signalMessage = MessageRef())
      : _signalMessage(signalMessage) {}
  virtual ~SignalMessageIOGateway() {}

  virtual bool HasBytesToOutput() const { return false; }

  void SetSignalMessage(const MessageRef &msg) { _signalMessage = msg; }
  const MessageRef &GetSignalMessage() const { return _signalMessage; }

 protected:
  // Drops every queued message unwritten and reports the budget as written.
  virtual int32 DoOutputImplementation(uint32 maxBytes);
  // Reads up to 256 bytes; when any arrived, delivers the signal message once. The read's
  // result (negative unchanged).
  virtual int32 DoInputImplementation(AbstractGatewayMessageReceiver &receiver, uint32 maxBytes);

 private:
  MessageRef _signalMessage;
};

typedef Ref<SignalMessageIOGateway> SignalMessageIOGatewayRef;

}  // namespace narwen

#endif
