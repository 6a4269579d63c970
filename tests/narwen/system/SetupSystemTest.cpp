/*
 * Checks the process-wide state that a CompleteSetupSystem object sets up and tears down, along
 * with time and IPv4 helpers. The lock tests compare the global lock before, inside and after
 * nested setup scopes; the pool test counts living objects across the flush. The single-thread
 * switch and the time zone would leak into later tests, so those cases run in a child process and
 * answer through its exit code.
 */
#include <gtest/gtest.h>

#include <stdlib.h>

#include <cstdlib>
#include <time.h>

#include <atomic>
#include <thread>

#include "narwen/system/Mutex.h"
#include "narwen/system/SetupSystem.h"
#include "narwen/util/ObjectPool.h"
#include "narwen/util/RefCount.h"
#include "platform/kernel/OS.h"

using namespace narwen;

namespace {

struct Spare : public RefCountable {
  Spare() { _live++; }
  virtual ~Spare() { _live--; }
  static int _live;
};
int Spare::_live = 0;

// Static, so it outlives the setup object in the test and can still be asked for its count after
// the flush.
ObjectPool<Spare> _sparePool;

// The unsigned subtraction wraps and the cast makes it signed: a = 5, b = 8 gives -3, not a huge
// number.
int64 Diff(uint64 a, uint64 b) { return (int64)(a - b); }

}  // namespace

TEST(SetupSystemTest, GlobalLockLivesWithTheFirstSetupObject) {
  EXPECT_EQ(NULL, GetGlobalNarwenLock());
  {
    CompleteSetupSystem css;
    Mutex *m = GetGlobalNarwenLock();
    ASSERT_NE(nullptr, m);
    EXPECT_EQ(m, GetGlobalNarwenLock());
    EXPECT_TRUE(m->IsEnabled());
    {
      CompleteSetupSystem second;
      EXPECT_EQ(m, GetGlobalNarwenLock());
    }
    EXPECT_EQ(m, GetGlobalNarwenLock());
    EXPECT_FALSE(_narwenSingleThreadOnly.load());
  }
  EXPECT_EQ(NULL, GetGlobalNarwenLock());
}

TEST(SetupSystemTest, DestructorFlushesEveryRegisteredPool) {
  const int before = Spare::_live;
  {
    CompleteSetupSystem css;
    Ref<Spare> a(_sparePool.ObtainObject()), b(_sparePool.ObtainObject());
    // Drops the last reference, which puts the object back in the pool's cache instead of deleting
    // it.
    a.Reset();
    b.Reset();
    EXPECT_EQ(2u, _sparePool.GetNumCachedObjects());
  }
  EXPECT_EQ(0u, _sparePool.GetNumCachedObjects());
  EXPECT_EQ(before, Spare::_live);
}

TEST(SetupSystemTest, MutexIsRecursiveAndExcludesOtherThreads) {
  CompleteSetupSystem css;
  Mutex m;
  ASSERT_EQ(0, m.Lock());
  ASSERT_EQ(0, m.Lock());
  std::atomic<bool> gotIt(false);
  std::thread t([&]() {
    m.Lock();
    gotIt = true;
    m.Unlock();
  });
  m.Unlock();
  // Gives the other thread 20 ms to reach its Lock(); a late start cannot make the check below
  // fail.
  snooze(20000);
  EXPECT_FALSE(gotIt.load());  // still held once
  m.Unlock();
  t.join();
  EXPECT_TRUE(gotIt.load());

  m.Cleanup();
  EXPECT_EQ(0, m.Lock());
  EXPECT_EQ(0, m.Unlock());
}

