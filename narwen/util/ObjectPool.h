// A process-wide cache of spare objects of one class. Objects obtained here remember their
// pool; when their last Ref goes they come back, are reset by the recycle callback and are
// handed out again, the most recently returned first.
#ifndef NARWEN_UTIL_OBJECTPOOL_H
#define NARWEN_UTIL_OBJECTPOOL_H

#include <new>

#include "narwen/system/FailureReports.h"
#include "narwen/system/Mutex.h"
#include "narwen/util/AbstractObjectManager.h"
#include "narwen/util/Queue.h"
#include "narwen/util/RefCount.h"

namespace narwen {

// T derives (non-virtually) from RefCountable, has a default constructor and a virtual
// destructor. Every pool is meant to be a static object, so its lock is made before main().
template <class T>
class ObjectPool : public AbstractObjectManager {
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
        _maxPoolSize(maxPoolSize) {}

  virtual ~ObjectPool() {
    if (_mutex.Lock() == 0) {
      DeleteCachedObjects();
      _mutex.Unlock();
    }
  }

  // A spare object or a new one, with its manager set to this pool and count 0; NULL (after
  // the out-of-memory report) when none can be made.
  T *ObtainObject() {
    T *ret = NULL;
    if (_mutex.Lock() == 0) {
      (void)_cache.RemoveTail(ret);
      _mutex.Unlock();
    }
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
  // object, or deletes it when the cache is full.
  void RecycleTypedObject(T *obj) {
    if (obj == NULL) return;
    if (_recycleCallback) _recycleCallback(obj, _recycleCookie);
    bool kept = false;
    if (_mutex.Lock() == 0) {
      if (_cache.GetNumItems() < _maxPoolSize && _cache.AddTail(obj) == 0) kept = true;
      _mutex.Unlock();
    }
    if (!kept) delete obj;
  }

  // Deletes every cached object; returns how many were deleted (0 when the lock fails).
  virtual uint32 FlushCachedObjects() {
    uint32 ret = 0;
    if (_mutex.Lock() == 0) {
      ret = DeleteCachedObjects();
      _mutex.Unlock();
    }
    return ret;
  }

  uint32 GetNumCachedObjects() const {
    uint32 ret = 0;
    if (_mutex.Lock() == 0) {
      ret = _cache.GetNumItems();
      _mutex.Unlock();
    }
    return ret;
  }
  uint32 GetMaxPoolSize() const { return _maxPoolSize; }

 private:
  ObjectPool(const ObjectPool &);
  ObjectPool &operator=(const ObjectPool &);

  // Called with the lock held. Takes each object off the tail before deleting it, so that an
  // object recycled into this pool by a deletion is itself deleted rather than dropped.
  uint32 DeleteCachedObjects() {
    uint32 count = 0;
    T *obj = NULL;
    while (_cache.RemoveTail(obj) == 0) {
      delete obj;
      obj = NULL;
      count++;
    }
    _cache.Clear(false);
    return count;
  }

  Mutex _mutex;
  ObjectCallback _newObjectCallback;
  void *_newObjectCookie;
  ObjectCallback _recycleCallback;
  void *_recycleCookie;
  Queue<T *> _cache;
  uint32 _maxPoolSize;
};

}  // namespace narwen

#endif
