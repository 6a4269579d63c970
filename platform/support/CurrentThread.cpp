#include "platform/support/CurrentThread.h"

#include <atomic>

namespace {
std::atomic<thread_id> _nextThreadId{1};
thread_local thread_id _currentThreadId = -1;
}  // namespace

namespace platform {

thread_id NewThreadId() {
  return _nextThreadId.fetch_add(1, std::memory_order_relaxed);
}

thread_id CurrentThreadId() {
  if (_currentThreadId < 0) _currentThreadId = NewThreadId();
  return _currentThreadId;
}

void AdoptThreadId(thread_id id) { _currentThreadId = id; }

}  // namespace platform
