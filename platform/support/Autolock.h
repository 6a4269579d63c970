// BAutolock: holds a BLocker (or anything with Lock/Unlock, such as a looper) for a scope.
#ifndef PLATFORM_SUPPORT_AUTOLOCK_H
#define PLATFORM_SUPPORT_AUTOLOCK_H

#include "platform/support/Locker.h"

class BAutolock {
 public:
  explicit BAutolock(BLocker* locker) : fLocker(locker), fLooper(nullptr), fOk(false) {
    fOk = fLocker != nullptr && fLocker->Lock();
  }
  explicit BAutolock(BLocker& locker) : BAutolock(&locker) {}
  // Anything else with bool Lock() and Unlock(), such as a looper: its own Lock() is used,
  // which fails for a looper that is gone, and then nothing is unlocked.
  template <typename L, typename = decltype(static_cast<L*>(nullptr)->Lock())>
  explicit BAutolock(L* lockable) : fLocker(nullptr), fLooper(nullptr), fOk(false) {
    if (lockable != nullptr && lockable->Lock()) {
      fOk = true;
      fLooper = lockable;
      fUnlock = [](void* p) { static_cast<L*>(p)->Unlock(); };
    }
  }
  ~BAutolock() {
    if (!fOk) return;
    if (fLocker != nullptr) fLocker->Unlock();
    else if (fLooper != nullptr) fUnlock(fLooper);
  }

  BAutolock(const BAutolock&) = delete;
  BAutolock& operator=(const BAutolock&) = delete;

  bool IsLocked() const { return fOk; }

 private:
  BLocker* fLocker;
  void* fLooper;
  void (*fUnlock)(void*) = nullptr;
  bool fOk;
};

#endif
