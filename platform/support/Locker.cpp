/*
 * Makes a recursive lock out of a mutex, a condition variable and an owner record. fMutex is held
 * just long enough to read or change fOwner, fCount and fWaiting; holding the BLocker itself means
 * that fOwner is the thread's id. Waiters sleep on fReleased until the last Unlock sets fOwner
 * back to -1.
 */
#include "platform/support/Locker.h"

#include <chrono>

#include "platform/support/CurrentThread.h"

BLocker::BLocker() : BLocker("some BLocker") {}

// The name is not copied, so the string must outlive the locker.
BLocker::BLocker(const char* name) : fName(name ? name : ""), fOwner(-1), fCount(0), fWaiting(0) {}

BLocker::BLocker(const char* name, bool) : BLocker(name) {}

BLocker::~BLocker() {}

bool BLocker::Lock() { return LockWithTimeout(B_INFINITE_TIMEOUT) == B_OK; }

status_t BLocker::LockWithTimeout(bigtime_t timeout) {
  const thread_id me = platform::CurrentThreadId();
  std::unique_lock<std::mutex> guard(fMutex);
  // Tested before any waiting, since a holder that waited for itself would never wake.
  if (fOwner == me) {
    ++fCount;
    return B_OK;
  }
  if (fOwner >= 0) {
    if (timeout <= 0) return B_TIMED_OUT;
    ++fWaiting;
    // Anything beyond a year is as good as forever, and keeps the deadline from overflowing.
    if (timeout >= (bigtime_t)365 * 24 * 3600 * 1000000) {
      // The wait gives up fMutex while asleep and tests the owner again on waking, because another
      // thread may have taken the lock first.
      fReleased.wait(guard, [this] { return fOwner < 0; });
    } else {
      auto deadline = std::chrono::steady_clock::now() + std::chrono::microseconds(timeout);
      if (!fReleased.wait_until(guard, deadline, [this] { return fOwner < 0; })) {
        --fWaiting;
        return B_TIMED_OUT;
      }
    }
    --fWaiting;
  }
  fOwner = me;
  fCount = 1;
  return B_OK;
}

void BLocker::Unlock() {
  const thread_id me = platform::CurrentThreadId();
  std::lock_guard<std::mutex> guard(fMutex);
  if (fOwner != me || fCount <= 0) return;
  if (--fCount == 0) {
    fOwner = -1;
    // Waking the condition costs a system call; skip it when nobody waits.
    if (fWaiting > 0) fReleased.notify_one();
  }
}

bool BLocker::IsLocked() const {
  std::lock_guard<std::mutex> guard(fMutex);
  return fOwner >= 0 && fOwner == platform::CurrentThreadId();
}

thread_id BLocker::LockingThread() const {
  std::lock_guard<std::mutex> guard(fMutex);
  return fOwner >= 0 ? fOwner : B_ERROR;
}

int32 BLocker::CountLocks() const {
  std::lock_guard<std::mutex> guard(fMutex);
  return fCount;
}

int32 BLocker::CountLockRequests() const {
  std::lock_guard<std::mutex> guard(fMutex);
  return fWaiting + (fOwner >= 0 ? 1 : 0);
}
