/*
 * Maps the address that a signal message carries to the live BThread behind it, under one mutex,
 * so that a handler can check a sender without dereferencing the pointer it received.
 */
#include "narwen/threads/BThread.h"

#include <mutex>
#include <unordered_map>

namespace narwen {

// Every BThread registers itself for its whole life; the table outlives them all.
static std::mutex &_RegistryLock() {
  // Allocated once and never deleted, so that no static destructor can take the mutex away while a
  // BThread that dies late still has to unregister.
  static std::mutex *m = new std::mutex;
  return *m;
}

static std::unordered_map<const void *, Thread *> &_Registry() {
  static std::unordered_map<const void *, Thread *> *r = new std::unordered_map<const void *, Thread *>;
  return *r;
}

void RegisterSignallingThread(const void *source, Thread *thread) {
  std::lock_guard<std::mutex> g(_RegistryLock());
  _Registry()[source] = thread;
}

void UnregisterSignallingThread(const void *source) {
  std::lock_guard<std::mutex> g(_RegistryLock());
  _Registry().erase(source);
}

Thread *GetSignallingThread(const BMessage *msg) {
  if (msg == NULL || msg->what != LINK_THREAD_SIGNAL) return NULL;
  void *source = NULL;
  if (msg->FindPointer("source", &source) != B_OK || source == NULL) return NULL;
  std::lock_guard<std::mutex> g(_RegistryLock());
  std::unordered_map<const void *, Thread *>::const_iterator it = _Registry().find(source);
  return (it == _Registry().end()) ? NULL : it->second;
}

}  // namespace narwen
