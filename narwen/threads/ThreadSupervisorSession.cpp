#include "narwen/threads/ThreadSupervisorSession.h"

#include <mutex>

#include "narwen/iogateway/NetworkUtilityFunctions.h"
#include "narwen/iogateway/SignalMessageIOGateway.h"
#include "narwen/system/FailureReports.h"
#include "narwen/system/Log.h"
#include "narwen/threads/MessageTransceiverThread.h"
#include "narwen/threads/SocketHolder.h"

namespace narwen {

static const char *_MTT_SOURCE_NAME = "../narwen/system/MessageTransceiverThread";

// Guards every link between drain tags and supervisors: a tag's supervisor pointer and reply,
// and each supervisor's table of tags. Held while a dying tag makes its supervisor post, so a
// supervisor cannot detach (or be reached from two threads) in the middle of it. Nothing that
// runs under it takes this lock again or waits for another thread.
static std::mutex &_DrainTagLock() {
  static std::mutex *m = new std::mutex;  // never destroyed: tags may die during exit
  return *m;
}

DrainTag::DrainTag() : _notify(NULL) {}

DrainTag::~DrainTag() {
  MessageRef reply;
  {
    std::lock_guard<std::mutex> g(_DrainTagLock());
    if (_notify) _notify->DrainTagIsBeingDeleted(this);
    _notify = NULL;
    reply = _replyMessage;
    _replyMessage.Reset();
  }
}

void DrainTag::SetReplyMessage(const MessageRef &reply) {
  MessageRef old;
  std::lock_guard<std::mutex> g(_DrainTagLock());
  old = _replyMessage;
  _replyMessage = reply;
}

MessageRef DrainTag::GetReplyMessage() const {
  std::lock_guard<std::mutex> g(_DrainTagLock());
  return _replyMessage;
}

// A stream over the internal end of the wake-up pair that never closes it: the thread object
// owns that socket and closes it only after its internal thread has ended, so a late signal
// byte can never land on a descriptor that the process has reused for something else.
class WakeupSocketDataIO : public DataIO {
 public:
  explicit WakeupSocketDataIO(int socket) : _socket(socket) {}
  virtual int32 Read(void *buffer, uint32 size) { return ReceiveData(_socket, buffer, size, false); }
  virtual int32 Write(const void *buffer, uint32 size) { return SendData(_socket, buffer, size, false); }
  virtual status_t Seek(int64, int) { return -1; }
  virtual int64 GetPosition() const { return -1; }
  virtual void FlushOutput() {}
  virtual void Shutdown() { _socket = -1; }
  virtual int GetSelectSocket() const { return _socket; }

