#include "narwen/util/ThreadObjectCache.h"

#include <sched.h>

#include <new>

namespace narwen {

void ThreadObjectCache::Lock() {
  // Held for a few instructions by the owner, rarely wanted by another thread at the same time.
  while (_locked.exchange(true, std::memory_order_acquire)) {
    while (_locked.load(std::memory_order_relaxed)) sched_yield();
  }
}

// Slots in use by living pools, one bit each. Pools are static objects made before main(), so
// this is constant-initialised.
static std::atomic<uint64> _usedSlots(0);

// Set once the calling thread's exit hook has run: no cache is made for it after that.
static thread_local bool _threadEnding = false;

namespace {

// Its destruction at thread exit hands the thread's caches back. Made on the thread's first
// cache, so threads that never use a pool register nothing.
struct ThreadCacheReaper {
  ~ThreadCacheReaper() { ThreadCacheHost::ReleaseCallingThreadCaches(); }
};

}  // namespace

ThreadCacheHost::ThreadCacheHost() : _slot(-1), _attachable(true), _firstCache(NULL) {
  uint64 used = _usedSlots.load();
  for (;;) {
    if (used == ~(uint64)0) return;
    int32 slot = 0;
    while (used & ((uint64)1 << slot)) slot++;
    if (_usedSlots.compare_exchange_weak(used, used | ((uint64)1 << slot))) {
      _slot = slot;
      return;
    }
  }
}

ThreadCacheHost::~ThreadCacheHost() {
  if (_slot >= 0) _usedSlots.fetch_and(~((uint64)1 << _slot));
}

ThreadObjectCache *ThreadCacheHost::AttachCallingThreadCache() {
  if (_slot < 0 || !_attachable || _threadEnding) return NULL;
  ThreadObjectCache *&c = CallingThreadCaches()[_slot];
  if (c == NULL) {
    static thread_local ThreadCacheReaper reaper;
    (void)&reaper;
    c = new (std::nothrow) ThreadObjectCache;
    if (c == NULL) return NULL;
  }
  c->Lock();
  if (c->_host == this) return c;
  if (c->_host != NULL) {  // cannot happen: a slot belongs to one living pool at a time
    c->Unlock();
    return NULL;
  }
  c->_host = this;
  c->_numItems = 0;
  c->_numClaimed = 0;
  c->_prevInHost = NULL;
  c->_nextInHost = _firstCache;
  if (_firstCache) _firstCache->_prevInHost = c;
  _firstCache = c;
  return c;
}

void ThreadCacheHost::DetachThreadCache(ThreadObjectCache *c) {
  if (c->_prevInHost) c->_prevInHost->_nextInHost = c->_nextInHost;
  if (c->_nextInHost) c->_nextInHost->_prevInHost = c->_prevInHost;
  if (_firstCache == c) _firstCache = c->_nextInHost;
  c->_prevInHost = c->_nextInHost = NULL;
  c->_host = NULL;
}

void ThreadCacheHost::ReleaseCallingThreadCaches() {
  _threadEnding = true;
  ThreadObjectCache **caches = CallingThreadCaches();
  for (int32 i = 0; i < kNumSlots; i++) {
    ThreadObjectCache *c = caches[i];
    if (c == NULL) continue;
    for (;;) {
      c->Lock();
      ThreadCacheHost *host = c->_host;
      if (host == NULL) {
        c->Unlock();
        break;
      }
      // The host cannot go away while we hold the cache's lock: it detaches every cache first.
      if (host->TakeBackThreadCache(c)) break;
      c->Unlock();
      sched_yield();
    }
    caches[i] = NULL;
    delete c;
  }
}

}  // namespace narwen
