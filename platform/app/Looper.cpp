/*
 * Runs message loops on threads and keeps the locks, queues and registry that let other threads
 * reach them. A posted message is copied, its looper is looked up in the registry, and the copy is
 * queued in the LooperCore; _Loop pops it, takes the looper lock, and _DispatchOne passes it
 * through the filters to the target. Two kinds of lock are involved: each core's mutex guards its
 * fields for short moments, while the looper lock, made of owner and count, is held for a whole
 * dispatch. Where the registry mutex and a core mutex are both needed, the registry's is taken
 * first.
 */
#include "platform/app/Looper.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <new>
#include <unordered_map>

#include "platform/app/AppDefs.h"
#include "platform/app/Message.h"
#include "platform/app/MessageFilter.h"
#include "platform/app/Messenger.h"
#include "platform/support/CurrentThread.h"

// The lock calls and PostMessage may be called through a pointer to a looper that has been
// deleted (that is what the registry check is for): they touch nothing of the object before
// the registry has confirmed it, and are kept out of the sanitizer's dynamic type check,
// which would read the freed object.
#define _UNCHECKED_THIS __attribute__((no_sanitize("vptr")))

namespace {
// Waits longer than this (about 30 years) are taken as waits without limit, which also keeps
// the deadline arithmetic from overflowing.
const bigtime_t _FOREVER = (bigtime_t)1000000 * 3600 * 24 * 365 * 30;
}  // namespace

namespace platform {

// Everything about a looper that must outlive the object: its lock, its queue and its state.
// The registry and every thread that waits for the looper hold it by shared_ptr, so that a
// waiter woken by the looper's death still reads valid memory.
struct LooperCore {
  struct Item {
    BMessage* message;
    int32 token;
  };

  LooperCore(int32 looperId, BLooper* owner, int32 ownToken)
      : id(looperId), looper(owner), selfToken(ownToken) {}
  ~LooperCore() {
    for (Item& item : queue) {
      platform::AnswerUnrepliedMessage(item.message);
      delete item.message;
    }
  }

  // Takes the looper's lock for `me`. B_BAD_VALUE when the looper is (or becomes) dead.
  status_t Lock(thread_id me, bigtime_t timeout) {
    // This mutex protects the bookkeeping and is released on return; what the caller goes on
    // holding is the looper lock, recorded in owner and count.
    std::unique_lock<std::mutex> guard(mutex);
    if (dead) return B_BAD_VALUE;
    // Recursion: a thread that locks twice brings count to 2 and has to unlock twice before others
    // get in.
    if (owner == me) {
      count++;
      return B_OK;
    }
    if (owner >= 0) {
      // A timeout of zero or less makes this a plain attempt that does not wait.
      if (timeout <= 0) return B_TIMED_OUT;
      waiting++;
      if (timeout >= _FOREVER) {
        lockReleased.wait(guard, [&] { return owner < 0 || dead; });
      } else {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::microseconds(timeout);
        lockReleased.wait_until(guard, deadline, [&] { return owner < 0 || dead; });
      }
      // Lowered before any of the exits below, so a waiter that times out or finds the looper dead
      // is no longer counted by CountLockRequests.
      waiting--;
      // Death is tested before ownership because the destructor also sets owner to -1; in the
      // other order a waiter would take the lock of a dead looper.
      if (dead) return B_BAD_VALUE;
      if (owner >= 0) return B_TIMED_OUT;
    }
    owner = me;
    count = 1;
    return B_OK;
  }

  void Unlock(thread_id me) {
    std::lock_guard<std::mutex> guard(mutex);
    // A thread that does not hold the lock changes nothing here.
    if (owner != me) return;
    // With count at 2 the first call leaves 1 and the owner stays; the second reaches 0, frees the
    // lock and wakes one waiter, since just one can take it.
    if (--count == 0) {
      owner = -1;
      lockReleased.notify_one();
    }
  }

  // Releases every level `me` holds.
  void UnlockAll(thread_id me) {
    std::lock_guard<std::mutex> guard(mutex);
    if (owner != me) return;
    owner = -1;
    count = 0;
    lockReleased.notify_one();
  }

