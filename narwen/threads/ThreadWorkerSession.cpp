/*
 * Runs one network connection inside a link thread, turning what happens to it into event messages
 * and distributed commands into actions on it. Peer messages and life-cycle steps are broadcast to
 * the server's sessions, where the supervisor queues them for the owner; commands come back
 * through MessageReceivedFromSession. Drain requests are held by reference in _drainNotifiers, and
 * letting go of them is the answer: DoOutput does so once the gateway is empty, while closing and
 * detaching do so after their own event. The factory marks the sessions it makes, so that their
 * first attach also reports the acceptance.
 */
#include "narwen/threads/ThreadWorkerSession.h"

#include "narwen/iogateway/MessageIOGateway.h"
#include "narwen/reflector/AbstractSessionIOPolicy.h"
#include "narwen/system/FailureReports.h"
#include "narwen/threads/MessageTransceiverThread.h"

namespace narwen {

static const char *_MTT_SOURCE_NAME = "../narwen/system/MessageTransceiverThread";

ThreadWorkerSession::ThreadWorkerSession() : _drainNotifiers(3), _isPotentialAcceptSession(false) {}

ThreadWorkerSession::~ThreadWorkerSession() {}

void ThreadWorkerSession::BroadcastEvent(uint32 what, const MessageRef &optMessage, void *userData) {
  MessageRef ev = GetMessageFromPool(what);
  if (ev() == NULL) return;  // out of memory: the event is dropped
  // If the payload cannot be added, the event is dropped rather than sent without its message.
  if (optMessage() != NULL && ev()->AddMessage("mssg", optMessage) != 0) return;
  BroadcastToAllSessions(ev, userData, true);
}

status_t ThreadWorkerSession::AttachedToServer() {
  if (StorageReflectSession::AttachedToServer() != 0) return -1;
  // The flag is cleared before the report, so a later attach of the same session reports 'mcr2'
  // alone.
  if (_isPotentialAcceptSession) {
    _isPotentialAcceptSession = false;
    BroadcastEvent(TRANSCEIVER_EVENT_SESSION_ACCEPTED);
  }
  BroadcastEvent(TRANSCEIVER_EVENT_SESSION_ATTACHED);
  return 0;
}

void ThreadWorkerSession::AsyncConnectCompleted() {
  StorageReflectSession::AsyncConnectCompleted();
  BroadcastEvent(TRANSCEIVER_EVENT_SESSION_CONNECTED);
}

bool ThreadWorkerSession::ClientConnectionClosed() {
  // The event goes out before the held requests are released, so a drain reply set off by that
  // release follows it.
  BroadcastEvent(TRANSCEIVER_EVENT_SESSION_DISCONNECTED);
  _drainNotifiers.Clear();
  return StorageReflectSession::ClientConnectionClosed();
}

void ThreadWorkerSession::AboutToDetachFromServer() {
  BroadcastEvent(TRANSCEIVER_EVENT_SESSION_DETACHED);
  _drainNotifiers.Clear();
  StorageReflectSession::AboutToDetachFromServer();
}

void ThreadWorkerSession::MessageReceivedFromGateway(const MessageRef &msg, void *userData) {
  BroadcastEvent(TRANSCEIVER_EVENT_MESSAGE_RECEIVED, msg, userData);
}

int32 ThreadWorkerSession::DoOutput(uint32 maxBytes) {
  int32 ret = StorageReflectSession::DoOutput(maxBytes);
  // A failed write leaves the gateway with nothing to send, but nothing was drained: the
  // connection is breaking, and ClientConnectionClosed lets go of the requests after 'mcr4'.
  if (ret >= 0 && !_drainNotifiers.IsEmpty()) {
    AbstractMessageIOGateway *gw = GetGateway();
    // A missing gateway counts as drained, since nothing is left that could hold bytes.
    if (gw == NULL || !gw->HasBytesToOutput()) _drainNotifiers.Clear();
  }
  return ret;
}

void ThreadWorkerSession::MessageReceivedFromSession(AbstractReflectSession & /*from*/, const MessageRef &msg,
                                                     void * /*userData*/) {
  Message *m = msg();
  if (m == NULL) return;
  switch (m->what) {
    case TRANSCEIVER_COMMAND_SEND_MESSAGE: {
      // The peer gets the inner "mssg", not the command around it; without "mssg" nothing is sent.
      MessageRef toPeer;
      if (m->FindMessage("mssg", toPeer) == 0) (void)AddOutgoingMessage(toPeer);
    } break;

    // These are swallowed here because the default case would otherwise send them to the peer as
    // ordinary messages.
    case TRANSCEIVER_COMMAND_ADD_SESSION:
    case TRANSCEIVER_COMMAND_PUT_ACCEPT_FACTORY:
    case TRANSCEIVER_COMMAND_REMOVE_ACCEPT_FACTORY:
    case TRANSCEIVER_COMMAND_SET_DEFAULT_PATH:
    case TRANSCEIVER_COMMAND_RESERVED:
      break;

    case TRANSCEIVER_COMMAND_NOTIFY_ON_DRAIN: {
      AbstractMessageIOGateway *gw = GetGateway();
      // Holding the message keeps its drain tag referenced until the output is gone. With nothing
      // to send no reference is kept, so this worker does not delay the reply.
      if (gw && gw->HasBytesToOutput()) (void)_drainNotifiers.AddTail(msg);
    } break;

    case TRANSCEIVER_COMMAND_SET_INPUT_POLICY:
    case TRANSCEIVER_COMMAND_SET_OUTPUT_POLICY: {
      // The policy travels as a reference-counted tag. If "ptag" is absent or of another type,
      // policy stays a null reference and is passed on as such.
      Ref<RefCountable> tag;
      AbstractSessionIOPolicyRef policy;
      if (m->FindTag("ptag", tag) == 0) policy = DynamicCastRef<AbstractSessionIOPolicy>(tag);
      if (m->what == TRANSCEIVER_COMMAND_SET_INPUT_POLICY) SetInputPolicy(policy);
      else SetOutputPolicy(policy);
    } break;

    case TRANSCEIVER_COMMAND_REMOVE_SESSIONS:
      EndSession();
      break;

    case TRANSCEIVER_COMMAND_SET_ENCODING: {
      int32 enc;
      // The encoding is a property of MessageIOGateway, so with another kind of gateway, or none,
      // the command has no effect.
      MessageIOGateway *gw = dynamic_cast<MessageIOGateway *>(GetGateway());
      if (gw && m->FindInt32("enco", &enc) == 0) gw->SetOutgoingEncoding(enc);
    } break;

    default:
      // Events of this or other workers are not for the peer.
      if (m->what >= (uint32)TRANSCEIVER_EVENT_MESSAGE_RECEIVED && m->what <= (uint32)TRANSCEIVER_EVENT_RESERVED) break;
      (void)AddOutgoingMessage(msg);
      break;
  }
}

ThreadWorkerSessionFactory::ThreadWorkerSessionFactory() {}

ThreadWorkerSessionFactory::~ThreadWorkerSessionFactory() {}

status_t ThreadWorkerSessionFactory::AttachedToServer() {
  if (StorageReflectSessionFactory::AttachedToServer() != 0) return -1;
  MessageRef ev = GetMessageFromPool(TRANSCEIVER_EVENT_FACTORY_ATTACHED);
  if (ev()) BroadcastToAllSessions(ev);
  return 0;
}

void ThreadWorkerSessionFactory::AboutToDetachFromServer() {
  MessageRef ev = GetMessageFromPool(TRANSCEIVER_EVENT_FACTORY_DETACHED);
  if (ev()) BroadcastToAllSessions(ev);
  StorageReflectSessionFactory::AboutToDetachFromServer();
}

ThreadWorkerSession *ThreadWorkerSessionFactory::CreateThreadWorkerSession(const String & /*clientHostIP*/) {
  return new (std::nothrow) ThreadWorkerSession;
}

AbstractReflectSessionRef ThreadWorkerSessionFactory::CreateSession(const String &clientHostIP) {
  ThreadWorkerSession *s = CreateThreadWorkerSession(clientHostIP);
  AbstractReflectSessionRef ref(s);
  // The reference already owns the session here, so the failure return needs no delete. The NULL
  // test must come first, because the size limit is set on the session itself.
  if (s == NULL || SetMaxIncomingMessageSizeFor(s) != 0) {
    NARWEN_WARN_OUT_OF_MEMORY_AT(_MTT_SOURCE_NAME, 339);
    return AbstractReflectSessionRef();  // drops (deletes) the session
  }
  s->SetMadeByFactory(true);
  return ref;
}

}  // namespace narwen
