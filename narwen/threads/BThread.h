// The platform adapter of the messaging runtime's threads: instead of writing to the owner's
// wake-up socket, a BThread posts one 'Msgn' platform message (pointer "source" = the thread
// object) to the owning handler whenever its reply queue goes from empty to non-empty.
//
// The owning handler drains the reply queue completely on every 'Msgn' (a further one comes only
// after the queue has been empty). A 'Msgn' may still be queued when the handler deletes the
// thread it names, so the handler resolves "source" with GetSignallingThread(), which knows only
// live thread objects, and ignores the message when that gives NULL.
#ifndef NARWEN_THREADS_BTHREAD_H
#define NARWEN_THREADS_BTHREAD_H

#include "narwen/threads/Thread.h"
#include "platform/app/Message.h"
#include "platform/app/Messenger.h"

namespace narwen {

enum { LINK_THREAD_SIGNAL = 'Msgn' };

// The registry of live BThread objects, keyed by the address the signal message carries.
void RegisterSignallingThread(const void *source, Thread *thread);
void UnregisterSignallingThread(const void *source);
// The live thread that a 'Msgn' names, or NULL for a message of another code, one without
// "source", or one whose thread has been deleted. Call it on the owner's thread, which is the
// only one that deletes its threads.
Thread *GetSignallingThread(const BMessage *msg);

template <class T>
class BThread : public T {
 public:
  // Further arguments go to T's constructor.
  template <typename... Args>
  explicit BThread(const BMessenger &target, Args &&...args)
      : T(static_cast<Args &&>(args)...), _target(target), _signalMessage(LINK_THREAD_SIGNAL) {
    _signalMessage.AddPointer("source", this);
    RegisterSignallingThread(this, this);
  }

  // The internal thread must have ended (T's destructor checks that).
  virtual ~BThread() { UnregisterSignallingThread(this); }

  const BMessenger &GetTarget() const { return _target; }

 protected:
  // Runs with the signalling lock held. Posting to a looper never waits (its queue has no
  // bound and the post takes only the queue's own lock, never the looper's), so this cannot
  // deadlock against an owner that holds its looper while it queues a command. A target that
  // is gone makes the post fail, which is ignored.
  virtual void SignalOwner() { (void)_target.SendMessage(&_signalMessage, (BHandler *)NULL, B_INFINITE_TIMEOUT); }

 private:
  BThread(const BThread &);
  BThread &operator=(const BThread &);

  BMessenger _target;
  BMessage _signalMessage;
};

}  // namespace narwen

#endif
