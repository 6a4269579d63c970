/*
 * Relays messages between sessions without looking into them: a peer's message is broadcast, and
 * one from another session is queued for this peer.
 */
#include "narwen/reflector/DumbReflectSession.h"

#include <new>

#include "narwen/system/FailureReports.h"

namespace narwen {

void DumbReflectSession::MessageReceivedFromGateway(const MessageRef &msg, void * /*userData*/) {
  BroadcastToAllSessions(msg, NULL, _reflectToSelf);
}

void DumbReflectSession::MessageReceivedFromSession(AbstractReflectSession & /*from*/, const MessageRef &msg,
                                                    void * /*userData*/) {
  (void)AddOutgoingMessage(msg);
}

AbstractReflectSessionRef DumbReflectSessionFactory::CreateSession(const String & /*clientHostIP*/) {
  AbstractReflectSession *s = new (std::nothrow) DumbReflectSession;
  // Out of memory, the caller gets a null reference, which ReflectServer::DoAccept treats as a
  // refusal.
  if (s == NULL) NARWEN_WARN_OUT_OF_MEMORY;
  return AbstractReflectSessionRef(s);
}

}  // namespace narwen
