// A process-wide cache of spare objects of one class. Objects obtained here remember their
// pool; when their last Ref goes they come back, are reset by the recycle callback and are
// handed out again, the most recently returned first. Each thread keeps a few of them in a
// cache of its own (ThreadObjectCache), so busy threads rarely take the pool's lock; the limit
// counts the objects of every thread together with the shared ones.
#ifndef NARWEN_UTIL_OBJECTPOOL_H
#define NARWEN_UTIL_OBJECTPOOL_H

#include <atomic>
#include <new>

#include "narwen/system/FailureReports.h"
#include "narwen/system/Mutex.h"
#include "narwen/util/AbstractObjectManager.h"
#include "narwen/util/Queue.h"
#include "narwen/util/RefCount.h"
#include "narwen/util/ThreadObjectCache.h"

namespace narwen {

// T derives (non-virtually) from RefCountable, has a default constructor and a virtual
// destructor. Every pool is meant to be a static object, so its lock is made before main().
template <class T>
class ObjectPool : public AbstractObjectManager, public ThreadCacheHost {
 public:
  typedef void (*ObjectCallback)(T *obj, void *cookie);

  explicit ObjectPool(uint32 maxPoolSize = 100, ObjectCallback recycleCallback = NULL,
                      void *recycleCookie = NULL, ObjectCallback newObjectCallback = NULL,
                      void *newObjectCookie = NULL)
      : _newObjectCallback(newObjectCallback),
        _newObjectCookie(newObjectCookie),
        _recycleCallback(recycleCallback),
        _recycleCookie(recycleCookie),
        _cache(3),
        _maxPoolSize(maxPoolSize),
        _numClaimed(0),
        _numSharedHint(0) {}

  virtual ~ObjectPool() {
    if (_mutex.Lock() == 0) {
      StopAttaching();
      (void)DeleteCachedObjects(true);
      _mutex.Unlock();
    } else {
      StopAttaching();
      // No thread may keep a cache of a pool that is gone; their objects stay undeleted.
      while (ThreadObjectCache *c = GetFirstThreadCache()) {
        c->Lock();
        DetachThreadCache(c);
        c->Unlock();
      }
    }
  }

  // A spare object or a new one, with its manager set to this pool and count 0; NULL (after
  // the out-of-memory report) when none can be made.
  T *ObtainObject() {
    T *ret = NULL;
    ThreadObjectCache *c = LockCallingThreadCache();
    if (c) {
      if (c->_numItems > 0) ret = static_cast<T *>(c->_items[--c->_numItems]);
      c->Unlock();
    }
    // A drained pool is seen without its lock: the hint is exact whenever no other thread is
    // changing the shared cache at the same moment.
    if (ret == NULL && _numSharedHint.load(std::memory_order_relaxed) > 0) ret = ObtainShared();
    if (ret == NULL) {
      ret = new (std::nothrow) T;
      if (ret == NULL) {
        NARWEN_WARN_OUT_OF_MEMORY_AT("../narwen/util/ObjectPool", 149);
        return NULL;
      }
    }
    ret->SetManager(this);
    if (_newObjectCallback) _newObjectCallback(ret, _newObjectCookie);
    return ret;
  }

  virtual void *ObtainObjectGeneric() { return ObtainObject(); }

  // Takes an object back: the pointer is its RefCountable address (as Ref passes it).
  virtual void RecycleObject(void *obj) {
    if (obj) RecycleTypedObject(static_cast<T *>(static_cast<RefCountable *>(obj)));
  }

  // Takes back an object of this pool's class. Runs the recycle callback, then caches the
  // object, or deletes it when the pool already caches its maximum.
  void RecycleTypedObject(T *obj) {
    if (obj == NULL) return;
    if (_recycleCallback) _recycleCallback(obj, _recycleCookie);
    ThreadObjectCache *c = LockCallingThreadCache();
    if (c) {
      const bool kept = (c->_numItems < c->_numClaimed);
      if (kept) c->_items[c->_numItems++] = obj;
      c->Unlock();
      if (kept) return;
    }
    if (!RecycleShared(obj)) delete obj;
  }

