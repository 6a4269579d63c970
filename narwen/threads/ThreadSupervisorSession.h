// The supervisor of a link thread's private server, and the drain tag with which an owner asks
// to be told when output has drained. Both live on the link thread's internal thread; a drain
// tag may also be released on any other thread.
#ifndef NARWEN_THREADS_THREADSUPERVISORSESSION_H
#define NARWEN_THREADS_THREADSUPERVISORSESSION_H

#include "narwen/reflector/StorageReflectSession.h"
#include "narwen/util/Hashtable.h"
#include "narwen/util/String.h"

namespace narwen {

class MessageTransceiverThread;
class ThreadSupervisorSession;

// Carries an owner's 'mcc5' request. When the last reference goes (on whatever thread) and the
// supervisor still watches it, its reply event reaches the owner. The link between tag and
// supervisor is guarded by one process-wide lock, so a tag released on the owner's thread
// while the link thread detaches, or holds the last other reference, is safe.
class DrainTag : public RefCountable {
 public:
  DrainTag();
  virtual ~DrainTag();

  // The event to post ('mcr8'). Safe on any thread.
  void SetReplyMessage(const MessageRef &reply);
  MessageRef GetReplyMessage() const;

 private:
  friend class ThreadSupervisorSession;

  DrainTag(const DrainTag &);
  DrainTag &operator=(const DrainTag &);

  ThreadSupervisorSession *_notify;  // guarded by the drain-tag lock
  MessageRef _replyMessage;          // guarded by the drain-tag lock
};

typedef Ref<DrainTag> DrainTagRef;

class ThreadSupervisorSession : public StorageReflectSession {
 public:
  ThreadSupervisorSession();
  virtual ~ThreadSupervisorSession();

  virtual void AboutToDetachFromServer();
  // The wake-up signal: takes every queued owner message; the exit request ends the server.
  virtual void MessageReceivedFromGateway(const MessageRef &msg, void *userData);
  // Every worker event: adds "sfrm" and queues it for the owner.
  virtual void MessageReceivedFromSession(AbstractReflectSession &from, const MessageRef &msg, void *userData);
  // Every factory event: adds "port" and queues it for the owner.
  virtual void MessageReceivedFromFactory(ReflectSessionFactory &from, const MessageRef &msg, void *userData);
  // The wake-up socket closed: ends the server.
  virtual bool ClientConnectionClosed();
  // A SignalMessageIOGateway with no signal message; NULL when out of memory.
  virtual AbstractMessageIOGatewayRef CreateGateway();
  // A stream over the wake-up socket that never closes it: the thread object keeps the socket
  // until its internal thread has ended, so no signal byte can go to a reused descriptor.
  virtual DataIORef CreateDataIO(int socket);
  virtual const char *GetTypeName() const { return "ThreadSupervisor"; }

  // One owner command; -1 for the exit request, else 0.
  virtual status_t MessageReceivedFromOwner(const MessageRef &msg, uint32 numLeft);

  // Fails for address 0; a connect that cannot start gives the owner 'mcr4' for the session.
  status_t AddNewWorkerConnectSession(const AbstractReflectSessionRef &session, uint32 hostIP, uint16 port);
  // To the workers that the message's "path" (or the default path) names; empty: all.
  void DistributeMessageToWorkers(const MessageRef &msg);

  void SetDefaultDistributionPath(const String &path) { _defaultDistributionPath = path; }
  const String &GetDefaultDistributionPath() const { return _defaultDistributionPath; }
  void SetOwnerThread(MessageTransceiverThread *t) { _ownerThread = t; }
  MessageTransceiverThread *GetOwnerThread() const { return _ownerThread; }

 private:
  friend class DrainTag;
  // Called with the drain-tag lock held.
  void DrainTagIsBeingDeleted(DrainTag *tag);
  void ForgetDrainTags();

  Hashtable<DrainTag *, bool> _drainTags;  // guarded by the drain-tag lock
  String _defaultDistributionPath;
  MessageTransceiverThread *_ownerThread;
};

}  // namespace narwen

#endif