// Exit code 1 means the lock is missing or still enabled, 2 that locking failed here, 3 that it
// failed in the second thread. The first thread never unlocks, so a working mutex would hang at
// the join.
TEST(SetupSystemTest, SingleThreadSwitchDisablesLocking) {
  // The switch is never reset, so this runs in a child process.
  EXPECT_EXIT(
      {
        CompleteSetupSystem css(true);
        Mutex *m = GetGlobalNarwenLock();
        if (m == NULL || m->IsEnabled()) exit(1);
        if (m->Lock() != 0) exit(2);
        // Another thread "takes" the held lock at once.
        std::atomic<int> result(-1);
        std::thread t([m, &result]() { result = (m->Lock() == 0 && m->Unlock() == 0) ? 0 : 3; });
        t.join();
        exit(result.load());
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_EXIT(
      {
        CompleteSetupSystem css(true);
        Mutex later;
        CompleteSetupSystem second(false);  // does not change the switch or the lock
        exit((!later.IsEnabled() && _narwenSingleThreadOnly.load() &&
              !GetGlobalNarwenLock()->IsEnabled())
                 ? 0
                 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(SetupSystemTest, CurrentTimeTypes) {
  const uint64 utc = GetCurrentTime64(TIME_TYPE_UTC);
  const uint64 other = GetCurrentTime64(2);
  const uint64 local = GetCurrentTime64(TIME_TYPE_LOCAL);
  const uint64 clock = (uint64)real_time_clock_usecs();
  EXPECT_LT(std::llabs(Diff(clock, utc)), 5000000LL);
  EXPECT_LT(std::llabs(Diff(other, utc)), 5000000LL);
  time_t now = time(NULL);
  struct tm lt;
  ASSERT_NE(nullptr, localtime_r(&now, &lt));
  // tm_gmtoff is in seconds, the times in microseconds: one hour east means 3600 * 1000000.
  EXPECT_LT(std::llabs(Diff(local, utc) - (int64)lt.tm_gmtoff * 1000000LL), 5000000LL);
}

TEST(SetupSystemTest, LocalTimeIncludesDaylightSaving) {
  // A zone on summer time all year: one hour ahead of its standard offset of 0.
  EXPECT_EXIT(
      {
        setenv("TZ", "UTC0DST-1,0/0,J365/25", 1);
        tzset();
        const int64 d = (int64)(GetCurrentTime64(TIME_TYPE_LOCAL) - GetCurrentTime64(TIME_TYPE_UTC));
        exit(std::llabs(d - 3600LL * 1000000LL) < 5000000LL ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(SetupSystemTest, InetNtoA) {
  struct {
    uint32 addr;
    const char *text;
  } cases[] = {{0xC0A80102, "192.168.1.2"}, {0, "0.0.0.0"}, {0xFFFFFFFF, "255.255.255.255"}};
  for (const auto &c : cases) {
    char buf[16];
    Inet_NtoA(c.addr, buf);
    EXPECT_STREQ(c.text, buf);
  }
}

TEST(SetupSystemTest, InetAtoN) {
  // Parts fill the address from the top byte down; missing or empty ones count as 0 and a fifth is
  // dropped. Each keeps its low 8 bits: 300 is 0x12C and leaves 0x2C, -1 leaves 0xFF.
  struct {
    const char *text;
    uint32 addr;
  } cases[] = {
      {"192.168.1.2", 0xC0A80102}, {"10.1", 0x0A010000},      {"", 0},
      {"1.2.3.4.5", 0x01020304},   {"300.1.1.1", 0x2C010101}, {"1..2", 0x01000200},
      {"-1.0.0.0", 0xFF000000},
  };
  for (const auto &c : cases) EXPECT_EQ(c.addr, Inet_AtoN(c.text)) << c.text;
}

TEST(SetupSystemTest, LocalHostOverride) {
  EXPECT_EQ(0u, GetLocalHostIPOverride());
  SetLocalHostIPOverride(0x0A000001);
  EXPECT_EQ(0x0A000001u, GetLocalHostIPOverride());
  // The override is process-wide, so later tests depend on its being put back to 0.
  SetLocalHostIPOverride(0);
  EXPECT_EQ(0u, GetLocalHostIPOverride());
}