  // Deletes every cached object, the calling thread's and every other thread's included;
  // returns how many were deleted (0 when the lock fails).
  virtual uint32 FlushCachedObjects() {
    uint32 ret = 0;
    if (_mutex.Lock() == 0) {
      ret = DeleteCachedObjects(false);
      _mutex.Unlock();
    }
    return ret;
  }

  // The objects cached by the shared cache and by every thread's cache.
  uint32 GetNumCachedObjects() const {
    uint32 ret = 0;
    if (_mutex.Lock() == 0) {
      ret = _cache.GetNumItems();
      for (ThreadObjectCache *c = GetFirstThreadCache(); c; c = c->_nextInHost) {
        c->Lock();
        ret += c->_numItems;
        c->Unlock();
      }
      _mutex.Unlock();
    }
    return ret;
  }
  uint32 GetMaxPoolSize() const { return _maxPoolSize; }

  virtual bool TakeBackThreadCache(ThreadObjectCache *c) {
    if (_mutex.TryLock() != 0) return false;
    void *items[ThreadObjectCache::kCapacity];
    const uint32 n = TakeThreadCacheItems(c, items, true);
    c->Unlock();
    uint32 numRejected = 0;
    for (uint32 i = 0; i < n; i++) {
      if (_cache.GetNumItems() + _numClaimed < _maxPoolSize && _cache.AddTail(static_cast<T *>(items[i])) == 0) continue;
      items[numRejected++] = items[i];
    }
    UpdateSharedHint();
    _mutex.Unlock();
    for (uint32 i = 0; i < numRejected; i++) delete static_cast<T *>(items[i]);
    return true;
  }

 private:
  ObjectPool(const ObjectPool &);
  ObjectPool &operator=(const ObjectPool &);

  // Called with the lock held, after the shared cache changed.
  void UpdateSharedHint() { _numSharedHint.store(_cache.GetNumItems(), std::memory_order_relaxed); }

  // Places of the limit neither cached in the shared cache nor claimed by a thread's cache.
  // Called with the lock held.
  uint32 GetRoom() const {
    const uint32 used = _cache.GetNumItems() + _numClaimed;
    return (used < _maxPoolSize) ? (_maxPoolSize - used) : 0;
  }

  // The calling thread found its cache empty: takes the shared cache's most recently recycled
  // object and moves the batch recycled before it to the thread's cache, keeping their order.
  T *ObtainShared() {
    T *ret = NULL;
    if (_mutex.Lock() != 0) return NULL;
    ThreadObjectCache *c = AttachCallingThreadCache();
    if (c && c->_numItems > 0) {
      ret = static_cast<T *>(c->_items[--c->_numItems]);
    } else if (_cache.RemoveTail(ret) == 0 && c) {
      uint32 n = _cache.GetNumItems();
      if (n > (uint32)ThreadObjectCache::kBatch - 1) n = ThreadObjectCache::kBatch - 1;
      const uint32 first = _cache.GetNumItems() - n;
      for (uint32 i = 0; i < n; i++) c->_items[i] = _cache[first + i];
      for (uint32 i = 0; i < n; i++) (void)_cache.RemoveTail();
      c->_numItems = n;
      // Objects moving from the shared cache to a thread's stay within the limit.
      if (c->_numClaimed < n) {
        _numClaimed += n - c->_numClaimed;
        c->_numClaimed = n;
      }
    }
    if (c) c->Unlock();
    UpdateSharedHint();
    _mutex.Unlock();
    return ret;
  }

