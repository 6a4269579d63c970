/*
 * Holds the process-wide state that the setup objects switch on and off: the published global
 * lock, the single-thread switch and the counts of live network and thread setups. The first live
 * ThreadSetupSystem publishes its own Mutex, which GetGlobalNarwenLock hands out until that object
 * or the last thread setup ends. The counts are plain integers, so two threads must not create or
 * destroy setups at once.
 */
#include "narwen/system/SetupSystem.h"

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include <atomic>

#include "narwen/util/AbstractObjectManager.h"
#include "platform/kernel/OS.h"

namespace narwen {

std::atomic<bool> _narwenSingleThreadOnly(false);

static std::atomic<Mutex *> _narwenLock(NULL);
static uint32 _threadSetupCount = 0;
static uint32 _networkSetupCount = 0;
static std::atomic<uint32> _customLocalhostIP(0);

Mutex *GetGlobalNarwenLock() { return _narwenLock.load(); }

NetworkSetupSystem::NetworkSetupSystem() {
  if (++_networkSetupCount == 1) (void)signal(SIGPIPE, SIG_IGN);
}

NetworkSetupSystem::~NetworkSetupSystem() { --_networkSetupCount; }

ThreadSetupSystem::ThreadSetupSystem(bool singleThreadOnly) {
  if (++_threadSetupCount == 1) {
    _narwenSingleThreadOnly.store(singleThreadOnly);
    // _lock read the switch before it was stored above, so it has to be disabled by hand.
    if (singleThreadOnly) _lock.Cleanup();
    _narwenLock.store(&_lock);
  }
}

ThreadSetupSystem::~ThreadSetupSystem() {
  // The published lock must never outlive its owner, even if setups end out of order.
  if (--_threadSetupCount == 0 || _narwenLock.load() == &_lock) _narwenLock.store(NULL);
  _lock.Cleanup();
}

CompleteSetupSystem::CompleteSetupSystem(bool singleThreadOnly) : _threads(singleThreadOnly) {}

CompleteSetupSystem::~CompleteSetupSystem() {
  // Empty every pool while the global lock still exists; the members go after this.
  AbstractObjectRecycler::GlobalFlushAllCachedObjects();
}

uint64 GetCurrentTime64(uint32 timeType) {
  uint64 ret = (uint64)real_time_clock_usecs();
  if (timeType == TIME_TYPE_LOCAL) {
    // The zone's offset at this moment, daylight saving included.
    time_t now = time(NULL);
    struct tm local;
    // West of Greenwich tm_gmtoff is negative, and unsigned wrap-around turns the addition into a
    // subtraction: -3600 takes 3600000000 microseconds off.
    if (localtime_r(&now, &local) != NULL) ret += (uint64)((int64)local.tm_gmtoff * 1000000LL);
  }
  return ret;
}

void Inet_NtoA(uint32 addr, char *buf) {
  // Masking limits each part to 255, so the longest text is 15 characters plus the terminator.
  snprintf(buf, 16, "%li.%li.%li.%li", (long)((addr >> 24) & 0xFF), (long)((addr >> 16) & 0xFF),
           (long)((addr >> 8) & 0xFF), (long)(addr & 0xFF));
}

// Missing parts stay 0 and a part keeps only its low 8 bits: "1.2" gives 0x01020000, and a part of
// 300 counts as 44.
uint32 Inet_AtoN(const char *buf) {
  uint32 ret = 0;
  int shift = 24;
  bool expectNumber = true;
  if (buf == NULL) return 0;
  while (*buf) {
    if (expectNumber) {
      long v = strtol(buf, NULL, 10);
      ret |= ((uint32)v & 0xFF) << shift;
      shift -= 8;
    }
    expectNumber = (*buf == '.');
    buf++;
    if (shift < 0) break;
  }
  return ret;
}

void SetLocalHostIPOverride(uint32 ip) { _customLocalhostIP.store(ip); }
uint32 GetLocalHostIPOverride() { return _customLocalhostIP.load(); }

}  // namespace narwen
