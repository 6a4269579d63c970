// Thread identities shared by the lock and the kernel's thread calls. Every thread that asks
// gets a stable id; threads made by spawn_thread adopt the id spawn_thread handed out before
// they run, so find_thread(NULL) inside them equals what their creator stored.
#ifndef PLATFORM_SUPPORT_CURRENTTHREAD_H
#define PLATFORM_SUPPORT_CURRENTTHREAD_H

#include "platform/support/SupportDefs.h"

namespace platform {

// The calling thread's id; assigned on first use for threads not made by spawn_thread.
thread_id CurrentThreadId();

// A fresh id that no thread has had yet (always >= 1).
thread_id NewThreadId();

// Makes `id` the calling thread's id. Called once by the start routine of a spawned thread,
// before anything else runs on it.
void AdoptThreadId(thread_id id);

}  // namespace platform

#endif
