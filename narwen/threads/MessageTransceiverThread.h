// The link thread of every connection the program makes or accepts: a Thread whose internal
// thread runs a private ReflectServer. Inside it a supervisor session sits on the wake-up
// socket and carries out the owner's commands ('mcc0'..'mcc9'), and one worker session per
// connection owns that connection; the owner reads what happens as events ('mcr0'..'mcr9').
// The owner never touches a socket.
#ifndef NARWEN_THREADS_MESSAGETRANSCEIVERTHREAD_H
#define NARWEN_THREADS_MESSAGETRANSCEIVERTHREAD_H

#include "narwen/reflector/AbstractReflectSession.h"
#include "narwen/reflector/AbstractSessionIOPolicy.h"
#include "narwen/reflector/ReflectSessionFactory.h"
#include "narwen/threads/Thread.h"
#include "narwen/util/String.h"

namespace narwen {

class DrainTag;
class ReflectServer;
class ThreadSupervisorSession;
class ThreadWorkerSession;
class ThreadWorkerSessionFactory;

// Commands, owner to thread. "path", where present, names the worker sessions meant (a node
// path pattern); without it the default distribution path applies; empty means every worker.
enum {
  TRANSCEIVER_COMMAND_SEND_MESSAGE = 'mcc0',         // "mssg" message; "path"
  TRANSCEIVER_COMMAND_ADD_SESSION,                   // tag "sess"; "host", "addr", "port"; tag "sock"
  TRANSCEIVER_COMMAND_PUT_ACCEPT_FACTORY,            // int16 "port" (0 = any); tag "fact"
  TRANSCEIVER_COMMAND_REMOVE_ACCEPT_FACTORY,         // int16 "port"
  TRANSCEIVER_COMMAND_SET_DEFAULT_PATH,              // "path"
  TRANSCEIVER_COMMAND_NOTIFY_ON_DRAIN,               // tag "dtag"; "path"
  TRANSCEIVER_COMMAND_SET_INPUT_POLICY,              // tag "ptag" (absent: none); "path"
  TRANSCEIVER_COMMAND_SET_OUTPUT_POLICY,             // as above
  TRANSCEIVER_COMMAND_REMOVE_SESSIONS,               // "path"
  TRANSCEIVER_COMMAND_SET_ENCODING,                  // int32 "enco"; "path"
  TRANSCEIVER_COMMAND_RESERVED = 'mcc:'
};

// Events, thread to owner. "sfrm" is the session root path of the worker the event is about.
enum {
  TRANSCEIVER_EVENT_MESSAGE_RECEIVED = 'mcr0',  // "mssg"; "sfrm"
  TRANSCEIVER_EVENT_SESSION_ACCEPTED,           // "sfrm" (just before its 'mcr2')
  TRANSCEIVER_EVENT_SESSION_ATTACHED,           // "sfrm"
  TRANSCEIVER_EVENT_SESSION_CONNECTED,          // "sfrm"
  TRANSCEIVER_EVENT_SESSION_DISCONNECTED,       // "sfrm"
  TRANSCEIVER_EVENT_SESSION_DETACHED,           // "sfrm"
  TRANSCEIVER_EVENT_FACTORY_ATTACHED,           // int16 "port"
  TRANSCEIVER_EVENT_FACTORY_DETACHED,           // int16 "port"
  TRANSCEIVER_EVENT_OUTPUT_DRAINED,             // "mssg": the owner's reply message, when given
  TRANSCEIVER_EVENT_SERVER_EXITED,              // none
  TRANSCEIVER_EVENT_RESERVED = 'mcr:'
};

class MessageTransceiverThread : public Thread {
 public:
  MessageTransceiverThread();
  // The internal thread must have been shut down: deleting a running link thread is a
  // programming error.
  virtual ~MessageTransceiverThread();

  // -1 when running or when the server cannot be made.
  virtual status_t StartInternalThread();

  // Each operation below queues a command while the thread runs (0 when queued) and works on
  // the in-thread server directly before it runs. A null session or factory is replaced by a
  // default one. -1 on any failure, with nothing changed.

