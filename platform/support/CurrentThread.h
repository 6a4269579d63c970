// Thread identities shared by the lock and the kernel's thread calls. Every thread that asks
// gets a stable id; threads made by spawn_thread adopt the id spawn_thread handed out before
// they run, so find_thread(NULL) inside them equals what their creator stored.
#ifndef PLATFORM_SUPPORT_CURRENTTHREAD_H
#define PLATFORM_SUPPORT_CURRENTTHREAD_H

#include "platform/support/SupportDefs.h"

namespace platform {

namespace internal {
// The calling thread's id, -1 until assigned. Constant-initialised, so reading it is cheap.
extern thread_local thread_id currentThreadId;
// Gives the calling thread a fresh id and returns it.
thread_id AssignCurrentThreadId();
}  // namespace internal

// The calling thread's id; assigned on first use for threads not made by spawn_thread. Every
// lock and unlock asks for it, so the common case is inline.
inline thread_id CurrentThreadId() {
  const thread_id id = internal::currentThreadId;
  return id >= 0 ? id : internal::AssignCurrentThreadId();
}

// A fresh id that no thread has had yet (always >= 1).
thread_id NewThreadId();

// Makes `id` the calling thread's id. Called once by the start routine of a spawned thread,
// before anything else runs on it.
void AdoptThreadId(thread_id id);

}  // namespace platform

#endif