 private:
  int _socket;
};

ThreadSupervisorSession::ThreadSupervisorSession() : _drainTags(7), _ownerThread(NULL) {}

ThreadSupervisorSession::~ThreadSupervisorSession() { ForgetDrainTags(); }

void ThreadSupervisorSession::ForgetDrainTags() {
  std::lock_guard<std::mutex> g(_DrainTagLock());
  HashtableIterator<DrainTag *, bool> it(_drainTags);
  DrainTag *const *tag;
  while ((tag = it.GetNextKey()) != NULL) (*tag)->_notify = NULL;
  _drainTags.Clear();
}

void ThreadSupervisorSession::DrainTagIsBeingDeleted(DrainTag *tag) {
  if (_drainTags.Remove(tag) != 0) return;
  if (tag->_replyMessage() && _ownerThread) (void)_ownerThread->SendMessageToOwner(tag->_replyMessage);
}

void ThreadSupervisorSession::AboutToDetachFromServer() {
  ForgetDrainTags();  // they post nothing any more
  StorageReflectSession::AboutToDetachFromServer();
}

AbstractMessageIOGatewayRef ThreadSupervisorSession::CreateGateway() {
  AbstractMessageIOGateway *gw = new (std::nothrow) SignalMessageIOGateway(MessageRef());
  if (gw == NULL) NARWEN_WARN_OUT_OF_MEMORY_AT(_MTT_SOURCE_NAME, 508);
  return AbstractMessageIOGatewayRef(gw);
}

DataIORef ThreadSupervisorSession::CreateDataIO(int socket) {
  DataIO *io = new (std::nothrow) WakeupSocketDataIO(socket);
  if (io == NULL) NARWEN_WARN_OUT_OF_MEMORY_AT(_MTT_SOURCE_NAME, 516);
  return DataIORef(io);
}

void ThreadSupervisorSession::MessageReceivedFromGateway(const MessageRef & /*signal*/, void * /*userData*/) {
  if (_ownerThread == NULL) return;
  MessageRef msg;
  int32 numLeft;
  while ((numLeft = _ownerThread->WaitForNextMessageFromOwner(msg, 0)) >= 0) {
    if (msg() == NULL) {
      EndServer();  // the exit request
      break;
    }
    (void)MessageReceivedFromOwner(msg, (uint32)numLeft);
    msg.Reset();
  }
}

void ThreadSupervisorSession::MessageReceivedFromSession(AbstractReflectSession &from, const MessageRef &msg,
                                                         void * /*userData*/) {
  if (msg() == NULL || _ownerThread == NULL) return;
  if (msg()->ReplaceString(true, "sfrm", 0, from.GetSessionRootPath()) != 0) return;
  (void)_ownerThread->SendMessageToOwner(msg);
}

void ThreadSupervisorSession::MessageReceivedFromFactory(ReflectSessionFactory &from, const MessageRef &msg,
                                                         void * /*userData*/) {
  if (msg() == NULL || _ownerThread == NULL) return;
  if (msg()->AddInt16("port", (int16)from.GetPort()) != 0) return;
  (void)_ownerThread->SendMessageToOwner(msg);
}

bool ThreadSupervisorSession::ClientConnectionClosed() {
  EndServer();
  return true;
}

status_t ThreadSupervisorSession::AddNewWorkerConnectSession(const AbstractReflectSessionRef &session, uint32 hostIP,
                                                             uint16 port) {
  status_t ret = (hostIP == 0) ? -1 : AddNewConnectSession(session, hostIP, port);
  if (ret != 0 && session()) {
    MessageRef ev = GetMessageFromPool(TRANSCEIVER_EVENT_SESSION_DISCONNECTED);
    if (ev()) MessageReceivedFromSession(*session(), ev, NULL);
  }
  return ret;
}

void ThreadSupervisorSession::DistributeMessageToWorkers(const MessageRef &msg) {
  String path;
  if (msg()->FindString("path", path) != 0) path = _defaultDistributionPath;
  (void)SendMessageToMatchingSessions(msg, path, Ref<QueryFilter>(), false);
}

status_t ThreadSupervisorSession::MessageReceivedFromOwner(const MessageRef &msgRef, uint32 /*numLeft*/) {
  Message *msg = msgRef();
  if (msg == NULL) return -1;

  switch (msg->what) {
    case TRANSCEIVER_COMMAND_SEND_MESSAGE:
      DistributeMessageToWorkers(msgRef);
      break;

    case TRANSCEIVER_COMMAND_ADD_SESSION: {
      Ref<RefCountable> tag;
      AbstractReflectSessionRef session;
      if (msg->FindTag("sess", tag) == 0) session = DynamicCastRef<AbstractReflectSession>(tag);
      if (session() == NULL) {
        LogTime(NARWEN_LOG_ERROR, "ThreadSupervisorSession:  Couldn't get Session!\n");
        break;
      }
      int16 port = 0;
      (void)msg->FindInt16("port", &port);

      Ref<RefCountable> sockTag;
      if (msg->FindTag("sock", sockTag) == 0) {
        SocketHolder *holder = dynamic_cast<SocketHolder *>(sockTag());
        if (holder == NULL) {
          LogTime(NARWEN_LOG_ERROR, "ThreadSupervisorSession: Couldn't get SocketHolder!\n");
          break;
        }
        int s = holder->ReleaseSocket();
        if (AddNewSession(session, s) != 0) CloseSocket(s);
      } else {
        int32 addr;
        String host;
        if (msg->FindInt32("addr", &addr) == 0) {
          (void)AddNewWorkerConnectSession(session, (uint32)addr, (uint16)port);
        } else if (msg->FindString("host", host) == 0) {
          (void)AddNewWorkerConnectSession(session, GetHostByName(host.Cstr()), (uint16)port);
        }
      }
    } break;

    case TRANSCEIVER_COMMAND_PUT_ACCEPT_FACTORY: {
      Ref<RefCountable> tag;
      ReflectSessionFactoryRef factory;
      if (msg->FindTag("fact", tag) == 0) factory = DynamicCastRef<ReflectSessionFactory>(tag);
      if (factory() == NULL) {
        LogTime(NARWEN_LOG_ERROR, "ThreadSupervisorSession:  Couldn't get ReflectSessionFactory!\n");
        break;
      }
      int16 port = 0;
      (void)msg->FindInt16("port", &port);
      (void)PutAcceptFactory((uint16)port, factory);  // the owner sees 'mcr6' when it worked
    } break;

    case TRANSCEIVER_COMMAND_REMOVE_ACCEPT_FACTORY: {
      int16 port;
      if (msg->FindInt16("port", &port) == 0) (void)RemoveAcceptFactory((uint16)port);
    } break;

    case TRANSCEIVER_COMMAND_SET_DEFAULT_PATH: {
      String path;
      (void)msg->FindString("path", path);
      _defaultDistributionPath = path;
    } break;

    case TRANSCEIVER_COMMAND_NOTIFY_ON_DRAIN: {
      Ref<RefCountable> tag;
      DrainTag *drainTag = NULL;
      if (msg->FindTag("dtag", tag) == 0) drainTag = dynamic_cast<DrainTag *>(tag());
      if (drainTag == NULL) break;
      bool registered = false;
      {
        std::lock_guard<std::mutex> g(_DrainTagLock());
        // A tag handed to another link thread before belongs to this one from now on.
        if (drainTag->_notify && drainTag->_notify != this) (void)drainTag->_notify->_drainTags.Remove(drainTag);
        drainTag->_notify = NULL;
        if (_drainTags.Put(drainTag, true) == 0) {
          drainTag->_notify = this;
          registered = true;
        }
      }
      if (registered) DistributeMessageToWorkers(msgRef);
    } break;

    default:
      // As if our client had sent it: a storage command acts on the private node tree, any
      // other message goes to every worker.
      StorageReflectSession::MessageReceivedFromGateway(msgRef, NULL);
      break;
  }
  return 0;
}

}  // namespace narwen