  // Queues a message (taken over). Fails when dead or when the handler is not in the looper.
  status_t Post(BMessage* message, int32 token) {
    std::unique_lock<std::mutex> guard(mutex);
    if (dead) {
      // The mutex is released first so that the message's destructor does not run under it.
      guard.unlock();
      delete message;
      return B_BAD_VALUE;
    }
    // The preferred token is let through unchecked because _ResolveToken picks its handler at
    // dispatch time; any other token must be registered now.
    if (token != B_PREFERRED_TOKEN && handlers.find(token) == handlers.end()) {
      guard.unlock();
      delete message;
      return B_MISMATCHED_VALUES;
    }
    queue.push_back(Item{message, token});
    queueChanged.notify_one();
    return B_OK;
  }

  const int32 id;
  BLooper* const looper;  // valid while !dead
  const int32 selfToken;  // the looper's own handler token

  // Guards the mutable fields below. It is not recursive and Lock and Unlock take it themselves,
  // so neither may be called while holding it.
  mutable std::mutex mutex;
  std::condition_variable lockReleased;
  std::condition_variable queueChanged;
  std::condition_variable stateChanged;  // idle, finished

  // The looper lock: the holding thread, or -1 when free, with its nesting depth in count. The
  // number of threads blocked in Lock is in waiting.
  thread_id owner = -1;
  int32 count = 0;
  int32 waiting = 0;

  std::deque<Item> queue;
  // Includes the looper itself under selfToken. It mirrors BLooper::fHandlers so that Post can
  // check a token without the looper lock.
  std::unordered_map<int32, BHandler*> handlers;  // token -> handler of this looper

  // Set by the looper's destructor and not cleared again; from then on Lock and Post fail.
  bool dead = false;
  bool quitting = false;
  // Claimed when a loop starts and cleared just when starting the thread fails, so a looper whose
  // loop has ended cannot be run a second time.
  bool running = false;
  // Set by _ThreadEntry after the looper has been deleted, which is what Quit on another thread
  // waits for.
  bool finished = false;
  // True from the moment a message leaves the queue until it has been handled, so an empty queue
  // alone is not mistaken for idleness.
  bool dispatching = false;
  bool quitsWithApp = false;
  thread_id thread = -1;
};

}  // namespace platform

using platform::LooperCore;

namespace {

// Both maps lead to the same core. The one by id is ordered and ids grow with each new looper, so
// walking it visits loopers in creation order.
struct _Registry {
  std::mutex mutex;
  std::map<int32, std::shared_ptr<LooperCore>> byId;
  std::unordered_map<const BLooper*, std::shared_ptr<LooperCore>> byAddress;
  int32 threads = 0;  // looper threads started by Run and not yet finished
  std::condition_variable threadsChanged;
};

// Never destroyed: looper threads and runners may still use it while the process exits.
_Registry& _Reg() {
  static _Registry* registry = new _Registry;
  return *registry;
}

std::atomic<int32> _nextLooperId{1};

std::shared_ptr<LooperCore> _FindByAddress(const BLooper* looper) {
  _Registry& reg = _Reg();
  std::lock_guard<std::mutex> guard(reg.mutex);
  auto it = reg.byAddress.find(looper);
  // The shared_ptr is copied while the mutex is held, so the caller keeps the core alive even if
  // the looper is deleted right afterwards.
  return it == reg.byAddress.end() ? nullptr : it->second;
}

std::shared_ptr<LooperCore> _FindById(int32 id) {
  _Registry& reg = _Reg();
  std::lock_guard<std::mutex> guard(reg.mutex);
  auto it = reg.byId.find(id);
  return it == reg.byId.end() ? nullptr : it->second;
}

void _ThreadStarted() {
  _Registry& reg = _Reg();
  std::lock_guard<std::mutex> guard(reg.mutex);
  reg.threads++;
}

void _ThreadEnded() {
  _Registry& reg = _Reg();
  std::lock_guard<std::mutex> guard(reg.mutex);
  reg.threads--;
  reg.threadsChanged.notify_all();
}

// Runs the applicable filters in order; stops at the first that skips.
filter_result _RunFilters(const std::vector<BMessageFilter*>& filters, BMessage* message,
                          BHandler** target) {
  // A filter may add or remove filters while it runs; walking a copy keeps the iteration valid,
  // and a change to the list counts from the next pass.
  std::vector<BMessageFilter*> snapshot(filters);
  for (BMessageFilter* filter : snapshot) {
    if (!filter->AppliesTo(message)) continue;
    if (filter->Run(message, target) == B_SKIP_MESSAGE) return B_SKIP_MESSAGE;
    // A filter can redirect the message by changing the target, and later filters see the new one.
    // Clearing it to NULL counts as skipping.
    if (*target == NULL) return B_SKIP_MESSAGE;
  }
  return B_DISPATCH_MESSAGE;
}

}  // namespace

