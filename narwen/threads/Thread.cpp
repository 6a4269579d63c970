/*
 * Runs one internal platform thread beside its owner and carries messages between them. A send
 * puts the message in the receiving side's locked queue, then writes a byte to the socket pair if
 * that queue had been empty. A wait looks at the queue first and sleeps in select() only when it
 * finds nothing, so the bytes are mere hints and the queues hold the truth. The socket pair is
 * made on first need, at the latest at the start, and is closed once the internal thread has been
 * waited for. Queue locks and the signalling lock are taken one after the other, not nested.
 */
#include "narwen/threads/Thread.h"

#include <errno.h>

#include "narwen/iogateway/NetworkUtilityFunctions.h"
#include "narwen/system/FailureReports.h"
#include "platform/net/Sockets.h"

namespace narwen {

namespace pn = platform::net;

static const char *_THREAD_SOURCE_NAME = "../narwen/system/Thread";

Thread::Thread() : _messageSocketsAllocated(false), _internalThreadRunning(false), _threadID(-1) {}

Thread::~Thread() {
  NARWEN_ASSERT_AT(!IsInternalThreadRunning(), _THREAD_SOURCE_NAME, 30,
                   "You mustn't delete a Thread object while its internal thread is still running! "
                   "(i.e. You must call thread.ShutdownInternalThread() or thread.WaitForThreadToExit() "
                   "before deleting the Thread object)");
  // Closing the pair takes the signalling lock, so it has to come before that lock is cleaned up.
  CloseSockets();
  _signalLock.Cleanup();
}

status_t Thread::StartInternalThread() {
  if (IsInternalThreadRunning()) return -1;

  // Messages queued before the pair existed wrote no byte. Their presence is noted here and
  // signalled at the end of the start, for an internal thread that watches only its wake-up
  // socket.
  bool hadMessages;
  {
    MutexGuard g(&_internal._queueLock);
    hadMessages = !_internal._queue.IsEmpty();
  }

  if (EnsureSocketsAllocated() != 0) return -1;

  _internalThreadRunning.store(true);
  // A spawned thread stays suspended until it is resumed. The running flag and the thread id are
  // therefore both in place before its first instruction, and IsCallerInternalThread already works
  // there. Each failure below undoes both, while the socket pair stays for the next attempt.
  thread_id tid = spawn_thread(InternalThreadEntryFunc, "NARWEN Thread", B_NORMAL_PRIORITY, this);
  if (tid < 0) {
    _internalThreadRunning.store(false);
    return -1;
  }
  _threadID.store(tid);
  if (resume_thread(tid) != B_OK) {
    kill_thread(tid);
    _threadID.store(-1);
    _internalThreadRunning.store(false);
    return -1;
  }
  if (hadMessages && LockSignalling() == 0) {
    SignalInternalThread();
    UnlockSignalling();
  }
  return 0;
}

int32 Thread::InternalThreadEntryFunc(void *self) {
  Thread *t = static_cast<Thread *>(self);
  bool hasReplies;
  {
    MutexGuard g(&t->_owner._queueLock);
    hasReplies = !t->_owner._queue.IsEmpty();
  }
  // Replies can be left over from an earlier run whose sockets are gone. Because a send signals
  // only when the queue was empty, further replies would write no byte either, and an owner
  // watching only its socket would not wake.
  if (hasReplies && t->LockSignalling() == 0) {
    t->SignalOwner();
    t->UnlockSignalling();
  }
  t->InternalThreadEntry();
  return 0;
}

// The null message goes to the tail, so messages queued earlier are taken first. Without the wait
// the running flag stays set even after the thread has ended, and StartInternalThread refuses
// until WaitForInternalThreadToExit has been called.
void Thread::ShutdownInternalThread(bool waitForThread) {
  if (!IsInternalThreadRunning()) return;
  (void)SendMessageToInternalThread(MessageRef());
  if (waitForThread) (void)WaitForInternalThreadToExit();
}

status_t Thread::WaitForInternalThreadToExit() {
  if (!IsInternalThreadRunning()) return -1;
  thread_id tid = _threadID.load();
  if (tid == find_thread(NULL)) return -1;  // the internal thread cannot wait for itself
  status_t ignored;
  (void)wait_for_thread(tid, &ignored);
  _threadID.store(-1);
  _internalThreadRunning.store(false);
  CloseSockets();
  // What was handed back after the internal thread's last reply is released here.
  MessageRef left[MAX_HANDED_BACK_MESSAGES];
  // The array outlives the lock, so the messages are released when the function returns, with the
  // lock already free.
  if (_owner._queueLock.Lock() == 0) {
    (void)TakeHandedBack(left);
    _owner._queueLock.Unlock();
  }
  return 0;
}

void Thread::HandBackToInternalThread(MessageRef &msg) {
  if (msg() != NULL && msg.IsRefCounting() && IsInternalThreadRunning() && _owner._queueLock.Lock() == 0) {
    const bool taken =
        _handedBack.GetNumItems() < (uint32)MAX_HANDED_BACK_MESSAGES && _handedBack.AddTail(msg) == B_NO_ERROR;
    _owner._queueLock.Unlock();
    if (taken) {
      msg.Reset();  // only drops this reference: the queue holds the message now
      return;
    }
  }
  msg.Reset();
}

// HandBackToInternalThread never lets the queue grow past the same limit, so one call empties it.
uint32 Thread::TakeHandedBack(MessageRef *out) {
  uint32 n = 0;
  while (n < (uint32)MAX_HANDED_BACK_MESSAGES && _handedBack.RemoveHead(out[n]) == B_NO_ERROR) n++;
  return n;
}

bool Thread::IsCallerInternalThread() const {
  return IsInternalThreadRunning() && find_thread(NULL) == _threadID.load();
}

status_t Thread::SendMessageToInternalThread(const MessageRef &msg) {
  return SendMessageAux(_internal, msg, true);
}

status_t Thread::SendMessageToOwner(const MessageRef &msg) { return SendMessageAux(_owner, msg, false); }

status_t Thread::SendMessageAux(ThreadSpecificData &side, const MessageRef &msg, bool toInternal) {
  // A reply is queued by the internal thread: it takes the messages the owner handed back
  // under the same lock and releases them after letting go of it.
  MessageRef handedBack[MAX_HANDED_BACK_MESSAGES];
  if (side._queueLock.Lock() != 0) return -1;
  status_t ret = side._queue.AddTail(msg);
  // A count of 1 after adding means the queue was empty before. Three sends with no read between
  // them thus write one byte, not three.
  bool wasEmpty = (side._queue.GetNumItems() == 1);
  const uint32 numHandedBack = toInternal ? 0 : TakeHandedBack(handedBack);
  side._queueLock.Unlock();
  for (uint32 i = 0; i < numHandedBack; i++) handedBack[i].Reset();

  // A signal that cannot be sent does not change the result: the message is queued, and 0 is
  // returned.
  if (ret == 0 && wasEmpty && LockSignalling() == 0) {
    if (toInternal) SignalInternalThread();
    else SignalOwner();
    UnlockSignalling();
  }
  return ret;
}

int32 Thread::GetNextReplyFromInternalThread(MessageRef &retMsg, uint64 wakeupTime) {
  return WaitForNextMessageAux(_owner, retMsg, wakeupTime);
}

int32 Thread::WaitForNextMessageFromOwner(MessageRef &retMsg, uint64 wakeupTime) {
  return WaitForNextMessageAux(_internal, retMsg, wakeupTime);
}

int32 Thread::WaitForNextMessageAux(ThreadSpecificData &side, MessageRef &retMsg, uint64 wakeupTime) {
  while (true) {
    if (side._queueLock.Lock() != 0) return -1;
    int32 ret = -1;
    // The count excludes the message taken: with three queued, the result is 2.
    if (side._queue.RemoveHead(retMsg) == 0) ret = (int32)side._queue.GetNumItems();
    side._queueLock.Unlock();
    if (ret >= 0) return ret;

    // A poll ends here, without looking at the socket.
    if (wakeupTime == 0) return -1;
    uint64 now = (uint64)system_time();
    if (wakeupTime <= now) return -1;
    // The socket belongs to this side; nothing changes it while this side may wait (the pair
    // is made before the start and closed after the end).
    int wakeSocket = side._socket;
    if (wakeSocket < 0) return -1;

    pn::socket_set sets[NUM_SOCKET_SETS];
    // The read set is always in use, for the wake-up socket. The other two are passed to select()
    // only when they have extra sockets.
    bool useSet[NUM_SOCKET_SETS] = {true, false, false};
    int maxFd = wakeSocket;
    for (uint32 i = 0; i < NUM_SOCKET_SETS; i++) pn::SocketSetZero(&sets[i]);
    if (!pn::SocketSetAdd(wakeSocket, &sets[SOCKET_SET_READ])) return -1;
    for (uint32 i = 0; i < NUM_SOCKET_SETS; i++) {
      Hashtable<int, bool> &extras = side._socketSets[i];
      if (extras.IsEmpty()) continue;
      useSet[i] = true;
      HashtableIterator<int, bool> it(extras);
      const int *fd;
      while ((fd = it.GetNextKey()) != NULL) {
        if (!pn::SocketSetAdd(*fd, &sets[i])) return -1;  // cannot be waited for
        if (*fd > maxFd) maxFd = *fd;
      }
    }

    struct timeval tv;
    struct timeval *timeout = NULL;
    if (wakeupTime != THREAD_WAIT_FOREVER) {
      uint64 left = wakeupTime - now;
      // With 2500000 microseconds left, this gives 2 seconds and 500000 microseconds.
      tv.tv_sec = (time_t)(left / 1000000);
      tv.tv_usec = (suseconds_t)(left % 1000000);
      timeout = &tv;
    }
    int r = pn::select(maxFd + 1, useSet[0] ? &sets[0] : NULL, useSet[1] ? &sets[1] : NULL,
                       useSet[2] ? &sets[2] : NULL, timeout);
    if (r < 0) {
      if (errno == EINTR) continue;  // an interrupted wait is retried with the same wake-up time
      return -1;
    }
    // The flags are refreshed before any return below, and a timeout sets them all to false. A
    // call that finds a message at once never gets here and leaves the flags of the last wait.
    for (uint32 i = 0; i < NUM_SOCKET_SETS; i++) {
      if (!useSet[i]) continue;
      HashtableIterator<int, bool> it(side._socketSets[i]);
      const int *fd;
      bool *ready;
      while (it.GetNextKeyAndValue(fd, ready) == 0) *ready = pn::SocketSetHas(*fd, &sets[i]);
    }
    // Without a signal, the wait ended by timeout or because an extra socket is ready; the flags
    // tell the caller which.
    if (!pn::SocketSetHas(wakeSocket, &sets[SOCKET_SET_READ])) return -1;

    // The bytes are dropped and the queue is checked again. A byte may outlast its message when a
    // poll took that message; the loop then finds the queue empty and simply waits again. Bytes
    // beyond 256 make the next select() return at once.
    char junk[256];
    int32 got = ReceiveData(wakeSocket, junk, sizeof(junk), false);
    if (got < 0) {
      // The other end is gone, so no signal can come any more; only queued messages remain.
      MutexGuard g(&side._queueLock);
      if (side._queue.IsEmpty()) return -1;
    }
  }
}

status_t Thread::MessageReceivedFromOwner(const MessageRef &msg, uint32 /*numLeft*/) { return msg() ? 0 : -1; }

void Thread::InternalThreadEntry() {
  while (true) {
    // Declared inside the loop so that each message's reference is dropped before the next wait.
    MessageRef msg;
    int32 numLeft = WaitForNextMessageFromOwner(msg, THREAD_WAIT_FOREVER);
    if (numLeft < 0) break;  // an unlimited wait only fails when nothing can wake us any more
    if (MessageReceivedFromOwner(msg, (uint32)numLeft) != 0) break;
  }
}

void Thread::SignalInternalThread() { SignalAux(true); }

void Thread::SignalOwner() { SignalAux(false); }

void Thread::SignalAux(bool toInternal) {
  // Runs with the signalling lock held, which also guards the pair's descriptors.
  if (!_messageSocketsAllocated) return;
  // A byte written at one end arrives at the other, so waking the internal thread means writing to
  // the owner's socket.
  int s = toInternal ? _owner._socket : _internal._socket;
  if (s < 0) return;
  const char signal = 'S';
  (void)SendData(s, &signal, 1, false);
}

status_t Thread::LockSignalling() { return _signalLock.Lock(); }

status_t Thread::UnlockSignalling() { return _signalLock.Unlock(); }

// Either side may ask first, so the check and the creation share the signalling lock. Later calls
// keep the existing pair, and after a failure the next call tries again.
status_t Thread::EnsureSocketsAllocated() {
  if (LockSignalling() != 0) return -1;
  status_t ret = 0;
  if (!_messageSocketsAllocated) {
    int a, b;
    if (CreateConnectedSocketPair(a, b, false, false) == 0) {
      _internal._socket = a;
      _owner._socket = b;
      _messageSocketsAllocated = true;
    } else {
      ret = -1;
    }
  }
  UnlockSignalling();
  return ret;
}

int Thread::GetInternalThreadWakeupSocket() { return (EnsureSocketsAllocated() == 0) ? _internal._socket : -1; }

int Thread::GetOwnerWakeupSocket() { return (EnsureSocketsAllocated() == 0) ? _owner._socket : -1; }

// This holds for the current pair only: closing the sockets sets the flag back to true.
void Thread::SetOkayToCloseInternalThreadWakeupSocket(bool okay) { _internal._okayToClose = okay; }

void Thread::SetOkayToCloseOwnerWakeupSocket(bool okay) { _owner._okayToClose = okay; }

void Thread::CloseSockets() {
  bool locked = (LockSignalling() == 0);
  CloseSocketsAux();
  if (locked) UnlockSignalling();
}

void Thread::CloseSocketsAux() {
  ThreadSpecificData *sides[2] = {&_internal, &_owner};
  for (int i = 0; i < 2; i++) {
    ThreadSpecificData &d = *sides[i];
    // A socket that may not be closed is still forgotten here, so whoever cleared the flag has to
    // close it.
    if (d._okayToClose && d._socket >= 0) CloseSocket(d._socket);
    d._socket = -1;
    d._okayToClose = true;
  }
  _messageSocketsAllocated = false;
}

// An index out of range falls back to the read set.
Hashtable<int, bool> &Thread::GetInternalSocketSet(uint32 which) {
  return _internal._socketSets[(which < NUM_SOCKET_SETS) ? which : 0];
}

Hashtable<int, bool> &Thread::GetOwnerSocketSet(uint32 which) {
  return _owner._socketSets[(which < NUM_SOCKET_SETS) ? which : 0];
}

// On success the lock stays held until UnlockMessageQueue, and senders to the internal thread
// block meanwhile. A message added directly to the queue writes no wake-up byte.
Queue<MessageRef> *Thread::LockAndReturnMessageQueue() {
  return (_internal._queueLock.Lock() == 0) ? &_internal._queue : NULL;
}

status_t Thread::UnlockMessageQueue() { return _internal._queueLock.Unlock(); }

// The same rules apply here, with UnlockReplyQueue; this lock also guards the messages handed
// back.
Queue<MessageRef> *Thread::LockAndReturnReplyQueue() {
  return (_owner._queueLock.Lock() == 0) ? &_owner._queue : NULL;
}

status_t Thread::UnlockReplyQueue() { return _owner._queueLock.Unlock(); }

}  // namespace narwen
