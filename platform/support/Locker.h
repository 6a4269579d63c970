// BLocker: a recursive lock. The holder may lock again and unlocks once per lock.
#ifndef PLATFORM_SUPPORT_LOCKER_H
#define PLATFORM_SUPPORT_LOCKER_H

#include <condition_variable>
#include <mutex>

#include "platform/support/SupportDefs.h"

class BLocker {
 public:
  BLocker();
  explicit BLocker(const char* name);
  BLocker(const char* name, bool benaphoreStyle);
  virtual ~BLocker();

  BLocker(const BLocker&) = delete;
  BLocker& operator=(const BLocker&) = delete;

  // Waits as long as it takes. Returns true once the caller holds the lock.
  bool Lock();
  // B_OK once held, B_TIMED_OUT when another thread still holds it after `timeout` µs.
  // A timeout of 0 only tries; B_INFINITE_TIMEOUT waits like Lock().
  status_t LockWithTimeout(bigtime_t timeout);
  // Releases one level. A thread that does not hold the lock changes nothing.
  void Unlock();

  // True when the calling thread holds the lock.
  bool IsLocked() const;
  // The holder's thread id, or B_ERROR when nobody holds it.
  thread_id LockingThread() const;
  // How many times the holder has locked it (0 when free).
  int32 CountLocks() const;
  // Threads holding or waiting for the lock.
  int32 CountLockRequests() const;
  const char* Name() const { return fName; }

 private:
  const char* fName;
  mutable std::mutex fMutex;
  std::condition_variable fReleased;
  thread_id fOwner;
  int32 fCount;
  int32 fWaiting;
};

#endif