BLooper::BLooper(const char* name, int32 priority, int32 /*portCapacity*/)
    : BHandler(name),
      fId(_nextLooperId.fetch_add(1)),
      fPriority(priority),
      fCurrentMessage(NULL),
      fCurrentDetached(false),
      fPreferred(NULL) {
  // BHandler is already constructed here, so Token() is usable.
  fCore = std::make_shared<LooperCore>(fId, this, Token());
  _SetLooper(this);
  fHandlers.push_back(this);
  fCore->handlers[Token()] = this;
  _Registry& reg = _Reg();
  std::lock_guard<std::mutex> guard(reg.mutex);
  // Registration comes last, once the core knows its own handler, because other threads can find
  // the looper from here on.
  reg.byId[fId] = fCore;
  reg.byAddress[this] = fCore;
}

BLooper::~BLooper() {
  {
    _Registry& reg = _Reg();
    std::lock_guard<std::mutex> guard(reg.mutex);
    // Leaving the registry first makes new lookups fail before anything is torn down; threads that
    // already hold the core are dealt with through the dead flag below.
    reg.byId.erase(fId);
    reg.byAddress.erase(this);
  }
  for (BHandler* handler : fHandlers) {
    // Added handlers are not owned: they are detached and left to their owners, unlike the common
    // filters, which are deleted.
    if (handler != this) handler->_SetLooper(NULL);
  }
  fHandlers.clear();
  for (BMessageFilter* filter : fCommonFilters) {
    // Cleared before the delete so that the filter's destructor does not see a looper that is
    // still walking this list.
    filter->fOwnerLooper = NULL;
    delete filter;
  }
  fCommonFilters.clear();
  std::deque<LooperCore::Item> left;
  {
    std::lock_guard<std::mutex> guard(fCore->mutex);
    fCore->dead = true;
    fCore->handlers.clear();
    // The queue is emptied in the same locked step that sets dead, so no message can be added
    // behind it. The messages are answered and deleted after the mutex is released.
    left.swap(fCore->queue);
    // Frees the looper lock whatever its depth, including the level that the loop or Quit still
    // holds while deleting. Every waiter is then woken, as each has to notice the death and leave.
    fCore->owner = -1;
    fCore->count = 0;
    fCore->dispatching = false;
    fCore->lockReleased.notify_all();
    fCore->queueChanged.notify_all();
    fCore->stateChanged.notify_all();
  }
  for (LooperCore::Item& item : left) {
    platform::AnswerUnrepliedMessage(item.message);
    delete item.message;
  }
  _SetLooper(NULL);
}

thread_id BLooper::Run() {
  std::shared_ptr<LooperCore> core = fCore;
  {
    std::lock_guard<std::mutex> guard(core->mutex);
    if (core->running || core->dead) return B_BAD_VALUE;
    // Claimed before the thread exists, so of two simultaneous calls one gets B_BAD_VALUE. The
    // failure paths below give the claim back.
    core->running = true;
  }
  const char* name = Name();
  thread_id thread = spawn_thread(_ThreadEntry, name && name[0] ? name : "looper", fPriority, this);
  if (thread < 0) {
    std::lock_guard<std::mutex> guard(core->mutex);
    core->running = false;
    return thread;
  }
  {
    std::lock_guard<std::mutex> guard(core->mutex);
    // Stored before the thread is resumed, so that a Quit made while handling the first message
    // recognizes its own thread.
    core->thread = thread;
  }
  // Counted before resuming, since the new thread may run to its end and call _ThreadEnded before
  // resume_thread returns.
  _ThreadStarted();
  status_t err = resume_thread(thread);
  if (err != B_OK) {
    kill_thread(thread);
    _ThreadEnded();
    std::lock_guard<std::mutex> guard(core->mutex);
    core->running = false;
    core->thread = -1;
    return err;
  }
  // Comes from the local variable, because the looper may already have quit and been deleted by
  // now.
  return thread;
}

