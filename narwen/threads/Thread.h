// The base of every background thread of the messaging runtime: an object shared by an owner
// and one internal thread that it starts. The two sides talk only through two locked message
// queues (the owner's inbox for the internal thread, the reply queue for the owner) and wake
// each other through the two ends of a connected socket pair, so that the internal thread can
// wait for owner messages and network sockets in one select().
#ifndef NARWEN_THREADS_THREAD_H
#define NARWEN_THREADS_THREAD_H

#include <atomic>

#include "narwen/message/Message.h"
#include "narwen/system/Mutex.h"
#include "narwen/util/Hashtable.h"
#include "narwen/util/Queue.h"
#include "narwen/util/RefCount.h"
#include "platform/kernel/OS.h"
#include "platform/support/SupportDefs.h"

namespace narwen {

// The wake-up time that means "wait without limit".
const uint64 THREAD_WAIT_FOREVER = (uint64)-1;

// Which extra socket set of a side.
enum {
  SOCKET_SET_READ = 0,
  SOCKET_SET_WRITE,
  SOCKET_SET_EXCEPTION,
  NUM_SOCKET_SETS
};

class Thread {
 public:
  Thread();
  // The internal thread must have ended (ShutdownInternalThread or WaitForInternalThreadToExit):
  // deleting a Thread whose internal thread still runs is a programming error.
  virtual ~Thread();

  // -1 when already running or when the thread cannot be started; else 0. Messages queued
  // before the start are signalled once it runs.
  virtual status_t StartInternalThread();
  // Queues the exit request (a null message) and, when asked, waits for the end.
  virtual void ShutdownInternalThread(bool waitForThread = true);
  // -1 when not running (or when called on the internal thread itself); otherwise waits for
  // the platform thread to end, clears the running flag, closes the sockets and returns 0.
  status_t WaitForInternalThreadToExit();

  // Queue a message for the other side: 0, or -1 when the queue lock cannot be taken or the
  // queue cannot grow. The other side is woken when its queue goes from empty to non-empty.
  virtual status_t SendMessageToInternalThread(const MessageRef &msg);
  status_t SendMessageToOwner(const MessageRef &msg);

  // Takes the owner's next reply, waiting until the absolute wake-up time (system clock,
  // microseconds; 0 polls; THREAD_WAIT_FOREVER waits without limit). The number of replies
  // still queued after the one taken, or -1 when none was taken.
  virtual int32 GetNextReplyFromInternalThread(MessageRef &retMsg, uint64 wakeupTime = 0);

  // Takes the next owner message; for the internal thread (and what runs on it) only. Waits
  // like GetNextReplyFromInternalThread.
  virtual int32 WaitForNextMessageFromOwner(MessageRef &retMsg, uint64 wakeupTime = THREAD_WAIT_FOREVER);

  bool IsInternalThreadRunning() const { return _internalThreadRunning.load(); }
  // True when running and the caller is the internal thread.
  bool IsCallerInternalThread() const;

  // The signalling lock, held around each wake-up of either side. 0, or -1.
  status_t LockSignalling();
  status_t UnlockSignalling();

  // The descriptor of each side's end of the wake-up pair, creating the pair on first use;
  // -1 when that fails.
  int GetInternalThreadWakeupSocket();
  int GetOwnerWakeupSocket();
  void SetOkayToCloseInternalThreadWakeupSocket(bool okay);
  void SetOkayToCloseOwnerWakeupSocket(bool okay);
  // Closes each side's socket when it may, forgets both and marks the pair as not made.
  void CloseSockets();

  // Extra sockets a side's wait also watches (SOCKET_SET_READ, _WRITE, _EXCEPTION); after a
  // wait each one's flag tells whether it was ready. Only the side that waits may touch them.
  Hashtable<int, bool> &GetInternalSocketSet(uint32 which);
  Hashtable<int, bool> &GetOwnerSocketSet(uint32 which);

  // Gives the internal thread a message the owner is done with, to release the next time it
  // queues a reply. What the internal thread made (a message read from the network, with
  // everything in it) is then freed on that thread, into the heap it allocates from, instead of
  // on the owner's thread while the internal thread keeps allocating: frees from another thread
  // contend for that heap's lock and leave it work to tidy. The message lives on as long as
  // anyone else holds it; handing back an event before the message it carries lets the
  // internal thread free both in that order, so that the carried message, the larger one, is
  // the first its pool hands out again. The reference is released here instead when the
  // internal thread does not run or MAX_HANDED_BACK_MESSAGES already wait. msg is null
  // afterwards in every case. Messages still waiting when the internal thread has ended are
  // released by WaitForInternalThreadToExit.
  enum { MAX_HANDED_BACK_MESSAGES = 16 };
  void HandBackToInternalThread(MessageRef &msg);

  // Direct access to a queue under its lock (NULL when the lock cannot be taken).
  Queue<MessageRef> *LockAndReturnMessageQueue();
  status_t UnlockMessageQueue();
  Queue<MessageRef> *LockAndReturnReplyQueue();
  status_t UnlockReplyQueue();

 protected:
  // Called on the internal thread for each owner message. The base returns -1 for the exit
  // request (a null message), else 0; non-zero ends the internal loop.
  virtual status_t MessageReceivedFromOwner(const MessageRef &msg, uint32 numLeft);
  // The internal thread's body. The base waits for owner messages and hands each to
  // MessageReceivedFromOwner until that returns non-zero.
  virtual void InternalThreadEntry();
  // Wake the other side. The base writes one byte on the wake-up pair. Called with the
  // signalling lock held: an implementation must never wait.
  virtual void SignalInternalThread();
  virtual void SignalOwner();

  // The internal side's socket as the internal thread sees it (no pair is made here).
  int PeekInternalThreadWakeupSocket() const { return _internal._socket; }

 private:
  Thread(const Thread &);
  Thread &operator=(const Thread &);

  struct ThreadSpecificData {
    ThreadSpecificData() : _socket(-1), _okayToClose(true), _queue(3) {}
    Mutex _queueLock;
    int _socket;
    bool _okayToClose;
    Queue<MessageRef> _queue;
    Hashtable<int, bool> _socketSets[NUM_SOCKET_SETS];
  };

  // With the reply queue's lock held: moves the messages handed back into out (room for
  // MAX_HANDED_BACK_MESSAGES), to be released once the lock is let go; their number.
  uint32 TakeHandedBack(MessageRef *out);

  static int32 InternalThreadEntryFunc(void *self);
  status_t SendMessageAux(ThreadSpecificData &side, const MessageRef &msg, bool toInternal);
  int32 WaitForNextMessageAux(ThreadSpecificData &side, MessageRef &retMsg, uint64 wakeupTime);
  status_t EnsureSocketsAllocated();
  void CloseSocketsAux();
  void SignalAux(bool toInternal);

  bool _messageSocketsAllocated;
  ThreadSpecificData _internal;
  ThreadSpecificData _owner;
  // Messages the owner is done with, for the internal thread to release; under the reply
  // queue's lock.
  Queue<MessageRef> _handedBack;
  std::atomic<bool> _internalThreadRunning;
  Mutex _signalLock;
  std::atomic<thread_id> _threadID;
};

}  // namespace narwen

#endif
