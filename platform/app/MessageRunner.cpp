/*
 * Sends copies of a message to a target at a set interval, with one shared thread timing all
 * runners. Each runner that initialises gets an entry in the service's map, found again through
 * its id. The runner's methods change that entry under the service lock and then signal the
 * condition variable, which makes the loop work out afresh which entry is due next. The testing
 * functions at the end use the same entries and lock.
 */
#include "platform/app/MessageRunner.h"

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "platform/app/Message.h"
#include "platform/kernel/OS.h"

namespace {

struct _Entry {
  BMessenger target;
  BMessenger replyTo;
  bool hasReplyTo = false;
  BMessage message;
  bigtime_t interval = 0;
  int32 count = -1;  // sends left, -1: no limit
  // Absolute system_time() value, in microseconds, at which the next send is due.
  bigtime_t next = 0;
  // An entry that has finished stays in the map, inactive, until its runner is destroyed, so
  // SetCount can start it again.
  bool active = false;
};

// One thread serves every runner. Sends happen with the service lock held, so that a runner's
// destructor (which takes the same lock) returns only when no send of it is under way. A send
// only queues a message, so the lock is never held for long.
struct _Service {
  std::mutex mutex;
  // Signalled after changes to the entries, since the loop may be sleeping towards a deadline that
  // no longer holds.
  std::condition_variable changed;
  std::map<int32, _Entry> entries;
  int32 nextId = 1;
  bool threadStarted = false;

  // Called with the lock held.
  void Send(_Entry& entry) {
    status_t err = entry.hasReplyTo ? entry.target.SendMessage(&entry.message, entry.replyTo)
                                    : entry.target.SendMessage(&entry.message);
    if (err != B_OK) {
      entry.active = false;  // the target is gone for good
      return;
    }
    // A count of 3 goes to 2, 1, 0 and the third send deactivates the entry. A count of -1 fails
    // the first test and so is never decremented.
    if (entry.count > 0 && --entry.count == 0) entry.active = false;
  }

  void Loop() {
    std::unique_lock<std::mutex> guard(mutex);
    for (;;) {
      // Searched anew on each pass: both waits below release the lock, and the entry could be
      // erased meanwhile, leaving a kept pointer dangling.
      _Entry* due = NULL;
      for (auto& item : entries) {
        _Entry& entry = item.second;
        if (entry.active && (due == NULL || entry.next < due->next)) due = &entry;
      }
      if (due == NULL) {
        changed.wait(guard);
        continue;
      }
      bigtime_t now = system_time();
      if (due->next > now) {
        // May return early, on a signal or spuriously, so the loop starts over instead of assuming
        // that the deadline has passed.
        changed.wait_for(guard, std::chrono::microseconds(due->next - now));
        continue;
      }
      Send(*due);
      // Counts from the scheduled time, not from now, so small delays don't add up. With interval
      // 100, a send due at 1000 but made at 1030 is followed by one at 1100; made at 1250, 1100 is
      // already past and the next is at 1350.
      due->next += due->interval;
      if (due->next <= now) due->next = now + due->interval;  // never catch up in a burst
    }
  }

  // Called with the lock held.
  void EnsureThread() {
    if (threadStarted) return;
    try {
      // The new thread first blocks on the mutex, which the caller still holds, so it sees the
      // entry only once that is complete.
      std::thread([this] { Loop(); }).detach();
      threadStarted = true;
    } catch (...) {
      // No thread: the runners wait; the next runner tries again.
    }
  }
};

// Never destroyed: the detached timer thread may outlive every static.
_Service& _Svc() {
  static _Service* service = new _Service;
  return *service;
}

}  // namespace

BMessageRunner::BMessageRunner(BMessenger target, const BMessage* message, bigtime_t interval,
                               int32 count)
    : fId(-1), fInitError(B_NO_INIT) {
  _Init(target, message, interval, count, NULL);
}

BMessageRunner::BMessageRunner(BMessenger target, const BMessage& message, bigtime_t interval,
                               int32 count)
    : fId(-1), fInitError(B_NO_INIT) {
  _Init(target, &message, interval, count, NULL);
}

BMessageRunner::BMessageRunner(BMessenger target, const BMessage* message, bigtime_t interval,
                               int32 count, BMessenger replyTo)
    : fId(-1), fInitError(B_NO_INIT) {
  _Init(target, message, interval, count, &replyTo);
}