int32 BLooper::_ThreadEntry(void* data) {
  BLooper* self = static_cast<BLooper*>(data);
  // This reference keeps the core alive past the delete below, so finished can still be set and
  // announced.
  std::shared_ptr<LooperCore> core = self->fCore;
  self->_Loop();
  // The loop returns with the lock held, so nobody else touches the looper while it dies;
  // the destructor marks it dead and wakes every waiter.
  delete self;
  {
    std::lock_guard<std::mutex> guard(core->mutex);
    core->finished = true;
    core->stateChanged.notify_all();
  }
  // Done last, so WaitForLooperThreads does not return while a looper's destructor is still
  // running.
  _ThreadEnded();
  return 0;
}

void BLooper::_RunLoopOnCallingThread() {
  std::shared_ptr<LooperCore> core = fCore;
  {
    std::lock_guard<std::mutex> guard(core->mutex);
    if (core->running || core->dead) return;
    core->running = true;
    core->thread = platform::CurrentThreadId();
  }
  // Unlike _ThreadEntry, this neither deletes the looper nor counts the thread; the object stays
  // with the caller once the loop ends.
  _Loop();
}

void BLooper::_Loop() {
  std::shared_ptr<LooperCore> core = fCore;
  const thread_id me = platform::CurrentThreadId();
  for (;;) {
    LooperCore::Item item{NULL, 0};
    {
      std::unique_lock<std::mutex> guard(core->mutex);
      core->queueChanged.wait(guard, [&] { return core->quitting || !core->queue.empty(); });
      // Quitting wins over queued messages: what is left in the queue is answered and deleted by
      // the destructor, not dispatched.
      if (core->quitting) break;
      item = core->queue.front();
      core->queue.pop_front();
      core->dispatching = true;
    }
    // Taken after the core mutex is released, because Lock needs that mutex. Another thread may
    // hold the looper for long, hence the second look at quitting below.
    core->Lock(me, B_INFINITE_TIMEOUT);
    bool quitting;
    {
      std::lock_guard<std::mutex> guard(core->mutex);
      quitting = core->quitting;
    }
    if (quitting) {
      // Told to quit while this message waited for the lock: it is never dispatched.
      platform::AnswerUnrepliedMessage(item.message);
      delete item.message;
      std::lock_guard<std::mutex> guard(core->mutex);
      core->dispatching = false;
      return;
    }
    _DispatchOne(item.message, item.token);
    {
      std::lock_guard<std::mutex> guard(core->mutex);
      core->dispatching = false;
      // Wakes WaitUntilLooperIdle, which needs both an empty queue and no dispatch in progress.
      if (core->queue.empty()) core->stateChanged.notify_all();
      quitting = core->quitting;
    }
    if (quitting) {
      // Quit on our own thread: keep one level of the lock for the destructor.
      std::lock_guard<std::mutex> guard(core->mutex);
      // If the handler left the looper locked more deeply, say count is 3, it is cut to the single
      // level that the destructor releases.
      if (core->owner == me) core->count = 1;
      return;
    }
    core->Unlock(me);
  }
  // Leaving through the break above happens without the looper lock, so it is taken here; the
  // returns inside the loop already hold it.
  core->Lock(me, B_INFINITE_TIMEOUT);
}

status_t BLooper::_DispatchNextMessage(bigtime_t timeout) {
  std::shared_ptr<LooperCore> core = fCore;
  const thread_id me = platform::CurrentThreadId();
  LooperCore::Item item{NULL, 0};
  {
    std::unique_lock<std::mutex> guard(core->mutex);
    if (core->dead || core->quitting) return B_BAD_VALUE;
    // A running loop takes messages from the same queue, so a second consumer is refused.
    if (core->running) return B_NOT_ALLOWED;
    auto ready = [&] { return core->dead || core->quitting || !core->queue.empty(); };
    if (timeout >= _FOREVER) {
      core->queueChanged.wait(guard, ready);
    } else if (timeout > 0) {
      // With a timeout of zero or less neither wait is entered: a queued message is dispatched at
      // once, and an empty queue gives B_TIMED_OUT.
      core->queueChanged.wait_for(guard, std::chrono::microseconds(timeout), ready);
    }
    // Checked again because the wait releases the mutex, so the looper may have been told to quit
    // meanwhile.
    if (core->dead || core->quitting) return B_BAD_VALUE;
    if (core->queue.empty()) return B_TIMED_OUT;
    item = core->queue.front();
    core->queue.pop_front();
    core->dispatching = true;
  }
  core->Lock(me, B_INFINITE_TIMEOUT);
  _DispatchOne(item.message, item.token);
  {
    std::lock_guard<std::mutex> guard(core->mutex);
    core->dispatching = false;
    if (core->queue.empty()) core->stateChanged.notify_all();
  }
  core->Unlock(me);
  return B_OK;
}