  // 'mcc0': each addressed worker queues the message for its peer.
  virtual status_t SendMessageToSessions(const MessageRef &msg, const char *optPath = NULL);
  // Adds a worker on a connected socket. Running: the socket travels in a SocketHolder, which
  // closes it if the command cannot be queued.
  virtual status_t AddNewSession(int socket, const AbstractReflectSessionRef &optSession = AbstractReflectSessionRef());
  // Connects a worker to the address (host order) and port.
  virtual status_t AddNewConnectSession(uint32 targetIP, uint16 port,
                                        const AbstractReflectSessionRef &optSession = AbstractReflectSessionRef());
  // Connects a worker to the host; running, the name is resolved inside the thread.
  virtual status_t AddNewConnectSession(const String &targetHostName, uint16 port,
                                        const AbstractReflectSessionRef &optSession = AbstractReflectSessionRef());
  // Accepts on the port (0: any) with the factory.
  virtual status_t PutAcceptFactory(uint16 port,
                                    const ReflectSessionFactoryRef &optFactory = ReflectSessionFactoryRef());
  // 0 and nothing done before any server exists.
  virtual status_t RemoveAcceptFactory(uint16 port);
  // Shuts the thread down, cleans up and drops the server, and empties both queues; the object
  // may then be started again.
  virtual void Reset();

  status_t SetDefaultDistributionPath(const String &path);
  const String &GetDefaultDistributionPath() const { return _defaultDistributionPath; }

  // 'mcc5': an 'mcr8' event (carrying optReply as "mssg") follows once every addressed worker
  // has sent all its queued output. A tag the caller passes must be one it made for this; the
  // event then waits also for the caller's own reference to go, which may be dropped on any
  // thread.
  status_t RequestOutputQueuesDrainedNotification(const MessageRef &optReply, const char *optPath = NULL,
                                                  DrainTag *optTag = NULL);
  // 'mcc6' / 'mcc7': the workers' input or output policy (none for a null policy).
  status_t SetNewInputPolicy(const AbstractSessionIOPolicyRef &policy, const char *optPath = NULL);
  status_t SetNewOutputPolicy(const AbstractSessionIOPolicyRef &policy, const char *optPath = NULL);
  // 'mcc9': the outgoing encoding of every worker with a framing gateway.
  status_t SetOutgoingMessageEncoding(int32 encoding, const char *optPath = NULL);
  // 'mcc8': every addressed worker ends its session.
  status_t RemoveSessions(const char *optPath = NULL);

  // Takes the next event without waiting: its code, its "mssg", its "sfrm" and its "port".
  // The outputs given are cleared first. The number of events still queued, or -1 when none
  // was taken (the code is then untouched).
  int32 GetNextEventFromInternalThread(uint32 &retEventCode, MessageRef *optRetMsg = NULL,
                                       String *optFromSession = NULL, uint16 *optFromFactory = NULL);

 protected:
  virtual void InternalThreadEntry();

  virtual ThreadSupervisorSession *CreateSupervisorSession();
  virtual ThreadWorkerSession *CreateDefaultWorkerSession();
  virtual ThreadWorkerSessionFactory *CreateDefaultSessionFactory();
  virtual ReflectServer *CreateReflectServer();

  ReflectServer *GetServer() const { return _server; }

 private:
  status_t EnsureServerAllocated();
  status_t SendAddNewSessionMessage(const AbstractReflectSessionRef &session, int socket, const char *hostName,
                                    uint32 hostIP, uint16 port);
  status_t SendSimpleCommand(uint32 what, const char *optPath);
  status_t SetNewPolicyAux(uint32 what, const AbstractSessionIOPolicyRef &policy, const char *optPath);
  AbstractReflectSessionRef GetSessionOrDefault(const AbstractReflectSessionRef &optSession);

  ReflectServer *_server;
  String _defaultDistributionPath;
};

}  // namespace narwen

#endif
