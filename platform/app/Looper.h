// BLooper: a thread with a message queue. Messages posted to it are dispatched one at a time,
// on its own thread, with the looper locked.
//
// Loopers are reached through a process-wide registry (by looper id for messengers, by
// address for Lock), so that locking or posting to a looper that has been deleted fails instead
// of touching freed memory, and threads waiting for its lock are woken when it dies.
#ifndef PLATFORM_APP_LOOPER_H
#define PLATFORM_APP_LOOPER_H

#include <memory>
#include <vector>

#include "platform/app/Handler.h"
#include "platform/kernel/OS.h"
#include "platform/support/SupportDefs.h"

class BMessage;
class BMessageFilter;

namespace platform {
struct LooperCore;
}

// The queue is unbounded; the capacity is accepted and not enforced.
#define B_LOOPER_PORT_DEFAULT_CAPACITY 200

class BLooper : public BHandler {
 public:
  explicit BLooper(const char* name = NULL, int32 priority = B_NORMAL_PRIORITY,
                   int32 portCapacity = B_LOOPER_PORT_DEFAULT_CAPACITY);
  // Runs on the looper thread when the looper quits itself or is told to Quit(); otherwise on
  // the thread that deletes a looper that never ran.
  ~BLooper() override;

  // Starts the looper's thread and returns its id (as find_thread(NULL) gives it there).
  // Messages posted earlier are kept and dispatched first. Fails when already running.
  virtual thread_id Run();

  // Ends the looper; the caller should hold the lock (it is taken when not).
  // - On another thread: stops the loop and waits until the destructor has run on the looper
  //   thread; the object is gone when Quit returns, and the caller's lock with it.
  // - On the looper's own thread: the loop ends after the current message; then the looper is
  //   deleted on its thread.
  // - On a looper that never ran: deletes it at once.
  virtual void Quit();
  // Asked on B_QUIT_REQUESTED; Quit() follows when it returns true. The base says yes.
  virtual bool QuitRequested();

  // The looper's lock is recursive and held during every dispatch. Each fails safely (false,
  // or an error) when the looper has been deleted, also for a thread that was waiting.
  bool Lock();
  status_t LockWithTimeout(bigtime_t timeout);
  void Unlock();
  bool IsLocked() const;
  thread_id LockingThread() const;
  int32 CountLocks() const;
  int32 CountLockRequests() const;

  // The looper's thread, or -1 before Run.
  thread_id Thread() const;
  bool IsRunning() const;

  // Queue a copy (the caller keeps `message`) or a new message with `command`. They never
  // block and work from any thread. Without a handler the looper itself is the target; with a
  // NULL handler the preferred handler. The handler must belong to this looper.
  status_t PostMessage(uint32 command);
  status_t PostMessage(BMessage* message);
  status_t PostMessage(uint32 command, BHandler* handler, BHandler* replyTo = NULL);
  status_t PostMessage(BMessage* message, BHandler* handler, BHandler* replyTo = NULL);

  // Hands a message to its target after the filters have run. The base answers
  // B_QUIT_REQUESTED aimed at the looper (QuitRequested, then Quit) and passes every other
  // message to the target's MessageReceived.
  virtual void DispatchMessage(BMessage* message, BHandler* target);
  void MessageReceived(BMessage* message) override;

  // The message being dispatched (looper thread only), or NULL.
  BMessage* CurrentMessage() const { return fCurrentMessage; }
  // Takes the current message over: the loop no longer deletes it.
  BMessage* DetachCurrentMessage();

  // With the looper locked. A handler belongs to at most one looper.
  void AddHandler(BHandler* handler);
  bool RemoveHandler(BHandler* handler);
  int32 CountHandlers() const { return (int32)fHandlers.size(); }
  BHandler* HandlerAt(int32 index) const;
  int32 IndexOf(BHandler* handler) const;

  // The target of messages posted with a NULL handler; the looper itself when none is set.
  BHandler* PreferredHandler() const { return fPreferred; }
  void SetPreferredHandler(BHandler* handler);

  // Filters for every message of this looper; they run before the target's own filters.
  // The looper owns them.
  void AddCommonFilter(BMessageFilter* filter);
  bool RemoveCommonFilter(BMessageFilter* filter);

  // Messages queued and not yet dispatched.
  int32 CountQueuedMessages() const;
  bool IsMessageWaiting() const { return CountQueuedMessages() > 0; }

  // Loopers marked so (every window) are asked, in the order they were made, when the
  // application gets B_QUIT_REQUESTED.
  void SetQuitsWithApplication(bool quits);
  bool QuitsWithApplication() const;

  // The process-wide id that messengers use.
  int32 LooperId() const { return fId; }

  // The looper whose thread is `thread`, or NULL.
  static BLooper* LooperForThread(thread_id thread);

 protected:
  // Runs the loop on the calling thread until Quit (used by BApplication::Run). Returns with
  // the lock held by the caller.
  void _RunLoopOnCallingThread();
  // The loop has been asked to end.
  bool _IsQuitting() const;
  // Asks the loop to end and wakes it, without waiting.
  void _RequestQuit();
  // For a looper that was never Run: waits up to `timeout` for a queued message and dispatches
  // it on the calling thread, with the lock taken for the dispatch (a nested loop run by
  // another thread). B_OK when one was dispatched, B_TIMED_OUT when none came, B_NOT_ALLOWED
  // for a running looper, B_BAD_VALUE once it is dead or told to quit.
  status_t _DispatchNextMessage(bigtime_t timeout);

 private:
  friend class BMessenger;
  static int32 _ThreadEntry(void* data);
  void _Loop();
  void _DispatchOne(BMessage* message, int32 token);
  BHandler* _ResolveToken(int32 token) const;

  std::shared_ptr<platform::LooperCore> fCore;
  const int32 fId;
  int32 fPriority;
  BMessage* fCurrentMessage;
  bool fCurrentDetached;
  BHandler* fPreferred;
  std::vector<BHandler*> fHandlers;
  std::vector<BMessageFilter*> fCommonFilters;
};

namespace platform {

// Registry access for messengers and runners. Each is safe to call with any id; a looper that
// is gone is simply not found.

// Queues `message` (taken over; deleted on failure) for the handler `token` of looper
// `looperId` (B_PREFERRED_TOKEN: its preferred handler). Fails when the looper is gone or
// does not hold that handler.
status_t PostToLooper(int32 looperId, int32 token, BMessage* message);
bool IsLooperAlive(int32 looperId);
bool LooperHasHandler(int32 looperId, int32 token);
// Raw pointers; valid only while the looper lives.
BLooper* LooperById(int32 looperId);
BHandler* HandlerByToken(int32 looperId, int32 token);
// Locks the looper with that id; fails when it is gone.
status_t LockLooperById(int32 looperId, bigtime_t timeout);

// Loopers marked with SetQuitsWithApplication, in creation order (ids).
std::vector<int32> QuitWithApplicationLoopers();
// Waits until every looper thread started by Run() has ended, its destructor included.
void WaitForLooperThreads();
// Looper threads running now.
int32 CountLooperThreads();

namespace testing {
// Waits until the looper's queue is empty and no message is being dispatched. Returns
// B_TIMED_OUT when that does not happen within `timeout`, an error when the looper is gone.
status_t WaitUntilLooperIdle(BLooper* looper, bigtime_t timeout = 5000000);
}  // namespace testing

}  // namespace platform

#endif