BHandler* BLooper::_ResolveToken(int32 token) const {
  // Resolved at dispatch time, so the message goes to whoever is preferred now, not when it was
  // posted. Without a preferred handler the looper takes it.
  if (token == B_PREFERRED_TOKEN) {
    if (fPreferred != NULL && fPreferred->Looper() == this) return fPreferred;
    return const_cast<BLooper*>(this);
  }
  std::lock_guard<std::mutex> guard(fCore->mutex);
  auto it = fCore->handlers.find(token);
  return it == fCore->handlers.end() ? NULL : it->second;
}

// Takes over the message and expects the looper lock to be held, so that handlers and filters
// cannot change from another thread meanwhile.
void BLooper::_DispatchOne(BMessage* message, int32 token) {
  BHandler* target = _ResolveToken(token);
  if (target == NULL) {
    // The handler was removed after the message was queued.
    platform::AnswerUnrepliedMessage(message);
    delete message;
    return;
  }
  message->_Delivery().wasDelivered = true;
  fCurrentMessage = message;
  fCurrentDetached = false;
  filter_result result = _RunFilters(fCommonFilters, message, &target);
  // A common filter may have redirected the message or removed the handler, so membership is
  // tested again before the target's own filters run, and once more before dispatch.
  if (result == B_DISPATCH_MESSAGE && target->Looper() == this)
    result = _RunFilters(target->fFilters, message, &target);
  if (result == B_DISPATCH_MESSAGE && target != NULL && target->Looper() == this)
    DispatchMessage(message, target);
  fCurrentMessage = NULL;
  // The flag, not fCurrentMessage, tells whether ownership moved, since that pointer is NULL by
  // now in both cases. A detached message is neither answered nor deleted here.
  if (!fCurrentDetached) {
    platform::AnswerUnrepliedMessage(message);
    delete message;
  }
  fCurrentDetached = false;
}

BMessage* BLooper::DetachCurrentMessage() {
  if (fCurrentMessage == NULL) return NULL;
  fCurrentDetached = true;
  BMessage* message = fCurrentMessage;
  // Cleared so that a second call during the same dispatch returns NULL and does not hand the
  // message out twice.
  fCurrentMessage = NULL;
  return message;
}

void BLooper::DispatchMessage(BMessage* message, BHandler* target) {
  if (message == NULL) return;
  if (target == NULL) target = this;
  // Aimed at any other handler, the same command is an ordinary message and goes to that handler's
  // MessageReceived.
  if (message->what == B_QUIT_REQUESTED && target == this) {
    if (QuitRequested()) Quit();
    return;
  }
  target->MessageReceived(message);
}

void BLooper::MessageReceived(BMessage* message) { BHandler::MessageReceived(message); }

bool BLooper::QuitRequested() { return true; }

void BLooper::Quit() {
  std::shared_ptr<LooperCore> core = _FindByAddress(this);
  if (!core) return;
  const thread_id me = platform::CurrentThreadId();
  // Waits for a dispatch on another thread to finish. On the looper's own thread it adds a level,
  // for example from 1 to 2.
  if (core->Lock(me, B_INFINITE_TIMEOUT) != B_OK) return;
  bool running;
  bool onLooperThread;
  {
    std::lock_guard<std::mutex> guard(core->mutex);
    running = core->running;
    onLooperThread = core->thread == me;
  }
  if (!running) {
    // The delete happens with the lock held; the destructor releases it and wakes the threads
    // waiting for it.
    delete this;
    return;
  }
  {
    std::lock_guard<std::mutex> guard(core->mutex);
    core->quitting = true;
    core->queueChanged.notify_all();
  }
  if (onLooperThread) {
    core->Unlock(me);  // the level taken above; the loop ends after this message
    return;
  }
  // All levels must go, not just the one taken above: the loop needs the lock before it can return
  // and the looper be deleted.
  core->UnlockAll(me);
  // From here on the core alone is used, because the looper is deleted on its own thread during
  // this wait.
  std::unique_lock<std::mutex> guard(core->mutex);
  core->stateChanged.wait(guard, [&] { return core->finished; });
}