void BMessageRunner::_Init(const BMessenger& target, const BMessage* message, bigtime_t interval,
                           int32 count, const BMessenger* replyTo) {
  // A count of 0 is refused here, though SetCount accepts it as a way to stop a runner.
  if (message == NULL || interval <= 0 || count == 0 || count < -1 || !target.IsValid()) {
    fInitError = B_BAD_VALUE;
    return;
  }
  _Service& svc = _Svc();
  std::lock_guard<std::mutex> guard(svc.mutex);
  // Ids start at 1, so the -1 left by a failed initialisation can't match an entry, and the
  // destructor uses it to tell that there is nothing to remove.
  fId = svc.nextId++;
  _Entry& entry = svc.entries[fId];
  entry.target = target;
  if (replyTo != NULL) {
    entry.replyTo = *replyTo;
    entry.hasReplyTo = true;
  }
  entry.message = *message;
  entry.interval = interval;
  entry.count = count;
  // The first send comes one full interval after construction, not at once.
  entry.next = system_time() + interval;
  entry.active = true;
  fInitError = B_OK;
  svc.EnsureThread();
  svc.changed.notify_all();
}

BMessageRunner::~BMessageRunner() {
  if (fId < 0) return;
  _Service& svc = _Svc();
  std::lock_guard<std::mutex> guard(svc.mutex);
  svc.entries.erase(fId);
  svc.changed.notify_all();
}

status_t BMessageRunner::SetInterval(bigtime_t interval) {
  if (fInitError != B_OK) return fInitError;
  if (interval <= 0) return B_BAD_VALUE;
  _Service& svc = _Svc();
  std::lock_guard<std::mutex> guard(svc.mutex);
  _Entry& entry = svc.entries[fId];
  entry.interval = interval;
  // Restarts the wait: the time already elapsed in the old interval is discarded.
  entry.next = system_time() + interval;
  svc.changed.notify_all();
  return B_OK;
}

status_t BMessageRunner::SetCount(int32 count) {
  if (fInitError != B_OK) return fInitError;
  if (count < -1) return B_BAD_VALUE;
  _Service& svc = _Svc();
  std::lock_guard<std::mutex> guard(svc.mutex);
  _Entry& entry = svc.entries[fId];
  bool wasActive = entry.active;
  entry.count = count;
  entry.active = count != 0;
  // A stopped entry has an old `next`, which would make it fire immediately, so it gets a full
  // interval. A running one keeps its schedule and only its count changes.
  if (entry.active && !wasActive) entry.next = system_time() + entry.interval;
  svc.changed.notify_all();
  return B_OK;
}

status_t BMessageRunner::GetInfo(bigtime_t* interval, int32* count) const {
  if (fInitError != B_OK) return fInitError;
  _Service& svc = _Svc();
  std::lock_guard<std::mutex> guard(svc.mutex);
  auto it = svc.entries.find(fId);
  if (it == svc.entries.end()) return B_BAD_VALUE;
  if (interval != NULL) *interval = it->second.interval;
  // An entry stopped by a failed send may still hold a count such as 5 or -1; it is reported as 0
  // because no more sends will follow.
  if (count != NULL) *count = it->second.active ? it->second.count : 0;
  return B_OK;
}

namespace platform {
namespace testing {

// Returns a snapshot of the active entries in ascending id order, the order of the map.
std::vector<PendingRunner> PendingRunners() {
  std::vector<PendingRunner> result;
  _Service& svc = _Svc();
  std::lock_guard<std::mutex> guard(svc.mutex);
  for (auto& item : svc.entries) {
    const _Entry& entry = item.second;
    if (!entry.active) continue;
    result.push_back(PendingRunner{item.first, entry.target, entry.message.what, entry.interval,
                                   entry.count});
  }
  return result;
}

status_t FireRunner(int32 id) {
  _Service& svc = _Svc();
  std::lock_guard<std::mutex> guard(svc.mutex);
  auto it = svc.entries.find(id);
  if (it == svc.entries.end() || !it->second.active) return B_BAD_VALUE;
  // Uses up one of the remaining sends but leaves `next` alone, so the timed send still comes at
  // its own time if the entry remains active.
  svc.Send(it->second);
  svc.changed.notify_all();
  return B_OK;
}

}  // namespace testing
}  // namespace platform
