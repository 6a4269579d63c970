/*
 * Runs a ReflectServer on an internal thread and gives the owner calls to control it. The server
 * is built on first need, with a supervisor session attached to the internal thread's wake-up
 * socket. While the thread is stopped, calls that add sessions or change accept factories work on
 * the server directly; while it runs they become command messages, because the server is then in
 * that thread's hands. Events come back through GetNextEventFromInternalThread. The thread must be
 * shut down before the object is deleted.
 */
#include "narwen/threads/MessageTransceiverThread.h"

#include "narwen/iogateway/NetworkUtilityFunctions.h"
#include "narwen/reflector/ReflectServer.h"
#include "narwen/system/FailureReports.h"
#include "narwen/threads/SocketHolder.h"
#include "narwen/threads/ThreadSupervisorSession.h"
#include "narwen/threads/ThreadWorkerSession.h"

namespace narwen {

static const char *_MTT_SOURCE_NAME = "../narwen/system/MessageTransceiverThread";

MessageTransceiverThread::MessageTransceiverThread() : _server(NULL) {}

MessageTransceiverThread::~MessageTransceiverThread() {
  NARWEN_ASSERT_AT(!IsInternalThreadRunning(), _MTT_SOURCE_NAME, 18,
                   "You must call ShutdownInternalThread() on a MessageTransceiverThread before deleting it!");
  // A server can exist here even if the thread was never started, since adding a session or a
  // factory already builds one.
  if (_server) {
    _server->Cleanup();
    delete _server;
    _server = NULL;
  }
}

// Does nothing once a server exists. _server is set only after the supervisor has been added, so a
// failure leaves it NULL and the next call tries again from the start.
status_t MessageTransceiverThread::EnsureServerAllocated() {
  if (_server) return 0;

  ReflectServer *server = CreateReflectServer();
  if (server == NULL) return -1;
  server->SetDoLogging(false);

  int socket = GetInternalThreadWakeupSocket();
  if (socket < 0) {
    delete server;
    return -1;
  }

  ThreadSupervisorSession *supervisor = CreateSupervisorSession();
  // The reference takes charge of the new supervisor at once, so the failure path below needs no
  // delete for it.
  AbstractReflectSessionRef supervisorRef(supervisor);
  if (supervisor) {
    supervisor->SetOwnerThread(this);
    supervisor->SetDefaultDistributionPath(_defaultDistributionPath);
    // The supervisor's stream reads the socket but leaves it to us: we close it only after the
    // internal thread has ended (see ThreadSupervisorSession::CreateDataIO).
    if (server->AddNewSession(supervisorRef, socket) == 0) {
      _server = server;
      return 0;
    }
  }
  CloseSockets();
  server->Cleanup();
  delete server;
  return -1;
}

// The server must exist before the thread starts, because InternalThreadEntry only uses _server
// and never builds it.
status_t MessageTransceiverThread::StartInternalThread() {
  if (IsInternalThreadRunning() || EnsureServerAllocated() != 0) return -1;
  return Thread::StartInternalThread();
}

void MessageTransceiverThread::InternalThreadEntry() {
  if (_server) {
    (void)_server->ServerProcessLoop();
    // Cleaned up on the thread that ran the loop, before the owner is told; the object itself
    // stays until the destructor or Reset deletes it.
    _server->Cleanup();
  }
  // Sent however the loop ended, so the owner also hears of an exit it did not ask for.
  MessageRef ev = GetMessageFromPool(TRANSCEIVER_EVENT_SERVER_EXITED);
  if (ev()) (void)SendMessageToOwner(ev);
}

// The result can still be empty when the default session could not be allocated, so callers test
// it.
AbstractReflectSessionRef MessageTransceiverThread::GetSessionOrDefault(const AbstractReflectSessionRef &optSession) {
  if (optSession()) return optSession;
  return AbstractReflectSessionRef(CreateDefaultWorkerSession());
}

status_t MessageTransceiverThread::SendMessageToSessions(const MessageRef &msg, const char *optPath) {
  if (EnsureServerAllocated() != 0) return -1;
  // The message travels inside a command, under "mssg", so its own code cannot be mistaken for a
  // command's. Without optPath the command has no "path" field.
  MessageRef cmd = GetMessageFromPool(TRANSCEIVER_COMMAND_SEND_MESSAGE);
  if (cmd() == NULL || cmd()->AddMessage("mssg", msg) != 0) return -1;
  if (optPath && cmd()->AddString("path", optPath) != 0) return -1;
  return SendMessageToInternalThread(cmd);
}

status_t MessageTransceiverThread::SendAddNewSessionMessage(const AbstractReflectSessionRef &session, int socket,
                                                            const char *hostName, uint32 hostIP, uint16 port) {
  if (session() == NULL) return -1;
  MessageRef cmd = GetMessageFromPool(TRANSCEIVER_COMMAND_ADD_SESSION);
  SocketHolderRef holder;
  if (socket >= 0) {
    // From here the holder owns the socket: if a later step fails, the socket is closed when the
    // last reference to the holder goes.
    holder.SetRef(new (std::nothrow) SocketHolder(socket));
    if (holder() == NULL) return -1;
  }
  if (cmd() == NULL || cmd()->AddTag("sess", session) != 0) return -1;
  if (hostName && cmd()->AddString("host", hostName) != 0) return -1;
  // An address or port of 0 is left out, so the receiver sees a missing field rather than a zero.
  if (hostIP != 0 && cmd()->AddInt32("addr", (int32)hostIP) != 0) return -1;
  // The port is carried in a signed field: 50000 is stored as -15536, and a cast back to uint16
  // gives 50000 again.
  if (port != 0 && cmd()->AddInt16("port", (int16)port) != 0) return -1;
  if (holder() && cmd()->AddTag("sock", holder) != 0) return -1;
  return SendMessageToInternalThread(cmd);
}

status_t MessageTransceiverThread::AddNewSession(int socket, const AbstractReflectSessionRef &optSession) {
  if (EnsureServerAllocated() != 0) return -1;
  AbstractReflectSessionRef session = GetSessionOrDefault(optSession);
  if (session() == NULL) return -1;
  // While the thread runs, 0 means only that the command was queued, not that the session was
  // added. When it is stopped, the result is the server's own.
  if (IsInternalThreadRunning()) return SendAddNewSessionMessage(session, socket, NULL, 0, 0);
  return _server->AddNewSession(session, socket);
}

status_t MessageTransceiverThread::AddNewConnectSession(uint32 targetIP, uint16 port,
                                                        const AbstractReflectSessionRef &optSession) {
  if (EnsureServerAllocated() != 0) return -1;
  AbstractReflectSessionRef session = GetSessionOrDefault(optSession);
  if (session() == NULL) return -1;
  if (IsInternalThreadRunning()) return SendAddNewSessionMessage(session, -1, NULL, targetIP, port);
  return _server->AddNewConnectSession(session, targetIP, port);
}

status_t MessageTransceiverThread::AddNewConnectSession(const String &targetHostName, uint16 port,
                                                        const AbstractReflectSessionRef &optSession) {
  if (EnsureServerAllocated() != 0) return -1;
  AbstractReflectSessionRef session = GetSessionOrDefault(optSession);
  if (session() == NULL) return -1;
  // The running thread is sent the name itself, with no lookup here. Otherwise the name is
  // resolved on the calling thread, which may block, and an address of 0 counts as a failed
  // lookup.
  if (IsInternalThreadRunning()) return SendAddNewSessionMessage(session, -1, targetHostName.Cstr(), 0, port);
  uint32 ip = GetHostByName(targetHostName.Cstr());
  if (ip == 0) return -1;
  return _server->AddNewConnectSession(session, ip, port);
}

status_t MessageTransceiverThread::PutAcceptFactory(uint16 port, const ReflectSessionFactoryRef &optFactory) {
  if (EnsureServerAllocated() != 0) return -1;
  ReflectSessionFactoryRef factory = optFactory;
  // Without a factory from the caller, one that makes default worker sessions is used.
  if (factory() == NULL) factory.SetRef(CreateDefaultSessionFactory());
  if (factory() == NULL) return -1;
  if (IsInternalThreadRunning()) {
    MessageRef cmd = GetMessageFromPool(TRANSCEIVER_COMMAND_PUT_ACCEPT_FACTORY);
    if (cmd() == NULL || cmd()->AddInt16("port", (int16)port) != 0 || cmd()->AddTag("fact", factory) != 0) return -1;
    return SendMessageToInternalThread(cmd);
  }
  return _server->PutAcceptFactory(port, factory);
}

status_t MessageTransceiverThread::RemoveAcceptFactory(uint16 port) {
  // Without a server there is no factory to remove, so this succeeds without building one.
  if (_server == NULL) return 0;
  if (IsInternalThreadRunning()) {
    MessageRef cmd = GetMessageFromPool(TRANSCEIVER_COMMAND_REMOVE_ACCEPT_FACTORY);
    if (cmd() == NULL || cmd()->AddInt16("port", (int16)port) != 0) return -1;
    return SendMessageToInternalThread(cmd);
  }
  return _server->RemoveAcceptFactory(port);
}

// The member is changed last. If the command cannot be sent, the old path stays, so a repeated
// call is not cut short by the comparison below. A server built later gives its supervisor the
// path stored here.
status_t MessageTransceiverThread::SetDefaultDistributionPath(const String &path) {
  if (path == _defaultDistributionPath) return 0;
  if (IsInternalThreadRunning()) {
    MessageRef cmd = GetMessageFromPool(TRANSCEIVER_COMMAND_SET_DEFAULT_PATH);
    if (cmd() == NULL || cmd()->AddString("path", path) != 0 || SendMessageToInternalThread(cmd) != 0) return -1;
  } else if (_server) {
    // The thread is not running, so the supervisor is ours to touch.
    AbstractReflectSessionRef s;
    SessionTableIterator it = _server->GetSessions();
    while (it.GetNextValue(s) == 0) {
      // The supervisor sits in the same table as the other sessions, and the cast picks it out.
      ThreadSupervisorSession *sup = dynamic_cast<ThreadSupervisorSession *>(s());
      if (sup) sup->SetDefaultDistributionPath(path);
    }
  }
  _defaultDistributionPath = path;
  return 0;
}

// The event to be sent back is prepared here and travels inside the tag, with optReply nested in
// it as "mssg"; the command carries the tag as "dtag".
status_t MessageTransceiverThread::RequestOutputQueuesDrainedNotification(const MessageRef &optReply,
                                                                          const char *optPath, DrainTag *optTag) {
  MessageRef cmd = GetMessageFromPool(TRANSCEIVER_COMMAND_NOTIFY_ON_DRAIN);
  MessageRef ev = GetMessageFromPool(TRANSCEIVER_EVENT_OUTPUT_DRAINED);
  if (cmd() == NULL || ev() == NULL) return -1;
  if (optReply() && ev()->AddMessage("mssg", optReply) != 0) return -1;

  DrainTagRef tag(optTag ? optTag : new (std::nothrow) DrainTag);
  if (tag() == NULL) return -1;
  tag()->SetReplyMessage(ev);

  if ((optPath == NULL || cmd()->AddString("path", optPath) == 0) && cmd()->AddTag("dtag", tag) == 0 &&
      SendMessageToInternalThread(cmd) == 0) {
    return 0;
  }
  // Takes the event back out of the caller's tag, so that a failed request leaves none in it. The
  // local reference still holds the tag, so the pointer is valid here.
  if (optTag) optTag->SetReplyMessage(MessageRef());
  return -1;
}

status_t MessageTransceiverThread::SetNewPolicyAux(uint32 what, const AbstractSessionIOPolicyRef &policy,
                                                   const char *optPath) {
  MessageRef cmd = GetMessageFromPool(what);
  if (cmd() == NULL) return -1;
  if (optPath && cmd()->AddString("path", optPath) != 0) return -1;
  // An empty policy reference is sent as a command without "ptag".
  if (policy() && cmd()->AddTag("ptag", policy) != 0) return -1;
  return SendMessageToInternalThread(cmd);
}

status_t MessageTransceiverThread::SetNewInputPolicy(const AbstractSessionIOPolicyRef &policy, const char *optPath) {
  return SetNewPolicyAux(TRANSCEIVER_COMMAND_SET_INPUT_POLICY, policy, optPath);
}

status_t MessageTransceiverThread::SetNewOutputPolicy(const AbstractSessionIOPolicyRef &policy, const char *optPath) {
  return SetNewPolicyAux(TRANSCEIVER_COMMAND_SET_OUTPUT_POLICY, policy, optPath);
}

status_t MessageTransceiverThread::SetOutgoingMessageEncoding(int32 encoding, const char *optPath) {
  MessageRef cmd = GetMessageFromPool(TRANSCEIVER_COMMAND_SET_ENCODING);
  if (cmd() == NULL) return -1;
  if (optPath && cmd()->AddString("path", optPath) != 0) return -1;
  if (cmd()->AddInt32("enco", encoding) != 0) return -1;
  return SendMessageToInternalThread(cmd);
}

// Shared path for commands that carry nothing but an optional "path".
status_t MessageTransceiverThread::SendSimpleCommand(uint32 what, const char *optPath) {
  MessageRef cmd = GetMessageFromPool(what);
  if (cmd() == NULL) return -1;
  if (optPath && cmd()->AddString("path", optPath) != 0) return -1;
  return SendMessageToInternalThread(cmd);
}

status_t MessageTransceiverThread::RemoveSessions(const char *optPath) {
  return SendSimpleCommand(TRANSCEIVER_COMMAND_REMOVE_SESSIONS, optPath);
}

int32 MessageTransceiverThread::GetNextEventFromInternalThread(uint32 &retEventCode, MessageRef *optRetMsg,
                                                               String *optFromSession, uint16 *optFromFactory) {
  // Cleared before the queue is read, so that values from an earlier call cannot be taken for this
  // one's. When no event is waiting, retEventCode is left as it was.
  if (optRetMsg) optRetMsg->Reset();
  if (optFromSession) *optFromSession = "";
  if (optFromFactory) *optFromFactory = 0;

  MessageRef ev;
  int32 ret = GetNextReplyFromInternalThread(ev, 0);
  if (ret < 0 || ev() == NULL) return -1;
  retEventCode = ev()->what;
  // Not every event has these fields. A failed lookup is ignored, and the outputs are read before
  // the event is handed back below.
  if (optRetMsg) (void)ev()->FindMessage("mssg", *optRetMsg);
  if (optFromSession) (void)ev()->FindString("sfrm", *optFromSession);
  if (optFromFactory) {
    int16 port;
    if (ev()->FindInt16("port", &port) == 0) *optFromFactory = (uint16)port;
  }
  // The event was made on the internal thread, which also frees it.
  HandBackToInternalThread(ev);
  return ret;
}

// Ends the thread first, because its loop uses the server deleted next. The default distribution
// path is kept, and the next call that needs a server builds a new one.
void MessageTransceiverThread::Reset() {
  ShutdownInternalThread(true);
  if (_server) {
    _server->Cleanup();
    delete _server;
    _server = NULL;
  }
  // Drop what is left outside the queue locks: a command may hold the last reference to a tag
  // or a session.
  Queue<MessageRef> leftovers;
  Queue<MessageRef> *q = LockAndReturnMessageQueue();
  if (q) {
    // The copy holds its own references, so clearing the queue under the lock destroys no message;
    // that happens at leftovers.Clear(), after the unlock.
    leftovers = *q;
    q->Clear();
    UnlockMessageQueue();
  }
  // Must come before the reply queue is copied: assigning over these commands would release them
  // while that queue's lock is held.
  leftovers.Clear();
  q = LockAndReturnReplyQueue();
  if (q) {
    leftovers = *q;
    q->Clear();
    UnlockReplyQueue();
  }
  leftovers.Clear();
}

// Returns NULL after reporting the failure when memory runs out; EnsureServerAllocated then gives
// up the new server.
ThreadSupervisorSession *MessageTransceiverThread::CreateSupervisorSession() {
  ThreadSupervisorSession *s = new (std::nothrow) ThreadSupervisorSession;
  if (s == NULL) NARWEN_WARN_OUT_OF_MEMORY_AT(_MTT_SOURCE_NAME, 287);
  return s;
}

ThreadWorkerSession *MessageTransceiverThread::CreateDefaultWorkerSession() {
  ThreadWorkerSession *s = new (std::nothrow) ThreadWorkerSession;
  if (s == NULL) NARWEN_WARN_OUT_OF_MEMORY_AT(_MTT_SOURCE_NAME, 294);
  return s;
}

ThreadWorkerSessionFactory *MessageTransceiverThread::CreateDefaultSessionFactory() {
  ThreadWorkerSessionFactory *f = new (std::nothrow) ThreadWorkerSessionFactory;
  if (f == NULL) NARWEN_WARN_OUT_OF_MEMORY_AT(_MTT_SOURCE_NAME, 301);
  return f;
}

// NULL when memory runs out, which EnsureServerAllocated checks before using the server.
ReflectServer *MessageTransceiverThread::CreateReflectServer() { return new (std::nothrow) ReflectServer(NULL); }

}  // namespace narwen