bool BLooper::_IsQuitting() const {
  std::lock_guard<std::mutex> guard(fCore->mutex);
  return fCore->quitting;
}

// Sets the flag and wakes an idle loop; a busy one notices after its current message. It takes no
// looper lock, so it does not wait for a dispatch to end.
void BLooper::_RequestQuit() {
  std::lock_guard<std::mutex> guard(fCore->mutex);
  fCore->quitting = true;
  fCore->queueChanged.notify_all();
}

_UNCHECKED_THIS bool BLooper::Lock() {
  std::shared_ptr<LooperCore> core = _FindByAddress(this);
  return core && core->Lock(platform::CurrentThreadId(), B_INFINITE_TIMEOUT) == B_OK;
}

_UNCHECKED_THIS status_t BLooper::LockWithTimeout(bigtime_t timeout) {
  std::shared_ptr<LooperCore> core = _FindByAddress(this);
  if (!core) return B_BAD_VALUE;
  return core->Lock(platform::CurrentThreadId(), timeout);
}

_UNCHECKED_THIS void BLooper::Unlock() {
  std::shared_ptr<LooperCore> core = _FindByAddress(this);
  // Once the looper is deleted there is nothing to release, so the call does nothing.
  if (core) core->Unlock(platform::CurrentThreadId());
}

_UNCHECKED_THIS bool BLooper::IsLocked() const {
  std::shared_ptr<LooperCore> core = _FindByAddress(this);
  if (!core) return false;
  std::lock_guard<std::mutex> guard(core->mutex);
  // Tells whether the calling thread holds the lock; a lock held by another thread gives false.
  return core->owner == platform::CurrentThreadId();
}

_UNCHECKED_THIS thread_id BLooper::LockingThread() const {
  std::shared_ptr<LooperCore> core = _FindByAddress(this);
  if (!core) return B_ERROR;
  std::lock_guard<std::mutex> guard(core->mutex);
  return core->owner >= 0 ? core->owner : B_ERROR;
}

_UNCHECKED_THIS int32 BLooper::CountLocks() const {
  std::shared_ptr<LooperCore> core = _FindByAddress(this);
  if (!core) return 0;
  std::lock_guard<std::mutex> guard(core->mutex);
  return core->count;
}

_UNCHECKED_THIS int32 BLooper::CountLockRequests() const {
  std::shared_ptr<LooperCore> core = _FindByAddress(this);
  if (!core) return 0;
  std::lock_guard<std::mutex> guard(core->mutex);
  // The holder counts once however deep its nesting: one holder at depth 3 with two threads
  // waiting gives 3.
  return core->waiting + (core->owner >= 0 ? 1 : 0);
}

// Reads fCore from the object itself, unlike the lock calls above, so the looper must still exist.
thread_id BLooper::Thread() const {
  std::lock_guard<std::mutex> guard(fCore->mutex);
  return fCore->thread;
}

bool BLooper::IsRunning() const {
  std::lock_guard<std::mutex> guard(fCore->mutex);
  // Turns false as soon as quitting is requested, even while the last message is still being
  // handled.
  return fCore->running && !fCore->quitting;
}

namespace {

// Queues `copy` (taken over) for `handler` of `looper`: NULL for the looper itself, or the
// preferred handler when `preferred`. Reads nothing of the looper before the registry has it.
_UNCHECKED_THIS status_t _PostTo(const BLooper* looper, BMessage* copy, BHandler* handler,
                                 bool preferred, BHandler* replyTo) {
  // The callers allocate with nothrow and pass the result on unchecked; a failed allocation is
  // reported here.
  if (copy == NULL) return B_NO_MEMORY;
  std::shared_ptr<LooperCore> core = _FindByAddress(looper);
  if (!core) {
    delete copy;
    return B_BAD_VALUE;
  }
  int32 token;
  if (preferred) {
    token = B_PREFERRED_TOKEN;
  } else if (handler == NULL) {
    token = core->selfToken;
  } else {
    if (handler->Looper() != looper) {
      delete copy;
      return B_MISMATCHED_VALUES;
    }
    token = handler->Token();
  }
  // Must come before Post: once queued, the message belongs to the looper's thread and may already
  // have been handled and deleted.
  if (replyTo != NULL) platform::SetReplyTarget(copy, BMessenger(replyTo));
  // Post checks the token again under the core mutex, since the handler may have been removed
  // after the test above.
  return core->Post(copy, token);
}

}  // namespace

