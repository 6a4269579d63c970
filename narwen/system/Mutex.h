// The lock wrapper of the global lock, the object pools and the messaging runtime's threads.
// A Mutex made after a single-threaded setup is disabled: locking then does nothing.
#ifndef NARWEN_SYSTEM_MUTEX_H
#define NARWEN_SYSTEM_MUTEX_H

#include <atomic>

#include "platform/support/Locker.h"
#include "platform/support/SupportDefs.h"

namespace narwen {

// The single-thread switch, fixed by the first ThreadSetupSystem; never reset.
extern std::atomic<bool> _narwenSingleThreadOnly;

class Mutex {
 public:
  Mutex() : _isEnabled(!_narwenSingleThreadOnly.load()) {}
  ~Mutex() { Cleanup(); }

  // 0 when disabled or when the lock was taken; -1 when taking it failed. Recursive.
  status_t Lock() const {
    if (!_isEnabled.load()) return 0;
    return _locker.Lock() ? 0 : -1;
  }
  // Like Lock, but -1 at once when another thread holds the lock.
  status_t TryLock() const {
    if (!_isEnabled.load()) return 0;
    return (_locker.LockWithTimeout(0) == B_OK) ? 0 : -1;
  }
  // Releases one level of the lock; nothing when disabled.
  status_t Unlock() const {
    if (_isEnabled.load()) _locker.Unlock();
    return 0;
  }
  // Disables the Mutex: later Lock and Unlock calls do nothing. A held lock stays held.
  void Cleanup() { _isEnabled.store(false); }

  bool IsEnabled() const { return _isEnabled.load(); }

 private:
  Mutex(const Mutex &);
  Mutex &operator=(const Mutex &);

  std::atomic<bool> _isEnabled;
  mutable BLocker _locker;
};

// Holds a Mutex for a scope, following the guarded-section pattern: a NULL Mutex or a failed
// Lock means the section runs unlocked and nothing is unlocked at the end.
class MutexGuard {
 public:
  explicit MutexGuard(const Mutex *m) : _mutex(m), _locked(false) {
    _locked = (_mutex != NULL && _mutex->Lock() == 0);
  }
  ~MutexGuard() {
    if (_locked) _mutex->Unlock();
  }
  bool IsLocked() const { return _locked; }

 private:
  MutexGuard(const MutexGuard &);
  MutexGuard &operator=(const MutexGuard &);

  const Mutex *_mutex;
  bool _locked;
};

}  // namespace narwen

#endif