  // The calling thread's cache is full or missing: claims more of the limit for it, handing
  // the older half of a full cache to the shared cache. Returns whether obj was kept.
  bool RecycleShared(T *obj) {
    bool kept = false;
    if (_mutex.Lock() != 0) return false;
    const uint32 room = GetRoom();
    ThreadObjectCache *c = AttachCallingThreadCache();
    if (c) {
      if (c->_numItems >= c->_numClaimed && room > 0) {
        if (c->_numItems == (uint32)ThreadObjectCache::kCapacity) SpillHalf(c);
        uint32 grant = ThreadObjectCache::kCapacity - c->_numClaimed;
        if (grant > room) grant = room;
        c->_numClaimed += grant;
        _numClaimed += grant;
      }
      if (c->_numItems < c->_numClaimed) {
        c->_items[c->_numItems++] = obj;
        kept = true;
      }
      c->Unlock();
    } else if (room > 0 && _cache.AddTail(obj) == 0) {
      kept = true;
    }
    UpdateSharedHint();
    _mutex.Unlock();
    return kept;
  }

  // With the lock held and c locked and full: moves its older half to the shared cache's tail,
  // together with the places they claimed, so the order of reuse stays last in, first out.
  void SpillHalf(ThreadObjectCache *c) {
    uint32 moved = 0;
    while (moved < (uint32)ThreadObjectCache::kBatch && _cache.AddTail(static_cast<T *>(c->_items[moved])) == 0) moved++;
    for (uint32 i = moved; i < c->_numItems; i++) c->_items[i - moved] = c->_items[i];
    c->_numItems -= moved;
    c->_numClaimed -= moved;
    _numClaimed -= moved;
  }

  // With the lock held and c locked: takes every object out of c (oldest first) and gives up
  // its claim; detaches c as well when asked.
  uint32 TakeThreadCacheItems(ThreadObjectCache *c, void **items, bool detach) {
    const uint32 n = c->_numItems;
    for (uint32 i = 0; i < n; i++) items[i] = c->_items[i];
    c->_numItems = 0;
    _numClaimed -= c->_numClaimed;
    c->_numClaimed = 0;
    if (detach) DetachThreadCache(c);
    return n;
  }

  // With the lock held: moves the objects of c to the shared cache's tail; one the queue cannot
  // take is deleted at once and counted in numDeleted.
  void GatherThreadCache(ThreadObjectCache *c, bool detach, uint32 &numDeleted) {
    void *items[ThreadObjectCache::kCapacity];
    c->Lock();
    const uint32 n = TakeThreadCacheItems(c, items, detach);
    c->Unlock();
    for (uint32 i = 0; i < n; i++) {
      T *obj = static_cast<T *>(items[i]);
      if (_cache.AddTail(obj) != 0) {
        delete obj;
        numDeleted++;
      }
    }
  }

  // Called with the lock held. The objects of the threads' caches are gathered first (what
  // other threads recycle afterwards stays theirs). Each object is taken off the tail before it
  // is deleted, so that an object recycled into this pool by a deletion is itself deleted
  // rather than dropped; one recycled into the calling thread's cache is gathered again.
  uint32 DeleteCachedObjects(bool detach) {
    uint32 count = 0;
    if (detach) {
      while (ThreadObjectCache *c = GetFirstThreadCache()) GatherThreadCache(c, true, count);
    } else {
      for (ThreadObjectCache *c = GetFirstThreadCache(); c; c = c->_nextInHost) GatherThreadCache(c, false, count);
    }
    for (;;) {
      T *obj = NULL;
      while (_cache.RemoveTail(obj) == 0) {
        delete obj;
        obj = NULL;
        count++;
      }
      ThreadObjectCache *mine = LockCallingThreadCache();
      if (mine == NULL) break;
      const bool empty = (mine->_numItems == 0);
      mine->Unlock();
      if (empty) break;
      GatherThreadCache(mine, false, count);
    }
    _cache.Clear(false);
    UpdateSharedHint();
    return count;
  }

  Mutex _mutex;
  ObjectCallback _newObjectCallback;
  void *_newObjectCookie;
  ObjectCallback _recycleCallback;
  void *_recycleCookie;
  Queue<T *> _cache;
  uint32 _maxPoolSize;
  uint32 _numClaimed;  // the places the threads' caches reserved, under the lock
  std::atomic<uint32> _numSharedHint;  // objects in the shared cache, read without the lock
};

}  // namespace narwen

#endif