_UNCHECKED_THIS status_t BLooper::PostMessage(uint32 command) {
  return _PostTo(this, new (std::nothrow) BMessage(command), NULL, false, NULL);
}

_UNCHECKED_THIS status_t BLooper::PostMessage(BMessage* message) {
  if (message == NULL) return B_BAD_VALUE;
  return _PostTo(this, new (std::nothrow) BMessage(*message), NULL, false, NULL);
}

_UNCHECKED_THIS status_t BLooper::PostMessage(uint32 command, BHandler* handler,
                                              BHandler* replyTo) {
  // A NULL handler selects the preferred handler here, whereas the overloads without a handler
  // argument pass false and reach the looper itself.
  return _PostTo(this, new (std::nothrow) BMessage(command), handler, handler == NULL, replyTo);
}

_UNCHECKED_THIS status_t BLooper::PostMessage(BMessage* message, BHandler* handler,
                                              BHandler* replyTo) {
  if (message == NULL) return B_BAD_VALUE;
  return _PostTo(this, new (std::nothrow) BMessage(*message), handler, handler == NULL, replyTo);
}

void BLooper::AddHandler(BHandler* handler) {
  // A handler that already has a looper is ignored, so it must be removed there before it can be
  // added here.
  if (handler == NULL || handler->Looper() != NULL) return;
  handler->_SetLooper(this);
  fHandlers.push_back(handler);
  // The vector relies on the looper lock, but Post reads the map without that lock, so the map
  // needs the core mutex.
  std::lock_guard<std::mutex> guard(fCore->mutex);
  fCore->handlers[handler->Token()] = handler;
}

bool BLooper::RemoveHandler(BHandler* handler) {
  if (handler == NULL || handler == this || handler->Looper() != this) return false;
  auto it = std::find(fHandlers.begin(), fHandlers.end(), handler);
  if (it == fHandlers.end()) return false;
  fHandlers.erase(it);
  {
    std::lock_guard<std::mutex> guard(fCore->mutex);
    // New posts to this token fail from now on; messages already queued for it are answered and
    // dropped by _DispatchOne.
    fCore->handlers.erase(handler->Token());
  }
  handler->_SetLooper(NULL);
  if (fPreferred == handler) fPreferred = NULL;
  return true;
}

BHandler* BLooper::HandlerAt(int32 index) const {
  // Index 0 is the looper, which the constructor adds first and RemoveHandler refuses to take out.
  if (index < 0 || index >= (int32)fHandlers.size()) return NULL;
  return fHandlers[index];
}

int32 BLooper::IndexOf(BHandler* handler) const {
  auto it = std::find(fHandlers.begin(), fHandlers.end(), handler);
  return it == fHandlers.end() ? -1 : (int32)(it - fHandlers.begin());
}

void BLooper::SetPreferredHandler(BHandler* handler) {
  // A handler of another looper is treated like NULL and clears the current preference.
  fPreferred = (handler != NULL && handler->Looper() == this) ? handler : NULL;
}

void BLooper::AddCommonFilter(BMessageFilter* filter) {
  // A filter may sit in one list at a time, because the list that holds it also deletes it.
  if (filter == NULL || filter->fOwner != NULL || filter->fOwnerLooper != NULL) return;
  filter->fOwnerLooper = this;
  fCommonFilters.push_back(filter);
}

bool BLooper::RemoveCommonFilter(BMessageFilter* filter) {
  auto it = std::find(fCommonFilters.begin(), fCommonFilters.end(), filter);
  if (it == fCommonFilters.end()) return false;
  fCommonFilters.erase(it);
  // Ownership passes to the caller, and the filter can be added again elsewhere.
  filter->fOwnerLooper = NULL;
  return true;
}

int32 BLooper::CountQueuedMessages() const {
  std::lock_guard<std::mutex> guard(fCore->mutex);
  return (int32)fCore->queue.size();
}

void BLooper::SetQuitsWithApplication(bool quits) {
  std::lock_guard<std::mutex> guard(fCore->mutex);
  fCore->quitsWithApp = quits;
}

bool BLooper::QuitsWithApplication() const {
  std::lock_guard<std::mutex> guard(fCore->mutex);
  return fCore->quitsWithApp;
}

