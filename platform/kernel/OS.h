// Threads, clocks and atomics of the kernel kit, on pthreads and the C++ clocks.
#ifndef PLATFORM_KERNEL_OS_H
#define PLATFORM_KERNEL_OS_H

#include "platform/support/SupportDefs.h"

#define B_OS_NAME_LENGTH 32

// Priorities are hints: every thread runs at the host's normal priority.
enum : int32 {
  B_IDLE_PRIORITY = 0,
  B_LOWEST_ACTIVE_PRIORITY = 1,
  B_LOW_PRIORITY = 5,
  B_NORMAL_PRIORITY = 10,
  B_DISPLAY_PRIORITY = 15,
  B_URGENT_DISPLAY_PRIORITY = 20,
  B_REAL_TIME_DISPLAY_PRIORITY = 100,
  B_URGENT_PRIORITY = 110,
  B_REAL_TIME_PRIORITY = 120,
};

typedef int32 (*thread_func)(void* data);
typedef int32 team_id;

enum thread_state {
  B_THREAD_RUNNING = 1,
  B_THREAD_READY,
  B_THREAD_RECEIVING,
  B_THREAD_ASLEEP,
  B_THREAD_SUSPENDED,
  B_THREAD_WAITING,
};

struct thread_info {
  thread_id thread;
  team_id team;
  char name[B_OS_NAME_LENGTH];
  thread_state state;
  int32 priority;
};

// Creates a thread that waits, suspended, until resume_thread. The id (>= 1) is valid at once;
// the function sees the same id from find_thread(NULL). Negative on failure.
thread_id spawn_thread(thread_func func, const char* name, int32 priority, void* data);
// Starts a thread made by spawn_thread. B_BAD_THREAD_ID for an unknown, killed or started one.
status_t resume_thread(thread_id id);
// Waits until the thread's function has returned and gives its result in `*exitValue` (may be
// NULL). A suspended thread is resumed first. A thread killed before it ran gives
// B_INTERRUPTED in `*exitValue`. Waiting on oneself gives B_BAD_VALUE; an unknown id, or one
// already waited for, B_BAD_THREAD_ID.
status_t wait_for_thread(thread_id id, status_t* exitValue);
// Ends a thread that was never resumed, without running its function. A running thread is
// never stopped from outside: B_NOT_ALLOWED.
status_t kill_thread(thread_id id);
// NULL: the caller's own id (stable for every thread, spawned or not). A name: the id of a
// spawned, not yet waited-for thread of that name, or B_NAME_NOT_FOUND.
thread_id find_thread(const char* name);
status_t rename_thread(thread_id id, const char* name);
status_t get_thread_info(thread_id id, thread_info* info);
status_t set_thread_priority(thread_id id, int32 priority);

status_t snooze(bigtime_t microseconds);
// Monotonic µs since an arbitrary start; never goes back.
bigtime_t system_time();
// µs since 1970-01-01 00:00 UTC.
bigtime_t real_time_clock_usecs();
// Seconds since 1970-01-01 00:00 UTC.
uint32 real_time_clock();

// Atomic read-modify-write; each returns the value before the operation. Defined here so that
// reference counting on hot paths compiles to one instruction.
inline int32 atomic_add(int32* value, int32 addValue) {
  return __atomic_fetch_add(value, addValue, __ATOMIC_SEQ_CST);
}
inline int64 atomic_add64(int64* value, int64 addValue) {
  return __atomic_fetch_add(value, addValue, __ATOMIC_SEQ_CST);
}
inline int32 atomic_get(int32* value) { return __atomic_load_n(value, __ATOMIC_SEQ_CST); }
inline int64 atomic_get64(int64* value) { return __atomic_load_n(value, __ATOMIC_SEQ_CST); }
inline int32 atomic_set(int32* value, int32 newValue) {
  return __atomic_exchange_n(value, newValue, __ATOMIC_SEQ_CST);
}
inline int32 atomic_or(int32* value, int32 orValue) {
  return __atomic_fetch_or(value, orValue, __ATOMIC_SEQ_CST);
}
inline int32 atomic_and(int32* value, int32 andValue) {
  return __atomic_fetch_and(value, andValue, __ATOMIC_SEQ_CST);
}

// Writes the message to stderr and aborts the process.
[[noreturn]] void debugger(const char* message);

#endif
