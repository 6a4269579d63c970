// A small stack of spare objects that one thread keeps for one object pool, in front of the
// pool's shared cache: obtaining and recycling on a busy thread then touch only a lock that no
// other thread normally takes, and the pool's own lock is taken once per batch of objects.
//
// The owning thread reaches its caches through a thread-local table indexed by the pool's slot
// number. The pool lists the caches of every thread that uses it, so that counting, flushing and
// destroying the pool see the objects held by all threads. A cache's lock is taken after the
// pool's lock, never before it; the one path that needs them the other way round (a thread
// ending) only tries the pool's lock and backs off.
#ifndef NARWEN_UTIL_THREADOBJECTCACHE_H
#define NARWEN_UTIL_THREADOBJECTCACHE_H

#include <atomic>

#include "platform/support/SupportDefs.h"

namespace narwen {

class ThreadCacheHost;

class ThreadObjectCache {
 public:
  // Objects one thread keeps of one pool; a full cache hands half of them to the shared cache.
  enum { kCapacity = 32, kBatch = kCapacity / 2 };

  ThreadObjectCache()
      : _host(NULL), _numItems(0), _numClaimed(0), _prevInHost(NULL), _nextInHost(NULL), _locked(false) {}

  void Lock();
  void Unlock() { _locked.store(false, std::memory_order_release); }

  // The rest is guarded by the lock; the list links by the host pool's lock.
  ThreadCacheHost *_host;  // the pool served, NULL while detached
  uint32 _numItems;        // objects held, the most recently recycled one last
  uint32 _numClaimed;      // places of the pool's limit reserved for this cache (>= _numItems)
  void *_items[kCapacity];
  ThreadObjectCache *_prevInHost;
  ThreadObjectCache *_nextInHost;

 private:
  ThreadObjectCache(const ThreadObjectCache &);
  ThreadObjectCache &operator=(const ThreadObjectCache &);

  std::atomic<bool> _locked;
};

// The part of an object pool that manages the threads' caches. The pool's own lock guards the
// list of caches, the total of their claims and the shared cache.
class ThreadCacheHost {
 public:
  // The table of the calling thread's caches, one place per pool slot.
  enum { kNumSlots = 64 };

  // Takes a free slot; a pool made when all are taken works without thread caches.
  ThreadCacheHost();
  // Gives the slot back. The pool must have detached every cache before.
  virtual ~ThreadCacheHost();

  // Called when a thread ends, with the cache locked. Returns false (touching nothing) when the
  // pool's lock is busy; otherwise gives the cache's objects to the shared cache, detaches the
  // cache and unlocks it.
  virtual bool TakeBackThreadCache(ThreadObjectCache *c) = 0;

  // Run by the calling thread's exit hook: hands every cache of the thread back to its pool and
  // frees it. Pools used later on this thread work on their shared caches alone.
  static void ReleaseCallingThreadCaches();

 protected:
  // The calling thread's cache of this pool, locked, or NULL when it has none attached.
  ThreadObjectCache *LockCallingThreadCache() const {
    if (_slot < 0) return NULL;
    ThreadObjectCache *c = CallingThreadCaches()[_slot];
    if (c == NULL) return NULL;
    c->Lock();
    if (c->_host == this) return c;
    c->Unlock();
    return NULL;
  }

  // With the pool's lock held: the calling thread's cache, made and attached when needed, and
  // locked. NULL when the pool has no slot, is being destroyed, the thread is ending or no
  // memory is left (the pool then works on its shared cache alone).
  ThreadObjectCache *AttachCallingThreadCache();

  // With the pool's lock held and c locked: detaches c from this pool.
  void DetachThreadCache(ThreadObjectCache *c);

  ThreadObjectCache *GetFirstThreadCache() const { return _firstCache; }
  void StopAttaching() { _attachable = false; }

 private:
  ThreadCacheHost(const ThreadCacheHost &);
  ThreadCacheHost &operator=(const ThreadCacheHost &);

  static ThreadObjectCache **CallingThreadCaches() {
    // Zero-initialised and trivially destroyed, so reaching it costs no initialisation check;
    // the thread's exit hook empties it.
    static thread_local ThreadObjectCache *caches[kNumSlots];
    return caches;
  }

  int32 _slot;
  bool _attachable;
  ThreadObjectCache *_firstCache;
};

}  // namespace narwen

#endif