BLooper* BLooper::LooperForThread(thread_id thread) {
  _Registry& reg = _Reg();
  std::lock_guard<std::mutex> guard(reg.mutex);
  for (auto& entry : reg.byId) {
    LooperCore& core = *entry.second;
    // Nested inside the registry mutex; code that holds a core mutex must not ask for the
    // registry's, or the two could deadlock.
    std::lock_guard<std::mutex> coreGuard(core.mutex);
    if (!core.dead && core.running && core.thread == thread) return core.looper;
  }
  return NULL;
}

namespace platform {

status_t PostToLooper(int32 looperId, int32 token, BMessage* message) {
  if (message == NULL) return B_BAD_VALUE;
  std::shared_ptr<LooperCore> core = _FindById(looperId);
  if (!core) {
    delete message;
    return B_BAD_VALUE;
  }
  return core->Post(message, token);
}

bool IsLooperAlive(int32 looperId) {
  std::shared_ptr<LooperCore> core = _FindById(looperId);
  if (!core) return false;
  std::lock_guard<std::mutex> guard(core->mutex);
  return !core->dead;
}

bool LooperHasHandler(int32 looperId, int32 token) {
  std::shared_ptr<LooperCore> core = _FindById(looperId);
  if (!core) return false;
  std::lock_guard<std::mutex> guard(core->mutex);
  if (core->dead) return false;
  return token == B_PREFERRED_TOKEN || core->handlers.find(token) != core->handlers.end();
}

BLooper* LooperById(int32 looperId) {
  std::shared_ptr<LooperCore> core = _FindById(looperId);
  if (!core) return NULL;
  std::lock_guard<std::mutex> guard(core->mutex);
  // The core mutex covers the check but not the caller's later use of the pointer, so the caller
  // needs another way to keep the looper alive.
  return core->dead ? NULL : core->looper;
}

BHandler* HandlerByToken(int32 looperId, int32 token) {
  std::shared_ptr<LooperCore> core = _FindById(looperId);
  if (!core) return NULL;
  std::lock_guard<std::mutex> guard(core->mutex);
  if (core->dead) return NULL;
  // The preferred handler is stored in the BLooper under the looper lock, not in the core, so it
  // cannot be looked up here.
  if (token == B_PREFERRED_TOKEN) return NULL;
  auto it = core->handlers.find(token);
  return it == core->handlers.end() ? NULL : it->second;
}

status_t LockLooperById(int32 looperId, bigtime_t timeout) {
  std::shared_ptr<LooperCore> core = _FindById(looperId);
  if (!core) return B_BAD_VALUE;
  // On B_OK the calling thread holds the looper lock and has to release it with Unlock.
  return core->Lock(CurrentThreadId(), timeout);
}

std::vector<int32> QuitWithApplicationLoopers() {
  std::vector<int32> ids;
  _Registry& reg = _Reg();
  std::lock_guard<std::mutex> guard(reg.mutex);
  for (auto& entry : reg.byId) {
    LooperCore& core = *entry.second;
    std::lock_guard<std::mutex> coreGuard(core.mutex);
    if (!core.dead && core.quitsWithApp) ids.push_back(entry.first);
  }
  return ids;
}

void WaitForLooperThreads() {
  _Registry& reg = _Reg();
  std::unique_lock<std::mutex> guard(reg.mutex);
  // The predicate is tested before waiting, so this returns at once when no looper thread was
  // started.
  reg.threadsChanged.wait(guard, [&] { return reg.threads <= 0; });
}

int32 CountLooperThreads() {
  _Registry& reg = _Reg();
  std::lock_guard<std::mutex> guard(reg.mutex);
  return reg.threads;
}

namespace testing {

status_t WaitUntilLooperIdle(BLooper* looper, bigtime_t timeout) {
  std::shared_ptr<LooperCore> core = _FindByAddress(looper);
  if (!core) return B_BAD_VALUE;
  std::unique_lock<std::mutex> guard(core->mutex);
  // Unlike Lock, this has no wait without a deadline; capping the timeout keeps the addition below
  // from overflowing.
  if (timeout > _FOREVER) timeout = _FOREVER;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::microseconds(timeout);
  bool idle = core->stateChanged.wait_until(
      guard, deadline, [&] { return core->dead || (core->queue.empty() && !core->dispatching); });
  // Death also ends the wait, so it is reported before the idle result is looked at.
  if (core->dead) return B_BAD_VALUE;
  return idle ? B_OK : B_TIMED_OUT;
}

}  // namespace testing

}  // namespace platform
