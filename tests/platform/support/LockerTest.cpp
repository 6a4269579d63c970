/*
 * Checks BLocker's recursive locking, ownership by thread, timeouts and mutual exclusion, and then
 * BAutolock on top of it. Short-lived threads play the other party, and they are joined before
 * their results are read, so those plain variables need no lock. A fake object with Lock and
 * Unlock shows that BAutolock also works with types other than BLocker.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/support/Autolock.h"
#include "platform/support/CurrentThread.h"
#include "platform/support/Locker.h"

TEST(Locker, RecursiveLockNeedsOneUnlockPerLock) {
  BLocker locker("test");
  EXPECT_FALSE(locker.IsLocked());
  EXPECT_EQ(B_ERROR, locker.LockingThread());
  ASSERT_TRUE(locker.Lock());
  ASSERT_TRUE(locker.Lock());
  // A zero timeout still succeeds, because this thread already holds the lock; this is the third
  // lock to undo.
  EXPECT_EQ(B_OK, locker.LockWithTimeout(0));
  EXPECT_EQ(3, locker.CountLocks());
  EXPECT_TRUE(locker.IsLocked());
  EXPECT_EQ(platform::CurrentThreadId(), locker.LockingThread());

  locker.Unlock();
  locker.Unlock();
  // Still held once: another thread must not get it.
  status_t other = B_OK;
  std::thread([&] { other = locker.LockWithTimeout(0); }).join();
  EXPECT_EQ(B_TIMED_OUT, other);

  locker.Unlock();
  EXPECT_EQ(0, locker.CountLocks());
  std::thread([&] {
    other = locker.LockWithTimeout(0);
    // The lock belongs to the thread that took it, so it must be released here and not by the main
    // thread.
    if (other == B_OK) locker.Unlock();
  }).join();
  EXPECT_EQ(B_OK, other);
}

TEST(Locker, UnlockByAThreadThatDoesNotHoldItChangesNothing) {
  BLocker locker;
  ASSERT_TRUE(locker.Lock());
  // The call comes from a thread that is not the holder, so the count must stay at 1.
  std::thread([&] { locker.Unlock(); }).join();
  EXPECT_EQ(1, locker.CountLocks());
  EXPECT_TRUE(locker.IsLocked());
  locker.Unlock();
}

TEST(Locker, TimeoutExpiresWhileHeldAndSucceedsOnceReleased) {
  BLocker locker;
  // Carries the handshake: the holder sets 1 once it has the lock, and the main thread sets 2 to
  // let it go.
  std::atomic<int> stage{0};
  std::thread holder([&] {
    locker.Lock();
    stage = 1;
    while (stage.load() != 2) std::this_thread::yield();
    locker.Unlock();
  });
  while (stage.load() != 1) std::this_thread::yield();
  EXPECT_FALSE(locker.IsLocked());  // held, but not by this thread
  EXPECT_EQ(B_TIMED_OUT, locker.LockWithTimeout(0));
  // Timeouts are in microseconds, so this waits 2 ms, and the last attempt below may wait 10
  // seconds.
  EXPECT_EQ(B_TIMED_OUT, locker.LockWithTimeout(2000));
  stage = 2;
  // Released soon: a generous wait gets it.
  EXPECT_EQ(B_OK, locker.LockWithTimeout(10 * 1000000));
  holder.join();
  locker.Unlock();
}

TEST(Locker, ExcludesOtherThreads) {
  BLocker locker;
  // A plain int on purpose: without exclusion, increments from the three threads could be lost and
  // the sum would miss 3 * 20000 = 60000.
  int counter = 0;
  auto work = [&] {
    for (int i = 0; i < 20000; i++) {
      BAutolock lock(locker);
      ASSERT_TRUE(lock.IsLocked());
      counter++;
    }
  };
  std::thread a(work), b(work), c(work);
  a.join();
  b.join();
  c.join();
  EXPECT_EQ(60000, counter);
  EXPECT_EQ(0, locker.CountLocks());
}

namespace {
struct FakeLooper {
  bool alive;
  // Goes back to 0 when calls are balanced; an Unlock after a failed Lock would leave it at -1.
  int locks = 0;
  bool Lock() {
    if (alive) locks++;
    return alive;
  }
  void Unlock() { locks--; }
};
}  // namespace

TEST(Autolock, UsesTheObjectsOwnLockAndSkipsTheUnlockWhenItFailed) {
  FakeLooper live{true};
  {
    BAutolock lock(&live);
    EXPECT_TRUE(lock.IsLocked());
    EXPECT_EQ(1, live.locks);
  }
  EXPECT_EQ(0, live.locks);
  FakeLooper gone{false};
  {
    BAutolock lock(&gone);
    EXPECT_FALSE(lock.IsLocked());
  }
  EXPECT_EQ(0, gone.locks);
  // A null locker is accepted and simply counts as not locked.
  BAutolock none(static_cast<BLocker*>(nullptr));
  EXPECT_FALSE(none.IsLocked());
}
