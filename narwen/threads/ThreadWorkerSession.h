// The session of one network connection inside a link thread, and the accept factory that
// makes them. A worker queues what the owner sends for its peer, reports its life cycle and
// every message from its peer as events, and obeys the commands the supervisor distributes.
#ifndef NARWEN_THREADS_THREADWORKERSESSION_H
#define NARWEN_THREADS_THREADWORKERSESSION_H

#include "narwen/reflector/StorageReflectSession.h"
#include "narwen/util/Queue.h"

namespace narwen {

class ThreadWorkerSession : public StorageReflectSession {
 public:
  ThreadWorkerSession();
  virtual ~ThreadWorkerSession();

  // Reports 'mcr1' (made by a factory only), then 'mcr2'.
  virtual status_t AttachedToServer();
  // Reports 'mcr5'.
  virtual void AboutToDetachFromServer();
  virtual void MessageReceivedFromSession(AbstractReflectSession &from, const MessageRef &msg, void *userData);
  // Reports 'mcr4'.
  virtual bool ClientConnectionClosed();
  // Reports 'mcr3'.
  virtual void AsyncConnectCompleted();
  // Lets go of held drain requests once nothing is left to send.
  virtual int32 DoOutput(uint32 maxBytes);
  virtual const char *GetTypeName() const { return "ThreadWorker"; }
  // Every message from the peer becomes an 'mcr0' event; none is interpreted.
  virtual void MessageReceivedFromGateway(const MessageRef &msg, void *userData);

  void SetMadeByFactory(bool made) { _isPotentialAcceptSession = made; }
  bool IsMadeByFactory() const { return _isPotentialAcceptSession; }

 private:
  void BroadcastEvent(uint32 what, const MessageRef &optMessage = MessageRef(), void *userData = NULL);

  Queue<MessageRef> _drainNotifiers;
  bool _isPotentialAcceptSession;
};

typedef Ref<ThreadWorkerSession> ThreadWorkerSessionRef;

class ThreadWorkerSessionFactory : public StorageReflectSessionFactory {
 public:
  ThreadWorkerSessionFactory();
  virtual ~ThreadWorkerSessionFactory();

  // Reports 'mcr6'.
  virtual status_t AttachedToServer();
  // Reports 'mcr7'.
  virtual void AboutToDetachFromServer();
  virtual AbstractReflectSessionRef CreateSession(const String &clientHostIP);
  // A new worker for the client (whose address it ignores), or NULL.
  virtual ThreadWorkerSession *CreateThreadWorkerSession(const String &clientHostIP);
};

typedef Ref<ThreadWorkerSessionFactory> ThreadWorkerSessionFactoryRef;

}  // namespace narwen

#endif
