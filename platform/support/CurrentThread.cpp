/*
 * Hands out thread ids from one atomic counter starting at 1, and keeps each thread's own in
 * thread-local storage.
 */
#include "platform/support/CurrentThread.h"

#include <atomic>

namespace {
std::atomic<thread_id> _nextThreadId{1};
}  // namespace

namespace platform {

namespace internal {
thread_local thread_id currentThreadId = -1;

thread_id AssignCurrentThreadId() {
  currentThreadId = NewThreadId();
  return currentThreadId;
}
}  // namespace internal

thread_id NewThreadId() {
  // Relaxed order suffices: only uniqueness matters.
  return _nextThreadId.fetch_add(1, std::memory_order_relaxed);
}

void AdoptThreadId(thread_id id) { internal::currentThreadId = id; }

}  // namespace platform
