// The setup objects that every program creates before using the library, the process-wide
// lock they publish, the wall clock, dotted-quad address conversions and the local-host
// address override.
#ifndef NARWEN_SYSTEM_SETUPSYSTEM_H
#define NARWEN_SYSTEM_SETUPSYSTEM_H

#include "narwen/system/Mutex.h"
#include "platform/support/SupportDefs.h"

namespace narwen {

class SetupSystem {
 public:
  SetupSystem() {}
  virtual ~SetupSystem() {}

 private:
  SetupSystem(const SetupSystem &);
  SetupSystem &operator=(const SetupSystem &);
};

// The first live one makes the process ignore SIGPIPE (for good).
class NetworkSetupSystem : public SetupSystem {
 public:
  NetworkSetupSystem();
  virtual ~NetworkSetupSystem();
};

// The first live one fixes the single-thread switch and publishes its Mutex as the global lock.
class ThreadSetupSystem : public SetupSystem {
 public:
  explicit ThreadSetupSystem(bool singleThreadOnly = false);
  virtual ~ThreadSetupSystem();

 private:
  Mutex _lock;
};

class MathSetupSystem : public SetupSystem {
 public:
  MathSetupSystem() {}
  virtual ~MathSetupSystem() {}
};

// The object a program creates first in main(), with singleThreadOnly false. Its destructor
// empties every object pool while the global lock still exists, then withdraws the lock.
class CompleteSetupSystem : public SetupSystem {
 public:
  explicit CompleteSetupSystem(bool singleThreadOnly = false);
  virtual ~CompleteSetupSystem();

 private:
  NetworkSetupSystem _network;
  ThreadSetupSystem _threads;
  MathSetupSystem _math;
};

// The published global lock, or NULL while no ThreadSetupSystem lives.
Mutex *GetGlobalNarwenLock();

enum { TIME_TYPE_UTC = 0, TIME_TYPE_LOCAL, NUM_TIME_TYPES };

// Microseconds since 1970-01-01 00:00 UTC; TIME_TYPE_LOCAL adds the local zone's current
// offset (daylight saving included).
uint64 GetCurrentTime64(uint32 timeType = TIME_TYPE_UTC);

// Writes the dotted text of an IPv4 address (first part in the most significant byte) into
// buf, which must hold at least 16 bytes.
void Inet_NtoA(uint32 addr, char *buf);
// Parses dotted text leniently; never fails.
uint32 Inet_AtoN(const char *buf);

void SetLocalHostIPOverride(uint32 ip);
uint32 GetLocalHostIPOverride();

}  // namespace narwen

#endif
